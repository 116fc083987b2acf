#pragma once
// Whether this run was started with "--summon": set once by the start code, taken once by the
// mascot page.

#include <atomic>

namespace tuvo::hotkey {

inline std::atomic<bool> LAUNCH_SUMMON{false};

// Called by the start code when the command line holds "--summon".
inline void set_launch_summon(bool summon) {
  LAUNCH_SUMMON.store(summon);
}
// Reads and clears the flag: true at most once per run.
inline bool take_launch_summon_flag() {
  return LAUNCH_SUMMON.exchange(false);
}

}  // namespace tuvo::hotkey
