// What the model server sends back: the pull progress stream, cut into pieces anywhere and read
// line by line with a small line limit, and the answers of /api/tags and /api/version. Each line
// is blank, bad or an object whose event payload can be sent to the page; the splitter gives
// exactly the lines of the stream, an over-long one as one dropped line.

#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ollama/client.h"
#include "ollama/pull.h"

namespace {

using namespace tuvo;

// The lines a stream holds, as the splitter must report them: nothing for a dropped line.
std::vector<std::optional<std::string>> expected_lines(std::string_view stream, size_t max_line,
                                                       std::optional<std::string>& rest) {
  std::vector<std::optional<std::string>> lines;
  while (true) {
    auto newline = stream.find('\n');
    auto line = stream.substr(0, newline);
    if (newline == std::string_view::npos) {
      if (line.size() > max_line) {
        lines.emplace_back(std::nullopt);
      } else if (!line.empty()) {
        rest = std::string(line);
      }
      return lines;
    }
    lines.emplace_back(line.size() > max_line ? std::nullopt : std::optional<std::string>(line));
    stream.remove_prefix(newline + 1);
  }
}

void read_line(std::string_view line) {
  auto parsed = ollama::parse_pull_line(line);
  if (auto* value = std::get_if<Json>(&parsed)) {
    auto payload = ollama::pull_event_payload(*value);
    FUZZ_CHECK(payload["status"].is_string());
    (void)payload.dump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputCursor input(data, size);
  const size_t piece = 1 + input.byte() % 64;
  const size_t max_line = 1 + input.number(512);
  const auto stream = input.rest();

  ollama::LineSplitter splitter(max_line);
  std::vector<std::optional<std::string>> seen;
  for (size_t at = 0; at < stream.size(); at += piece) {
    splitter.feed(stream.substr(at, piece), [&](std::optional<std::string_view> line) {
      seen.emplace_back(line ? std::optional<std::string>(*line) : std::nullopt);
      if (line) read_line(*line);
      return true;
    });
    FUZZ_CHECK(splitter.pending_size() <= max_line);
  }
  auto rest = splitter.finish();
  if (rest) read_line(*rest);
  std::optional<std::string> expected_rest;
  FUZZ_CHECK(seen == expected_lines(stream, max_line, expected_rest));
  FUZZ_CHECK(rest == expected_rest);

  if (auto models = ollama::parse_tags(stream)) {
    (void)ollama::local_models_json(*models).dump();
  } else {
    FUZZ_CHECK(!models.error().empty());
  }
  if (auto version = ollama::parse_version(stream)) (void)Json(*version).dump();
  return 0;
}
