/*
 * Carries the application from start-up to exit and routes what pages ask for. The builder fills
 * an App, starts the backend and then the plugins, and hands the App over; run enters the
 * backend's main loop, where the setup hook comes first. A page's call arrives through a backend
 * hook and goes either to the built-in router, which checks the window's capabilities, or to the
 * app's command handler. Events and exit requests are posted to the main thread, so their callers
 * learn nothing of the outcome.
 */
#include "shell/app.h"

#include <cstdio>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "shell/log.h"

namespace tuvo::shell {
namespace {

constexpr std::string_view kLogTarget = "shell";

// A page asking for a command nobody handles is a fault of the page or the command table: it
// goes to the log as well, or it is seen only by the page that asked. The name is the page's:
// quoted and escaped, it cannot start a line of its own.
void reject_unknown_command(Invocation& call) {
  log::warn(kLogTarget, "Command {} not found (asked by the window '{}')",
            Json(text::to_valid_utf8(call.command)).dump(), call.window_label);
  call.responder.reject(format("Command {} not found", call.command));
}

// "plugin:event|emit" -> ("event", "emit").
std::optional<std::pair<std::string_view, std::string_view>> split_builtin(std::string_view command) {
  // Only the first bar splits: "plugin:a|b|c" gives "a" and "b|c". Without a bar, as in
  // "plugin:event", there is no result and the name is treated as an app command. Both parts are
  // views into `command` and last only as long as its text.
  constexpr std::string_view prefix = "plugin:";
  if (command.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = command.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, bar), rest.substr(bar + 1)};
}

// A missing key and a value of another type look the same to the caller: {"event": 5} gives
// nothing, just as {} does.
std::optional<std::string> string_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

App::App(AppConfig config, std::unique_ptr<Backend> backend)
    : config_(std::move(config)), backend_(std::move(backend)), tasks_(std::make_unique<TaskPool>()) {}

App::~App() {
  // States may own threads that look up other states while they wind down: they find none
  // rather than a map being torn down.
  std::map<std::type_index, std::shared_ptr<void>> states;
  {
    // The lock covers only the swap. state() takes the same non-recursive mutex, so destroying the
    // states while holding it would deadlock a destructor that looks up another state.
    std::lock_guard lock(states_mutex_);
    states.swap(states_);
  }
  states.clear();
}

Result<Window*> App::create_window(const WindowOptions& options) {
  if (backend_->find_window(options.label) != nullptr) {
    return fail(format("a window with the label '{}' already exists", options.label));
  }
  return backend_->create_window(options);
}

Window* App::get_window(std::string_view label) const {
  return backend_->find_window(label);
}
std::vector<Window*> App::windows() const {
  return backend_->windows();
}
Result<std::vector<Monitor>> App::available_monitors() {
  return backend_->available_monitors();
}
Result<std::optional<Monitor>> App::primary_monitor() {
  return backend_->primary_monitor();
}

Status App::emit(std::string_view event, const Json& payload) {
  // The name and payload are copied because the caller's may be gone when the main thread gets
  // here. A window that fails to take the event is logged and the loop goes on to the next.
  run_on_main([this, name = std::string(event), payload] {
    for (Window* window : backend_->windows()) {
      auto sent = backend_->send_event(*window, name, payload);
      if (!sent) log::debug(kLogTarget, "event {} not delivered to {}: {}", name, window->label(), sent.error());
    }
  });
  return {};
}

Status App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  run_on_main([this, target = std::string(label), name = std::string(event), payload] {
    // The label is looked up at delivery, not when emit_to was called, so an event for a window
    // that is gone by then is dropped silently.
    Window* window = backend_->find_window(target);
    if (window == nullptr) return;
    auto sent = backend_->send_event(*window, name, payload);
    if (!sent) log::debug(kLogTarget, "event {} not delivered to {}: {}", name, target, sent.error());
  });
  return {};
}

Status App::create_tray(const TrayOptions& options) {
  return backend_->create_tray(options);
}

void App::show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done) {
  backend_->show_message_dialog(dialog, std::move(done));
}

void App::show_file_dialog(const FileDialog& dialog, FileDialogCallback done) {
  backend_->show_file_dialog(dialog, std::move(done));
}

void App::set_accessory_mode() {
  backend_->set_accessory_mode();
}

void App::exit(int code) {
  backend_->post([this, code] { request_exit(code); });
}

void App::request_exit(std::optional<int> code) {
  // Once an exit is under way, further requests neither run the handler nor change the code. The
  // flag is set only after the handler lets the exit through, so a prevented exit can be requested
  // again.
  if (exiting_.load()) return;
  RunEvent event{RunEvent::Type::ExitRequested, code};
  if (run_event_handler_) run_event_handler_(*this, event);
  if (event.exit_prevented) return;
  exiting_.store(true);
  backend_->quit(code.value_or(0));
}

void App::run_on_main(std::function<void()> fn) {
  backend_->post(std::move(fn));
}

void App::spawn(std::function<void()> task) {
  tasks_->spawn(std::move(task));
}

void App::handle_menu(const std::string& id) {
  if (menu_handler_) menu_handler_(*this, id);
}

