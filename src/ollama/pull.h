#pragma once
// Pulling a model into the server: the NDJSON progress stream read line by line.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/result.h"

namespace tuvo::ollama {

inline constexpr size_t kPullReadSize = 16'384;
// A progress line longer than this is dropped as a bad line (memory stays bounded).
inline constexpr size_t kMaxPullLine = 1u << 20;

struct BlankLine {};
struct BadLine {};
using PullLine = std::variant<BlankLine, Json, BadLine>;

PullLine parse_pull_line(std::string_view bytes);

// The `ollama:pull` payload of one line: {status, completed, total}.
Json pull_event_payload(const Json& line);

// Splits a byte stream into lines; an over-long line is reported once as a bad line.
class LineSplitter {
 public:
  explicit LineSplitter(size_t max_line = kMaxPullLine) : max_line_(max_line) {}
  // Calls `on_line` for every complete line (without its line feed); nullopt marks a dropped one.
  void feed(std::string_view bytes, const std::function<bool(std::optional<std::string_view>)>& on_line);
  // The rest at the end of the stream, if any.
  std::optional<std::string> finish();
  [[nodiscard]] size_t pending_size() const { return pending_.size(); }

 private:
  size_t max_line_;
  std::string pending_;
  bool skipping_ = false;
};

using PullEventSink = std::function<void(const Json& payload)>;

// Blocks until the pull ended; answers the command's failure text.
Status pull_model(const std::string& base_url, const std::string& tag, const std::atomic<bool>& cancel,
                  const PullEventSink& emit);

}  // namespace tuvo::ollama
