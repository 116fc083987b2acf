// hook_bench [presses]: how much later a key reaches the focused window with the Hold-Y hook on
// than with it off, on a private Xvfb, measured in one run. Keys are posted with XTest as a press
// and its release at once (as fast typing does); the time runs from the post to the window's
// KeyPress. A tap of Y only goes on once its release is seen, so its figure includes that wait.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/hook.h"
#include "support/private_x_server.h"

// Xlib's headers define Status as a macro: they come after ours.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x11_key_recorder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tuvo::hotkey::HookState;

struct Figures {
  double p50 = 0;
  double p99 = 0;
};

Figures figures_of(std::vector<double> micros) {
  if (micros.empty()) return {};
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  return {at(0.50), at(0.99)};
}

// Posts a press and its release; answers the microseconds until the window had the press.
double one_key(Display* poster, unsigned keycode, tuvo::test::KeyRecorder& window) {
  window.clear();
  const auto posted = Clock::now();
  XTestFakeKeyEvent(poster, keycode, True, CurrentTime);
  XTestFakeKeyEvent(poster, keycode, False, CurrentTime);
  XFlush(poster);
  if (!window.wait_until([](const auto& keys) { return keys.size() >= 2; }, 2s)) return -1;
  auto keys = window.keys();
  return std::chrono::duration<double, std::micro>(keys.front().at - posted).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::stoi(argv[1]) : 400;
  auto server = tuvo::test::PrivateXServer::start();
  if (!server) {
    std::fprintf(stderr, "hook_bench needs an X server: %s\n", server.error().c_str());
    return 1;
  }
  auto window = tuvo::test::KeyRecorder::open();
  Display* poster = XOpenDisplay(nullptr);
  if (!window || poster == nullptr) {
    std::fprintf(stderr, "hook_bench: cannot open the private display\n");
    return 1;
  }
  const unsigned e = XKeysymToKeycode(poster, XK_e);
  const unsigned y = XKeysymToKeycode(poster, XK_y);

  // Off and on in turns, so that a drift of the machine falls on both alike.
  std::vector<double> off_e, off_y, on_e, on_y;
  int lost = 0;
  auto measure = [&](std::vector<double>& into, unsigned keycode, int count) {
    for (int i = 0; i < count; ++i) {
      const double micros = one_key(poster, keycode, *window);
      if (micros < 0) {
        ++lost;
      } else {
        into.push_back(micros);
      }
      std::this_thread::sleep_for(2ms);
    }
  };
  std::vector<double> warm_up;
  measure(warm_up, e, 40);
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    measure(off_e, e, presses / kRounds);
    measure(off_y, y, presses / kRounds);
    HookState hook;
    auto started = tuvo::hotkey::start_key_hook(hook, nullptr);
    if (!started.ok()) {
      std::fprintf(stderr, "hook_bench: the hook did not start: %s\n", started.error().c_str());
      return 1;
    }
    hook.shared->enabled = true;
    std::this_thread::sleep_for(100ms);  // the grabs follow the flag
    measure(on_e, e, presses / kRounds);
    measure(on_y, y, presses / kRounds);
  }
  XCloseDisplay(poster);

  std::printf("Hold-Y hook: time from posting a key to the focused window's KeyPress, microseconds\n");
  std::printf("%-28s %9s %9s %9s %9s %11s %11s\n", "key", "off p50", "off p99", "on p50", "on p99", "added p50",
              "added p99");
  auto row = [](const char* name, const std::vector<double>& off, const std::vector<double>& on) {
    const Figures a = figures_of(off);
    const Figures b = figures_of(on);
    std::printf("%-28s %9.0f %9.0f %9.0f %9.0f %11.0f %11.0f\n", name, a.p50, a.p99, b.p50, b.p99, b.p50 - a.p50,
                b.p99 - a.p99);
  };
  row("e (not grabbed)", off_e, on_e);
  row("y tap (held to its release)", off_y, on_y);
  std::printf("%zu keys per row and setting; %d lost\n", off_e.size(), lost);
  return lost == 0 ? 0 : 1;
}
