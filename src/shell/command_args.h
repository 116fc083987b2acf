/*
 * Turns a call's JSON arguments into typed C++ values for command bodies. A body calls arg<T>,
 * which checks the shape of the call, finds the key, hands the value to the decode_value
 * specialisation for T, and wraps a failure in a message naming the key and the command.
 * require_state does the same kind of lookup for managed state, giving an error in place of a null
 * pointer.
 */
#pragma once
// Decoding a command's arguments by key, with the framework's argument error, and looking up
// the managed states a body needs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::shell {

inline std::string argument_error(const Invocation& call, std::string_view key, std::string_view reason) {
  return format("invalid args `{}` for command `{}`: {}", key, call.command, reason);
}

// Declared without a body, so only the specialisations below are usable; another argument type
// needs its own specialisation.
template <class T>
Result<T> decode_value(const Json& value);

template <>
inline Result<std::string> decode_value<std::string>(const Json& value) {
  if (!value.is_string()) return fail("expected a string");
  return value.get<std::string>();
}

template <>
inline Result<bool> decode_value<bool>(const Json& value) {
  if (!value.is_boolean()) return fail("expected a boolean");
  return value.get<bool>();
}

template <>
inline Result<uint32_t> decode_value<uint32_t>(const Json& value) {
  if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX)
    return static_cast<uint32_t>(value.get<uint64_t>());
  // Reached by integers held as signed and by unsigned ones above the limit: 7 stored as signed
  // passes, while -1 and 4294967296 are refused. A float such as 3.0 fails both tests.
  if (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= UINT32_MAX) {
    return static_cast<uint32_t>(value.get<int64_t>());
  }
  return fail("expected an unsigned 32-bit integer");
}

template <>
inline Result<std::vector<std::string>> decode_value<std::vector<std::string>>(const Json& value) {
  if (!value.is_array()) return fail("expected a list of strings");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // One wrong element rejects the whole list; an empty array is valid and gives an empty vector.
    if (!item.is_string()) return fail("expected a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

template <>
inline Result<Json> decode_value<Json>(const Json& value) {
  return value;
}

// The argument `key` of a JSON call, decoded as T.
template <class T>
Result<T> arg(const Invocation& call, std::string_view key) {
  // Tested before the object check because a raw call may carry null args, and would otherwise get
  // the less specific message.
  if (call.raw_body) return fail(argument_error(call, key, "expected JSON arguments, got a raw body"));
  if (!call.args.is_object()) return fail(argument_error(call, key, "expected an object of arguments"));
  auto it = call.args.find(std::string(key));
  // Only an absent key counts as missing. A key present with null goes on to decode_value, where
  // the Json form accepts it and the others refuse it.
  if (it == call.args.end()) return fail(argument_error(call, key, format("missing field `{}`", key)));
  auto decoded = decode_value<T>(*it);
  if (!decoded) return fail(argument_error(call, key, decoded.error()));
  return decoded;
}

// A managed state the body needs, or the framework's state error.
template <class T>
Result<std::shared_ptr<T>> require_state(const App& app, std::string_view type_name) {
  // The lookup goes by T alone; type_name only appears in the error text.
  auto state = app.state<T>();
  if (!state) return fail(format("state not managed for `{}`; it was not added to the app", type_name));
  return state;
}

}  // namespace tuvo::shell
