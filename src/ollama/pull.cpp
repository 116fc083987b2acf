/*
 * Asks the model server to download a model and follows its streamed answer, one JSON object per
 * line. Pieces from the HTTP client go through LineSplitter, each line through parse_pull_line,
 * and each readable line becomes an event for the caller. pull_model collects the end state in
 * `outcome`: once it is set, later checks leave it alone, so their order decides which message the
 * caller sees. Success needs both an empty `outcome` and a line with status "success".
 */
#include "ollama/pull.h"

#include "base/format.h"
#include "base/text.h"
#include "ollama/client.h"

namespace tuvo::ollama {
namespace {

// Accepts only whole numbers from zero up: 5 gives 5, while -1, 1.5 and "5" give nothing. `line`
// must be an object, which the caller checks.
std::optional<uint64_t> read_u64(const Json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

// The pointer refers into `line` and must not outlive it.
const std::string* read_text(const Json& line, const char* key) {
  if (!line.is_object()) return nullptr;
  auto it = line.find(key);
  if (it == line.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

struct Refused {
  std::string reason;
};
struct Unreachable {
  std::string reason;
};
struct CancelledPull {};

}  // namespace

// Blank and malformed lines are kept apart from JSON, and bad JSON becomes BadLine instead of an
// exception leaving the function.
PullLine parse_pull_line(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return BadLine{};
  std::string trimmed = text::trim_white_space(bytes);
  if (trimmed.empty()) return BlankLine{};
  try {
    return Json::parse(trimmed);
  } catch (const Json::exception&) {
    return BadLine{};
  }
}

// The three keys are always there: a missing or mistyped status becomes an empty string, a missing
// number null.
Json pull_event_payload(const Json& line) {
  Json payload = Json::object();
  const std::string* status = read_text(line, "status");
  payload["status"] = status ? *status : std::string();
  std::optional<uint64_t> completed = line.is_object() ? read_u64(line, "completed") : std::nullopt;
  std::optional<uint64_t> total = line.is_object() ? read_u64(line, "total") : std::nullopt;
  payload["completed"] = completed ? Json(*completed) : Json(nullptr);
  payload["total"] = total ? Json(*total) : Json(nullptr);
  return payload;
}

// Lines may be split across calls; `pending_` holds the unfinished one. With a limit of 10, 8
// pending bytes and a piece of 5 make 13: the line is dropped, reported once as nullopt, and
// skipped up to its newline. When `on_line` returns false, the rest of `bytes` is discarded.
void LineSplitter::feed(std::string_view bytes, const std::function<bool(std::optional<std::string_view>)>& on_line) {
  while (!bytes.empty()) {
    auto newline = bytes.find('\n');
    std::string_view piece = bytes.substr(0, newline);
    if (skipping_) {
      if (newline == std::string_view::npos) return;
      skipping_ = false;
    } else if (pending_.size() + piece.size() > max_line_) {
      pending_.clear();
      if (!on_line(std::nullopt)) return;
      if (newline == std::string_view::npos) {
        skipping_ = true;
        return;
      }
    } else if (newline == std::string_view::npos) {
      pending_.append(piece);
      return;
    } else {
      pending_.append(piece);
      std::string line = std::move(pending_);
      pending_.clear();
      if (!on_line(std::string_view(line))) return;
    }
    bytes.remove_prefix(newline + 1);
  }
}

// Hands over a last line that had no newline. An overlong line being skipped was already reported,
// so it gives nothing.
std::optional<std::string> LineSplitter::finish() {
  if (skipping_ || pending_.empty()) return std::nullopt;
  return std::move(pending_);
}

Status pull_model(const std::string& base_url, const std::string& tag, const std::atomic<bool>& cancel,
                  const PullEventSink& emit) {
  auto client = create_ollama_client(base_url);
  if (!client.ok()) return fail(client.error());

  Json body = Json::object();
  body["model"] = tag;
  body["stream"] = true;

  http::Request request;
  request.method = "POST";
  request.url = client->base_url + "/api/pull";
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump();
  request.cancel = &cancel;

  int status = 0;
  std::string error_body;
  bool success_seen = false;
  std::variant<std::monostate, Refused, Unreachable, CancelledPull> outcome;
  LineSplitter splitter;

  auto handle = [&](std::optional<std::string_view> raw) {
    if (!raw) return true;  // too long: a bad line
    auto line = parse_pull_line(*raw);
    auto* value = std::get_if<Json>(&line);
    if (!value) return true;
    // An error can arrive inside a 2xx stream, so each line is checked for one, even after
    // "success" was seen.
    if (const std::string* error = read_text(*value, "error")) {
      outcome = Refused{*error};
      return false;
    }
    if (const std::string* phase = read_text(*value, "status"); phase && *phase == "success") success_seen = true;
    if (emit) emit(pull_event_payload(*value));
    return true;
  };

  auto result = client->long_requests.stream(
      request,
      [&](const http::ResponseHead& head) {
        status = head.status;
        return true;
      },
      [&](std::string_view piece) {
        // An error answer is not split into lines but gathered, up to kMaxAnswerBytes, to be
        // parsed as one JSON value after the stream.
        if (status < 200 || status > 299) {
          if (error_body.size() + piece.size() > kMaxAnswerBytes) return false;
          error_body.append(piece);
          return true;
        }
        splitter.feed(piece, handle);
        if (!std::holds_alternative<std::monostate>(outcome)) return false;
        // Checked after the piece was handled, so an error reported in the same piece wins over
        // the cancellation.
        if (cancel.load(std::memory_order_relaxed)) {
          outcome = CancelledPull{};
          return false;
        }
        return true;
      },
      kPullReadSize);

  if (std::holds_alternative<std::monostate>(outcome) && !result.ok()) {
    const auto& error = result.error();
    if (error.kind == http::ErrorKind::Cancelled) {
      // Status 0 below means no response head arrived. A break during a non-2xx answer sets no
      // outcome here, so the HTTP error is reported instead.
      outcome = CancelledPull{};
    } else if (status == 0) {
      outcome = Unreachable{error.message};
    } else if (status >= 200 && status <= 299) {
      outcome = Unreachable{format("the connection broke: {}", error.cause.empty() ? error.message : error.cause)};
    }
  }
  if (std::holds_alternative<std::monostate>(outcome) && status != 0 && (status < 200 || status > 299)) {
    // The fallback text: a 404 whose body has an "error" string shows that string, any other body
    // gives "HTTP 404".
    std::string reason = format("HTTP {}", status);
    try {
      Json answer = Json::parse(error_body);
      if (const std::string* error = read_text(answer, "error")) reason = *error;
    } catch (const Json::exception&) {
    }
    outcome = Refused{reason};
  }
  if (std::holds_alternative<std::monostate>(outcome)) {
    // The closing "success" line may lack a newline, so the remainder is handled before
    // `success_seen` is tested.
    if (auto rest = splitter.finish()) handle(std::string_view(*rest));
  }
  // A stream can end cleanly yet too early, so a missing "success" counts as a failure.
  if (std::holds_alternative<std::monostate>(outcome) && !success_seen) {
    outcome = Unreachable{"the download ended before Ollama reported success"};
  }

  if (auto* refused = std::get_if<Refused>(&outcome)) {
    return fail(format("Ollama could not download the model: {}", refused->reason));
  }
  if (auto* unreachable = std::get_if<Unreachable>(&outcome))
    return fail(format("Cannot reach Ollama: {}", unreachable->reason));
  if (std::holds_alternative<CancelledPull>(outcome)) return fail("The download was cancelled.");
  return {};
}

}  // namespace tuvo::ollama
