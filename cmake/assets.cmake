# Every file of desktop-ui/ (plus the generated page configuration) is Brotli-compressed by
# a build-time tool into one blob, linked into the executable with an assembler .incbin, and
# indexed by a generated table with the script hash list of the content security policy.
add_executable(yuvo_pack_assets tools/pack_assets.cpp)
target_compile_options(yuvo_pack_assets PRIVATE ${YUVO_WARNINGS})
target_link_libraries(yuvo_pack_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

configure_file(cmake/build-config.js.in ${YUVO_GENERATED}/ui/build-config.js @ONLY)

# The Markdown lexer is served from the pinned package that scripts/deps.sh installs; it is never
# copied into desktop-ui/. Another version could lex differently from what the pages were
# tested with, so configure stops rather than embed it.
set(YUVO_MARKED_VERSION 17.0.5)
set(YUVO_MARKED_DIR ${CMAKE_SOURCE_DIR}/node_modules/marked)
set(YUVO_MARKED_FOUND "")
if(EXISTS ${YUVO_MARKED_DIR}/package.json)
  file(READ ${YUVO_MARKED_DIR}/package.json YUVO_MARKED_PACKAGE)
  string(JSON YUVO_MARKED_FOUND ERROR_VARIABLE YUVO_MARKED_ERROR GET "${YUVO_MARKED_PACKAGE}" version)
endif()
if(NOT YUVO_MARKED_FOUND STREQUAL YUVO_MARKED_VERSION
   OR NOT EXISTS ${YUVO_MARKED_DIR}/lib/marked.esm.js
   OR NOT EXISTS ${YUVO_MARKED_DIR}/LICENSE.md)
  message(FATAL_ERROR "marked ${YUVO_MARKED_VERSION} is not installed in node_modules "
                      "(found: '${YUVO_MARKED_FOUND}'): run scripts/deps.sh")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${YUVO_MARKED_DIR}/package.json)
set(YUVO_VENDOR_FILES ${YUVO_MARKED_DIR}/lib/marked.esm.js ${YUVO_MARKED_DIR}/LICENSE.md)

# The call page's voice detector: the runtime, the detector library and its model, served
# under /call/ beside the module that loads them, from the pinned packages, never copied into
# desktop-ui/.
function(yuvo_require_package name version)
  set(dir ${CMAKE_SOURCE_DIR}/node_modules/${name})
  set(found "")
  if(EXISTS ${dir}/package.json)
    file(READ ${dir}/package.json package)
    string(JSON found ERROR_VARIABLE error GET "${package}" version)
  endif()
  if(NOT found STREQUAL version)
    message(FATAL_ERROR "${name} ${version} is not installed in node_modules "
                        "(found: '${found}'): run scripts/deps.sh")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/package.json)
endfunction()
yuvo_require_package(onnxruntime-web 1.22.0)
yuvo_require_package(@ricky0123/vad-web 0.0.31)
set(YUVO_ORT_DIST ${CMAKE_SOURCE_DIR}/node_modules/onnxruntime-web/dist)
set(YUVO_VAD_DIST ${CMAKE_SOURCE_DIR}/node_modules/@ricky0123/vad-web/dist)
set(YUVO_VOICE_VENDOR
    ort.wasm.min.js=${YUVO_ORT_DIST}/ort.wasm.min.js
    ort-wasm-simd-threaded.mjs=${YUVO_ORT_DIST}/ort-wasm-simd-threaded.mjs
    ort-wasm-simd-threaded.wasm=${YUVO_ORT_DIST}/ort-wasm-simd-threaded.wasm
    bundle.min.js=${YUVO_VAD_DIST}/bundle.min.js
    vad.worklet.bundle.min.js=${YUVO_VAD_DIST}/vad.worklet.bundle.min.js
    silero_vad_v5.onnx=${YUVO_VAD_DIST}/silero_vad_v5.onnx)
