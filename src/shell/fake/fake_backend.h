#pragma once
// An in-process window system for tests: windows with positions, sizes and focus that tests
// set and move, monitors they choose, a record of every event delivered to each page, and a
// page side that calls commands the way a real page does.
//
// The test's own thread acts as the main thread: pump() runs what was posted to it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/config.h"

namespace tuvo::shell::fake {

struct DeliveredEvent {
  std::string event;
  Json payload;
};

class FakeWindow final : public Window {
 public:
  FakeWindow(WindowOptions options, double scale);

  [[nodiscard]] const std::string& label() const override { return options_.label; }
  [[nodiscard]] Result<PhysicalPosition> outer_position() const override;
  [[nodiscard]] Result<PhysicalSize> outer_size() const override;
  [[nodiscard]] Result<bool> is_visible() const override;
  [[nodiscard]] Result<bool> is_focused() const override;
  [[nodiscard]] Result<std::optional<Monitor>> current_monitor() const override;
  [[nodiscard]] Result<double> scale_factor() const override { return scale_; }
  Status set_position(PhysicalPosition position) override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status popup_menu(const Menu& menu) override;
  Status start_dragging() override;
  void on_event(WindowEventHandler handler) override { handlers_.push_back(std::move(handler)); }

  // Test controls.
  void user_move(PhysicalPosition position);  // as if the user dragged it: moves and reports
  bool request_close();                       // true when a handler prevented the close
  void set_focused(bool focused);             // reports the change
  void drop_files(std::vector<std::string> paths);
  void fail_next(std::string operation);  // the next call of that operation fails
  void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }

  [[nodiscard]] const WindowOptions& options() const { return options_; }
  [[nodiscard]] const std::vector<DeliveredEvent>& events() const { return events_; }
  void clear_events() { events_.clear(); }
  [[nodiscard]] std::optional<Menu> last_popup() const { return last_popup_; }
  [[nodiscard]] int set_position_calls() const { return set_position_calls_; }

 private:
  friend class FakeBackend;
  Status check(const char* operation) const;
  void report(WindowEvent& event);

  WindowOptions options_;
  double scale_;
  PhysicalPosition position_;
  PhysicalSize size_;
  bool visible_;
  bool focused_ = false;
  std::vector<Monitor> monitors_;
  std::vector<WindowEventHandler> handlers_;
  std::vector<DeliveredEvent> events_;
  std::optional<Menu> last_popup_;
  mutable std::vector<std::string> failing_;
  int set_position_calls_ = 0;
};

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(std::vector<Monitor> monitors = {default_monitor()});

  static Monitor default_monitor();

  Status init(const AppConfig& config, BackendHooks hooks) override;
  Result<Window*> create_window(const WindowOptions& options) override;
  [[nodiscard]] Window* find_window(std::string_view label) const override;
  [[nodiscard]] std::vector<Window*> windows() const override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status send_event(Window& window, std::string_view event, const Json& payload) override;
  Status create_tray(const TrayOptions& options) override;
  void show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done) override;
  void show_file_dialog(const FileDialog& dialog, FileDialogCallback done) override;
  void set_accessory_mode() override { accessory_ = true; }
  void post(std::function<void()> fn) override;
  int run(std::function<void()> on_ready) override;
  void quit(int code) override;

  // Test controls.
  FakeWindow* window(std::string_view label) const;
  void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary = 0);
  void fail_monitor_queries(bool fail) { fail_monitors_ = fail; }
  // Runs everything posted to the main thread so far (and what that posts in turn).
  void pump();
  // Pumps until `done` holds or the timeout passes; returns whether it held.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The page side: calls a command as the page in window `label` would and waits for the answer.
  Answer invoke(std::string_view label, std::string command, Json args = Json::object(),
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  Answer invoke_raw(std::string_view label, std::string command, std::string body,
                    std::map<std::string, std::string> headers,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  Answer dispatch(Invocation call, std::chrono::milliseconds timeout);

  // Dialogs answer in the order queued; an empty queue answers Cancel / no files.
  void queue_dialog_answer(DialogAnswer answer) { dialog_answers_.push_back(std::move(answer)); }
  void queue_file_answer(std::optional<std::vector<std::string>> answer) { file_answers_.push_back(std::move(answer)); }
  [[nodiscard]] const std::vector<MessageDialog>& dialogs_shown() const { return dialogs_shown_; }
  [[nodiscard]] const std::optional<TrayOptions>& tray() const { return tray_; }
  void choose_menu_item(const std::string& id);
  [[nodiscard]] std::optional<int> quit_code() const;
  [[nodiscard]] bool accessory() const { return accessory_; }
  [[nodiscard]] const AppConfig* config() const { return config_; }

 private:
  std::vector<Monitor> monitors_;
  std::optional<size_t> primary_ = 0;
  bool fail_monitors_ = false;
  const AppConfig* config_ = nullptr;
  BackendHooks hooks_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  std::optional<TrayOptions> tray_;
  std::deque<DialogAnswer> dialog_answers_;
  std::deque<std::optional<std::vector<std::string>>> file_answers_;
  std::vector<MessageDialog> dialogs_shown_;
  bool accessory_ = false;

  mutable std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> quit_code_;
};

}  // namespace tuvo::shell::fake
