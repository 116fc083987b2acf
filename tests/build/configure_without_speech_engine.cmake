# Configuring before scripts/setup installed the speech engine stops at once and says what to
# do, instead of failing at link time on the recogniser's calls.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no-engine)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
          -DTUVO_SHERPA_DIR=${WORK_DIR}/no-engine -DTUVO_BUILD_WEB=OFF -DTUVO_BUILD_TESTS=OFF
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "configuring without the speech engine succeeded:\n${out}\n${err}")
endif()
string(REGEX REPLACE "[ \n]+" " " said "${err}")  # CMake wraps long messages
if(NOT said MATCHES "Run scripts/setup first")
  message(FATAL_ERROR "configuring failed without saying to run scripts/setup:\n${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
