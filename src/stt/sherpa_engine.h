#pragma once
// The speech engine, loaded on first use: the library and its runtime take memory and start-up
// time that a run without dictation never needs. It is loaded once per process and kept.

#include "base/result.h"
#include "stt/sherpa_api.h"

namespace tuvo::stt {

// Loads the library (found on the executable's run path), resolves every entry point and checks
// that it is the version our declarations were checked against. Thread-safe; every call answers
// what the first one found.
Result<const SherpaApi*> load_sherpa_engine();

}  // namespace tuvo::stt