set(YUVO_VOICE_DIR ${CMAKE_SOURCE_DIR}/desktop-ui/call)
set(YUVO_VOICE_ASSETS "")
set(YUVO_VOICE_CHECKED ${YUVO_VOICE_VENDOR})
foreach(pair ${YUVO_VOICE_VENDOR})
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 1 path)
  list(APPEND YUVO_VOICE_ASSETS --file /call/${pair})
  list(APPEND YUVO_VENDOR_FILES ${path})
endforeach()
foreach(name LICENSE-onnxruntime.txt LICENSE-vad.txt LICENSE-silero.txt)
  list(APPEND YUVO_VOICE_CHECKED ${name}=${YUVO_VOICE_DIR}/${name})
endforeach()
# The nine digests are recomputed on every build that touches one of the files; a mismatch
# or an absent file stops the build naming it. Tests run the same check on altered copies.
list(JOIN YUVO_VOICE_CHECKED "|" YUVO_VOICE_CHECK_FILES)
set(YUVO_VOICE_CHECK_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/check_vendor.cmake)
set(YUVO_VOICE_STAMP ${YUVO_GENERATED}/assets/voice-vendor.checked)
add_custom_command(
  OUTPUT ${YUVO_VOICE_STAMP}
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${YUVO_VOICE_DIR}/vendor-manifest.json
          -DFILES=${YUVO_VOICE_CHECK_FILES} -DSTAMP=${YUVO_VOICE_STAMP}
          -P ${YUVO_VOICE_CHECK_SCRIPT}
  DEPENDS ${YUVO_VOICE_CHECK_SCRIPT} ${YUVO_VOICE_DIR}/vendor-manifest.json ${YUVO_VENDOR_FILES}
          ${YUVO_VOICE_DIR}/LICENSE-onnxruntime.txt ${YUVO_VOICE_DIR}/LICENSE-vad.txt
          ${YUVO_VOICE_DIR}/LICENSE-silero.txt
  COMMENT "Checking the voice detector's files against their manifest"
  VERBATIM)

