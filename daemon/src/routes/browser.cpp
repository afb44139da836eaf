// The task browser: one still picture of the project's page and the state the user's
// actions change. Actions are read by shape, strictly, like every body.
#include <sodium.h>

#include "http/strict_body.h"
#include "routes/work_routes.h"
#include "seed/fixtures.h"

namespace standin {

namespace {

// The picture is read and encoded on the first call and kept for the life of the process, so the
// returned reference stays valid. The initialisation of a local static runs once even if threads
// arrive together.
const std::string& picture_base64() {
    static const std::string encoded = [] {
        const std::string jpeg = fixture_bytes("browser/page.jpg");
        const int variant = sodium_base64_VARIANT_ORIGINAL;
        // The macro's length counts a closing NUL, which the encoder writes; it is cut off below
        // so that it does not end up in the JSON text.
        std::string text(sodium_base64_ENCODED_LEN(jpeg.size(), variant), '\0');
        sodium_bin2base64(text.data(), text.size(),
                          reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                          variant);
        text.resize(text.size() - 1);  // the terminating NUL
        return text;
    }();
    return encoded;
}

// Creates the task's record on first use. `apply_action` reads "typed" and "scroll_y" without
// asking whether they exist, so these defaults must stay.
Json& meta_of(World& world, const Task& task) {
    if (!world.browser_meta.contains(task.id))
        world.browser_meta[task.id] = Json{{"url", "http://127.0.0.1:5173/"},
                                           {"title", "demo-project: wordcount"},
                                           {"error", nullptr},
                                           {"user_control", false},
                                           {"scroll_y", 0},
                                           {"typed", ""}};
    return world.browser_meta[task.id];
}

Json state(World& world, const Task& task) {
    return Json{{"image", picture_base64()},
                {"mime", "image/jpeg"},
                {"width", 960},
                {"height", 680},
                {"meta", meta_of(world, task)}};
}

// Both ends are included. The value must already be known to be an integer, so callers test the
// body's shape first.
bool in_range(const Json& value, int64_t low, int64_t high) {
    return value.get<int64_t>() >= low && value.get<int64_t>() <= high;
}

// Applies one action; an error text when its shape is wrong.
std::optional<std::string> apply_action(Json& meta, const Json& action) {
    if (!action.contains("action") || !action["action"].is_string())
        return "body_invalid: \"action.action\" must be a text";
    const std::string kind = action["action"];
    // `read_body` takes text, so the nested action is written out again to pass through the same
    // check as a whole body.
    std::string text = action.dump();
    // Starts as a failure, so a kind that no branch handles falls through to this error. A branch
    // that knows the kind replaces it, and `meta` changes only after its checks have passed.
    yuvo::Result<Json> shape = yuvo::fail("body_invalid: unknown action \"" + kind + "\"");
    if (kind == "control") {
        shape = read_body(text, {{"action", Field::Text}, {"enabled", Field::Bool}});
        if (shape) meta["user_control"] = action["enabled"];
    } else if (kind == "click") {
        shape = read_body(text, {{"action", Field::Text}, {"x", Field::Int}, {"y", Field::Int}});
        // Coordinates count from zero on the 960 by 680 picture, so 959 and 679 are the last valid
        // ones. `shape` comes first because the values may not be integers if it failed.
        if (shape && (!in_range(action["x"], 0, 959) || !in_range(action["y"], 0, 679)))
            return "body_invalid: click outside the 960x680 page";
        if (shape) meta["last_click"] = Json{{"x", action["x"]}, {"y", action["y"]}};
    } else if (kind == "key") {
        shape = read_body(text, {{"action", Field::Text}, {"key", Field::Text}});
        if (shape) meta["last_key"] = action["key"];
    } else if (kind == "text") {
        shape = read_body(text, {{"action", Field::Text}, {"text", Field::Text}});
        if (shape)
            meta["typed"] = meta["typed"].get<std::string>() + action["text"].get<std::string>();
    } else if (kind == "scroll") {
        shape = read_body(text, {{"action", Field::Text}, {"pixels", Field::Int}});
        if (shape && !in_range(action["pixels"], -2000, 2000))
            return "body_invalid: \"pixels\" must be -2000 to 2000";
        if (shape)
            meta["scroll_y"] = std::max<int64_t>(
                0, meta["scroll_y"].get<int64_t>() + action["pixels"].get<int64_t>());
    }
    if (!shape) return shape.error();
    return std::nullopt;
}

}  // namespace

Routed browser_preview(Service& service, const Call& call) {
    return with_task(service, call, [&](World& world, Task& task) {
        // Only tasks of the demo workspace have a page. The refusal comes before `state`, so no
        // browser record is created for other tasks.
        if (task.workspace_id != kDemoWorkspace) return answer(failure(409, "browser_unavailable"));
        return answer(ok(state(world, task)));
    });
}

Routed browser_interact(Service& service, const Call& call) {
    // Only the outer shape is checked here, before the task is looked up; the fields inside depend
    // on the kind and are left to `apply_action`.
    auto body = read_body(call.body, {{"action", Field::Object}});
    if (!body) return answer(body_refused(body.error()));
    return with_task(service, call, [&](World& world, Task& task) {
        if (task.workspace_id != kDemoWorkspace) return answer(failure(409, "browser_unavailable"));
        Json& meta = meta_of(world, task);
        if (auto error = apply_action(meta, (*body)["action"])) return answer(failure(400, *error));
        // The answer is the full state after the action, picture included, so the client needs no
        // second request to see the result.
        return answer(ok(state(world, task)));
    });
}

}  // namespace standin
