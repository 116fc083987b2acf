// Stand-ins for window system modules that are not of tuvo's build, which tuvo must refuse before
// it makes anything of them. Built with STAND_IN_OTHER_BUILD: both entry points and another
// build's identifier; with STAND_IN_OLDER_BUILD: the entry point alone, as modules had before
// builds were identified; with neither: no entry point at all.

#include <cstdio>
#include <cstdlib>

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(STAND_IN_OTHER_BUILD)
STAND_IN_EXPORT const char* tuvo_gtk_module_build_id() {
  return "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
}
#endif

#if defined(STAND_IN_OTHER_BUILD) || defined(STAND_IN_OLDER_BUILD)
// Reached only by a tuvo that failed to refuse the module.
STAND_IN_EXPORT void* tuvo_gtk_module_open(const void* /*host*/) {
  std::fputs("the stand-in module was opened\n", stderr);
  std::_Exit(3);
}
#endif
