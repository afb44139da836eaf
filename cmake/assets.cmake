# Every file of desktop-ui/ (plus the generated page configuration) is Brotli-compressed by
# a build-time tool into one blob, linked into the executable with an assembler .incbin, and
# indexed by a generated table with the script hash list of the content security policy.
add_executable(yuvo_pack_assets tools/pack_assets.cpp)
target_compile_options(yuvo_pack_assets PRIVATE ${YUVO_WARNINGS})
target_link_libraries(yuvo_pack_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

configure_file(cmake/build-config.js.in ${YUVO_GENERATED}/ui/build-config.js @ONLY)

file(GLOB_RECURSE YUVO_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop-ui/*)
set(YUVO_ASSET_DIR ${YUVO_GENERATED}/assets)
add_custom_command(
  OUTPUT ${YUVO_ASSET_DIR}/assets.bin ${YUVO_ASSET_DIR}/asset_index.cpp
  COMMAND yuvo_pack_assets --out ${YUVO_ASSET_DIR} --dir ${CMAKE_SOURCE_DIR}/desktop-ui
          --file /build-config.js=${YUVO_GENERATED}/ui/build-config.js
  DEPENDS yuvo_pack_assets ${YUVO_UI_FILES} ${YUVO_GENERATED}/ui/build-config.js
  COMMENT "Packing the page files"
  VERBATIM)
configure_file(cmake/asset_blob.S.in ${YUVO_ASSET_DIR}/asset_blob.S @ONLY)
set_source_files_properties(${YUVO_ASSET_DIR}/asset_blob.S PROPERTIES
                            OBJECT_DEPENDS ${YUVO_ASSET_DIR}/assets.bin)
add_library(yuvo_assets STATIC ${YUVO_ASSET_DIR}/asset_index.cpp ${YUVO_ASSET_DIR}/asset_blob.S)
target_link_libraries(yuvo_assets PUBLIC yuvo_core)
