/*
 * Turns the control file's JSON text into a Control and picks the fault rule that fits a request.
 * ControlCache::read loads the text and hands it to parse_control when it differs from the text it
 * holds; parse_control walks the top-level keys and passes nested items to parse_rule, parse_edit
 * and the script parsers. The first error ends the parse and travels up as a failed result, so a
 * half-read Control never reaches a caller. find_rule then scans the parsed rules in file order.
 */
#include "http/control.h"

#include "http/endpoint.h"
#include "http/files.h"
#include "http/target.h"
#include "seed/seeded_chats.h"

namespace standin {

namespace {

using yuvo::Json;

// Both bounds are included. The range is checked as long long before narrowing to int, so
// 4294967297 is refused rather than wrapping to 1. A number written as 5.0 is a floating value in
// the JSON library and is refused too.
yuvo::Result<int> read_int(const Json& value, const std::string& where, int low, int high) {
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
        return yuvo::fail(where + " must be an integer from " + std::to_string(low) + " to " +
                          std::to_string(high));
    return value.get<int>();
}

// The default status is settled after the loop, so an explicit one wins whichever key comes first:
// a body with status 503 stays 503. The key's presence counts, not its text, so an empty body also
// gives 200.
yuvo::Result<FaultRule> parse_rule(const Json& json, const std::string& where) {
    if (!json.is_object()) return yuvo::fail(where + " must be an object");
    FaultRule rule;
    bool has_path = false;
    // 86,400,000 ms, one day, which fits in an int.
    constexpr int kMaxMs = 24 * 3600 * 1000;
    for (const auto& item : json.items()) {
        // Named, not a structured binding: clang before 16 cannot capture one in a lambda.
        const std::string& key = item.key();
        const Json& value = item.value();
        // Names the exact place in error messages, for instance "rules[2].status".
        const std::string at = where + "." + key;
        auto text = [&](std::string& out) -> yuvo::Result<void> {
            if (!value.is_string()) return yuvo::fail(at + " must be a text");
            out = value.get<std::string>();
            return {};
        };
        // Starts as success, so branches that do not use `text` pass the shared check at the end
        // of the loop body.
        yuvo::Result<void> ok;
        if (key == "method") {
            ok = text(rule.method);
        } else if (key == "path" || key == "path_prefix") {
            // Both keys write rule.path, so a second one would overwrite the first; it is refused
            // in either order.
            if (has_path) return yuvo::fail(where + " has both path and path_prefix");
            has_path = true;
            rule.prefix = key == "path_prefix";
            ok = text(rule.path);
        } else if (key == "delay_ms" || key == "body_delay_ms") {
            auto ms = read_int(value, at, 0, kMaxMs);
            if (!ms) return yuvo::fail(ms.error());
            (key == "delay_ms" ? rule.delay_ms : rule.body_delay_ms) = *ms;
        } else if (key == "hang") {
            if (!value.is_boolean()) return yuvo::fail(at + " must be a boolean");
            rule.hang = value.get<bool>();
        } else if (key == "status") {
            auto status = read_int(value, at, 100, 599);
            if (!status) return yuvo::fail(status.error());
            rule.status = *status;
        } else if (key == "body") {
            ok = text(rule.body);
        } else if (key == "content_type") {
            ok = text(rule.content_type);
        } else if (key == "query") {
            if (!value.is_object()) return yuvo::fail(at + " must be an object");
            for (const auto& [name, wanted] : value.items()) {
                if (!wanted.is_string()) return yuvo::fail(at + "." + name + " must be a text");
                rule.query[name] = wanted.get<std::string>();
            }
        } else if (key == "headers") {
            if (!value.is_object()) return yuvo::fail(at + " must be an object");
            for (const auto& [name, header] : value.items()) {
                if (!header.is_string()) return yuvo::fail(at + "." + name + " must be a text");
                rule.headers.emplace_back(name, header.get<std::string>());
            }
        } else {
            return yuvo::fail(where + " has an unknown key \"" + key + "\"");
        }
        if (!ok) return yuvo::fail(ok.error());
    }
    // Only the key's presence is checked. An empty path_prefix is accepted and matches every path.
    if (!has_path) return yuvo::fail(where + " needs path or path_prefix");
    // A body alone means "answer this text", with a success status.
    if (!rule.status && json.contains("body")) rule.status = 200;
    return rule;
}

// Keys left out keep ChatEdit's defaults, so an edit without a role counts as "user". The required
// fields are checked after the loop because keys may come in any order.
yuvo::Result<ChatEdit> parse_edit(const Json& json, const std::string& where) {
    if (!json.is_object()) return yuvo::fail(where + " must be an object");
    ChatEdit edit;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) return yuvo::fail(where + "." + key + " must be a text");
        const std::string text = value.get<std::string>();
        if (key == "id")
            edit.id = text;
        else if (key == "chat_id")
            edit.chat_id = text;
        else if (key == "op")
            edit.op = text;
        else if (key == "message_id")
            edit.message_id = text;
        else if (key == "role")
            edit.role = text;
        else if (key == "content")
            edit.content = text;
        else
            return yuvo::fail(where + " has an unknown key \"" + key + "\"");
    }
    if (edit.id.empty() || edit.chat_id.empty()) return yuvo::fail(where + " needs id and chat_id");
    // A missing op is still empty here and fails with the same message.
    if (edit.op != "add" && edit.op != "edit" && edit.op != "delete")
        return yuvo::fail(where + ".op must be \"add\", \"edit\" or \"delete\"");
    if (edit.op != "add" && edit.message_id.empty()) return yuvo::fail(where + " needs message_id");
    return edit;
}

}  // namespace

