/*
 * Finds an Ollama executable among candidate paths, runs it with "serve" and polls for its version
 * until it answers, ends or uses up the time budget. start_ollama_server holds start_mutex through
 * all of this. The new child stays in a local variable until a version request succeeds, and only
 * then moves into state.server under server_mutex. A child that ended or never answered is reaped
 * here and not stored there.
 */
#include "ollama/server.h"

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "shell/log.h"

namespace tuvo::ollama {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME")) return std::string(home);
  if (const char* profile = std::getenv("USERPROFILE")) return std::string(profile);
  return std::nullopt;
}

// Gives nullptr for a signal that is not listed, and describe_child_end then prints the bare
// number.
const char* signal_name(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    default: return nullptr;
  }
}

// Looks at how the child ended without reaping it; the child object reaps it afterwards.
std::optional<std::pair<bool, int>> peek_end(pid_t pid) {
  siginfo_t info{};
  // WNOHANG returns at once while the child still runs, and WNOWAIT leaves an ended child
  // waitable, so a later child.wait() can still collect it.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return std::nullopt;
  // With WNOHANG the call also succeeds when nothing has ended yet; si_pid is then 0 and does not
  // match.
  if (info.si_pid != pid) return std::nullopt;
  // This flag tells how to read si_status: a signal number after a kill or core dump, an exit code
  // otherwise.
  const bool signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  return std::make_pair(signalled, info.si_status);
}

}  // namespace

std::vector<fs::path> default_ollama_candidates() {
  // Linux homes of the server: the per-user one our installer writes first, then the system's
  // and a distribution's.
  std::vector<fs::path> out;
  if (auto home = home_folder()) out.push_back(fs::path(*home) / ".local/bin/ollama");
  out.emplace_back("/usr/local/bin/ollama");
  out.emplace_back("/usr/bin/ollama");
  return out;
}

std::optional<fs::path> find_ollama_binary(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    // The error_code form keeps an unreadable path from throwing, so the search goes on with the
    // next candidate.
    std::error_code ec;
    auto status = fs::status(candidate, ec);
    if (!ec && fs::exists(status)) return candidate;
  }
  return std::nullopt;
}

fs::path ollama_executable(const fs::path& found) {
  if (found.extension() == ".app") return found / "Contents/Resources/ollama";
  return found;
}

std::string ollama_host(std::string_view base_url) {
  if (base_url.starts_with("http://")) base_url.remove_prefix(7);
  if (base_url.starts_with("https://")) base_url.remove_prefix(8);
  return std::string(base_url);
}

// A signal without a listed name, such as 64, gives "signal: 64".
std::string describe_child_end(bool signalled, int code) {
  if (!signalled) return format("exit status: {}", code);
  if (const char* name = signal_name(code)) return format("signal: {} ({})", code, name);
  return format("signal: {}", code);
}

Result<std::string> start_ollama_server(OllamaState& state) {
  auto found = find_ollama_binary(state.start.candidates ? state.start.candidates() : default_ollama_candidates());
  if (!found) return fail("Ollama is not installed.");

  // One start at a time: a second call waits and then finds the first one's server running.
  std::lock_guard start_lock(state.start_mutex);
  const fs::path executable = ollama_executable(*found);
  // Any server that answers at the client's address ends the start here, before a process is
  // spawned, and state.server stays as it was.
  if (fetch_ollama_version(state.client).ok()) return std::string("already-running");

  platform::ProcessOptions options;
  options.argv = {executable.string(), "serve"};
  // The child must listen on the address the client polls, or the loop below would never see it
  // answer.
  options.env_overrides["OLLAMA_HOST"] = ollama_host(state.client.base_url);
  auto spawned = platform::ChildProcess::spawn(options);
  if (!spawned.ok()) return fail(format("could not start Ollama: {}", spawned.error()));
  platform::ChildProcess child = std::move(spawned.value());

  // Counts only the sleeps, not the time spent in version requests, so the real wait can be longer
  // than the budget. With the defaults of 20,000 ms and 250 ms there are up to 80 sleeps and 81
  // checks.
  std::chrono::milliseconds waited{0};
  while (true) {
    if (fetch_ollama_version(state.client).ok()) {
      if (peek_end(child.pid())) {
        // Ours ended: whoever answered is another program's server, which we never own.
        child.wait();
        return std::string("already-running");
      }
      // Declared outside the locked block so that the old process is ended after server_mutex has
      // been released.
      std::optional<platform::ChildProcess> replaced;
      {
        std::lock_guard lock(state.server_mutex);
        replaced.swap(state.server);
        state.server.emplace(std::move(child));
      }
      // An earlier entry had stopped answering; its process is ended and reaped here.
      replaced.reset();
      return std::string("started");
    }
    if (auto end = peek_end(child.pid())) {
      child.wait();
      return fail(format("Ollama stopped right after starting ({}).", describe_child_end(end->first, end->second)));
    }
    if (waited >= state.start.ready_budget) {
      // A child that runs but does not answer is killed and reaped before the failure is returned,
      // so it does not linger.
      child.kill(SIGKILL);
      child.wait();
      // The cast drops fractions: a budget of 1,500 ms is reported as 1 second.
      return fail(format("Ollama did not become ready within {} seconds.",
                         std::chrono::duration_cast<std::chrono::seconds>(state.start.ready_budget).count()));
    }
    std::this_thread::sleep_for(state.start.poll_interval);
    waited += state.start.poll_interval;
  }
}

}  // namespace tuvo::ollama
