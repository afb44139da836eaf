// Manual repository patches: prepared against the file's SHA-256, held until the user's
// decision, applied on approval; the device's receipt shows on the next status read.
#include <algorithm>

#include "http/strict_body.h"
#include "routes/work_routes.h"

namespace standin {

namespace {

// Brings a client's hex digest to the lower case that sha256_hex writes, so that plain string
// comparison works. The lambda takes unsigned char because std::tolower is undefined for negative
// values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool has_project(const Task& task) {
    return task.workspace_id == kDemoWorkspace;
}

// The operation of this task named by the second path segment, or null.
ManualPatch* find_patch(World& world, const Task& task, const std::string& id) {
    auto it = world.patches.find(id);
    // A patch of another task gives null just as an unknown id does, so the callers answer 404 in
    // both cases.
    if (it == world.patches.end() || it->second.task_id != task.id) return nullptr;
    return &it->second;
}

}  // namespace

// Checks the form of a decision without looking at any patch. Callers get either the refusal or a
// body whose decision is exactly "approve" or "deny" and whose digest is in lower case, ready to
// compare with the stored one.
yuvo::Result<Json> read_decision(const Call& call) {
    auto body = read_body(call.body, {{"decision", Field::Text},
                                      {"expected_version", Field::Int},
                                      {"operation_sha256", Field::Text}});
    if (!body) return body;
    const std::string decision = (*body)["decision"];
    if (decision != "approve" && decision != "deny")
        return yuvo::fail("decision_invalid: " + decision);
    (*body)["operation_sha256"] = lower((*body)["operation_sha256"]);
    return body;
}

// Stores a proposed replacement of a whole file and returns its record. The file itself stays
// untouched until patch_decide approves the patch.
Routed patch_prepare(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"expected_sha256", Field::Text},
                                      {"path", Field::Text},
                                      {"request_id", Field::Text},
                                      {"text", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    return with_task(service, call, [&](World& world, Task& task) {
        if (!has_project(task)) return answer(failure(409, "repository_unavailable"));
        const std::string request_id = (*body)["request_id"];
        // A repeated request_id within the task returns the stored record and creates nothing.
        // This comes before the path and digest checks, so a retry still succeeds when the file
        // has changed since, and it shows the patch's current status, even a decided one.
        for (auto& [id, patch] : world.patches)
            if (patch.task_id == task.id && patch.request_id == request_id)
                return answer(ok(Json{{"operation", patch.record}}));
        const std::string path = (*body)["path"];
        auto file = world.files.find(path);
        if (file == world.files.end()) return answer(failure(404, "repository_not_found: " + path));
        const std::string expected = lower((*body)["expected_sha256"]);
        // The client must have based its text on the content held now; otherwise the patch would
        // overwrite edits it never saw.
        if (sha256_hex(file->second) != expected)
            return answer(failure(409, "workspace_source_changed"));
        const std::string text = (*body)["text"];
        const std::string id = world.new_id("mp-");
        // operation_sha256 covers the task, path, expected digest and new text together. A
        // decision has to repeat it, which ties the approval to this exact content and not just to
        // an id.
        Json record = {
            {"operation_id", id},
            {"operation_sha256", sha256_hex(task.id + "\n" + path + "\n" + expected + "\n" + text)},
            {"task_id", task.id},
            {"status", "waiting_approval"},
            {"approval", {{"status", "pending"}, {"version", 1}}},
            {"review", {{"path", path}, {"expected_sha256", expected}, {"text", text}}},
            {"device_receipt_recorded", false},
            {"created_at", world.now()}};
        // The map gives lookup by id and patch_order keeps the order of creation. Add to both
        // together, since patch_pending calls at() for each id in the order. The map receives its
        // own copy of the record, so moving the local one into the answer is harmless.
        world.patches.emplace(id, ManualPatch{task.id, request_id, record});
        world.patch_order.push_back(id);
        return answer(ok(Json{{"operation", std::move(record)}}));
    });
}

