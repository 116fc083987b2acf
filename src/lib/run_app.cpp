/*
 * Chooses between the main application and the background listener, builds the chosen one and runs
 * its event loop. The configuration comes first, in both modes, from a helper thread; then the
 * arguments decide which backend factory, build function and event handler go together. Both
 * builds pass through build_on, which makes the backend before the app, so a backend that fails to
 * open is reported like any other build error: a line on stderr and exit code 1.
 */
#include "lib/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/app_config.h"
#include "hotkey/emit.h"
#include "hotkey/launch_summon.h"
#include "lib/dispatch.h"
#include "lib/launch_mode.h"
#include "lib/listener_setup.h"
#include "lib/setup_app.h"
#include "shell/log.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/store.h"
#include "windows/tray.h"

namespace tuvo::app {
namespace {

constexpr size_t kStartupStackBytes = size_t{8} << 20;

// Carries the input to the start-up thread and the result back. It lives on the waiting caller's
// stack, which holds only because the thread is joined before that function returns.
struct ConfigJob {
  std::span<const shell::EmbeddedAsset> assets;
  std::optional<shell::AppConfig> config;
};

void* build_configuration(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  job->config = config::generate_configuration(job->assets);
  return nullptr;
}

// The configuration is built on its own thread with a large stack, and waited for at once.
shell::AppConfig configuration_on_startup_thread(std::span<const shell::EmbeddedAsset> assets) {
  ConfigJob job{assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStartupStackBytes) != 0 ||
      pthread_create(&thread, &attr, build_configuration, &job) != 0) {
    std::fputs("failed to start the start-up thread\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  if (pthread_join(thread, nullptr) != 0) {
    std::fputs("failed to wait for the start-up thread\n", stderr);
    std::abort();
  }
  // Still empty after the join means generate_configuration gave no result; the process then ends
  // with code 101, in listener mode too.
  if (!job.config) {
    std::fputs("the application configuration could not be built\n", stderr);
    std::exit(101);
  }
  return std::move(*job.config);
}

using AppBuild = Result<std::unique_ptr<shell::App>> (*)(shell::AppConfig, std::unique_ptr<shell::Backend>);

Result<std::unique_ptr<shell::App>> build_on(const BackendFactory& make_backend, AppBuild build,
                                             shell::AppConfig config) {
  auto backend = make_backend();
  if (!backend) return Err{backend.error()};
  return build(std::move(config), std::move(*backend));
}

}  // namespace

Result<std::unique_ptr<shell::App>> build_main_app(shell::AppConfig config, std::unique_ptr<shell::Backend> backend) {
  shell::AppBuilder builder(std::move(config), std::move(backend));
  add_main_plugins(builder);
  // States are added before build, and an error here returns without an app having been built.
  if (auto states = add_main_states(builder); !states) return Err{states.error()};
  builder.invoke_handler(commands::dispatch_command);
  builder.menu_handler(windows::handle_menu_event);
  builder.setup(setup_app);
  return builder.build();
}

Result<std::unique_ptr<shell::App>> build_listener_app(shell::AppConfig config,
                                                       std::unique_ptr<shell::Backend> backend) {
  shell::AppBuilder builder(std::move(config), std::move(backend));
  add_listener_plugins(builder);
  builder.setup(setup_summon_listener);
  return builder.build();
}

// The second start's arguments are ignored, so it summons the first one with or without
// "--summon".
void on_second_instance(shell::App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  log::info("app_lib", "a second Tuvo was started; bringing the first one forward");
  (void)hotkey::emit_to_mascot(app, "hotkey:summon");
}

int run_app(const std::vector<std::string>& args, std::span<const shell::EmbeddedAsset> assets,
            const Backends& backends) {
  shell::AppConfig config = configuration_on_startup_thread(assets);
  const LaunchMode mode = parse_launch_mode(args);

  if (mode.listener) {
    auto app = build_on(backends.listener, build_listener_app, std::move(config));
    if (!app) {
      std::fprintf(stderr, "error while building the summon listener: %s\n", app.error().c_str());
      return 1;
    }
    return shell::run(**app, on_listener_event);
  }

  // Set before the app is built, so the flag is already there when setup_app runs.
  if (mode.summon) hotkey::set_launch_summon(true);
  auto app = build_on(backends.app, build_main_app, std::move(config));
  if (!app) {
    std::fprintf(stderr, "error while running the application: %s\n", app.error().c_str());
    return 1;
  }
  // The app is destroyed as run_app returns, which is before desktop_main calls end_process.
  return shell::run(**app, on_app_exit);
}

}  // namespace tuvo::app
