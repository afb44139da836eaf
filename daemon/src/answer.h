// What a route answers: a status and a JSON body. Failures carry a "detail" text, which the
// client passes on to the page as the error.
#pragma once

#include <string>

#include "common/json.h"

namespace standin {

struct Answer {
    int status = 200;
    yuvo::Json body;
};

inline Answer ok(yuvo::Json body) {
    return Answer{200, std::move(body)};
}

inline Answer failure(int status, std::string detail) {
    return Answer{status, yuvo::Json{{"detail", std::move(detail)}}};
}

}  // namespace standin
