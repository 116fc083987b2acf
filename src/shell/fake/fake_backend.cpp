/*
 * Simulates a window system in memory, so that framework code runs without a display. FakeWindow
 * keeps geometry, visibility and focus, and passes each simulated change to its registered
 * handlers synchronously. FakeBackend owns the windows and a mutex-guarded queue of posted work,
 * which runs when the test thread calls pump, pump_until or run. Page calls enter through
 * dispatch, which forwards them to the hook stored by init and pumps until the responder has
 * filled in an answer. Because of that, init has to come before any invoke.
 */
#include "shell/fake/fake_backend.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/format.h"

namespace tuvo::shell::fake {

// Options give a logical size and the window stores physical pixels, rounded to nearest: a width
// of 333 at scale 1.5 becomes 500. The initialisers read options_ because the parameter has
// already been moved from.
FakeWindow::FakeWindow(WindowOptions options, double scale)
    : options_(std::move(options)),
      scale_(scale),
      size_{static_cast<int32_t>(std::lround(options_.width * scale)),
            static_cast<int32_t>(std::lround(options_.height * scale))},
      visible_(options_.visible) {}

// Consumes one queued failure for this operation, if there is one. Queuing the same name twice
// fails the next two calls. The list is mutable so that const getters can use it too.
Status FakeWindow::check(const char* operation) const {
  auto it = std::find(failing_.begin(), failing_.end(), operation);
  if (it == failing_.end()) return {};
  failing_.erase(it);
  return fail(format("{} failed", operation));
}

void FakeWindow::fail_next(std::string operation) {
  failing_.push_back(std::move(operation));
}

Result<PhysicalPosition> FakeWindow::outer_position() const {
  if (auto s = check("outer_position"); !s) return Err{s.error()};
  return position_;
}

Result<PhysicalSize> FakeWindow::outer_size() const {
  if (auto s = check("outer_size"); !s) return Err{s.error()};
  return size_;
}

Result<bool> FakeWindow::is_visible() const {
  if (auto s = check("is_visible"); !s) return Err{s.error()};
  return visible_;
}

Result<bool> FakeWindow::is_focused() const {
  return focused_;
}

Result<std::optional<Monitor>> FakeWindow::current_monitor() const {
  if (auto s = check("current_monitor"); !s) return Err{s.error()};
  // The monitor holding the window's centre, as a window system would answer.
  const int64_t cx = int64_t{position_.x} + size_.width / 2;
  const int64_t cy = int64_t{position_.y} + size_.height / 2;
  for (const auto& m : monitors_) {
    const auto& b = m.bounds;
    // The right and bottom edges are exclusive, so adjoining monitors never both claim a centre.
    // With a 1920-wide monitor at 0, a 100-wide window at x 1900 has its centre at 1950 and is not
    // on it. The sums are 64-bit so extreme positions cannot overflow.
    if (cx >= b.x && cx < int64_t{b.x} + b.width && cy >= b.y && cy < int64_t{b.y} + b.height) {
      return std::optional<Monitor>(m);
    }
  }
  // A centre outside all monitors is a successful empty result, not an error.
  return std::optional<Monitor>();
}

Status FakeWindow::set_position(PhysicalPosition position) {
  if (auto s = check("set_position"); !s) return s;
  // Counted after the failure check, so injected failures and user_move do not add to it.
  ++set_position_calls_;
  position_ = position;
  WindowEvent event;
  event.type = WindowEventType::Moved;
  event.position = position;
  report(event);
  return {};
}

Status FakeWindow::show() {
  if (auto s = check("show"); !s) return s;
  visible_ = true;
  return {};
}

Status FakeWindow::hide() {
  if (auto s = check("hide"); !s) return s;
  visible_ = false;
  // Hiding takes focus away as well. The flag is already cleared, so handlers of the focus event
  // see a hidden window.
  if (focused_) set_focused(false);
  return {};
}

Status FakeWindow::set_focus() {
  if (auto s = check("set_focus"); !s) return s;
  // Focusing a window that already has focus succeeds without a second event.
  if (!focused_) set_focused(true);
  return {};
}

Status FakeWindow::popup_menu(const Menu& menu) {
  if (auto s = check("popup_menu"); !s) return s;
  last_popup_ = menu;
  return {};
}

Status FakeWindow::start_dragging() {
  return check("start_dragging");
}

// Handlers run in registration order on one shared event, so a change made by one, such as
// preventing the close, is visible to later handlers and to the caller.
void FakeWindow::report(WindowEvent& event) {
  for (auto& handler : handlers_) handler(event);
}

void FakeWindow::user_move(PhysicalPosition position) {
  position_ = position;
  WindowEvent event;
  event.type = WindowEventType::Moved;
  event.position = position;
  report(event);
}

bool FakeWindow::request_close() {
  WindowEvent event;
  event.type = WindowEventType::CloseRequested;
  report(event);
  // An unprevented close only hides the window; it stays in the backend's list and can still be
  // found by label.
  if (!event.close_prevented) visible_ = false;
  return event.close_prevented;
}

void FakeWindow::set_focused(bool focused) {
  focused_ = focused;
  WindowEvent event;
  event.type = WindowEventType::Focused;
  event.focused = focused;
  report(event);
}

void FakeWindow::drop_files(std::vector<std::string> paths) {
  WindowEvent event;
  event.type = WindowEventType::FileDrop;
  event.paths = paths;
  report(event);
  // The window's handlers hear of the drop first; then the page's record gets its own event with
  // the same paths.
  Json payload = {{"paths", paths}};
  events_.push_back({"shell:file-drop", payload});
}

FakeBackend::FakeBackend(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}

Monitor FakeBackend::default_monitor() {
  return Monitor{"fake-0", Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}, 1.0};
}

