# Writes OUTPUT, the C++ source of this build's identifier (shell/gtk_module.h):
#
#   cmake -DSOURCE_DIR=<tree> -DINPUTS=<list> -DOUTPUT=<file.cpp> -P build_id.cmake
#
# INPUTS holds how the sources are compiled on its first line (compiler, flags, options; no
# folder names) and then the files that make the build, one per line, relative to SOURCE_DIR.
# The identifier is a SHA-256 over that line and over each file's path and content: the same
# sources compiled the same way get the same identifier wherever and whenever they are built, so
# packages stay reproducible, and a change to any of them gives another one, also within one
# build tree (a random identifier per configure would give neither).
foreach(var SOURCE_DIR INPUTS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_id.cmake needs -D${var}=...")
  endif()
endforeach()

file(STRINGS ${INPUTS} lines)
list(POP_FRONT lines configuration)
set(digest "${configuration}\n")
foreach(file IN LISTS lines)
  file(SHA256 ${SOURCE_DIR}/${file} file_hash)
  string(APPEND digest "${file}\n${file_hash}\n")
endforeach()
string(SHA256 build_id "${digest}")

set(source "// This build's identifier, written by src/shell/build_id.cmake.
#include \"shell/gtk_module.h\"

namespace tuvo::shell {

const char kBuildId[] = \"${build_id}\";

}  // namespace tuvo::shell
")
# Written only when it changes, so an unchanged identifier relinks nothing.
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL source)
  file(WRITE ${OUTPUT} "${source}")
endif()
