/*
 * Sends one GET over a new client and returns true only for a 2xx answer whose JSON object carries
 * the expected schema and the descriptor's instance id.
 */
#include "main/daemon/daemon_start.h"
#include "main/daemon/http_client.h"

namespace yuvo {

bool ping_daemon(const RuntimeDescriptor& descriptor) {
    auto client = build_daemon_http_client();
    if (!client) return false;
    auto answer = perform_daemon_http(
        *client, {"GET", daemon_address(descriptor, "/v1/runtime/ping"), descriptor.ipc_token});
    if (!answer || answer->status < 200 || answer->status > 299) return false;
    auto value = parse_answer_json(answer->body);
    if (!value || !value->is_object()) return false;
    auto schema = value->find("schema");
    auto instance = value->find("instance_id");
    // The type checks come first because get_ref throws on a value that is not a string.
    return schema != value->end() && schema->is_string() && *schema == "yuvo.desktop.ipc.v2" &&
           instance != value->end() && instance->is_string() &&
           instance->get_ref<const std::string&>() == descriptor.instance_id;
}

}  // namespace yuvo
