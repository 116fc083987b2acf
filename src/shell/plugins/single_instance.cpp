/*
 * Lets one copy of the app per socket path run as the first, and passes the arguments and working
 * folder of later copies to it. SingleInstance::acquire tries a file lock: the winner binds a Unix
 * socket and serves it on a thread, and a loser connects, sends one encoded Handover and waits for
 * a one-byte answer. SingleInstancePlugin wraps this for the app, moving each received handover to
 * the main thread and ending the process of a later copy. The lock must be held before the socket
 * path is touched, and the thread must be joined before Impl goes away.
 */
#include "shell/plugins/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/format.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "shell/app.h"
#include "shell/log.h"

namespace tuvo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "shell::single_instance";
constexpr std::string_view kMagic = "TUVO-INSTANCE-1";
// Counts the working folder too, so a handover carries at most 1023 arguments.
constexpr uint32_t kMaxTexts = 1024;
constexpr char kAck = '\x06';
// Applies to each single wait for the peer, not to a whole exchange.
constexpr int kPeerTimeoutMs = 2000;

// Most significant byte first: 300 is written as 00 00 01 2c.
void put_u32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

bool take_u32(std::string_view& in, uint32_t& value) {
  if (in.size() < 4) return false;
  value = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended and spoiling the
  // higher bits.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  in.remove_prefix(4);
  return true;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Equal length is refused as well, because the copy below needs one more byte for the
  // terminating null.
  if (text.size() >= sizeof(address.sun_path)) return fail(format("the socket path {} is too long", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Asks the kernel for the peer's user, so nothing the peer sends can influence the answer. A
// failed query counts as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == ::geteuid();
}

// Waits until the descriptor is ready or the peer time-out passes.
bool wait_ready(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  while (true) {
    int rc = ::poll(&p, 1, timeout_ms);
    // Errors and hang-ups also count as ready; the send or recv that follows then reports them.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, kPeerTimeoutMs)) return fail("the running copy does not answer");
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE could end the
    // process. A send may take only part of the bytes, so the loop goes on with the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Reads one handover: the sender shuts down its side after writing.
Result<std::string> receive_message(int fd) {
  std::string bytes;
  char buffer[4096];
  while (true) {
    if (!wait_ready(fd, POLLIN, kPeerTimeoutMs)) return fail("the peer sent nothing in time");
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(std::strerror(errno));
    }
    // End of stream is the only end mark of a message, which is why hand_over must shut down its
    // writing side.
    if (n == 0) return bytes;
    // Checked before appending, so the collected bytes never exceed the limit.
    if (bytes.size() + static_cast<size_t>(n) > kMaxHandoverBytes) return fail("the handover is too large");
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

Result<platform::UniqueFd> connect_to(const sockaddr_un& address) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(std::strerror(errno));
  }
  return fd;
}

Status hand_over(const sockaddr_un& address, const Handover& self) {
  // The running copy may still be between taking the lock and listening: try for a while.
  std::string last_error;
  // Only a failed connect is retried, up to 50 times with 40 ms pauses, about 2 seconds in all.
  // After a connection any failure is final.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto connected = connect_to(address);
    if (!connected) {
      last_error = connected.error();
      std::this_thread::sleep_for(40ms);
      continue;
    }
    int fd = connected->get();
    // Must come before sending, so that the arguments go only to a process of the same user.
    if (!same_user(fd)) return fail("the instance socket belongs to another user");
    if (auto sent = send_all(fd, encode_handover(self)); !sent) return sent;
    ::shutdown(fd, SHUT_WR);
    if (!wait_ready(fd, POLLIN, kPeerTimeoutMs)) return fail("the running copy does not answer");
    char ack = 0;
    // A first copy that rejects the handover closes the connection without an answer; recv then
    // returns 0 and this start reports a failure.
    if (::recv(fd, &ack, 1, 0) != 1 || ack != kAck) return fail("the running copy did not take the arguments");
    return {};
  }
  return fail(format("another copy is running but cannot be reached: {}", last_error));
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  std::string out(kMagic);
  // The extra one is the working folder, sent as the last text. Arguments {"a"} with folder "/"
  // give the 15-byte magic, count 2, then two texts of 4 + 1 bytes, 29 bytes in all.
  put_u32(out, static_cast<uint32_t>(handover.args.size() + 1));
  for (const auto& arg : handover.args) {
    put_u32(out, static_cast<uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<uint32_t>(handover.cwd.size()));
  out += handover.cwd;
  return out;
}

Result<Handover> decode_handover(std::string_view bytes) {
  if (bytes.size() > kMaxHandoverBytes) return fail("the handover is too large");
  if (bytes.substr(0, kMagic.size()) != kMagic) return fail("not a handover");
  bytes.remove_prefix(kMagic.size());
  uint32_t count = 0;
  // A count of at least 1 is what makes texts.back() valid below; exactly 1 means a folder and no
  // arguments.
  if (!take_u32(bytes, count) || count == 0 || count > kMaxTexts) return fail("bad handover count");
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    // The length is compared with the bytes really left, so a false length cannot read past the
    // end.
    if (!take_u32(bytes, length) || length > bytes.size()) return fail("truncated handover");
    texts.emplace_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  if (!bytes.empty()) return fail("trailing bytes after the handover");
  Handover handover;
  handover.cwd = std::move(texts.back());
  texts.pop_back();
  handover.args = std::move(texts);
  return handover;
}

// Members are destroyed in reverse order, so the lock goes after the listener. The thread uses
// this object through a plain pointer and has to be joined first.
struct SingleInstance::Impl {
  fs::path socket_path;
  platform::FileLock lock;
  platform::UniqueFd listener;
  platform::UniqueFd stop_event;
  std::function<void(Handover)> on_second;
  std::thread thread;

  void serve() {
    while (true) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_event.get(), POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        log::error(kLogTarget, "the instance socket stopped: {}", std::strerror(errno));
        return;
      }
      // The stop event is never read, so it stays ready. A stop requested while a peer is being
      // handled is therefore seen on the next turn, ahead of waiting connections.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      platform::UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.get() < 0) continue;
      if (!same_user(peer.get())) {
        log::warn(kLogTarget, "refused a connection from another user");
        continue;
      }
      auto bytes = receive_message(peer.get());
      if (!bytes) {
        log::warn(kLogTarget, "a second start could not hand over: {}", bytes.error());
        continue;
      }
      auto handover = decode_handover(*bytes);
      if (!handover) {
        log::warn(kLogTarget, "a second start could not hand over: {}", handover.error());
        continue;
      }
      (void)send_all(peer.get(), std::string_view(&kAck, 1));
      // Called after the answer is sent, so the later copy does not wait for the callback. It runs
      // on this thread, and a slow callback holds up further connections.
      if (on_second) on_second(std::move(*handover));
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Waits for the listener thread, including a handover in progress, so it must not run on that
// thread. The socket file is removed while impl_ still holds the lock; otherwise the unlink could
// hit the socket of a new first copy.
SingleInstance::~SingleInstance() {
  uint64_t one = 1;
  (void)!::write(impl_->stop_event.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::unlink(impl_->socket_path.c_str());
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const fs::path& socket_path, const Handover& self,
                                                         std::function<void(Handover)> on_second) {
  auto address = socket_address(socket_path);
  if (!address) return Err{address.error()};
  auto lock_path = socket_path;
  lock_path += ".lock";
  // The lock decides who is first; the socket only carries the handover. A copy that died
  // released its lock with it, so a socket file it left behind is simply replaced.
  auto locked = platform::FileLock::try_exclusive(lock_path, 0600);
  if (!locked) return Err{locked.error()};
  // Someone else holds the lock. If the handover fails, the caller gets an error; this copy never
  // takes over as the first one.
  if (locked->first == platform::FileLock::Outcome::WouldBlock) {
    if (auto handed = hand_over(*address, self); !handed) return Err{handed.error()};
    return Acquired{Role::HandedOver, nullptr};
  }

  auto impl = std::make_unique<Impl>(Impl{
      socket_path, std::move(*locked->second), platform::UniqueFd{}, platform::UniqueFd{}, std::move(on_second), {}});
  ::unlink(socket_path.c_str());
  // The old path had to be unlinked before this point, as bind fails on an existing one.
  impl->listener = platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (impl->listener.get() < 0) return fail(format("cannot create the instance socket: {}", std::strerror(errno)));
  // The folder is private already (0700); the socket itself is narrowed too.
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return fail(format("cannot listen on {}: {}", socket_path.string(), std::strerror(errno)));
  }
  ::chmod(socket_path.c_str(), 0600);
  // Until listen succeeds, connecting copies are refused and retry in hand_over. Up to about 8
  // connections can queue while the thread is busy.
  if (::listen(impl->listener.get(), 8) != 0) {
    return fail(format("cannot listen on {}: {}", socket_path.string(), std::strerror(errno)));
  }
  impl->stop_event = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (impl->stop_event.get() < 0) return fail(format("cannot create an event: {}", std::strerror(errno)));
  // The pointer stays good when impl is moved below, since only the unique_ptr changes hands. The
  // thread starts after the last step that returns an error, so no early return destroys a running
  // thread.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->serve(); });
  return Acquired{Role::Primary, std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
}

Result<fs::path> default_instance_socket(std::string_view identifier) {
  std::string name(identifier.empty() ? "tuvo" : identifier);
  // The name must stay a single path component, so that the socket and its lock land directly in
  // the chosen folder.
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    return fail(format("'{}' cannot name a socket", name));
  }
  auto dir = platform::runtime_dir();
  if (!dir) {
    auto data = platform::ensure_app_data_dir();
    if (!data) return Err{data.error()};
    dir = std::move(data);
  }
  return *dir / (name + ".instance");
}

namespace {

// Arguments in /proc/self/cmdline each end with a null byte, the program name first:
// "app\0--open\0a.txt\0" gives {"--open", "a.txt"}. Empty arguments are kept. If the file cannot
// be read the list is empty, and an unknown working folder becomes an empty string instead of an
// exception.
Handover this_process() {
  Handover self;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  bool program = true;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!program) self.args.push_back(all.substr(start, end - start));
    program = false;
    start = end + 1;
  }
  std::error_code ec;
  self.cwd = fs::current_path(ec).string();
  return self;
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback on_second, std::optional<fs::path> socket_path,
                                           std::optional<Handover> self)
    : on_second_(std::move(on_second)), socket_path_(std::move(socket_path)), self_(std::move(self)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

Status SingleInstancePlugin::setup(App& app) {
  fs::path socket_path;
  if (socket_path_) {
    socket_path = *socket_path_;
  } else {
    auto found = default_instance_socket(app.config().identifier);
    if (!found) return Err{found.error()};
    socket_path = *found;
  }
  // The outer callback runs on the listener thread and only queues work for the main one. It holds
  // app by reference, so the app must outlive primary_.
  auto acquired = SingleInstance::acquire(
      socket_path, self_ ? *self_ : this_process(), [&app, callback = on_second_](Handover handover) {
        if (!callback) return;
        app.run_on_main(
            [&app, callback, handover = std::move(handover)] { callback(app, handover.args, handover.cwd); });
      });
  if (!acquired) return Err{acquired.error()};
  if (acquired->role == SingleInstance::Role::HandedOver) {
    log::info(kLogTarget, "handed over to the running copy");
    // _Exit skips destructors, exit handlers and the flushing of stdio buffers, so buffered output
    // is written out here first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  primary_ = std::move(acquired->primary);
  return {};
}

void SingleInstancePlugin::on_exit(App& /*app*/) {
  // Once this returns the listener thread has ended, so no further handover is queued on the app.
  primary_.reset();
}

}  // namespace tuvo::shell
