// The stand-in's strict request bodies: the first byte picks one of a few field lists that
// cover every field type, the rest is the body. An accepted body has only listed keys, each
// of its type, and every required one.
#include "fuzz_check.h"
#include "http/strict_body.h"

using namespace standin;

namespace {

yuvo::Result<yuvo::Json> read(std::uint8_t pick, std::string_view body) {
    switch (pick % 3) {
        case 0:
            return read_body(body, {{"title", Field::Text}, {"pinned", Field::Bool, true}});
        case 1:
            return read_body(body, {{"limit", Field::Int},
                                    {"cursor", Field::TextOrNull, true},
                                    {"ids", Field::TextList, true}});
        default:
            return read_body(body, {{"settings", Field::Object}, {"note", Field::TextOrNull}});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto body = read(data[0], yuvo::fuzz::text_of(data + 1, size - 1));
    if (!body) {
        yuvo::fuzz::check(body.error().starts_with("body_invalid: "), "a refusal without its code");
        return 0;
    }
    yuvo::fuzz::check(body->is_object(), "an accepted body that is not an object");
    switch (data[0] % 3) {
        case 0:
            yuvo::fuzz::check(body->contains("title") && body->at("title").is_string(),
                              "the required text is missing");
            break;
        case 1:
            yuvo::fuzz::check(body->contains("limit") && body->at("limit").is_number_integer(),
                              "the required integer is missing");
            break;
        default:
            yuvo::fuzz::check(body->contains("settings") && body->at("settings").is_object(),
                              "the required object is missing");
            break;
    }
    return 0;
}
