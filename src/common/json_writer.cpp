#include "common/json_writer.h"

#include <charconv>
#include <iterator>
#include <vector>

#include "common/unicode.h"
#include "common/verbatim_json.h"

namespace yuvo {

namespace {

std::string library_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Text the library would write between quotes unchanged: nothing it escapes and well-formed
// UTF-8. Nearly every string of an answer is such text, and writing it directly spares the
// library's writer, which is set up afresh for every value it is asked to write.
bool plain_text(std::string_view text) {
    return is_valid_utf8_without(text,
                                 [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
}

void append_string(std::string& out, const std::string& text) {
    if (!plain_text(text)) {
        out += library_text(Json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

template <typename Number>
void append_integer(std::string& out, Number number) {
    char digits[24];
    auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    out.append(digits, end);
}

void append_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::number_integer:
            append_integer(out, value.get<Json::number_integer_t>());
            return;
        case Json::value_t::number_unsigned:
            append_integer(out, value.get<Json::number_unsigned_t>());
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::binary:
            if (is_verbatim_json(value)) {
                out += verbatim_text(value);
                return;
            }
            [[fallthrough]];
        default:
            // Floating-point numbers, binary values and empty containers: as the library
            // writes them.
            out += library_text(value);
    }
}

struct Open {
    const Json* container;
    Json::const_iterator next;
};

}  // namespace

void append_json(std::string& out, const Json& value) {
    std::vector<Open> open;
    // Writes a scalar whole; opens a non-empty container, whose members the loop writes.
    auto begin = [&](const Json& v) {
        if (!v.is_structured() || v.empty()) {
            append_scalar(out, v);
            return;
        }
        out += v.is_object() ? '{' : '[';
        open.push_back({&v, v.cbegin()});
    };
    begin(value);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.container->cend()) {
            out += top.container->is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (top.next != top.container->cbegin()) out += ',';
        if (top.container->is_object()) {
            append_string(out, top.next.key());
            out += ':';
        }
        const Json& member = *top.next;
        ++top.next;
        begin(member);  // may grow `open`: `top` is not used after this
    }
}

std::string write_json(const Json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

}  // namespace yuvo