// Lists this task's undecided patches, oldest first. Approved, applied and denied ones drop out
// through their status.
Routed patch_pending(Service& service, const Call& call) {
    return with_task(service, call, [&](World& world, Task& task) {
        Json operations = Json::array();
        for (const auto& id : world.patch_order) {
            const ManualPatch& p = world.patches.at(id);
            if (p.task_id == task.id && p.record["status"] == "waiting_approval")
                operations.push_back(p.record);
        }
        return answer(ok(Json{{"operations", std::move(operations)}, {"truncated", false}}));
    });
}

Routed patch_review(Service& service, const Call& call) {
    return with_task(service, call, [&](World& world, Task& task) {
        ManualPatch* p = find_patch(world, task, call.params.at(1));
        if (!p) return answer(failure(404, "operation_not_found"));
        return answer(ok(Json{{"operation", p->record}}));
    });
}

// Settles a waiting patch. All the refusals leave its record as it was, so after one the client
// can read the operation again and send a new decision.
Routed patch_decide(Service& service, const Call& call) {
    auto body = read_decision(call);
    if (!body) return answer(body_refused(body.error()));
    const std::string decision = (*body)["decision"];
    return with_task(service, call, [&](World& world, Task& task) {
        ManualPatch* p = find_patch(world, task, call.params.at(1));
        if (!p) return answer(failure(404, "operation_not_found"));
        Json& record = p->record;
        // The version starts at 1 and a decision raises it to 2. A second decision still sent with
        // 1 therefore gets the version conflict; only one sent with 2 gets as far as
        // "operation_already_decided".
        if (record["approval"]["version"] != (*body)["expected_version"])
            return answer(failure(409, "approval_version_conflict"));
        if (record["operation_sha256"] != (*body)["operation_sha256"])
            return answer(failure(409, "operation_changed"));
        if (record["status"] != "waiting_approval")
            return answer(failure(409, "operation_already_decided"));
        const int64_t version = record["approval"]["version"].get<int64_t>() + 1;
        if (decision == "deny") {
            record["status"] = "denied";
            record["approval"] = {{"status", "denied"}, {"version", version}};
            return answer(ok(Json{{"operation", record}}));
        }
        const std::string path = record["review"]["path"];
        // A reference into the world's files: the assignment to it below is what changes the
        // repository.
        std::string& file = world.files[path];
        // Hashed again because the file may have changed between preparing and approving. On a
        // mismatch the patch stays in "waiting_approval" and can still be denied. Denial returns
        // earlier and needs no match.
        if (sha256_hex(file) != record["review"]["expected_sha256"])
            return answer(failure(409, "workspace_source_changed"));
        // Must be built before the file is overwritten, since it copies the old content as well as
        // the new.
        FileChange change{world.new_id("change-"), task.id, path, file,
                          record["review"]["text"].get<std::string>()};
        file = change.after;
        // The id is taken here, before the next line moves the change away.
        task.change_ids.push_back(change.id);
        world.changes.emplace(change.id, std::move(change));
        record["status"] = "approved";
        record["approval"] = {{"status", "approved"}, {"version", version}};
        return answer(ok(Json{{"operation", record}}));
    });
}

// Reading the status can change it. The first call after approval turns "approved" into "applied"
// and records the file's digest as it stands then; later calls return that same record. Waiting
// and denied patches come back unchanged.
Routed patch_status(Service& service, const Call& call) {
    return with_task(service, call, [&](World& world, Task& task) {
        ManualPatch* p = find_patch(world, task, call.params.at(1));
        if (!p) return answer(failure(404, "operation_not_found"));
        Json& record = p->record;
        // The device reports back between the approval and the page's next look.
        if (record["status"] == "approved") {
            record["status"] = "applied";
            record["device_receipt_recorded"] = true;
            record["sha256"] = sha256_hex(world.files[record["review"]["path"]]);
        }
        return answer(ok(Json{{"operation", record}}));
    });
}

}  // namespace standin
