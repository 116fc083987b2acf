/*
 * Assembles an app from a fake backend and the real store plugin, so that tests can run commands
 * against files in a folder of their choice. A command goes in through the chat window, is looked
 * up in the route table given by the test, and runs at once or as a spawned task. Events are read
 * back from the fake windows after pending work has been pumped.
 */
#include "settings/support/core_app.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tuvo::test {

CommandRoutes routes_for(std::initializer_list<commands::CommandSpec> specs) {
  CommandRoutes out;
  for (const auto& spec : specs) out.emplace(std::string(spec.name), spec);
  return out;
}

CoreApp::CoreApp(std::filesystem::path store_dir, CoreAppOptions options) : store_dir_(std::move(store_dir)) {
  auto backend = std::make_unique<shell::fake::FakeBackend>();
  // Kept as a plain pointer for later calls; it must be taken before the move below hands
  // ownership to the builder.
  fake_ = backend.get();
  shell::AppConfig config;
  config.capabilities["mascot"] = {};
  config.capabilities["chat"] = {};
  shell::AppBuilder builder(config, std::move(backend));
  builder.plugin(std::make_unique<shell::StorePlugin>(store_dir_));
  if (options.extra_plugins) options.extra_plugins(builder);
  builder.invoke_handler([routes = std::move(options.commands)](shell::App& app, shell::Invocation& call) {
    auto it = routes.find(call.command);
    if (it == routes.end()) return false;
    auto body = it->second.body;
    if (it->second.run == commands::Run::Task) {
      // The task may run after this handler has returned, so it gets its own copies of the body
      // and the call; the app is captured by reference.
      app.spawn([&app, body, task = call]() mutable { body(app, task); });
    } else {
      body(app, call);
    }
    return true;
  });
  auto built = builder.build();
  if (!built) throw std::runtime_error(built.error());
  app_ = std::move(*built);
  if (!app_->create_window({.label = "mascot"})) throw std::runtime_error("no mascot window");
  if (!app_->create_window({.label = "chat"})) throw std::runtime_error("no chat window");
  // Without these states a test can see how commands answer when a state is absent.
  if (options.core_states) {
    app_->manage(std::make_shared<SettingsState>());
    auto hook = std::make_shared<hotkey::HookState>();
    // Captures `this`, so `hook_starts` is read at each start and a test can change it after
    // construction.
    hook->tap = [this](hotkey::TapStart& start) {
      ++hook_start_calls;
      (void)start.report(hook_starts ? Status{} : fail("the keyboard hook did not report back"));
    };
    app_->manage(hook);
    app_->manage(std::make_shared<hotkey::NoticeState>());
    app_->manage(std::make_shared<hotkey::KeyboardTrust>(hotkey::KeyboardTrust{[this] { return trusted.load(); }}));
  }
}

CoreApp::~CoreApp() {
  // Runs queued work while the members it may use still exist, as they are destroyed after this
  // body.
  if (fake_ != nullptr) fake_->pump();
}

shell::Answer CoreApp::invoke(const std::string& command, Json args) {
  return fake_->invoke("chat", command, std::move(args));
}

std::vector<shell::fake::DeliveredEvent> CoreApp::events(std::string_view label, std::string_view name) {
  // Delivers pending events first; otherwise a recent one could be missing from the copy.
  fake_->pump();
  std::vector<shell::fake::DeliveredEvent> out;
  for (const auto& event : fake_->window(label)->events()) {
    if (event.event == name) out.push_back(event);
  }
  return out;
}

Json read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A missing file reads as empty text, on which this parse throws.
  return Json::parse(text);
}

void write_text_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tuvo::test
