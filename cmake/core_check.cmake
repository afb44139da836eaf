# The client's core (yuvo_core) must build, link and be tested without a desktop toolkit;
# only the backend in src/host/gtk and the composition root in src/main/main.cpp may name GTK
# or WebKit. Checked twice: the sources at configure time, the built archive's symbols after
# each build of the core.

set(YUVO_TOOLKIT_INCLUDE "^[ \t]*#[ \t]*include[ \t]*[<\"](gtk/|gdk/|webkit|webkit2/|JavaScriptCore/|jsc/|host/gtk/)")
set(YUVO_TOOLKIT_SYMBOL "(^|[^A-Za-z])(gtk_|gdk_|webkit_|jsc_|Gtk[A-Z]|Gdk[A-Z]|WebKit[A-Z]|host::gtk::)")

if(CMAKE_SCRIPT_MODE_FILE)
  # Build time: cmake -DARCHIVE=... -P core_check.cmake
  execute_process(COMMAND nm -C ${ARCHIVE} OUTPUT_VARIABLE symbols ERROR_QUIET
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "core check: nm could not read ${ARCHIVE}")
  endif()
  string(REGEX MATCHALL "[^\n]*${YUVO_TOOLKIT_SYMBOL}[^\n]*" hits "${symbols}")
  if(hits)
    list(JOIN hits "\n  " shown)
    message(FATAL_ERROR "yuvo_core names the desktop toolkit:\n  ${shown}")
  endif()
  return()
endif()

function(yuvo_check_core_sources)
  file(GLOB_RECURSE files ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.cpp)
  list(FILTER files EXCLUDE REGEX "/src/host/(gtk|test)/")
  list(FILTER files EXCLUDE REGEX "/src/main/main\\.cpp$")
  foreach(file ${files})
    file(STRINGS ${file} hits REGEX "${YUVO_TOOLKIT_INCLUDE}")
    if(hits)
      message(FATAL_ERROR "${file} belongs to yuvo_core but includes the desktop toolkit: ${hits}")
    endif()
  endforeach()
  get_target_property(links yuvo_core LINK_LIBRARIES)
  foreach(lib ${links})
    if(lib MATCHES "GTK|WEBKIT|yuvo_host_gtk")
      message(FATAL_ERROR "yuvo_core links ${lib}")
    endif()
  endforeach()
  add_custom_command(TARGET yuvo_core POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DARCHIVE=$<TARGET_FILE:yuvo_core>
            -P ${CMAKE_SOURCE_DIR}/cmake/core_check.cmake
    COMMENT "Checking that yuvo_core names no GTK or WebKit symbol"
    VERBATIM)
endfunction()
