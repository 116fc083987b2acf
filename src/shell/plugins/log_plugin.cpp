/*
 * Sends log lines to standard output and to size-limited files, as the configured targets ask.
 * Setup replaces the sinks already installed with one per usable target; each formats the line
 * with the current time and writes it at once. A file sink shares ownership of its file with the
 * plugin, and the file's own mutex keeps writes and rotation from mixing. The destructor removes
 * the sinks by the ids kept from setup.
 */
#include "shell/plugins/log_plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/format.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

namespace tuvo::shell {
namespace {

namespace fs = std::filesystem;

// Goes on after a partial write or an interrupting signal. On another error the rest of the line
// is dropped without a report.
void write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A log file that starts over when the next line would pass the limit, keeping the previous
// file as NAME.log.1.
class RotatingFile {
 public:
  RotatingFile(fs::path path, size_t limit) : path_(std::move(path)), limit_(limit) {}
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;
  ~RotatingFile() { close(); }

  // Takes no lock itself: setup calls it before the file has a sink, and rotate() calls it with
  // mutex_ already held.
  Status open() {
    // A FIFO in its place must not hold up the start waiting for a reader.
    auto opened = platform::open_regular_file(path_, O_WRONLY | O_APPEND | O_CREAT, platform::Links::Refuse, 0600);
    if (!opened) return fail(format("cannot open {}: {}", path_.string(), opened.error().message));
    fd_ = opened->release();
    struct stat st {};
    // Counts what an earlier run left, as the file is appended to and the limit covers its whole
    // length.
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    return {};
  }

  void write(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    // With a limit of 100 and 90 bytes written, a line of 20 rotates first and the new file starts
    // at 20. An empty file is not rotated, so a line longer than the limit is still written whole.
    if (size_ > 0 && size_ + line.size() > limit_) rotate();
    // Rotation may have failed to reopen the file; this line and later ones are then dropped.
    if (fd_ < 0) return;
    write_fully(fd_, line);
    size_ += line.size();
  }

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  // Needs mutex_ held. The rename replaces an older ".1", so at most two files remain per target.
  // If the rename fails, open() takes up the same file again and appends to it.
  void rotate() {
    close();
    auto previous = path_;
    previous += ".1";
    ::rename(path_.c_str(), previous.c_str());
    if (auto opened = open(); !opened) std::fprintf(stderr, "%s\n", opened.error().c_str());
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the file as closed, so that a second close() does nothing and write() can tell.
    fd_ = -1;
  }

  fs::path path_;
  size_t limit_;
  std::mutex mutex_;
  int fd_ = -1;
  size_t size_ = 0;
};

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, log::Level level, std::string_view target,
                            std::string_view message) {
  const auto since_epoch = time.time_since_epoch();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  // The remainder is negative for times before 1970: -300 becomes 700 in the output below, while
  // 1234567 gives 567.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H:%M:%S", &local);
  return format("[{}.{:03}][{}][{}] {}\n", stamp.data(), millis < 0 ? millis + 1000 : millis, log::level_name(level),
                target, message);
}

struct LogPlugin::Impl {
  log::Level level;
  std::vector<LogTarget> targets;
  size_t max_file_bytes;
  std::vector<int> sink_ids;
  std::vector<std::shared_ptr<RotatingFile>> files;
};

LogPlugin::LogPlugin(log::Level level, std::vector<LogTarget> targets, size_t max_file_bytes)
    : impl_(std::make_unique<Impl>(Impl{level, std::move(targets), max_file_bytes, {}, {}})) {}

LogPlugin::~LogPlugin() {
  for (int id : impl_->sink_ids) log::remove_sink(id);
}

// A target whose folder or file cannot be had is reported on stderr and skipped; the others are
// still set up and the result is success, so a logging problem does not stop the start.
Status LogPlugin::setup(App& /*app*/) {
  log::set_max_level(impl_->level);
  // Sinks added before this point go, so lines are not written twice through them.
  log::clear_sinks();
  for (const auto& target : impl_->targets) {
    if (target.kind == LogTarget::Kind::Stdout) {
      impl_->sink_ids.push_back(log::add_sink([](log::Level level, std::string_view where, std::string_view message) {
        // One write per line keeps lines whole when threads log at once.
        write_fully(STDOUT_FILENO, format_log_line(std::chrono::system_clock::now(), level, where, message));
      }));
      continue;
    }
    fs::path dir;
    if (target.dir) {
      dir = *target.dir;
    } else {
      auto logs = platform::app_log_dir();
      if (!logs) {
        std::fprintf(stderr, "no log folder: %s\n", logs.error().c_str());
        continue;
      }
      dir = *logs;
    }
    if (auto made = platform::create_private_dirs(dir, 0700); !made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      continue;
    }
    auto file = std::make_shared<RotatingFile>(dir / (target.file_name + ".log"), impl_->max_file_bytes);
    if (auto opened = file->open(); !opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      continue;
    }
    // Reached only after a successful open, so file_paths() lists just the files really in use.
    impl_->files.push_back(file);
    impl_->sink_ids.push_back(log::add_sink([file](log::Level level, std::string_view where, std::string_view message) {
      file->write(format_log_line(std::chrono::system_clock::now(), level, where, message));
    }));
  }
  return {};
}

std::vector<fs::path> LogPlugin::file_paths() const {
  std::vector<fs::path> paths;
  for (const auto& file : impl_->files) paths.push_back(file->path());
  return paths;
}

}  // namespace tuvo::shell
