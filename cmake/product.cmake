# The product's identity and the values both the native side and the pages need.
# This file is their one source: the build generates a C++ header and a page module from it.
set(YUVO_PRODUCT_NAME "YuvoAI Desktop")
set(YUVO_VERSION "0.2.85")
set(YUVO_VERSION_NUMERIC "0,2,85,0")
set(YUVO_IDENTIFIER "com.brunalvestokir.yuvoai.desktop")
set(YUVO_DESCRIPTION "YuvoAI Desktop for Chat and Engineer")
set(YUVO_AUTHORS "YuvoAI")
set(YUVO_COMPANY "brunalvestokir")
set(YUVO_PACKAGE_NAME "yuvoai-desktop")
# The remote back end's base address: passed to the local service as --bff-url, opened by the
# settings page as the web client.
set(YUVO_BACKEND_BASE_URL "https://app.yuvoai.com" CACHE STRING "Back-end base URL")
# Where the local service listens: the only origin the client's descriptor check, the pages'
# stream followers and the stand-in accept. Fixed, since the service's port is part of its
# contract with the client.
set(YUVO_SERVICE_HOST "127.0.0.1")
set(YUVO_SERVICE_PORT 43137)
set(YUVO_SERVICE_ORIGIN "http://${YUVO_SERVICE_HOST}:${YUVO_SERVICE_PORT}")
# Minisign public key of update packages (Base64 of the key file's two lines). The secret
# half is kept outside the repository.
file(READ "${CMAKE_CURRENT_LIST_DIR}/../keys/update.pub" _yuvo_update_pub)
string(STRIP "${_yuvo_update_pub}" _yuvo_update_pub)
execute_process(COMMAND base64 -w0 "${CMAKE_CURRENT_LIST_DIR}/../keys/update.pub"
                OUTPUT_VARIABLE YUVO_UPDATE_PUBLIC_KEY OUTPUT_STRIP_TRAILING_WHITESPACE)
