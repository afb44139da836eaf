// The reader of the local service's HTTP answers, fed the same bytes whole and in two pieces
// (the first byte picks where they split): the pieces a socket happens to give must never
// change what is read.
#include <string>

#include "fuzz_check.h"
#include "main/daemon/http_answer_reader.h"

using namespace yuvo;

namespace {

struct Outcome {
    HttpAnswerReader::Step step;
    bool head;
    int status;
    std::string body;
    bool operator==(const Outcome&) const = default;
};

Outcome read_in(std::string_view first, std::string_view second) {
    HttpAnswerReader reader;
    auto step = reader.take(first);
    if (step == HttpAnswerReader::Step::more) step = reader.take(second);
    if (step == HttpAnswerReader::Step::more) step = reader.closed();
    return {step, reader.head_read(), reader.head_read() ? reader.status() : 0, reader.body()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto text = fuzz::text_of(data + 1, size - 1);
    const std::size_t split = text.empty() ? 0 : data[0] % (text.size() + 1);
    const Outcome whole = read_in(text, {});
    fuzz::check(read_in(text.substr(0, split), text.substr(split)) == whole,
                "the split changed the answer");
    fuzz::check(!whole.head || (whole.status >= 200 && whole.status <= 999),
                "a status out of range");
    fuzz::check(whole.body.size() <= text.size(), "a body longer than the bytes");
    return 0;
}
