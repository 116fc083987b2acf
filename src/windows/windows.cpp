/*
 * Creates the mascot and chat windows and keeps them together when either is moved. A mascot move
 * is saved, and a visible chat follows at the stored offset. A move of the chat by the user sets a
 * new offset, while one made by the app must not, so the app marks the time before it moves the
 * chat. WindowLayoutState holds the offset and that mark and is managed before the windows are
 * made. The page's commands show, hide and focus the chat on top of this.
 */
#include "windows/windows.h"

#include "base/format.h"
#include "hotkey/hook.h"
#include "shell/log.h"
#include "shell/plugins/store.h"

namespace tuvo::windows {
namespace {

Size32 size_of(const shell::PhysicalSize& s) {
  return {s.width, s.height};
}
Point64 point_of(const shell::PhysicalPosition& p) {
  return {p.x, p.y};
}

std::shared_ptr<shell::Store> window_state_store(shell::App& app) {
  auto* stores = app.plugin<shell::StorePlugin>();
  // Without the plugin or the store, callers get null: a saved position then counts as absent and
  // a new one is not kept, but the windows still work.
  if (stores == nullptr) return nullptr;
  auto store = stores->open(kWindowStateStore);
  if (!store) return nullptr;
  return *store;
}

std::optional<Json> saved_mascot_position(shell::App& app) {
  auto store = window_state_store(app);
  if (!store) return std::nullopt;
  return store->get(kMascotPositionKey);
}

}  // namespace

void WindowLayoutState::mark_programmatic_move() {
  std::lock_guard lock(move_mutex_);
  // A steady clock keeps the 300 ms window right when the system time is changed.
  last_programmatic_move_ = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::time_point> WindowLayoutState::last_programmatic_move() const {
  std::lock_guard lock(move_mutex_);
  return last_programmatic_move_;
}

void WindowLayoutState::set_chat_offset(std::pair<int32_t, int32_t> offset) {
  std::lock_guard lock(offset_mutex_);
  chat_offset_ = offset;
}

std::pair<int32_t, int32_t> WindowLayoutState::chat_offset() const {
  std::lock_guard lock(offset_mutex_);
  return chat_offset_;
}

shell::WindowOptions mascot_window_options() {
  shell::WindowOptions o;
  o.label = std::string(kMascotLabel);
  o.title = "Tuvo";
  o.page = "index.html";
  o.width = 184;
  o.height = 184;
  o.resizable = false;
  // Starts hidden so that create_windows can place it before it is seen.
  o.visible = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.shadow = false;
  // The page runs the session controller and must keep its pace while covered.
  o.background_throttling = false;
  o.file_drop = true;
  return o;
}

shell::WindowOptions chat_window_options() {
  // Copies the mascot's options, so the page, the transparency, the missing frame, staying on top
  // and starting hidden hold for the chat too. A change to the mascot's options reaches the chat
  // unless it is set again below.
  shell::WindowOptions o = mascot_window_options();
  o.label = std::string(kChatLabel);
  o.width = 420;
  o.height = 560;
  o.background_throttling = true;
  return o;
}

std::vector<ScreenRect> list_monitor_rects(shell::App& app) {
  auto monitors = app.available_monitors();
  std::vector<ScreenRect> rects;
  // A failed query gives an empty list, and the callers then use the primary monitor or the
  // fallback area.
  if (!monitors) return rects;
  rects.reserve(monitors->size());
  for (const auto& m : *monitors) rects.push_back(m.work_area);
  return rects;
}

ScreenRect find_primary_monitor_rect(shell::App& app, const std::vector<ScreenRect>& rects) {
  auto primary = app.primary_monitor();
  std::optional<ScreenRect> area;
  // Two things can be missing: the query may fail, or it may succeed and name no primary monitor.
  if (primary && primary->has_value()) area = (*primary)->work_area;
  return primary_or_first(area, rects);
}

void save_mascot_position(shell::App& app, int32_t x, int32_t y) {
  auto store = window_state_store(app);
  if (!store) return;
  store->set(kMascotPositionKey, Json{{"x", x}, {"y", y}});
}

Result<shell::Window*> require_window(shell::App& app, std::string_view label) {
  shell::Window* window = app.get_window(label);
  if (window == nullptr) return fail(format("window '{}' does not exist", label));
  return window;
}

Status create_windows(shell::App& app) {
  // Managed before any window exists, because the event handlers look this state up and do nothing
  // to the chat without it.
  app.manage(std::make_shared<WindowLayoutState>());

  auto mascot = app.create_window(mascot_window_options());
  if (!mascot) return Err{mascot.error()};
  const auto rects = list_monitor_rects(app);
  const ScreenRect primary = find_primary_monitor_rect(app, rects);
  // Placement works in physical pixels, so it uses the size the window reports and not the one in
  // the options.
  auto size = (*mascot)->outer_size();
  if (!size) return Err{size.error()};

  const auto saved = parse_saved_position(saved_mascot_position(app));
  const auto position = mascot_start_position(saved, rects, primary, size_of(*size));
  // Moved before it is shown, so the mascot does not appear in one place and jump to another.
  if (auto moved = (*mascot)->set_position(position); !moved) return moved;
  if (auto shown = (*mascot)->show(); !shown) return shown;
  (*mascot)->on_event([&app](shell::WindowEvent& event) { on_mascot_window_event(app, event); });

  // The chat stays hidden and unplaced here; show_chat_beside_mascot does both when it is asked
  // for.
  auto chat = app.create_window(chat_window_options());
  if (!chat) return Err{chat.error()};
  (*chat)->on_event([&app](shell::WindowEvent& event) { on_chat_window_event(app, event); });

  log::info(kLogTarget, "windows created; mascot at ({}, {})", position.x, position.y);
  return {};
}

void on_mascot_window_event(shell::App& app, shell::WindowEvent& event) {
  if (event.type != shell::WindowEventType::Moved) return;
  // Saved ahead of the early returns below, so the position is kept even while the chat is hidden.
  save_mascot_position(app, event.position.x, event.position.y);

  shell::Window* mascot = app.get_window(kMascotLabel);
  shell::Window* chat = app.get_window(kChatLabel);
  auto layout = app.state<WindowLayoutState>();
  if (mascot == nullptr || chat == nullptr || !layout) return;
  auto visible = chat->is_visible();
  // A hidden chat need not follow, since showing it works out a fresh position and offset.
  if (!visible || !*visible) return;
  auto mascot_position = mascot->outer_position();
  auto chat_size = chat->outer_size();
  if (!mascot_position || !chat_size) return;

  const auto rects = list_monitor_rects(app);
  const ScreenRect primary = find_primary_monitor_rect(app, rects);
  const auto [dx, dy] = layout->chat_offset();
  // With the mascot at x = 1000 and an offset of -428 the chat goes to 572. The sum is widened
  // because both parts are 32-bit values.
  const Point64 target{int64_t{mascot_position->x} + dx, int64_t{mascot_position->y} + dy};
  // The chat's own centre picks the monitor, so it can be on another one than the mascot. Clamping
  // leaves the stored offset alone, so a chat pushed in by a screen edge returns to its old
  // distance once there is room.
  const ScreenRect area = rect_holding(rects, centre_of(target, size_of(*chat_size)), primary);
  const auto clamped = clamp_into(area, target, size_of(*chat_size));
  // Must come before the move: its Moved event would otherwise make on_chat_window_event store the
  // clamped distance as the user's choice.
  layout->mark_programmatic_move();
  (void)chat->set_position(clamped);
}

void on_chat_window_event(shell::App& app, shell::WindowEvent& event) {
  switch (event.type) {
    case shell::WindowEventType::Focused:
      if (auto hook = app.state<hotkey::HookState>()) hotkey::set_app_focused(*hook, event.focused);
      return;
    case shell::WindowEventType::CloseRequested:
      // Closing only hides the chat, because later commands look the window up by its label and
      // fail if it is gone.
      event.prevent_close();
      if (shell::Window* chat = app.get_window(kChatLabel)) (void)chat->hide();
      return;
    case shell::WindowEventType::Moved: {
      shell::Window* mascot = app.get_window(kMascotLabel);
      shell::Window* chat = app.get_window(kChatLabel);
      auto layout = app.state<WindowLayoutState>();
      if (mascot == nullptr || chat == nullptr || !layout) return;
      // Skips the events of the app's own moves. The mark is a time and not a count, so one mark
      // covers several events from one move.
      if (is_programmatic_move(layout->last_programmatic_move(), std::chrono::steady_clock::now())) return;
      auto visible = chat->is_visible();
      if (!visible || !*visible) return;
      auto mascot_position = mascot->outer_position();
      auto chat_position = chat->outer_position();
      if (!mascot_position || !chat_position) return;
      // Chat minus mascot, the same direction in which on_mascot_window_event adds it back.
      layout->set_chat_offset({chat_position->x - mascot_position->x, chat_position->y - mascot_position->y});
      return;
    }
    default: return;
  }
}

Status show_chat_beside_mascot(shell::App& app) {
  // Both windows are looked up before anything moves, so a missing chat is reported without
  // touching the mascot.
  auto mascot = require_window(app, kMascotLabel);
  if (!mascot) return Err{mascot.error()};
  auto chat = require_window(app, kChatLabel);
  if (!chat) return Err{chat.error()};

  // Bring the mascot back first when it was left off screen.
  if (auto p = (*mascot)->outer_position(); p) {
    // A failed query here only skips the rescue; the command fails at the same queries further
    // down if they fail again.
    if (auto s = (*mascot)->outer_size(); s) {
      const auto rects = list_monitor_rects(app);
      const ScreenRect primary = find_primary_monitor_rect(app, rects);
      // When no monitor holds the mascot's centre, for example after a screen was unplugged, the
      // primary area is used and the clamp brings it back there.
      const ScreenRect area = rect_holding(rects, centre_of(point_of(*p), size_of(*s)), primary);
      const auto clamped = clamp_into(area, point_of(*p), size_of(*s));
      if (clamped != *p) {
        log::info(kLogTarget, "the mascot was off screen; moved back");
        (void)(*mascot)->set_position(clamped);
        save_mascot_position(app, clamped.x, clamped.y);
      }
    }
  }

  // Read again because the rescue above may have moved the mascot.
  auto mascot_position = (*mascot)->outer_position();
  if (!mascot_position) return Err{mascot_position.error()};
  auto mascot_size = (*mascot)->outer_size();
  if (!mascot_size) return Err{mascot_size.error()};

  ScreenRect area;
  auto current = (*mascot)->current_monitor();
  if (current && current->has_value()) {
    area = (*current)->work_area;
  } else {
    const auto rects = list_monitor_rects(app);
    area = find_primary_monitor_rect(app, rects);
  }

  auto chat_size = (*chat)->outer_size();
  if (!chat_size) return Err{chat_size.error()};
  const auto target = chat_position(*mascot_position, size_of(*mascot_size), size_of(*chat_size), area);

  if (auto layout = app.state<WindowLayoutState>()) {
    // The offset comes from the clamped target, so later mascot moves keep the distance seen now.
    // A mascot at (1712, 448) and a target of (1284, 260) give (-428, -188).
    layout->set_chat_offset({target.x - mascot_position->x, target.y - mascot_position->y});
    layout->mark_programmatic_move();
  }
  // Placed, then shown, then focused: the chat appears in its final place, and focus goes to a
  // window already on screen.
  if (auto moved = (*chat)->set_position(target); !moved) return moved;
  if (auto shown = (*chat)->show(); !shown) return shown;
  return (*chat)->set_focus();
}

void show_chat(shell::App& app, shell::Invocation& call) {
  auto done = show_chat_beside_mascot(app);
  if (!done) return call.responder.reject(done.error());
  call.responder.resolve(nullptr);
}

void hide_chat(shell::App& app, shell::Invocation& call) {
  auto chat = require_window(app, kChatLabel);
  if (!chat) return call.responder.reject(chat.error());
  // The offset is left as it is; the next show replaces it.
  if (auto hidden = (*chat)->hide(); !hidden) return call.responder.reject(hidden.error());
  call.responder.resolve(nullptr);
}

void focus_chat(shell::App& app, shell::Invocation& call) {
  auto chat = require_window(app, kChatLabel);
  if (!chat) return call.responder.reject(chat.error());
  // Asks for focus only; placing and showing the chat is the work of show_chat.
  if (auto focused = (*chat)->set_focus(); !focused) return call.responder.reject(focused.error());
  call.responder.resolve(nullptr);
}

}  // namespace tuvo::windows
