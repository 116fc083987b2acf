# The libraries the app opens on first use stay out of what the loader maps before main: linked
# (directly or through another library), they would lengthen every symbol lookup while the
# windows open, and nothing else would notice. The window system's libraries come only with its
# module (MODULE), which the background listener never opens: linked into tuvo (PROGRAM), they
# would make the process that runs all day map the web engine and the graphics stack.
set(opened_on_first_use libcurl libpulse libsndfile libarchive libzip libsoxr libcrypto libayatana-appindicator3
    libxcb-xinput)
set(window_system libgtk-3 libgdk-3 libwebkit2gtk-4.1 libjavascriptcoregtk-4.1 libEGL libGL)

function(linked_from file names out)
  execute_process(COMMAND ldd ${file} RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ldd ${file} failed:\n${err}")
  endif()
  set(linked "")
  foreach(name IN LISTS names)
    string(REGEX MATCH "[\t ]${name}\\.so[^ ]*" found "${listing}")
    if(found)
      string(STRIP "${found}" found)
      list(APPEND linked ${found})
    endif()
  endforeach()
  set(${out} "${linked}" PARENT_SCOPE)
endfunction()

function(refuse_linked file names what)
  linked_from(${file} "${names}" linked)
  if(linked)
    message(FATAL_ERROR "${file} links what ${what}: ${linked}")
  endif()
endfunction()

refuse_linked(${PROGRAM} "${opened_on_first_use}" "it should open on first use")
refuse_linked(${PROGRAM} "${window_system}" "only its window system module should")
refuse_linked(${MODULE} "${opened_on_first_use}" "it should open on first use")
linked_from(${MODULE} "libgtk-3;libwebkit2gtk-4.1" linked)
list(LENGTH linked count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "${MODULE} does not link the window system (found: ${linked})")
endif()
