# The build's check of the voice detector's files: it passes on the real manifest, and an
# altered copy (one changed digest, one absent file) fails naming the file.
# cmake -DCHECK=cmake/check_vendor.cmake -DMANIFEST=FILE -DFILES="name=path|..." -DWORK=DIR -P
function(run_check manifest files expect_ok expect_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DFILES=${files} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT result EQUAL 0)
    message(FATAL_ERROR "the real manifest was refused: ${err}")
  endif()
  if(NOT expect_ok)
    if(result EQUAL 0)
      message(FATAL_ERROR "an altered manifest passed (${expect_text})")
    endif()
    string(FIND "${err}" "${expect_text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the failure does not name ${expect_text}: ${err}")
    endif()
  endif()
endfunction()

run_check(${MANIFEST} "${FILES}" TRUE "")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${MANIFEST} manifest)
string(JSON digest GET "${manifest}" sha256 "bundle.min.js")
string(SUBSTRING "${digest}" 1 -1 tail)
string(SUBSTRING "${digest}" 0 1 head)
if(head STREQUAL "0")
  set(head "1")
else()
  set(head "0")
endif()
string(JSON changed SET "${manifest}" sha256 "bundle.min.js" "\"${head}${tail}\"")
file(WRITE ${WORK}/changed.json "${changed}")
run_check(${WORK}/changed.json "${FILES}" FALSE "bundle.min.js: SHA-256")

# The model file gone: same manifest, the path points nowhere.
string(REGEX REPLACE "silero_vad_v5.onnx=[^|]*" "silero_vad_v5.onnx=${WORK}/gone.onnx" gone "${FILES}")
run_check(${MANIFEST} "${gone}" FALSE "silero_vad_v5.onnx: missing")

# A digest the manifest lacks is as bad as a wrong one.
string(JSON dropped REMOVE "${manifest}" sha256 "LICENSE-vad.txt")
file(WRITE ${WORK}/dropped.json "${dropped}")
run_check(${WORK}/dropped.json "${FILES}" FALSE "8 digests for 9 files")
