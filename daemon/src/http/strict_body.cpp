/*
 * Parses a request body and holds it to a list of allowed keys. Keys that are present are checked
 * first, for being known and for their type, then the list is searched for required keys that are
 * absent. The first mismatch ends the check, so an error names one key even if several are wrong.
 */
#include "http/strict_body.h"

#include <string>

namespace standin {

namespace {

using yuvo::Json;

bool has_type(const Json& value, Field type) {
    switch (type) {
        case Field::Text:
            return value.is_string();
        case Field::Bool:
            return value.is_boolean();
        // A number written with a fraction is refused even when whole: 3.0 parses as a float, so
        // it fits Number but not Int.
        case Field::Int:
            return value.is_number_integer();
        case Field::TextOrNull:
            return value.is_string() || value.is_null();
        case Field::TextList:
            if (!value.is_array()) return false;
            // An empty array passes, since no item contradicts the type.
            for (const auto& item : value)
                if (!item.is_string()) return false;
            return true;
        case Field::Object:
            return value.is_object();
        case Field::Number:
            return value.is_number();
    }
    return false;
}

const char* type_name(Field type) {
    switch (type) {
        case Field::Text:
            return "a text";
        case Field::Bool:
            return "a boolean";
        case Field::Int:
            return "an integer";
        case Field::TextOrNull:
            return "a text or null";
        case Field::TextList:
            return "an array of texts";
        case Field::Object:
            return "an object";
        case Field::Number:
            return "a number";
    }
    return "?";
}

}  // namespace

yuvo::Result<Json> read_body(std::string_view body, std::initializer_list<FieldSpec> fields) {
    // With exceptions turned off, malformed text, an empty body included, yields a discarded value
    // that the next check catches.
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return yuvo::fail("body_invalid: the body must be a JSON object");
    for (const auto& [key, value] : json.items()) {
        const FieldSpec* spec = nullptr;
        for (const auto& f : fields)
            if (f.key == key) spec = &f;
        if (!spec) return yuvo::fail("body_invalid: unexpected key \"" + key + "\"");
        if (!has_type(value, spec->type))
            return yuvo::fail("body_invalid: \"" + key + "\" must be " + type_name(spec->type));
    }
    for (const auto& f : fields) {
        // Presence is all that counts here, as types were checked above; a null under a required
        // TextOrNull key therefore satisfies it.
        if (!f.optional && !json.contains(f.key))
            return yuvo::fail("body_invalid: missing key \"" + std::string(f.key) + "\"");
    }
    return json;
}

}  // namespace standin
