#pragma once
// The keyboard-access answer the summon keys go by: the platform probe, unless the app holds a
// KeyboardTrust state that answers instead (tests drive loss and return of trust with it).

#include <functional>

#include "shell/app.h"

namespace tuvo::hotkey {

struct KeyboardTrust {
  std::function<bool()> is_trusted;
};

bool keyboard_access_trusted(const shell::App& app);

}  // namespace tuvo::hotkey