file(GLOB_RECURSE YUVO_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop-ui/*)
# The call window's modules are served as one file: in the window's fresh web process the
# engine's module loader spends several milliseconds on each of them before the page runs.
# The page tests import the modules themselves; the bundle stands in for call.js when served.
# esbuild follows the imports, so any module of desktop-ui may be one of the call page's.
find_program(YUVO_NODE node REQUIRED)
file(READ ${CMAKE_SOURCE_DIR}/package.json YUVO_PACKAGE_JSON)
string(JSON YUVO_ESBUILD_VERSION GET "${YUVO_PACKAGE_JSON}" devDependencies esbuild)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/package.json)
yuvo_require_package(esbuild ${YUVO_ESBUILD_VERSION})
set(YUVO_BUNDLER ${CMAKE_SOURCE_DIR}/tools/bundle-page.mjs
                 ${CMAKE_SOURCE_DIR}/node_modules/esbuild/package.json)
set(YUVO_CALL_BUNDLE ${YUVO_GENERATED}/ui/call.js)
file(GLOB_RECURSE YUVO_UI_MODULES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop-ui/*.js)
add_custom_command(
  OUTPUT ${YUVO_CALL_BUNDLE} ${YUVO_CALL_BUNDLE}.map ${YUVO_CALL_BUNDLE}.meta.json
  COMMAND ${YUVO_NODE} ${CMAKE_SOURCE_DIR}/tools/bundle-page.mjs
          --root ${CMAKE_SOURCE_DIR}/desktop-ui --entry call.js
          --config ${YUVO_GENERATED}/ui/build-config.js --out ${YUVO_CALL_BUNDLE}
  DEPENDS ${YUVO_BUNDLER} ${YUVO_UI_MODULES} ${YUVO_GENERATED}/ui/build-config.js
  COMMENT "Bundling the call page's modules"
  VERBATIM)
set(YUVO_ASSET_DIR ${YUVO_GENERATED}/assets)
set(YUVO_EXTRA_ASSETS --file /build-config.js=${YUVO_GENERATED}/ui/build-config.js
                       --file /call.js=${YUVO_CALL_BUNDLE})
set(YUVO_EXTRA_ASSET_FILES ${YUVO_GENERATED}/ui/build-config.js ${YUVO_CALL_BUNDLE})

# The child windows' locale scripts: locale.js with only the catalog entries that page can
# show, cut by the catalog tooling from the page's markup and module graph (which esbuild
# resolves, as for the bundle). A new window parses its locale script before any module runs;
# the main page keeps the whole catalog.
file(GLOB YUVO_CATALOG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/catalog/*)
foreach(page call screen-stop)
  set(out ${YUVO_GENERATED}/ui/${page}-locale.js)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${YUVO_NODE} ${CMAKE_SOURCE_DIR}/catalog/page-locale.mjs --page ${page}.html --out ${out}
    DEPENDS ${YUVO_CATALOG_FILES} ${YUVO_UI_FILES} ${YUVO_BUNDLER}
    COMMENT "Cutting the catalog of ${page}.html"
    VERBATIM)
  list(APPEND YUVO_EXTRA_ASSETS --file /${page}-locale.js=${out})
  list(APPEND YUVO_EXTRA_ASSET_FILES ${out})
endforeach()
if(YUVO_TEST_HOOKS)
  # Test builds only: one ~4 MB file, served like the large model and WebAssembly files of
  # the pages, for the serving benchmark and the GUI test of large files. Just over 4 MiB,
  # so the packer compresses it as it would such a file.
  add_executable(yuvo_make_large_asset tools/make_large_asset.cpp)
  target_compile_options(yuvo_make_large_asset PRIVATE ${YUVO_WARNINGS})
  set(YUVO_LARGE_ASSET ${YUVO_GENERATED}/test-assets/large-asset.txt)
  add_custom_command(
    OUTPUT ${YUVO_LARGE_ASSET}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${YUVO_GENERATED}/test-assets
    COMMAND yuvo_make_large_asset ${YUVO_LARGE_ASSET} 4200000
    DEPENDS yuvo_make_large_asset
    VERBATIM)
  list(APPEND YUVO_EXTRA_ASSETS --file /test/large-asset.txt=${YUVO_LARGE_ASSET})
  list(APPEND YUVO_EXTRA_ASSET_FILES ${YUVO_LARGE_ASSET})
  # A page with nothing to load: the floor of a new window against which the benchmarks
  # hold the product's windows.
  set(YUVO_BLANK_PAGE ${CMAKE_SOURCE_DIR}/bench/pages/blank.html)
  list(APPEND YUVO_EXTRA_ASSETS --file /test/blank.html=${YUVO_BLANK_PAGE})
  list(APPEND YUVO_EXTRA_ASSET_FILES ${YUVO_BLANK_PAGE})
  # The floors of a listening call: its level bars alone, and its microphone and detector alone.
  foreach(floor wave.html wave.js detector.html detector.js)
    list(APPEND YUVO_EXTRA_ASSETS --file /test/${floor}=${CMAKE_SOURCE_DIR}/bench/pages/${floor})
    list(APPEND YUVO_EXTRA_ASSET_FILES ${CMAKE_SOURCE_DIR}/bench/pages/${floor})
  endforeach()
  # The light stand-in for the call's voice detector, for the GUI tests that do not listen to
  # speech (YUVO_TEST_VOICE_DETECTOR=light).
  foreach(light light-detector.js light-detector.worklet.js)
    list(APPEND YUVO_EXTRA_ASSETS --file /test/${light}=${CMAKE_SOURCE_DIR}/tests/support/${light})
    list(APPEND YUVO_EXTRA_ASSET_FILES ${CMAKE_SOURCE_DIR}/tests/support/${light})
  endforeach()
endif()
# The call window's portrait stills are drawn by a build-time tool from one set of parameters,
# so every still lines up with the others; nothing is kept in or copied into the checkout.
add_executable(yuvo_draw_portrait tools/draw_portrait.cpp)
target_compile_options(yuvo_draw_portrait PRIVATE ${YUVO_WARNINGS})
target_link_libraries(yuvo_draw_portrait PRIVATE PkgConfig::CAIRO)
set(YUVO_PORTRAIT_DIR ${YUVO_GENERATED}/avatar)
set(YUVO_PORTRAIT_NAMES yuvo-portrait-v2.png yuvo-expression-v2.png yuvo-rounded-v2.png
                        yuvo-portrait.png yuvo-expression.png yuvo-rounded.png)
set(YUVO_PORTRAIT_FILES)
foreach(name ${YUVO_PORTRAIT_NAMES})
  list(APPEND YUVO_PORTRAIT_FILES ${YUVO_PORTRAIT_DIR}/${name})
  list(APPEND YUVO_EXTRA_ASSETS --file /avatar/${name}=${YUVO_PORTRAIT_DIR}/${name})
endforeach()
add_custom_command(
  OUTPUT ${YUVO_PORTRAIT_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${YUVO_PORTRAIT_DIR}
  COMMAND yuvo_draw_portrait ${YUVO_PORTRAIT_DIR}
  DEPENDS yuvo_draw_portrait
  COMMENT "Drawing the portrait stills"
  VERBATIM)
list(APPEND YUVO_EXTRA_ASSET_FILES ${YUVO_PORTRAIT_FILES})

add_custom_command(
  OUTPUT ${YUVO_ASSET_DIR}/assets.bin ${YUVO_ASSET_DIR}/asset_index.cpp
  COMMAND yuvo_pack_assets --out ${YUVO_ASSET_DIR} --dir ${CMAKE_SOURCE_DIR}/desktop-ui
          ${YUVO_EXTRA_ASSETS}
          --file /vendor/marked.js=${YUVO_MARKED_DIR}/lib/marked.esm.js
          --file /vendor/marked.LICENSE.md=${YUVO_MARKED_DIR}/LICENSE.md ${YUVO_VOICE_ASSETS}
  DEPENDS yuvo_pack_assets ${YUVO_UI_FILES} ${YUVO_EXTRA_ASSET_FILES} ${YUVO_VENDOR_FILES}
          ${YUVO_VOICE_STAMP}
  COMMENT "Packing the page files"
  VERBATIM)
configure_file(cmake/asset_blob.S.in ${YUVO_ASSET_DIR}/asset_blob.S @ONLY)
set_source_files_properties(${YUVO_ASSET_DIR}/asset_blob.S PROPERTIES
                            OBJECT_DEPENDS ${YUVO_ASSET_DIR}/assets.bin)
# Compiled into yuvo_core: the table and the code that reads it depend on each other.
set(YUVO_ASSET_SOURCES ${YUVO_ASSET_DIR}/asset_index.cpp ${YUVO_ASSET_DIR}/asset_blob.S)

# The default window icon is small; a generated byte array is the simplest way to carry it.
file(READ ${CMAKE_SOURCE_DIR}/icons/32x32.png YUVO_ICON_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," YUVO_ICON_BYTES "${YUVO_ICON_HEX}")
file(WRITE ${YUVO_GENERATED}/context/default_icon.cpp.in
  "// Generated from icons/32x32.png; do not edit.\n"
  "#include \"context/default_icon.h\"\n\n"
  "namespace yuvo::context {\n"
  "namespace { const char kIcon[] = {@YUVO_ICON_BYTES@}; }\n"
  "std::string default_window_icon_png() { return std::string(kIcon, sizeof kIcon); }\n"
  "}  // namespace yuvo::context\n")
configure_file(${YUVO_GENERATED}/context/default_icon.cpp.in
               ${YUVO_GENERATED}/context/default_icon.cpp @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/32x32.png)
list(APPEND YUVO_ASSET_SOURCES ${YUVO_GENERATED}/context/default_icon.cpp)
