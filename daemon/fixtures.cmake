# Every file under daemon/fixtures/ is linked into the stand-in with an assembler .incbin and
# indexed by a generated table, so the seed needs no files beside the executable and the
# bytes (CRLF line ends included) are exactly those in the repository.
file(GLOB_RECURSE YUVO_FIXTURE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/*)
list(SORT YUVO_FIXTURE_FILES)
set(YUVO_FIXTURE_DIR ${CMAKE_BINARY_DIR}/generated/daemon)
set(fixture_asm "    .section .rodata\n")
set(fixture_rows "")
set(fixture_decls "")
set(index 0)
foreach(file ${YUVO_FIXTURE_FILES})
  file(RELATIVE_PATH name ${CMAKE_CURRENT_SOURCE_DIR}/fixtures ${file})
  string(APPEND fixture_asm "    .global yuvo_fixture_${index}\nyuvo_fixture_${index}:\n"
         "    .incbin \"${file}\"\n    .global yuvo_fixture_${index}_end\n"
         "yuvo_fixture_${index}_end:\n")
  string(APPEND fixture_decls
         "extern const char yuvo_fixture_${index}[];\nextern const char yuvo_fixture_${index}_end[];\n")
  string(APPEND fixture_rows
         "    {\"${name}\", {yuvo_fixture_${index}, static_cast<std::size_t>(yuvo_fixture_${index}_end - yuvo_fixture_${index})}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND fixture_asm "    .section .note.GNU-stack,\"\",@progbits\n")
file(CONFIGURE OUTPUT ${YUVO_FIXTURE_DIR}/fixtures_blob.S CONTENT "${fixture_asm}")
string(CONCAT fixture_index
       "// Generated from daemon/fixtures/; do not edit.\n#include \"seed/fixtures.h\"\n\n"
       "extern \"C\" {\n${fixture_decls}}\n\nnamespace standin {\n\n"
       "const std::vector<Fixture>& fixtures() {\n"
       "    static const std::vector<Fixture> table = {\n${fixture_rows}    };\n"
       "    return table;\n}\n\n}  // namespace standin\n")
file(CONFIGURE OUTPUT ${YUVO_FIXTURE_DIR}/fixtures_index.cpp CONTENT "${fixture_index}")
set_source_files_properties(${YUVO_FIXTURE_DIR}/fixtures_blob.S PROPERTIES
                            OBJECT_DEPENDS "${YUVO_FIXTURE_FILES}")
set(YUVO_FIXTURE_SOURCES ${YUVO_FIXTURE_DIR}/fixtures_blob.S ${YUVO_FIXTURE_DIR}/fixtures_index.cpp)
