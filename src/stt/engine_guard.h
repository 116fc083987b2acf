#pragma once
// The speech engine can throw C++ exceptions through its C interface (a corrupt model, for
// instance); every call into it goes through here so none reaches the app.

#include <exception>
#include <string>
#include <utility>

#include "base/result.h"

namespace tuvo::stt {

template <class F>
auto guarded_call(F&& call) -> Result<decltype(call())> {
  try {
    return std::forward<F>(call)();
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    return fail(std::string("the speech engine failed"));
  }
}

template <class F>
Status guarded_void(F&& call) {
  try {
    std::forward<F>(call)();
    return {};
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    return fail(std::string("the speech engine failed"));
  }
}

}  // namespace tuvo::stt
