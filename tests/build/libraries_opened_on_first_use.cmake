# The libraries the app opens on first use stay out of what the loader maps before main: linked
# (directly or through another library), they would lengthen every symbol lookup while the
# windows open, and nothing else would notice.
set(opened_on_first_use libcurl libpulse libsndfile libarchive libzip libsoxr libcrypto libayatana-appindicator3
    libxcb-xinput)
execute_process(COMMAND ldd ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed:\n${err}")
endif()
set(linked "")
foreach(name IN LISTS opened_on_first_use)
  string(REGEX MATCH "[\t ]${name}\\.so[^ ]*" found "${out}")
  if(found)
    string(STRIP "${found}" found)
    list(APPEND linked ${found})
  endif()
endforeach()
if(linked)
  message(FATAL_ERROR "${PROGRAM} links what it should open on first use: ${linked}")
endif()
