/*
 * Runs an app's main loop with no windows: one thread waits in poll for posted work, exit signals
 * and, when followed, the X display. `init` has to succeed before `run`, which returns 1 at once
 * without the signal pipe that `init` makes. Other code reaches the loop through `post` and
 * `quit`, which change shared state and then ring `wake_` so that a waiting poll returns. Signals
 * take a longer way: the handler writes a byte to a pipe, and the loop turns each byte into a call
 * of the exit hook. Window and tray requests fail, while dialogs answer through the same queue.
 */
#include "shell/windowless_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include "base/format.h"
#include "platform/unique_fd.h"
#include "shell/log.h"

namespace tuvo::shell {
namespace {

constexpr std::string_view kLogTarget = "shell::windowless";
constexpr std::array<int, 3> kExitSignals{SIGTERM, SIGINT, SIGHUP};

// A signal handler reaches nothing but what is global: the write end of the pipe of the backend
// that handles the exit signals now.
std::atomic<int> g_signal_pipe{-1};

// Does only what a signal handler may do: an atomic load and a write(2). The pipe is non-blocking,
// so a full one drops the byte instead of hanging the interrupted thread. errno is put back
// because that thread may be about to read its own.
void note_signal(int signal) {
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const auto number = static_cast<unsigned char>(signal);
    (void)!::write(fd, &number, 1);
  }
  errno = saved;
}

}  // namespace

// SIGTERM, SIGINT and SIGHUP make the read end readable instead of ending the process; the
// previous handlers come back when it goes.
class WindowlessBackend::ExitSignals {
 public:
  static Result<std::unique_ptr<ExitSignals>> install() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0)
      return fail(format("cannot make the signal pipe: {}", std::strerror(errno)));
    auto signals = std::unique_ptr<ExitSignals>(new ExitSignals(ends[0], ends[1]));
    // The pipe is published before the handlers go in, so the first signal already finds a place
    // to write.
    signals->previous_pipe_ = g_signal_pipe.exchange(signals->write_end_.get());
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of other threads go on, as the listener's sleeps expect.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kExitSignals.size(); ++i) ::sigaction(kExitSignals[i], &action, &signals->previous_[i]);
    return signals;
  }

  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;
  // Handlers go back first, then the earlier pipe. The descriptors close after this body, when the
  // members are destroyed, so the global no longer names them by then.
  ~ExitSignals() {
    for (size_t i = 0; i < kExitSignals.size(); ++i) ::sigaction(kExitSignals[i], &previous_[i], nullptr);
    g_signal_pipe.store(previous_pipe_);
  }

  [[nodiscard]] int fd() const { return read_end_.get(); }

  // How many signals arrived since the last call.
  [[nodiscard]] int take() const {
    int count = 0;
    std::array<unsigned char, 16> numbers{};
    ssize_t got = 0;
    while ((got = ::read(read_end_.get(), numbers.data(), numbers.size())) > 0) count += static_cast<int>(got);
    return count;
  }

 private:
  ExitSignals(int read_end, int write_end) : read_end_(read_end), write_end_(write_end) {}

  platform::UniqueFd read_end_;
  platform::UniqueFd write_end_;
  int previous_pipe_ = -1;
  std::array<struct sigaction, kExitSignals.size()> previous_{};
};

WindowlessBackend::WindowlessBackend(WindowlessOptions options) : options_(options) {}
WindowlessBackend::~WindowlessBackend() = default;

Status WindowlessBackend::init(const AppConfig& /*config*/, BackendHooks hooks) {
  if (wake_.fd() < 0) return fail("cannot make the main loop's wake-up descriptor");
  // The display comes before the signals, so a failure to open it leaves the process's signal
  // handling untouched.
  if (options_.follow_display) {
    auto display = platform::x11::Connection::open();
    if (!display) return Err{display.error()};
    display_.emplace(std::move(*display));
  }
  auto signals = ExitSignals::install();
  if (!signals) return Err{signals.error()};
  signals_ = std::move(*signals);
  hooks_ = std::move(hooks);
  return {};
}

Result<Window*> WindowlessBackend::create_window(const WindowOptions& options) {
  return fail(format("this process has no windows (asked for '{}')", options.label));
}

Window* WindowlessBackend::find_window(std::string_view /*label*/) const {
  return nullptr;
}

std::vector<Window*> WindowlessBackend::windows() const {
  return {};
}

