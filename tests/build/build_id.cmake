# The build identifier (src/shell/build_id.cmake) that tuvo and its window system module must
# share: the same for the same sources compiled the same way, wherever they are built, and
# another one when a file, a file's name or the way they are compiled changes.
#   cmake -DSCRIPT=<build_id.cmake> -DWORK_DIR=<scratch folder> -P build_id.cmake
set(compiled "compiled with GNU 12.2.0 for x86_64, RelWithDebInfo: -O2 -g -DNDEBUG, sanitize= fuzz=OFF")
set(header "struct Backend { virtual ~Backend(); };\n")

# The identifier of a tree at WORK_DIR/folder holding a header and a source named `source`,
# compiled as `configuration` says.
function(build_id_of folder configuration header source out)
  set(dir ${WORK_DIR}/${folder})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/src/backend.h "${header}")
  file(WRITE ${dir}/src/${source} "#include \"backend.h\"\nBackend::~Backend() = default;\n")
  file(WRITE ${dir}/inputs.txt "${configuration}\nsrc/backend.h\nsrc/${source}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${dir} -DINPUTS=${dir}/inputs.txt
                          -DOUTPUT=${dir}/build_id.cpp -P ${SCRIPT}
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "build_id.cmake failed in ${dir}:\n${err}")
  endif()
  file(READ ${dir}/build_id.cpp generated)
  if(NOT generated MATCHES "const char kBuildId\\[\\] = \"([0-9a-f]+)\";")
    message(FATAL_ERROR "no build identifier in ${dir}/build_id.cpp:\n${generated}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

build_id_of(first "${compiled}" "${header}" backend.cpp first)
string(LENGTH "${first}" length)
if(NOT length EQUAL 64)
  message(FATAL_ERROR "the build identifier is no SHA-256: ${first}")
endif()

# One case: a tree made as the arguments say has the first tree's identifier (`same`) or not.
function(expect name expected folder configuration header source)
  build_id_of(${folder} "${configuration}" "${header}" ${source} id)
  if(expected STREQUAL "same" AND NOT id STREQUAL first)
    message(FATAL_ERROR "${name}: the build identifier changed (${first}, then ${id})")
  elseif(expected STREQUAL "other" AND id STREQUAL first)
    message(FATAL_ERROR "${name}: the build identifier stayed ${id}")
  endif()
  message(STATUS "${name}: ${expected} identifier")
endfunction()

expect("the same tree built again" same first "${compiled}" "${header}" backend.cpp)
expect("the same sources in another folder" same elsewhere "${compiled}" "${header}" backend.cpp)
expect("a source changed" other changed "${compiled}" "${header}struct Window;\n" backend.cpp)
expect("a source renamed" other renamed "${compiled}" "${header}" backends.cpp)
expect("compiled otherwise" other flags "${compiled} -D_GLIBCXX_DEBUG" "${header}" backend.cpp)
