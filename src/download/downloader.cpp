/*
 * Runs a download as a series of attempts, each one HTTP request that picks up from the length of
 * the partial file on disk. The response head decides whether to append, start over, finish at
 * once or give up; after that each body piece goes to both the digest thread and the file. The
 * stream callbacks end a transfer early by storing an outcome, and the attempt turns that or the
 * stream's own result into a retry, a finished digest or a final error. The retry loop acts on
 * this, and the digest is compared before the rename. Most failures leave the partial file in
 * place, which is what makes a later resume possible.
 */
#include "download/downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "base/decimal.h"
#include "base/format.h"
#include "download/digest_worker.h"
#include "download/file_util.h"
#include "download/sha256.h"
#include "platform/regular_file.h"
#include "platform/remove_tree.h"
#include "platform/unique_fd.h"
#include "shell/log.h"

namespace tuvo::download {
namespace {

// An error with a system code goes through map_io_error, so a full disk gets its own wording here
// too.
DownloadError map_file_error(std::string_view context, const platform::FileError& error) {
  if (error.code) return map_io_error(context, error.code);
  return Other{format("{}: {}", context, error.message)};
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::string_view kTarget = "app_lib::download";
// Pieces of the body as large as the HTTP client takes them: fewer calls per byte.
constexpr size_t kReadBuffer = size_t{512} * 1024;
// Progress during the body at most this often (callers show it, nothing finer).
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::string_view trim_ws(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Digests are compared as plain strings and format_hex_digest writes lower case, so the caller's
// text is brought to that form first.
std::string normalise_digest(std::string_view text) {
  std::string out(trim_ws(text));
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// Call this directly after the failing system call, since a later call may overwrite errno.
std::error_code errno_code() {
  return {errno, std::generic_category()};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A folder, a link or a FIFO where a file of the download goes would refuse every later try the
// same way: it goes, unfollowed (a link, not what it leads to; a folder with what it holds).
void remove_unless_regular(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
  std::error_code ec;
  // If the absolute path cannot be formed, nothing is removed.
  const fs::path absolute = fs::absolute(path, ec);
  if (!ec) (void)platform::remove_tree(absolute);
}

// What one attempt ended with.
struct Retry {
  // Becomes the error text of the whole download when the last attempt ends this way.
  std::string message;
};
struct Finish {
  std::string digest;
  // Length of the whole file, including bytes that earlier attempts left on disk.
  uint64_t size = 0;
};
using AttemptOutcome = std::variant<std::monostate, Retry, Finish, DownloadError>;

// A mismatch deletes the partial file, because resuming would only build on wrong bytes. A failed
// rename keeps it: the next call then asks for a range starting at its full length, and a 416
// naming that same length lets it finish without fetching the body again.
Result<void, DownloadError> finish_download(const fs::path& destination, const fs::path& partial,
                                            const std::string& digest, const std::optional<std::string>& expected,
                                            uint64_t size, const ProgressCallback& progress) {
  if (expected && *expected != digest) {
    remove_quietly(partial);
    return Err{DownloadError{Corrupted{*expected, digest}}};
  }
  std::error_code ec;
  fs::rename(partial, destination, ec);
  if (ec) return Err{DownloadError{Other{format("rename: {}", ec.message())}}};
  // Progress during the body is throttled, so this last call makes sure the caller sees the full
  // size.
  if (progress) progress(size, size);
  return {};
}

// Sleeps in slices of at most 50 ms (120 ms becomes 50, 50 and 20), so a cancel is noticed within
// about one slice. Answers false when cancelled.
bool wait_or_cancel(std::chrono::milliseconds delay, const std::atomic<bool>& cancel) {
  auto left = delay;
  while (left > 0ms) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    auto slice = std::min<std::chrono::milliseconds>(left, 50ms);
    std::this_thread::sleep_for(slice);
    left -= slice;
  }
  return true;
}

// State of a single request. It keeps references to its arguments, which must outlive it, and
// run() is meant to be called once per object, as the counters and the outcome are not reset.
class Attempt {
 public:
  Attempt(const DownloadClient& client, const std::string& url, const fs::path& destination, const fs::path& partial,
          const std::optional<std::string>& expected, const ProgressCallback& progress, const std::atomic<bool>& cancel)
      : client_(client),
        url_(url),
        destination_(destination),
        partial_(partial),
        expected_(expected),
        progress_(progress),
        cancel_(cancel) {}

  AttemptOutcome run() {
    std::error_code ec;
    auto size = fs::file_size(partial_, ec);
    // A missing or unreadable partial file counts as empty, which leads to a request without a
    // Range header. With 600 bytes on disk the header is "bytes=600-".
    existing_ = ec ? 0 : size;

    http::Request request;
    request.url = url_;
    request.cancel = &cancel_;
    if (existing_ > 0) request.headers.emplace_back("Range", format("bytes={}-", existing_));

    auto result = client_.http.stream(
        request, [this](const http::ResponseHead& head) { return on_head(head); },
        [this](std::string_view piece) { return on_piece(piece); }, kReadBuffer);

    // An outcome stored by a callback is the real reason the transfer ended, so it is looked at
    // before the stream's own error.
    if (!std::holds_alternative<std::monostate>(outcome_)) return std::move(outcome_);
    if (!result.ok()) {
      const auto& error = result.error();
      if (error.kind == http::ErrorKind::Cancelled) return DownloadError{Cancelled{}};
      if (!opened_) return Retry{error.message};
      // A body that was closed early passes on to the flush and the length check below, which can
      // name the bytes received and expected.
      if (!error.closed_early) return Retry{format("connection interrupted: {}", error.cause)};
    }
    if (!opened_) return Retry{"the server sent no answer"};
    // The data is flushed before the later rename, so the final name is not given to contents
    // still waiting to be written.
    if (::fsync(file_.get()) != 0) return map_io_error("flush", errno_code());
    file_.reset();
    // Both counts cover the whole file: 600 resumed bytes plus 300 new ones against a total of
    // 1000 gives a retry at 900. With no known total this check is skipped.
    if (total_ && received_ < *total_) {
      return Retry{format("connection closed early ({} of {} bytes)", received_, *total_)};
    }
    auto digest = digest_->finish();
    if (!digest) return DownloadError{Other{digest.error()}};
    return Finish{format_hex_digest(*digest), received_};
  }

 private:
  // Returns false so that a stream callback can store its outcome and stop the transfer in one
  // statement.
  bool stop_with(AttemptOutcome outcome) {
    outcome_ = std::move(outcome);
    return false;
  }

  bool on_head(const http::ResponseHead& head) {
    const int status = head.status;
    if (status == 200) {
      if (existing_ > 0) {
        log::info(kTarget, "server ignored the Range request; restarting the download");
        // The body now starts at byte 0; clearing the count makes start_body truncate the file
        // instead of appending to the old bytes.
        existing_ = 0;
      }
      if (const auto* length = head.header("content-length")) total_ = parse_u64(*length);
      return start_body();
    }
    if (status == 206) {
      const auto* value = head.header("content-range");
      std::optional<ContentRange> range;
      if (value && visible_ascii(*value)) range = parse_content_range(*value);
      const auto* span = range ? std::get_if<ContentRangeSpan>(&*range) : nullptr;
      // Appending is right only if the range starts exactly where the file ends. Any other start
      // would leave a gap or repeat bytes, so the partial file is dropped and the next attempt
      // fetches everything.
      if (!span || span->first != existing_) {
        remove_quietly(partial_);
        return stop_with(Retry{"server sent an unexpected byte range"});
      }
      if (span->total) {
        total_ = span->total;
      } else if (head.content_length) {
        // Here the content length covers only the remaining part: 600 bytes on disk and a length
        // of 400 make a total of 1000.
        total_ = existing_ + *head.content_length;
      }
      return start_body();
    }
    if (status == 416) {
      const auto* value = head.header("content-range");
      std::optional<ContentRange> range;
      if (value && visible_ascii(*value)) range = parse_content_range(*value);
      std::optional<uint64_t> total;
      if (range) std::visit([&](const auto& r) { total = r.total; }, *range);
      // The range began at the end of the file, so equal lengths mean everything is already on
      // disk. No body follows, hence the digest is read from the file. With 1200 bytes on disk
      // against a total of 1000, the file is stale and is removed below.
      if (total && *total == existing_) {
        auto digest = hash_partial_file(partial_);
        if (!digest.ok()) return stop_with(DownloadError{Other{digest.error()}});
        return stop_with(Finish{digest.value(), existing_});
      }
      remove_quietly(partial_);
      return stop_with(Retry{"stale partial file discarded"});
    }
    // Too many requests and server errors may pass, so they are retried; other statuses end the
    // download at once.
    if (status == 429 || (status >= 500 && status <= 599)) return stop_with(Retry{format("HTTP {}", status)});
    return stop_with(DownloadError{Http{static_cast<uint16_t>(status)}});
  }

  // Prepares the digest and the file before the first piece arrives. The space check comes first,
  // so a refusal leaves the partial file untouched.
  bool start_body() {
    if (total_) {
      // The comparison keeps the unsigned subtraction from wrapping. With 600 of 1000 bytes
      // present, 400 remain and needed_space asks for 440.
      const uint64_t remaining = *total_ > existing_ ? *total_ - existing_ : 0;
      const uint64_t needed = needed_space(remaining);
      fs::path folder = destination_.parent_path();
      if (folder.empty()) folder = ".";
      if (client_.free_space) {
        auto available = client_.free_space(folder);
        // A probe that fails does not block the download; only a known shortage does.
        if (available.ok() && needed > available.value()) {
          return stop_with(DownloadError{NotEnoughSpace{needed, available.value()}});
        }
      }
    }
    auto sha = Sha256::create();
    if (!sha) return stop_with(DownloadError{Other{sha.error()}});
    digest_ = std::make_unique<DigestWorker>(std::move(*sha));
    // Each attempt starts a new digest, so the bytes already on disk must be hashed before the new
    // ones, in file order.
    if (existing_ > 0) {
      auto reader = platform::open_regular_file(partial_);
      if (!reader) return stop_with(map_file_error("reopen partial file", reader.error()));
      std::vector<char> buffer(262'144);
      while (true) {
        ssize_t n = read_some(reader->get(), buffer.data(), buffer.size());
        if (n < 0) return stop_with(map_io_error("read partial file", errno_code()));
        if (n == 0) break;
        digest_->update({buffer.data(), static_cast<size_t>(n)});
      }
      auto appending = platform::open_regular_file(partial_, O_WRONLY | O_APPEND);
      if (!appending) return stop_with(map_file_error("append to partial file", appending.error()));
      file_ = std::move(*appending);
    } else {
      // Creates the file or empties an old one, refuses a link at that path, and gives access to
      // the owner only.
      auto created = platform::open_regular_file(partial_, O_WRONLY | O_CREAT | O_TRUNC, platform::Links::Refuse, 0600);
      if (!created) return stop_with(map_file_error("create partial file", created.error()));
      file_ = std::move(*created);
    }
    // run() uses this flag to know that file_ and digest_ are set, so it is raised only once both
    // are ready.
    opened_ = true;
    received_ = existing_;
    if (progress_) progress_(existing_, total_);
    last_progress_ = std::chrono::steady_clock::now();
    if (cancel_.load(std::memory_order_relaxed)) return stop_with(DownloadError{Cancelled{}});
    return true;
  }

  bool on_piece(std::string_view piece) {
    digest_->update(piece);
    // The count grows only after the whole piece is written, so received_ matches the file's
    // length. A failed write ends the attempt, and its digest, already ahead of the file, is never
    // used.
    if (auto ec = write_all(file_.get(), piece)) return stop_with(map_io_error("write", ec));
    received_ += piece.size();
    if (progress_) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_progress_ >= kProgressInterval) {
        last_progress_ = now;
        progress_(received_, total_);
      }
    }
    // Cancelling leaves the partial file, so a later call can resume from it.
    if (cancel_.load(std::memory_order_relaxed)) return stop_with(DownloadError{Cancelled{}});
    return true;
  }

  const DownloadClient& client_;
  const std::string& url_;
  const fs::path& destination_;
  const fs::path& partial_;
  const std::optional<std::string>& expected_;
  const ProgressCallback& progress_;
  const std::atomic<bool>& cancel_;

  // Bytes kept from earlier attempts; set to 0 when the server sends the whole file.
  uint64_t existing_ = 0;
  uint64_t received_ = 0;
  // Size of the complete file, not of this response; empty while unknown.
  std::optional<uint64_t> total_;
  bool opened_ = false;
  std::chrono::steady_clock::time_point last_progress_;
  platform::UniqueFd file_;
  std::unique_ptr<DigestWorker> digest_;
  // Stays at monostate until a callback stops the transfer through stop_with.
  AttemptOutcome outcome_;
};

}  // namespace

Result<DownloadClient, DownloadError> create_download_client() {
  http::ClientOptions options;
  options.user_agent = "Tuvo-model-downloader";
  options.connect_timeout = std::chrono::seconds(20);
  options.follow_redirects = true;
  auto client = http::Client::create(options);
  if (!client.ok()) return Err{DownloadError{Other{client.error().message}}};
  return DownloadClient{{2000ms, 5000ms}, std::move(client.value()), probe_free_space};
}

Result<uint64_t, std::error_code> probe_free_space(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return Err{errno_code()};
  uint64_t bytes = 0;
  // Block size times the blocks open to ordinary users; a product too large for 64 bits is
  // reported as the maximum.
  if (__builtin_mul_overflow(static_cast<uint64_t>(info.f_frsize), static_cast<uint64_t>(info.f_bavail), &bytes)) {
    return UINT64_MAX;
  }
  return bytes;
}

uint64_t needed_space(uint64_t remaining) {
  uint64_t needed = 0;
  // The tenth is rounded down: 1000 gives 1100, while 5 stays 5.
  if (__builtin_add_overflow(remaining, remaining / 10, &needed)) return UINT64_MAX;
  return needed;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_decimal(text);
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim_ws(value);
  if (!value.starts_with("bytes")) return std::nullopt;
  value = trim_ws(value.substr(5));
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<uint64_t> total = parse_u64(trim_ws(value.substr(slash + 1)));
  auto span = trim_ws(value.substr(0, slash));
  if (span == "*") return ContentRange{ContentRangeUnsatisfied{total}};
  auto first = parse_u64(trim_ws(span.substr(0, span.find('-'))));
  if (!first) return std::nullopt;
  return ContentRange{ContentRangeSpan{*first, total}};
}

DownloadError map_io_error(std::string_view context, const std::error_code& error) {
  // An exhausted disk quota is told to the user in the same words as a full disk.
  if (error == std::errc::no_space_on_device || error.value() == EDQUOT) {
    return Other{"The disk is full. Free some space and try again; the download continues where it stopped."};
  }
  return Other{format("{}: {}", context, error.message())};
}

std::string describe_download_error(const DownloadError& error) {
  // std::visit needs an overload for every alternative, so a new kind of DownloadError will not
  // compile until it has a text here.
  struct Describe {
    std::string operator()(const Cancelled&) const { return "The download was cancelled."; }
    std::string operator()(const NotEnoughSpace& e) const {
      return format("Not enough free disk space: {:.0f} MB needed, {:.0f} MB available.",
                    static_cast<double>(e.needed) / 1'000'000.0, static_cast<double>(e.available) / 1'000'000.0);
    }
    std::string operator()(const Corrupted& e) const {
      return format(
          "The downloaded file is corrupted (expected checksum {}, got {}). It was deleted; please try again.",
          e.expected, e.got);
    }
    std::string operator()(const Http& e) const { return format("The server answered with HTTP {}.", e.status); }
    std::string operator()(const Other& e) const { return format("Download failed: {}", e.message); }
  };
  return std::visit(Describe{}, error);
}

std::string describe_update_download_error(const DownloadError& error) {
  if (std::holds_alternative<Corrupted>(error)) {
    return "The downloaded file did not match its checksum, so it was deleted. Please try again.";
  }
  return describe_download_error(error);
}

Result<void, DownloadError> download_file(const DownloadClient& client, const std::string& url,
                                          const fs::path& destination,
                                          const std::optional<std::string>& expected_sha256,
                                          const ProgressCallback& progress, const std::atomic<bool>& cancel) {
  std::optional<std::string> expected;
  if (expected_sha256) expected = normalise_digest(*expected_sha256);
  // Without a digest nothing can be checked: fail before anything is fetched, kept or removed.
  if (auto sha = Sha256::create(); !sha) return Err{DownloadError{Other{sha.error()}}};

  const fs::path folder = destination.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err{DownloadError{Other{format("cannot create {}: {}", folder.string(), ec.message())}}};
  }

  // The partial file sits in the destination's folder, which lets the final rename replace the
  // name without copying data.
  const fs::path partial = fs::path(destination).concat(".part");
  remove_unless_regular(destination);
  remove_unless_regular(partial);
  std::error_code exists_ec;
  if (fs::exists(fs::symlink_status(destination, exists_ec))) {
    auto digest = hash_partial_file(destination);
    // An existing file is kept only when its digest matches the expected one. Without an expected
    // digest, or when hashing fails, it is removed and fetched again.
    if (expected && digest.ok() && digest.value() == *expected) {
      std::error_code ec;
      auto size = fs::file_size(destination, ec);
      if (progress) progress(size, size);
      return {};
    }
    remove_quietly(destination);
  }

  // Two delays give three attempts; an empty list still gives one.
  const size_t attempts = client.retry_delays.size() + 1;
  std::string last_failure;
  for (size_t number = 1; number <= attempts; ++number) {
    if (cancel.load(std::memory_order_relaxed)) return Err{DownloadError{Cancelled{}}};
    // A new object per round measures the partial file again, so each attempt resumes after
    // whatever the previous one wrote.
    Attempt attempt(client, url, destination, partial, expected, progress, cancel);
    auto outcome = attempt.run();
    if (auto* error = std::get_if<DownloadError>(&outcome)) return Err{std::move(*error)};
    if (auto* done = std::get_if<Finish>(&outcome)) {
      // A checksum mismatch is returned from here and uses up no further attempts.
      return finish_download(destination, partial, done->digest, expected, done->size, progress);
    }
    last_failure = std::get<Retry>(outcome).message;
    log::warn(kTarget, "download attempt {}/{} failed: {}", number, attempts, last_failure);
    // The answer can be ignored because the top of the loop checks the cancel flag. No wait
    // follows the last attempt.
    if (number < attempts) wait_or_cancel(client.retry_delays[number - 1], cancel);
  }
  return Err{DownloadError{Other{last_failure}}};
}

}  // namespace tuvo::download
