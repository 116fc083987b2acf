// The floor as a program of its own: loads the built page folder into its two windows, prints
// "loaded" once both pages finished loading, and runs until it is ended.
//
//   floor_webview PAGE_DIR

#include <cstdio>

#include "floor/floor_app.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: floor_webview PAGE_DIR\n", stderr);
    return 2;
  }
  if (!tuvo::bench::start_floor_gtk()) {
    std::fputs("cannot open the X display\n", stderr);
    return 1;
  }
  tuvo::bench::FloorApp app(tuvo::bench::page_folder(argv[1]));
  bool told = false;
  while (true) {
    g_main_context_iteration(nullptr, TRUE);
    if (!told && app.loaded()) {
      told = true;
      std::puts("loaded");
      std::fflush(stdout);
    }
  }
}
