#include "lib/process_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "http/curl_library.h"
#include "shell/task_pool.h"

namespace tuvo::app {
namespace {

using namespace std::chrono_literals;

constexpr int kCode = 3;

// Whether the process has begun taking apart what its workers use (the logger, a library's
// global state).
std::atomic<bool> g_torn_down{false};

// Takes its time, as a library's clean-up may, so a worker still running meets it.
void tear_down_slowly() {
  g_torn_down = true;
  std::this_thread::sleep_for(2s);
}

struct SharedWithWorkers {
  SharedWithWorkers() = default;
  SharedWithWorkers(const SharedWithWorkers&) = delete;
  SharedWithWorkers& operator=(const SharedWithWorkers&) = delete;
  ~SharedWithWorkers() { tear_down_slowly(); }
};

void static_destructor() {
  static SharedWithWorkers shared;
}

void exit_handler() {
  std::atexit(tear_down_slowly);
}

void nothing_more() {}

// A worker that fails the way one meeting a torn-down logger would, only always.
void use_what_is_shared(std::atomic<bool>& busy) {
  for (;;) {
    if (g_torn_down) std::abort();
    busy = true;
    std::this_thread::yield();
  }
}

// A worker opening the HTTP library (and the TLS library under it) for the first time, then
// using it, as a status request at start-up does.
void open_the_http_library(std::atomic<bool>& busy) {
  busy = true;
  auto curl = http::load_curl();
  if (!curl) return;
  for (;;) (*curl)->easy_cleanup((*curl)->easy_init());
}

struct Case {
  const char* name;
  void (*arm)();
  void (*work)(std::atomic<bool>& busy);
  int runs;
};

const Case kCases[] = {
    {"a static destructor", static_destructor, use_what_is_shared, 1},
    {"an exit handler", exit_handler, use_what_is_shared, 1},
    {"the first use of a library", nothing_more, open_the_http_library, 100},
};

// What the executable's main does once the app is gone: its task pool destroyed, a detached
// worker still running.
void end_with_a_busy_worker(const Case& c) {
  c.arm();
  auto busy = std::make_shared<std::atomic<bool>>(false);
  {
    shell::TaskPool pool;
    pool.spawn([busy, work = c.work] { work(*busy); });
    while (!*busy) std::this_thread::yield();
  }
  end_process(kCode);
}

TEST(ProcessEnd, EndsWithItsCodeWhileADetachedWorkerStillRuns) {
  // Each ending in a fresh process, so the library's use there is its first.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : kCases) {
    // Bounded in time too: under a thread sanitizer every ending with a thread left waits a second.
    const auto until = std::chrono::steady_clock::now() + 3s;
    for (int run = 0; run < c.runs && (run == 0 || std::chrono::steady_clock::now() < until); ++run) {
      EXPECT_EXIT(end_with_a_busy_worker(c), ::testing::ExitedWithCode(kCode), "") << c.name << ", run " << run;
    }
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace tuvo::app
