#pragma once
// At most one pending notice for the chat window, such as "Hold-Y needs keyboard permission".

#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "shell/app.h"

namespace tuvo::hotkey {

inline constexpr std::string_view kFixPermissionsAction = "fix-permissions";
inline constexpr std::string_view kNoticeEvent = "app:notice";
inline constexpr std::string_view kChatLabel = "chat";

struct Notice {
  std::string message;
  std::optional<std::string> action;

  bool operator==(const Notice&) const = default;
};

// {"message", "action"}, an absent action written as null.
Json notice_to_json(const Notice& notice);

struct NoticeState {
  mutable std::mutex mutex;
  std::optional<Notice> pending;

  [[nodiscard]] std::optional<Notice> get() const {
    std::lock_guard lock(mutex);
    return pending;
  }
};

// Replaces the pending notice; sends no event. Nothing happens without a NoticeState.
void set_notice(shell::App& app, Notice notice);
// Takes the pending notice out and, when there was one, tells the chat window with a null
// `app:notice`.
void clear_notice(shell::App& app);
// Sends the notice to the chat window as `app:notice`; a failure to send is ignored.
void announce_notice(shell::App& app, const Notice& notice);

// The start-up and watcher texts, filled with the chord as the settings hold it.
Notice unavailable_notice(std::string_view chord);
Notice needs_permission_notice(std::string_view chord);
// When the chord could not be registered either, the notice says so instead of claiming it.
Notice unavailable_no_chord_notice(std::string_view chord);
Notice needs_permission_no_chord_notice(std::string_view chord);
Notice chord_unavailable_notice(std::string_view chord);

}  // namespace tuvo::hotkey