// Keys left out keep the defaults, so "{}" gives the same Control as a missing file. An empty text
// is not valid JSON and is an error.
yuvo::Result<Control> parse_control(std::string_view text) {
    // With exceptions turned off, malformed text comes back as a discarded value, tested on the
    // next line.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return yuvo::fail("not a JSON object");
    Control control;
    for (const auto& [key, value] : json.items()) {
        if (key == "no_descriptor") {
            if (!value.is_boolean()) return yuvo::fail("no_descriptor must be a boolean");
            control.no_descriptor = value.get<bool>();
        } else if (key == "descriptor_overrides") {
            if (!value.is_object()) return yuvo::fail("descriptor_overrides must be an object");
            // Kept as raw JSON without checking its members, since the overrides may be
            // deliberately faulty.
            control.descriptor_overrides = value;
        } else if (key == "ping_instance_id") {
            if (!value.is_string()) return yuvo::fail("ping_instance_id must be a text");
            control.ping_instance_id = value.get<std::string>();
        } else if (key == "seed") {
            // Comparing the JSON value itself also refuses other types: the number 5 equals none
            // of the three texts, so the string read below cannot throw.
            if (value != "demo" && value != "empty" && value != "work_bench")
                return yuvo::fail("seed must be \"demo\", \"empty\" or \"work_bench\"");
            control.seed = value.get<std::string>();
        } else if (key == "run_ms") {
            // A 0 given here sets the optional, which differs from leaving the key out.
            auto ms = read_int(value, "run_ms", 0, 24 * 3600 * 1000);
            if (!ms) return yuvo::fail(ms.error());
            control.run_ms = *ms;
        } else if (key == "run_scripts") {
            // The scripts sit behind a shared pointer, so the copies of Control that
            // ControlCache::read returns share them instead of duplicating them.
            auto scripts = parse_run_scripts(value);
            if (!scripts) return yuvo::fail(scripts.error());
            control.run_scripts = std::move(*scripts);
        } else if (key == "ticket_ttl_ms") {
            auto ms = read_int(value, "ticket_ttl_ms", 0, 24 * 3600 * 1000);
            if (!ms) return yuvo::fail(ms.error());
            control.ticket_ttl_ms = *ms;
        } else if (key == "transcripts") {
            if (!value.is_array()) return yuvo::fail("transcripts must be an array of texts");
            for (const auto& text : value) {
                if (!text.is_string()) return yuvo::fail("transcripts must be an array of texts");
                control.transcripts.push_back(text.get<std::string>());
            }
        } else if (key == "duplex_scripts") {
            auto scripts = parse_duplex_scripts(value);
            if (!scripts) return yuvo::fail(scripts.error());
            control.duplex_scripts = std::move(*scripts);
        } else if (key == "bench_repository") {
            if (!value.is_boolean()) return yuvo::fail("bench_repository must be a boolean");
            control.bench_repository = value.get<bool>();
        } else if (key == "seed_chats") {
            auto count = read_int(value, "seed_chats", 0, kMaxSeededChats);
            if (!count) return yuvo::fail(count.error());
            control.seed_chats = *count;
        } else if (key == "chat_edits") {
            if (!value.is_array()) return yuvo::fail("chat_edits must be an array");
            for (size_t i = 0; i < value.size(); ++i) {
                // The index goes into the error text, so a bad second entry is reported as
                // "chat_edits[1]".
                auto edit = parse_edit(value[i], "chat_edits[" + std::to_string(i) + "]");
                if (!edit) return yuvo::fail(edit.error());
                control.chat_edits.push_back(std::move(*edit));
            }
        } else if (key == "screen_requests" || key == "screen_capture" ||
                   key == "screen_annotations") {
            if (auto read = parse_screen_control(key, value, control.screen); !read)
                return yuvo::fail(read.error());
        } else if (key == "rules") {
            if (!value.is_array()) return yuvo::fail("rules must be an array");
            for (size_t i = 0; i < value.size(); ++i) {
                auto rule = parse_rule(value[i], "rules[" + std::to_string(i) + "]");
                if (!rule) return yuvo::fail(rule.error());
                control.rules.push_back(std::move(*rule));
            }
        } else {
            return yuvo::fail("unknown key \"" + key + "\"");
        }
    }
    return control;
}

