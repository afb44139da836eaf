// Request bodies read strictly: the stand-in is the client's test peer, so a body with a
// missing, extra or mistyped key is refused with a 400 that names the key instead of being
// half understood.
#pragma once

#include <initializer_list>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "ground/answer.h"

namespace standin {

enum class Field { Text, Bool, Int, TextOrNull, TextList, Object, Number };

struct FieldSpec {
    std::string_view key;
    Field type;
    bool optional = false;  // may be absent; when present it must have its type
};

// The parsed object, or the error text "body_invalid: ..." naming the first offending key.
yuvo::Result<yuvo::Json> read_body(std::string_view body, std::initializer_list<FieldSpec> fields);

// read_body's failure as the 400 answer.
inline Answer body_refused(const std::string& error) {
    return failure(400, error);
}

}  // namespace standin
