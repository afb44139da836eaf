// The mapping of the local service's answers: the first two bytes are the status, the rest
// the body. An answer passed on to the page as it came must read there as the same value. A success
// carries exactly the body's value, a failure the service's "detail" text or one code. The content
// type is not an input: the client judges the body by its bytes alone.
#include "common/json_writer.h"
#include "fuzz_check.h"
#include "main/daemon/daemon_request.h"

using namespace yuvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    DaemonHttpAnswer answer;
    answer.status = 100 + (data[0] | data[1] << 8) % 500;
    answer.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    auto mapped = map_daemon_answer(answer);
    const bool success = answer.status >= 200 && answer.status <= 299;
    auto value = parse_answer_json(answer.body);
    // Passed on as it came, the answer reads in the page as the value itself.
    auto passed = map_daemon_answer(answer, /*pass_on=*/true);
    fuzz::check(bool(passed) == bool(mapped), "passing on changed the outcome");
    if (passed) {
        fuzz::check(Json::parse(write_json(*passed)) == *mapped, "passing on changed the value");
    } else {
        fuzz::check(passed.error() == mapped.error(), "passing on changed the error");
    }
    if (mapped) {
        fuzz::check(success && value && *value == *mapped, "a success that is not the body");
        // The page receives the value as text: it must be writable.
        (void)mapped->dump();
        return 0;
    }
    fuzz::check(!success || !value, "a valid success answered as a failure");
    if (!value) {
        fuzz::check(mapped.error() == "desktop_daemon_response_invalid", "a bad body's code");
        return 0;
    }
    // The service's own text passes unchanged, the empty one included.
    auto detail = value->is_object() ? value->find("detail") : value->end();
    if (value->is_object() && detail != value->end() && detail->is_string()) {
        fuzz::check(mapped.error() == detail->get<std::string>(), "the detail text changed");
    } else {
        fuzz::check(mapped.error() == "desktop_daemon_request_failed", "a failure's code");
    }
    return 0;
}
