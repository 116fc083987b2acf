#pragma once
// The body of the executable's main: the desktop application on the GTK window system module with
// the embedded page, and the background listener without windows. Shared by the released
// executable and the end-to-end tests' build of it.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "lib/process_end.h"
#include "lib/run_app.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_module_loader.h"
#include "shell/windowless_backend.h"

namespace tuvo::app {

// A closed standard stream would let the next opened file take its number.
inline void keep_standard_streams_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
}

inline int desktop_main(int argc, char** argv) {
  keep_standard_streams_open();
  // A write to a closed pipe of a child fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Backends backends{shell::open_gtk_backend,
                          []() -> Result<std::unique_ptr<shell::Backend>> { return shell::make_windowless_backend(); }};
  const int code = run_app(args, shell::embedded_page_assets(), backends);
  // The app has shut down in order (its stores saved, its windows and tray gone); what is left
  // are task workers that may still run, so nothing of the process is torn down under them.
  end_process(code);
}

}  // namespace tuvo::app
