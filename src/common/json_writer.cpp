#include "common/json_writer.h"

#include <vector>

namespace yuvo {

namespace {

void append_scalar(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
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
            append_scalar(out, Json(top.next.key()));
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
