#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "lib/run_app.h"
#include "shell/embedded_assets.h"
#include "shell/gtk/gtk_backend.h"

namespace {

// A closed standard stream would let the next opened file take its number.
void keep_standard_streams_open() {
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

}  // namespace

int main(int argc, char** argv) {
  keep_standard_streams_open();
  // A write to a closed pipe of a child fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tuvo::app::run_app(args, tuvo::shell::embedded_page_assets(), tuvo::shell::make_gtk_backend);
}
