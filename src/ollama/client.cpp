/*
 * Asks an Ollama server for its local models and its version, and turns the JSON answers into
 * checked values. The two fetch functions send their request through get_body on the client with
 * the short time-out, then pass the body to the matching parse function. The parse functions work
 * on text alone and need no server. Transport errors, HTTP error statuses and malformed JSON all
 * come back as failed results carrying a message.
 */
#include "ollama/client.h"

#include "base/format.h"
#include "ollama/text.h"

namespace tuvo::ollama {

// With nullopt no limit is set on the whole request, and just the 2000 ms for connecting remains.
Result<http::Client> build_http_client(std::optional<http::Milliseconds> request_timeout) {
  http::ClientOptions options;
  options.user_agent = "Tuvo";
  options.connect_timeout = http::Milliseconds(2000);
  options.request_timeout = request_timeout;
  // Only the time-outs above: a server verifying a large model on a slow disk is silent for
  // minutes in the middle of a pull.
  options.stall_window = std::nullopt;
  auto client = http::Client::create(options);
  if (!client.ok()) return fail(client.error().message);
  return std::move(client.value());
}

Result<OllamaClient> create_ollama_client(std::string base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  // Two clients because the limits conflict: short questions should fail within 5000 ms, while a
  // pull may run far longer.
  auto quick = build_http_client(http::Milliseconds(5000));
  if (!quick.ok()) return fail(quick.error());
  auto long_requests = build_http_client(std::nullopt);
  if (!long_requests.ok()) return fail(long_requests.error());
  return OllamaClient{std::move(base_url), std::move(quick.value()), std::move(long_requests.value())};
}

namespace {

Result<std::string> get_body(const OllamaClient& client, std::string_view path) {
  http::Request request;
  request.url = client.base_url + std::string(path);
  auto response = client.quick.fetch(request, kMaxAnswerBytes);
  if (!response.ok()) return fail(response.error().message);
  // A fetch that succeeds can still carry an HTTP error status, so this is tested before the body
  // is used. The message names the URL of the response if there is one, otherwise the requested
  // one.
  if (auto status =
          http::status_error(response->head.status, response->head.url.empty() ? request.url : response->head.url)) {
    return fail(*status);
  }
  return std::move(response->body);
}

std::string json_fault(const std::exception& error) {
  return format("unexpected answer from Ollama: {}", error.what());
}

}  // namespace

// Strict about types but lenient about absence: without `models` the list is empty, while a null
// or an object in its place is a failure. One bad entry fails the whole answer, so callers never
// see a shortened list.
Result<std::vector<LocalModel>> parse_tags(std::string_view body) {
  Json document;
  try {
    document = Json::parse(body);
  } catch (const Json::exception& error) {
    return fail(json_fault(error));
  }
  if (!document.is_object()) return fail("unexpected answer from Ollama: the answer is not an object");
  std::vector<LocalModel> models;
  auto it = document.find("models");
  if (it == document.end()) return models;
  if (!it->is_array()) return fail("unexpected answer from Ollama: `models` is not a list");
  for (const auto& entry : *it) {
    if (!entry.is_object()) return fail("unexpected answer from Ollama: a model is not an object");
    auto name = entry.find("name");
    if (name == entry.end()) return fail("unexpected answer from Ollama: missing field `name`");
    if (!name->is_string()) return fail("unexpected answer from Ollama: `name` is not a string");
    // The size stays 0 when the entry has none, so 0 can also mean unknown.
    LocalModel model{name->get<std::string>(), 0};
    if (auto size = entry.find("size"); size != entry.end()) {
      // The JSON library keeps signed and unsigned integers apart, so both are handled. Negative
      // numbers, fractions such as 1.5, strings and null are refused.
      if (size->is_number_unsigned()) {
        model.size = size->get<uint64_t>();
      } else if (size->is_number_integer() && size->get<int64_t>() >= 0) {
        model.size = static_cast<uint64_t>(size->get<int64_t>());
      } else {
        return fail("unexpected answer from Ollama: `size` is not a non-negative integer");
      }
    }
    models.push_back(std::move(model));
  }
  return models;
}

Result<std::string> parse_version(std::string_view body) {
  Json document;
  try {
    document = Json::parse(body);
  } catch (const Json::exception& error) {
    return fail(json_fault(error));
  }
  // An answer that is no object, lacks the field or holds a non-string there ends in the same
  // message below.
  if (document.is_object()) {
    auto it = document.find("version");
    if (it != document.end() && it->is_string()) return it->get<std::string>();
  }
  return fail("the answer has no version");
}

Result<std::vector<LocalModel>> fetch_tags(const OllamaClient& client) {
  auto body = get_body(client, "/api/tags");
  if (!body.ok()) return fail(body.error());
  return parse_tags(body.value());
}

Result<std::string> fetch_ollama_version(const OllamaClient& client) {
  auto body = get_body(client, "/api/version");
  if (!body.ok()) return fail(body.error());
  return parse_version(body.value());
}

// Brings tags to one spelling so they can be compared: " Foo " becomes "foo:latest" and "Foo:7B"
// becomes "foo:7b". Lowercasing covers ASCII letters only, which leaves the bytes of multi-byte
// characters intact.
std::string normalize_tag(std::string_view tag) {
  std::string out = trim_unicode_space(tag);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (out.find(':') == std::string::npos) out += ":latest";
  return out;
}

// Names go out as the server gave them, without normalize_tag. No models gives an empty array, not
// null.
Json local_models_json(const std::vector<LocalModel>& models) {
  Json list = Json::array();
  for (const auto& model : models) {
    Json entry = Json::object();
    entry["name"] = model.name;
    entry["size"] = model.size;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace tuvo::ollama
