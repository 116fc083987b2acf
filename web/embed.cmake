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
find_program(TUVO_NODE node REQUIRED)

# The licence catalogue is part of the page and lists what the page bundles and what tuvo links,
# so the page is built twice: once to learn which npm packages it bundles, then with the
# catalogue generated from those and from the libraries of an executable linked like tuvo.
set(bundle_probe_dist ${CMAKE_CURRENT_BINARY_DIR}/bundle-probe)
set(bundle_probe_report ${CMAKE_CURRENT_BINARY_DIR}/bundle-probe.json)
set(page_bundle_report ${CMAKE_CURRENT_BINARY_DIR}/page-bundle.json)
set(licence_catalogue ${CMAKE_CURRENT_BINARY_DIR}/licenses.json)
set(licence_report ${CMAKE_CURRENT_BINARY_DIR}/licences-report.json)
file(GLOB licence_scripts CONFIGURE_DEPENDS ${page_dir}/scripts/licences/*)
list(FILTER licence_scripts EXCLUDE REGEX "\\.test\\.m?[jt]s$")

add_custom_command(
  OUTPUT ${bundle_probe_report}
  COMMAND ${CMAKE_COMMAND} -E env --unset=TUVO_LICENCE_CATALOGUE TUVO_BUNDLE_REPORT=${bundle_probe_report}
          ${TUVO_NPM} run --silent build -- --outDir ${bundle_probe_dist} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${page_dir}
  DEPENDS ${page_inputs} ${licence_scripts}
  COMMENT "Finding the npm packages the page bundles"
  VERBATIM
)

add_custom_command(
  OUTPUT ${licence_catalogue} ${licence_report}
  COMMAND ${TUVO_NODE} ${page_dir}/scripts/licences/generate.mjs
          --bundle-report ${bundle_probe_report}
          --executable $<TARGET_FILE:tuvo_link_probe>
          --speech-engine ${TUVO_SHERPA_DIR}
          --models ${PROJECT_SOURCE_DIR}/src/models/models.json
          --version ${PROJECT_VERSION}
          --root ${PROJECT_SOURCE_DIR}
          --out ${licence_catalogue}
          --report ${licence_report}
  DEPENDS ${bundle_probe_report} tuvo_link_probe ${licence_scripts} ${PROJECT_SOURCE_DIR}/src/models/models.json
  COMMENT "Generating the licence catalogue"
  VERBATIM
)

add_custom_command(
  OUTPUT ${page_stamp}
  COMMAND ${CMAKE_COMMAND} -E env TUVO_LICENCE_CATALOGUE=${licence_catalogue} TUVO_BUNDLE_REPORT=${page_bundle_report}
          ${TUVO_NPM} run --silent build -- --outDir ${page_dist} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
  WORKING_DIRECTORY ${page_dir}
  DEPENDS ${page_inputs} ${licence_scripts} ${licence_catalogue}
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
# What the catalogue's check compares against.
set_target_properties(tuvo_assets PROPERTIES TUVO_LICENCE_CATALOGUE ${licence_catalogue}
                                             TUVO_LICENCE_REPORT ${licence_report}
                                             TUVO_PAGE_BUNDLE_REPORT ${page_bundle_report})