void App::handle_invocation(Invocation call) {
  // Built-in names are taken out first, so the app's command handler never sees them and cannot
  // answer one past the capability check.
  if (split_builtin(call.command)) {
    route_builtin(call);
    return;
  }
  if (command_handler_ && command_handler_(*this, call)) return;
  reject_unknown_command(call);
}

void App::route_builtin(Invocation& call) {
  // Refused unless listed: the window's label needs an entry, and that entry must hold the full
  // name, such as "plugin:event|emit".
  auto caps = config_.capabilities.find(call.window_label);
  if (caps == config_.capabilities.end() || caps->second.count(call.command) == 0) {
    call.responder.reject(format("{} not allowed in the window '{}'", call.command, call.window_label));
    return;
  }
  auto [plugin_name, command] = *split_builtin(call.command);

  if (plugin_name == "event") {
    auto event = string_arg(call.args, "event");
    // Nothing is recorded here, as emit sends to the windows without regard to listeners. This
    // comes before the check on `event`, so these two succeed without it.
    if (command == "listen" || command == "unlisten") {
      call.responder.resolve(nullptr);
      return;
    }
    if (!event) {
      call.responder.reject(format("invalid args `event` for command `{}`", call.command));
      return;
    }
    const Json payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
    if (command == "emit") {
      (void)emit(*event, payload);
      call.responder.resolve(nullptr);
      return;
    }
    if (command == "emit_to") {
      auto target = string_arg(call.args, "target");
      if (!target) {
        call.responder.reject(format("invalid args `target` for command `{}`", call.command));
        return;
      }
      (void)emit_to(*target, *event, payload);
      call.responder.resolve(nullptr);
      return;
    }
  } else if (plugin_name == "app") {
    if (command == "version") return call.responder.resolve(config_.version);
    if (command == "name") return call.responder.resolve(config_.product_name);
    if (command == "identifier") return call.responder.resolve(config_.identifier);
  } else if (plugin_name == "window") {
    Window* window = backend_->find_window(call.window_label);
    if (window == nullptr) return call.responder.reject(format("window '{}' does not exist", call.window_label));
    if (command == "start_dragging") {
      auto started = window->start_dragging();
      if (!started) return call.responder.reject(started.error());
      return call.responder.resolve(nullptr);
    }
  } else {
    // Reached only for names other than event, app and window. The first plugin with the name
    // decides; if it declines, the call is rejected as unknown.
    for (auto& plugin : plugins_) {
      if (plugin->name() == plugin_name) {
        if (plugin->handle(*this, command, call)) return;
        break;
      }
    }
  }
  reject_unknown_command(call);
}

AppBuilder::AppBuilder(AppConfig config, std::unique_ptr<Backend> backend)
    : app_(std::make_unique<App>(std::move(config), std::move(backend))) {}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  app_->plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  app_->command_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::menu_handler(MenuHandler handler) {
  app_->menu_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  app_->setup_hook_ = std::move(hook);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build() {
  // The hooks keep this raw pointer because app_ is moved out at the end; the App itself stays at
  // the same address.
  App* app = app_.get();
  BackendHooks hooks;
  hooks.on_invoke = [app](Invocation call) { app->handle_invocation(std::move(call)); };
  hooks.on_menu = [app](const std::string& id) { app->handle_menu(id); };
  hooks.on_signal_exit = [app] { app->exit(0); };
  hooks.on_display_lost = [app] {
    // Set before the last steps so that an exit requested during them is ignored. finish_run is
    // called here because the process ends when this hook returns, before run could do it.
    app->exiting_.store(true);
    app->finish_run(1);
  };
  auto started = app->backend_->init(app->config_, std::move(hooks));
  if (!started) return fail(format("the window system could not start: {}", started.error()));
  for (auto& plugin : app->plugins_) {
    auto ready = plugin->setup(*app);
    if (!ready) return fail(format("plugin {} failed to start: {}", plugin->name(), ready.error()));
  }
  return std::move(app_);
}

int run(App& app, const RunEventHandler& on_event) {
  app.run_event_handler_ = on_event;
  bool setup_failed = false;
  int code = app.backend_->run([&app, &setup_failed] {
    if (!app.setup_hook_) return;
    auto ready = app.setup_hook_(app);
    if (!ready) {
      log::error(kLogTarget, "the app could not start: {}", ready.error());
      std::fprintf(stderr, "error while running the application: %s\n", ready.error().c_str());
      // A failed setup ends with code 1 and skips finish_run, so neither the Exit event nor the
      // plugins' closing calls happen.
      setup_failed = true;
      app.exiting_.store(true);
      app.backend_->quit(1);
    }
  });
  if (setup_failed) return 1;
  app.finish_run(code);
  return code;
}

void App::finish_run(int code) {
  // Two passes: every plugin hears that the loop has stopped before the Exit event goes out, and
  // on_exit follows only after that handler has returned.
  for (auto& plugin : plugins_) plugin->on_loop_stopped(*this);
  RunEvent exit_event{RunEvent::Type::Exit, code};
  if (run_event_handler_) run_event_handler_(*this, exit_event);
  for (auto& plugin : plugins_) plugin->on_exit(*this);
}

}  // namespace tuvo::shell
