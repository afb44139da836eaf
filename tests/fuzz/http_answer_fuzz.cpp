// The loop-back client's reading of the local service's answers (cpp-httplib's client under
// the exchange's own checks), fed the same bytes whole and in two pieces (the first byte picks
// where they split): the pieces a socket happens to give must never change what is read.
#include <string>

#include "../support/answer_bytes.h"
#include "fuzz_check.h"

using namespace yuvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto text = fuzz::text_of(data + 1, size - 1);
    const std::size_t split = text.empty() ? 0 : data[0] % (text.size() + 1);
    const auto whole = test::read_answer({std::string(text)});
    fuzz::check(test::read_answer(
                    {std::string(text.substr(0, split)), std::string(text.substr(split))}) == whole,
                "the split changed the answer");
    fuzz::check(whole.error.empty() || whole.error == "desktop_daemon_unavailable" ||
                    whole.error == "desktop_daemon_response_invalid",
                "an error the client does not give");
    fuzz::check(!whole.error.empty() || (whole.status >= 200 && whole.status <= 999),
                "a status out of range");
    fuzz::check(whole.body.size() <= text.size(), "a body longer than the bytes");
    return 0;
}
