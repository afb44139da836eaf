// What a route answers: a status and a JSON body. Failures carry a "detail" text, which the
// client passes on to the page as the error.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace standin {

struct Answer {
    int status = 200;
    yuvo::Json body;
    // The body already written, in place of `body`: a page of stored records is written
    // where it lies rather than copied into a value first, and the same text comes out.
    std::optional<std::string> text;
};

inline Answer ok(yuvo::Json body) {
    return Answer{200, std::move(body)};
}

inline Answer failure(int status, std::string detail) {
    return Answer{status, yuvo::Json{{"detail", std::move(detail)}}};
}

}  // namespace standin
