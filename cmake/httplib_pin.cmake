# The loop-back client (src/main/daemon/http_exchange.h) overrides protected members of
# cpp-httplib's ClientImpl (create_and_connect_socket, process_socket) and wraps its Stream:
# those are no stable interface, and another version may rename them, change what they are
# given or call them in another order, and still compile. So the build takes only the version
# the client was written and tested against, as both the pkg-config record and the header
# itself say it.
#   yuvo_check_httplib_version(HEADER PKG_VERSION)     (also: cmake -DHEADER=... -DPKG_VERSION=...
#                                                        -P httplib_pin.cmake, to try it)

set(YUVO_HTTPLIB_VERSION 0.11.4)

function(yuvo_check_httplib_version header pkg_version)
  set(advice "the loop-back client overrides protected members of cpp-httplib's ClientImpl as "
             "${YUVO_HTTPLIB_VERSION} has them (src/main/daemon/http_exchange.h). Check those "
             "overrides against the new version's ClientImpl, run the loop-back client's tests, "
             "then change YUVO_HTTPLIB_VERSION in cmake/httplib_pin.cmake.")
  string(CONCAT advice ${advice})
  if(NOT pkg_version VERSION_EQUAL YUVO_HTTPLIB_VERSION)
    message(FATAL_ERROR "cpp-httplib ${pkg_version} found (pkg-config), ${YUVO_HTTPLIB_VERSION} "
                        "needed: ${advice}")
  endif()
  if(NOT EXISTS "${header}")
    message(FATAL_ERROR "cpp-httplib's header httplib.h was not found (looked for: ${header})")
  endif()
  file(STRINGS "${header}" define REGEX "^#define CPPHTTPLIB_VERSION \"[^\"]*\"")
  string(REGEX REPLACE "^#define CPPHTTPLIB_VERSION \"([^\"]*)\".*" "\\1" header_version "${define}")
  if(NOT header_version STREQUAL YUVO_HTTPLIB_VERSION)
    if(NOT header_version)
      set(header_version "no CPPHTTPLIB_VERSION")
    endif()
    message(FATAL_ERROR "cpp-httplib's header ${header} says ${header_version}, "
                        "${YUVO_HTTPLIB_VERSION} needed: ${advice}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  yuvo_check_httplib_version("${HEADER}" "${PKG_VERSION}")
endif()
