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

using BackendFactory = std::function<std::unique_ptr<shell::Backend>()>;

// Builds and runs the application chosen by `args` (the arguments after the program name) on
// the window system `make_backend` gives, serving `assets` as the page; returns the exit code.
int run_app(const std::vector<std::string>& args, std::span<const shell::EmbeddedAsset> assets,
            const BackendFactory& make_backend);

// The two applications, built but not run.
Result<std::unique_ptr<shell::App>> build_main_app(shell::AppConfig config, std::unique_ptr<shell::Backend> backend);
Result<std::unique_ptr<shell::App>> build_listener_app(shell::AppConfig config,
                                                       std::unique_ptr<shell::Backend> backend);

// The main application's run-event handler: clean-up on the final exit.
void on_app_exit(shell::App& app, shell::RunEvent& event);
// A second start of the app brings this one forward.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tuvo::app
