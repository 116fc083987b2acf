# Builds the page with npm (Vite) and embeds its output into the static library tuvo_assets,
# which defines tuvo::shell::embedded_page_assets().
#
# Each build folder gets its own page output (<build>/web/dist), so several build folders of one
# checkout never write the same files. `npm run build` by hand still writes web/dist.

find_program(TUVO_NPM npm REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

set(page_dir ${CMAKE_CURRENT_SOURCE_DIR})
set(page_dist ${CMAKE_CURRENT_BINARY_DIR}/dist)
set(page_stamp ${CMAKE_CURRENT_BINARY_DIR}/page-built.stamp)

file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${page_dir}/src/* ${page_dir}/public/*)
list(FILTER page_sources EXCLUDE REGEX "\\.test\\.[jt]sx?$")
set(page_inputs
  ${page_sources}
  ${page_dir}/index.html
  ${page_dir}/package.json
  ${page_dir}/package-lock.json
  ${page_dir}/vite.config.ts
  ${page_dir}/tsconfig.json
)

if(NOT EXISTS ${page_dir}/node_modules/.bin/vite)
  message(WARNING "web/node_modules is missing: run scripts/setup before building the page")
endif()

add_custom_command(
  OUTPUT ${page_stamp}
  COMMAND ${TUVO_NPM} run --silent build -- --outDir ${page_dist} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
  WORKING_DIRECTORY ${page_dir}
  DEPENDS ${page_inputs}
  COMMENT "Building the page (Vite)"
  VERBATIM
)

# The encoder is a library of its own so tests can check it without building a page.
add_library(tuvo_asset_encoder STATIC ${page_dir}/embed/asset_encoder.cpp)
target_include_directories(tuvo_asset_encoder PUBLIC ${page_dir} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tuvo_asset_encoder PUBLIC tuvo_base PRIVATE PkgConfig::BROTLIENC)

add_executable(embed_assets ${page_dir}/embed/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE tuvo_asset_encoder)

set(page_source_file ${CMAKE_CURRENT_BINARY_DIR}/embedded_page_assets.cpp)
add_custom_command(
  OUTPUT ${page_source_file}
  COMMAND embed_assets ${page_dist} ${page_source_file}
  DEPENDS ${page_stamp} embed_assets
  COMMENT "Embedding the page"
  VERBATIM
)

add_library(tuvo_assets STATIC ${page_source_file})
target_include_directories(tuvo_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tuvo_assets PUBLIC tuvo_shell)
# Where the embedded files came from, for the test that compares them.
set_target_properties(tuvo_assets PROPERTIES TUVO_PAGE_DIST ${page_dist})
