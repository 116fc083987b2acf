/*
 * Builds the summon-key notices, stores one as pending and sends notices to the chat window.
 * Storing and sending are separate steps: set_notice only replaces the stored notice and
 * announce_notice only sends, so a caller that wants both must call both. Clearing uses the same
 * event with a null payload.
 */
#include "hotkey/notice.h"

#include "base/format.h"

namespace tuvo::hotkey {

Json notice_to_json(const Notice& notice) {
  Json out = Json::object();
  out["message"] = notice.message;
  out["action"] = notice.action ? Json(*notice.action) : Json(nullptr);
  return out;
}

void set_notice(shell::App& app, Notice notice) {
  auto state = app.state<NoticeState>();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->pending = std::move(notice);
}

void clear_notice(shell::App& app) {
  auto state = app.state<NoticeState>();
  if (!state) return;
  std::optional<Notice> taken;
  {
    std::lock_guard lock(state->mutex);
    // Swapped out under the lock, so of two clears at once only one finds the notice and sends the
    // event.
    taken.swap(state->pending);
  }
  // The lock is already released here, so it is not held during the send.
  if (taken) (void)app.emit_to(kChatLabel, kNoticeEvent, nullptr);
}

void announce_notice(shell::App& app, const Notice& notice) {
  (void)app.emit_to(kChatLabel, kNoticeEvent, notice_to_json(notice));
}

Notice unavailable_notice(std::string_view chord) {
  return {.message = format("Hold-Y is unavailable. Using {} instead.", chord), .action = std::nullopt};
}

// The two permission notices carry an action; the other three leave it empty.
Notice needs_permission_notice(std::string_view chord) {
  return {.message = format("Hold-Y needs keyboard permission. Using {} instead until it is granted.", chord),
          .action = std::string(kFixPermissionsAction)};
}

Notice unavailable_no_chord_notice(std::string_view chord) {
  return {.message = format("Hold-Y is unavailable, and {} could not be registered either.", chord),
          .action = std::nullopt};
}

Notice needs_permission_no_chord_notice(std::string_view chord) {
  return {.message = format("Hold-Y needs keyboard permission, and {} could not be registered either.", chord),
          .action = std::string(kFixPermissionsAction)};
}

Notice chord_unavailable_notice(std::string_view chord) {
  return {.message = format("{} could not be registered, so no summon key works right now.", chord),
          .action = std::nullopt};
}

}  // namespace tuvo::hotkey