yuvo::Result<Control> ControlCache::read(const std::filesystem::path& runtime_dir) {
    auto text = read_file(runtime_dir / kControlFile);
    if (!text) {
        // read_file reports a missing file with exactly this word; other read errors are passed
        // on.
        if (text.error() == "missing") return Control{};
        return yuvo::fail(text.error());
    }
    // Taken after the file is read, so the lock covers just the cached pair, not the disk access.
    std::lock_guard lock(mutex_);
    // `text_` is unset at first and so differs from any text, even an empty one: the first read
    // always parses.
    if (text_ != *text) {
        auto parsed = parse_control(*text);
        // A failed parse leaves the cached pair as it was. The same bad text therefore fails again
        // on the next call, and the earlier good Control is not served in its place.
        if (!parsed) return parsed;
        control_ = std::move(*parsed);
        text_ = std::move(*text);
    }
    // Returns a copy made under the lock, so the caller's Control does not change when another
    // thread parses a new text.
    return control_;
}

// The result points into `control.rules`, so it is valid only while that Control lives and its
// rules stay unchanged. Since the first match wins, a narrow rule must stand before a broader one.
const FaultRule* find_rule(const Control& control, std::string_view method, std::string_view path,
                           std::string_view query) {
    const auto decoded = decode_query(query);
    auto query_matches = [&](const FaultRule& rule) {
        if (rule.query.empty()) return true;
        // A query that cannot be decoded rules out only the rules that ask for query values.
        if (!decoded) return false;
        // Further names in the request are ignored: a rule wanting a=1 matches "a=1&b=2" but not
        // "a=2".
        for (const auto& [name, wanted] : rule.query) {
            auto it = decoded->find(name);
            if (it == decoded->end() || it->second != wanted) return false;
        }
        return true;
    };
    for (const auto& rule : control.rules) {
        if (!rule.method.empty() && rule.method != method) continue;
        // The prefix is plain text, not whole path segments: "/chat" also matches "/chats".
        if (!(rule.prefix ? path.starts_with(rule.path) : path == rule.path)) continue;
        if (query_matches(rule)) return &rule;
    }
    return nullptr;
}

}  // namespace standin
