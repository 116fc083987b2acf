#pragma once
// Finding and starting the local model server.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ollama/state.h"

namespace tuvo::ollama {

// The places an installed server is looked for, in order.
std::vector<std::filesystem::path> default_ollama_candidates();
// The first candidate whose status can be read (links followed; folders count).
std::optional<std::filesystem::path> find_ollama_binary(const std::vector<std::filesystem::path>& candidates);
// An application bundle ("x.app") runs its inner executable; anything else runs itself.
std::filesystem::path ollama_executable(const std::filesystem::path& found);
// "127.0.0.1:11434" from "http://127.0.0.1:11434".
std::string ollama_host(std::string_view base_url);
// "exit status: 1" or "signal: 9 (SIGKILL)".
std::string describe_child_end(bool signalled, int code);

// Answers "started" or "already-running", or the failure text.
Result<std::string> start_ollama_server(OllamaState& state);

}  // namespace tuvo::ollama
