#pragma once
// The managed state shared by the model-server commands.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ollama/client.h"
#include "ollama/installer.h"
#include "platform/process.h"

namespace tuvo::ollama {

// Where ollama_start looks and how long it waits; tests shorten the budget and point the
// candidates at fake executables.
struct StartSettings {
  std::function<std::vector<std::filesystem::path>()> candidates;
  std::chrono::milliseconds ready_budget{20'000};
  std::chrono::milliseconds poll_interval{250};
};

struct OllamaState {
  explicit OllamaState(OllamaClient c) : client(std::move(c)) {}

  OllamaClient client;
  StartSettings start;
  InstallerSettings installer = default_installer_settings();

  std::mutex server_mutex;
  std::optional<platform::ChildProcess> server;  // the server this app started and that answered

  std::mutex pulls_mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> pulls;

  // Held for a whole ollama_start so two starts never race each other.
  std::mutex start_mutex;
  // Held for a whole ollama_install: two installs never write the same files at once.
  std::mutex install_mutex;
};

// Fails with "HTTP client for Ollama" style texts from the client builder.
Result<std::shared_ptr<OllamaState>> make_ollama_state(const std::string& base_url = kDefaultBaseUrl);

// The exit handler's part: kills and reaps only the server this app started, and logs it.
void stop_started_ollama_server(OllamaState& state);

}  // namespace tuvo::ollama
