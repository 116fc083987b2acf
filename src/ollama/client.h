#pragma once
// The back end's client of the local model server: its two HTTP clients, the two read requests
// and the normalisation of model tags.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "http/client.h"

namespace tuvo::ollama {

inline constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:11434";
inline constexpr size_t kMaxAnswerBytes = 8u << 20;

struct OllamaClient {
  std::string base_url;
  http::Client quick;          // 5 s request time-out, for /api/tags and /api/version
  http::Client long_requests;  // no request time-out, for /api/pull
};

struct LocalModel {
  std::string name;
  uint64_t size = 0;
};

Result<http::Client> build_http_client(std::optional<http::Milliseconds> request_timeout);
Result<OllamaClient> create_ollama_client(std::string base_url);

Result<std::vector<LocalModel>> fetch_tags(const OllamaClient& client);
Result<std::string> fetch_ollama_version(const OllamaClient& client);

// Pure readers of the two answers' bodies.
Result<std::vector<LocalModel>> parse_tags(std::string_view body);
Result<std::string> parse_version(std::string_view body);

std::string normalize_tag(std::string_view tag);
Json local_models_json(const std::vector<LocalModel>& models);

}  // namespace tuvo::ollama