Status FakeBackend::init(const AppConfig& config, BackendHooks hooks) {
  // Only the address is kept, so the config must outlive the backend's use of it.
  config_ = &config;
  hooks_ = std::move(hooks);
  return {};
}

Result<Window*> FakeBackend::create_window(const WindowOptions& options) {
  // The scale comes from the first monitor and is fixed for the window's life; a later
  // set_monitors does not change it.
  const double scale = monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
  auto window = std::make_unique<FakeWindow>(options, scale);
  window->set_monitors(monitors_);
  windows_.push_back(std::move(window));
  // Windows are held by unique_ptr, so this pointer stays valid when the vector grows.
  return static_cast<Window*>(windows_.back().get());
}

Window* FakeBackend::find_window(std::string_view label) const {
  return window(label);
}

FakeWindow* FakeBackend::window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> FakeBackend::windows() const {
  std::vector<Window*> out;
  out.reserve(windows_.size());
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

void FakeBackend::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary) {
  monitors_ = std::move(monitors);
  primary_ = primary;
  // Each window keeps its own copy of the list for current_monitor, so existing windows must be
  // updated too.
  for (auto& w : windows_) w->set_monitors(monitors_);
}

Result<std::vector<Monitor>> FakeBackend::available_monitors() {
  if (fail_monitors_) return fail("monitor query failed");
  return monitors_;
}

Result<std::optional<Monitor>> FakeBackend::primary_monitor() {
  if (fail_monitors_) return fail("monitor query failed");
  // No primary, or an index past the end of the current list, answers with an empty optional.
  if (!primary_ || *primary_ >= monitors_.size()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_[*primary_]);
}

Status FakeBackend::send_event(Window& window, std::string_view event, const Json& payload) {
  // The cast is unchecked: the window must be one this backend created.
  auto& fake = static_cast<FakeWindow&>(window);
  fake.events_.push_back({std::string(event), payload});
  return {};
}

Status FakeBackend::create_tray(const TrayOptions& options) {
  tray_ = options;
  return {};
}

