/*
 * Since _exit leaves stdio buffers unwritten, fflush(nullptr) first writes out every output
 * stream.
 */
#include "lib/process_end.h"

#include <unistd.h>

#include <cstdio>

namespace tuvo::app {

void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace tuvo::app
