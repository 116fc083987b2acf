#pragma once
// The process's two applications: the dictation assistant and the background listener.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/assets.h"
#include "shell/backend.h"

namespace tuvo::app {

using BackendFactory = std::function<Result<std::unique_ptr<shell::Backend>>()>;

// The window system of each mode: the app's shows windows; the listener's has none, so the
// process that runs all day never loads what windows need.
struct Backends {
  BackendFactory app;
  BackendFactory listener;
};

// Builds and runs the application chosen by `args` (the arguments after the program name) on
// its mode's window system, serving `assets` as the page; returns the exit code.
int run_app(const std::vector<std::string>& args, std::span<const shell::EmbeddedAsset> assets,
            const Backends& backends);

// The two applications, built but not run.
Result<std::unique_ptr<shell::App>> build_main_app(shell::AppConfig config, std::unique_ptr<shell::Backend> backend);
Result<std::unique_ptr<shell::App>> build_listener_app(shell::AppConfig config,
                                                       std::unique_ptr<shell::Backend> backend);

// The main application's run-event handler: clean-up on the final exit.
void on_app_exit(shell::App& app, shell::RunEvent& event);
// A second start of the app brings this one forward.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tuvo::app