Result<std::vector<Monitor>> WindowlessBackend::available_monitors() {
  return std::vector<Monitor>{};
}

Result<std::optional<Monitor>> WindowlessBackend::primary_monitor() {
  return std::optional<Monitor>{};
}

Status WindowlessBackend::send_event(Window& window, std::string_view /*event*/, const Json& /*payload*/) {
  return fail(format("window '{}' is not a window of this app", window.label()));
}

Status WindowlessBackend::create_tray(const TrayOptions& /*options*/) {
  return fail("this process has no tray icon");
}

void WindowlessBackend::show_message_dialog(const MessageDialog& /*dialog*/, MessageDialogCallback done) {
  // Posted, not called here, so the callback runs from the main loop after this function has
  // returned. An empty callback is accepted.
  post([done = std::move(done)] {
    if (done) done(DialogAnswer{});
  });
}

void WindowlessBackend::show_file_dialog(const FileDialog& /*dialog*/, FileDialogCallback done) {
  post([done = std::move(done)] {
    if (done) done(std::nullopt);
  });
}

void WindowlessBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  wake_.ring();
}

void WindowlessBackend::run_posted() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    // Tasks run without the lock, so a task may itself call `post`; what it adds waits for the
    // next pass.
    work.swap(posted_);
  }
  // Quit is checked before each task: if the second of five quits, the last three go back to the
  // queue.
  while (!work.empty() && !quit_requested_.load()) {
    auto task = std::move(work.front());
    work.pop_front();
    try {
      if (task) task();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "a main-thread task failed: {}", e.what());
    }
  }
  // What a quit left unrun stays queued, in order, ahead of what came meanwhile.
  if (!work.empty()) {
    std::lock_guard lock(mutex_);
    posted_.insert(posted_.begin(), std::make_move_iterator(work.begin()), std::make_move_iterator(work.end()));
  }
}

void WindowlessBackend::on_exit_signal() {
  log::info(kLogTarget, "a signal asked the app to end");
  if (hooks_.on_signal_exit) {
    hooks_.on_signal_exit();
  } else {
    quit(0);
  }
}

bool WindowlessBackend::display_still_open() {
  // A null event means either an empty queue or a broken connection, so the error check after the
  // loop tells them apart.
  while (xcb_generic_event_t* event = xcb_poll_for_event(display_->get())) {
    platform::x11::Reply<xcb_generic_event_t> dropped(event);
  }
  return !display_->has_error();
}

int WindowlessBackend::run(std::function<void()> on_ready) {
  if (!signals_) return 1;
  // `on_ready` is queued like other work, so it runs inside the loop; a quit before the first pass
  // reaches the queue leaves it unrun.
  post(std::move(on_ready));
  while (!quit_requested_.load()) {
    // Descriptors below 0 are left out by poll.
    std::array<pollfd, 3> fds{{{wake_.fd(), POLLIN, 0}, {signals_->fd(), POLLIN, 0}, {-1, POLLIN, 0}}};
    if (display_) fds[2].fd = display_->fd();
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      // SA_RESTART does not cover poll, so an exit signal can end the wait with EINTR. Its byte is
      // in the pipe, and the next poll reports it.
      if (errno == EINTR) continue;
      log::error(kLogTarget, "the main loop cannot wait: {}", std::strerror(errno));
      return 1;
    }
    // Before any work: what the setup would take (the listener's lock) belongs to the next session.
    if (fds[2].revents != 0 && !display_still_open()) {
      log::warn(kLogTarget, "the X display has gone; the app ends with it");
      quit(1);
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      for (int n = signals_->take(); n > 0 && !quit_requested_.load(); --n) on_exit_signal();
    }
    // The bell is cleared before the queue is emptied; the other way round, a post arriving in
    // between could lose its wake-up and sit unrun.
    if ((fds[0].revents & POLLIN) != 0) wake_.take();
    run_posted();
  }
  return exit_code_.load();
}

void WindowlessBackend::quit(int code) {
  // The first call decides the exit code: `quit(1)` followed by `quit(0)` still ends with 1.
  if (!quit_requested_.exchange(true)) exit_code_.store(code);
  wake_.ring();
}

std::unique_ptr<Backend> make_windowless_backend(WindowlessOptions options) {
  return std::make_unique<WindowlessBackend>(options);
}

}  // namespace tuvo::shell