void FakeBackend::show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done) {
  dialogs_shown_.push_back(dialog);
  DialogAnswer answer;
  if (!dialog_answers_.empty()) {
    answer = dialog_answers_.front();
    dialog_answers_.pop_front();
  }
  // The real dialog answers later, on another thread.
  std::thread([done = std::move(done), answer] { done(answer); }).detach();
}

void FakeBackend::show_file_dialog(const FileDialog& /*dialog*/, FileDialogCallback done) {
  std::optional<std::vector<std::string>> answer;
  if (!file_answers_.empty()) {
    answer = file_answers_.front();
    file_answers_.pop_front();
  }
  // Unlike the message dialog, this answer goes through the queue and arrives on the thread that
  // pumps.
  post([done = std::move(done), answer] { done(answer); });
}

void FakeBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  posted_cv_.notify_all();
}

void FakeBackend::pump() {
  for (;;) {
    std::function<void()> fn;
    {
      // The lock covers only taking the task, not running it, so a task may itself call post or
      // quit without deadlocking. Work it posts is run in the same pump.
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

bool FakeBackend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    // Checked after pumping and before the deadline, so even a zero timeout runs the queued work
    // and tests once. It is called without the lock held.
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The condition may become true without anything being posted, for instance when another
    // thread sets a flag, so the wait is cut into 5 ms slices and the condition is tested again.
    posted_cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !posted_.empty(); });
  }
}

int FakeBackend::run(std::function<void()> on_ready) {
  if (on_ready) on_ready();
  for (;;) {
    pump();
    std::unique_lock lock(mutex_);
    // Work queued before the exit is noticed still runs. A quit made before run, or inside
    // on_ready, is kept and ends the loop once the queue is empty.
    if (quit_code_ && posted_.empty()) return *quit_code_;
    posted_cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !posted_.empty() || quit_code_; });
  }
}

void FakeBackend::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first exit code wins: quit(3) followed by quit(0) returns 3.
    if (!quit_code_) quit_code_ = code;
  }
  posted_cv_.notify_all();
}

std::optional<int> FakeBackend::quit_code() const {
  std::lock_guard lock(mutex_);
  return quit_code_;
}

void FakeBackend::choose_menu_item(const std::string& id) {
  if (hooks_.on_menu) hooks_.on_menu(id);
}

Answer FakeBackend::dispatch(Invocation call, std::chrono::milliseconds timeout) {
  struct Slot {
    std::mutex mutex;
    std::optional<Answer> answer;
  };
  // Shared with the responder, which may answer from another thread or after dispatch has timed
  // out and returned.
  auto slot = std::make_shared<Slot>();
  call.responder = Responder([slot, this](Answer answer) {
    {
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
    }
    posted_cv_.notify_all();
  });
  hooks_.on_invoke(std::move(call));
  const bool answered = pump_until(
      [&] {
        std::lock_guard lock(slot->mutex);
        return slot->answer.has_value();
      },
      timeout);
  // The text is encoded as JSON, so the body includes the quotation marks.
  if (!answered) return Answer{false, Json("no answer in time").dump()};
  std::lock_guard lock(slot->mutex);
  return *slot->answer;
}

Answer FakeBackend::invoke(std::string_view label, std::string command, Json args, std::chrono::milliseconds timeout) {
  Invocation call;
  call.command = std::move(command);
  call.window_label = std::string(label);
  call.args = std::move(args);
  return dispatch(std::move(call), timeout);
}

Answer FakeBackend::invoke_raw(std::string_view label, std::string command, std::string body,
                               std::map<std::string, std::string> headers, std::chrono::milliseconds timeout) {
  Invocation call;
  call.command = std::move(command);
  call.window_label = std::string(label);
  // Raw calls carry no JSON arguments; the body and headers take their place.
  call.args = nullptr;
  call.raw_body = std::move(body);
  call.headers = std::move(headers);
  return dispatch(std::move(call), timeout);
}

}  // namespace tuvo::shell::fake
