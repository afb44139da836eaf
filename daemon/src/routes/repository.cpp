// The seeded project as the repository views see it: folders are implied by file paths,
// reads come in numbered display lines, and git views compare with the last commit.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "routes/chat_routes.h"
#include "routes/work_routes.h"

namespace standin {

namespace {

constexpr size_t kReadChunk = 4000;  // bytes of one display line before it continues

// The repository's paths as the client sends them: relative, "/"-separated, no dot
// segments; "." is the top folder.
bool plausible_path(const std::string& path) {
    // The top folder is accepted first, since the segment check below refuses ".".
    if (path == ".") return true;
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    size_t start = 0;
    // Each pass checks one segment. For "src/main.cpp" start goes 0, 4, 13 and the loop ends past
    // size 12. "a//b" fails on its empty segment and "src/../x" on "..".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// The added slash keeps "src" from covering "src2/a.cpp". A file also counts as under its own
// path, so search and git views can be narrowed to one file.
bool under(const std::string& file, const std::string& folder) {
    return folder == "." || file == folder || file.starts_with(folder + "/");
}

// Common entry of the repository views: it finds the task, requires its workspace to be the seeded
// project, and checks the path before `body` sees it. Without a path query `body` receives ".",
// the top folder.
template <class F>
Routed with_repository(Service& service, const Call& call, F&& body) {
    return with_task(service, call, [&](World& world, Task& task) -> Routed {
        if (task.workspace_id != kDemoWorkspace)
            return answer(failure(409, "repository_unavailable"));
        auto path = call.query.find("path");
        if (path != call.query.end() && !plausible_path(path->second))
            return answer(failure(400, "repository_path_invalid"));
        return body(world, task, path == call.query.end() ? std::string(".") : path->second);
    });
}

// A value outside low..high is refused, not clamped, and looks to the caller the same as one
// query_int could not supply. Both ends are allowed.
std::optional<int64_t> bounded(const Call& call, const std::string& key, int64_t low,
                               int64_t high) {
    auto value = query_int(call, key);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

Routed bad_query(const std::string& key) {
    return answer(failure(400, "query_invalid: " + key));
}

// Returns where a piece of at most `bytes` bytes ends without splitting a character. Bytes of the
// form 10xxxxxx continue a character, so the cut steps back until it stands before a first byte. A
// two-byte Cyrillic letter at bytes 299 and 300 moves a cut at 300 back to 299. In valid UTF-8
// that is at most three steps, so the chunk sizes used here still make progress.
size_t utf8_cut(const std::string& text, size_t from, size_t bytes) {
    size_t end = std::min(text.size(), from + bytes);
    while (end < text.size() && end > from &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// Lines for display: the '\n' and one '\r' before it are dropped. A final line break adds no empty
// line, so "a" and "a\n" both give one line, while "\n" gives one empty line. As line ends are
// lost, compare texts through unified_diff instead.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.pop_back();
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

// Lowers ASCII letters only and keeps the length. Bytes of other scripts pass through unchanged,
// so Cyrillic text is found only in the same case.
std::string fold(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct Commit {
    const char* id;
    const char* subject;
};
// Fixed history in the order the log prints it. The "log" action lists it whatever path was asked
// for.
constexpr Commit kCommits[] = {
    {"9f2c4e1", "Count words across CR LF line ends"},
    {"5b7a0d3", "Add notes in Russian"},
    {"c41e8f2", "Split the string helpers out of main"},
    {"1a0b9c7", "First version of the word counter"},
};

}  // namespace

// Describes the whole repository. A path in the query is still checked, but does not narrow the
// result.
Routed repository_summary(Service& service, const Call& call) {
    return with_repository(service, call, [&](World& world, Task&, const std::string&) {
        return answer(ok(Json{{"repository",
                               {{"display_name", kDemoProject},
                                {"workspace_id", kDemoWorkspace},
                                {"root", "."},
                                {"file_count", world.files.size()},
                                {"git_available", true},
                                {"browser_available", true},
                                {"branch", "main"}}}}));
    });
}

Routed repository_list(Service& service, const Call& call) {
    auto limit = bounded(call, "limit", 1, 200);
    if (!limit) return bad_query("limit");
    return with_repository(service, call, [&](World& world, Task&, const std::string& path) {
        // A set, because a folder turns up once for each file beneath it and has to be listed
        // once, in name order.
        std::set<std::string> dirs;
        // The files come in name order, so only the first `limit` of them can be listed.
        std::vector<std::pair<std::string, size_t>> files;
        // Counts every direct file, also those beyond the limit that are not kept, so that
        // truncation can be told afterwards.
        size_t file_count = 0;
        // Length of the folder's prefix with its slash. For "src" it is 4, so "src/util/a.cpp"
        // leaves "util/a.cpp" and yields the folder "util".
        const size_t skip = path == "." ? 0 : path.size() + 1;
        // Names are sorted, so a folder's files are one run of the map: a listing reads that run
        // only, and a small folder lists as fast beside one of 50,000 entries.
        auto from = path == "." ? world.files.begin() : world.files.lower_bound(path + "/");
        for (auto it = from; it != world.files.end(); ++it) {
            const auto& [name, text] = *it;
            if (!under(name, path) || name == path) {
                if (path == ".") continue;
                // The first name outside the folder ends its run in the sorted map, so nothing
                // further on can belong to it.
                break;
            }
            const std::string_view rest = std::string_view(name).substr(skip);
            const size_t slash = rest.find('/');
            if (slash == std::string::npos) {
                if (file_count++ < static_cast<size_t>(*limit))
                    files.emplace_back(std::string(rest), text.size());
            } else {
                dirs.emplace(rest.substr(0, slash));
            }
        }
        // Folders exist only through their files, so one without any is unknown. The path of a
        // file also ends here, as no name continues it with a slash. An empty top folder is a
        // valid, empty listing.
        if (dirs.empty() && file_count == 0 && path != ".")
            return answer(failure(404, "repository_not_found: " + path));
        Json entries = Json::array();
        for (const auto& d : dirs) entries.push_back(Json{{"kind", "dir"}, {"name", d}});
        for (const auto& [f, size] : files)
            entries.push_back(Json{{"kind", "file"}, {"name", f}, {"size", size}});
        // Folders come first and use up the limit first: 3 folders and 5 files with a limit of 6
        // give 3 folders, 3 files and truncated. When the total exceeds the limit, `entries` holds
        // at least that many, so the erase starts within it.
        const bool truncated = dirs.size() + file_count > static_cast<size_t>(*limit);
        if (truncated) entries.erase(entries.begin() + *limit, entries.end());
        return answer(ok(Json{
            {"repository", {{"path", path}, {"entries", entries}, {"truncated", truncated}}}}));
    });
}

// Returns numbered lines from a cursor of line and byte column. A client continues by sending
// next_cursor back as start and column until an answer comes without one.
Routed repository_read(Service& service, const Call& call) {
    auto start = bounded(call, "start", 1, INT64_MAX);
    auto limit = bounded(call, "limit", 1, 240);
    auto column = bounded(call, "column", 0, 4294967295LL);
    if (!start) return bad_query("start");
    if (!limit) return bad_query("limit");
    if (!column) return bad_query("column");
    return with_repository(service, call, [&](World& world, Task&, const std::string& path) {
        auto file = world.files.find(path);
        if (file == world.files.end()) return answer(failure(404, "repository_not_found: " + path));
        const auto lines = text_lines(file->second);
        Json shown = Json::array();
        // Stays null unless the read stops early; "truncated" and the cursor fields follow from
        // it.
        Json next;
        size_t line = static_cast<size_t>(*start);
        size_t col = static_cast<size_t>(*column);
        // A start beyond the last line gives no lines and no cursor, and is not an error.
        while (line <= lines.size()) {
            if (static_cast<int64_t>(shown.size()) >= *limit) {
                next = Json{{"start", line}, {"column", col}};
                break;
            }
            const std::string& text = lines[line - 1];
            // A column past the end of the line shows it as empty instead of making substr throw.
            const size_t from = std::min(col, text.size());
            const size_t end = utf8_cut(text, from, kReadChunk);
            shown.push_back(std::to_string(line) + ": " + text.substr(from, end - from));
            // An ASCII line of 9000 bytes takes three reads, starting at columns 0, 4000 and 8000.
            // The third finishes it and goes on with the lines that follow.
            if (end < text.size()) {
                col = end;  // the rest of a long line comes with the next read
                next = Json{{"start", line}, {"column", col}};
                break;
            }
            ++line;
            // The requested column applies to the first line only.
            col = 0;
        }
        Json repo = {{"path", path},
                     {"lines", std::move(shown)},
                     {"total_lines", lines.size()},
                     {"truncated", !next.is_null()}};
        if (!next.is_null()) {
            repo["next_cursor"] = next;
            repo["next_start"] = next["start"];
        }
        return answer(ok(Json{{"repository", std::move(repo)}}));
    });
}

// Finds lines containing the text, ignoring ASCII case, in the given folder or file. Files are
// visited in name order, and a line gives one match however often the text occurs in it.
Routed repository_search(Service& service, const Call& call) {
    auto limit = bounded(call, "limit", 1, 120);
    if (!limit) return bad_query("limit");
    auto q = call.query.find("q");
    if (q == call.query.end() || q->second.empty()) return bad_query("q");
    return with_repository(service, call, [&](World& world, Task&, const std::string& path) {
        const std::string needle = fold(q->second);
        Json matches = Json::array();
        size_t files_scanned = 0, bytes_scanned = 0;
        bool truncated = false;
        for (const auto& [name, text] : world.files) {
            // Once truncated, the remaining files are passed over and not counted. The totals
            // cover the files opened, including the full size of the one where the search stopped.
            if (!under(name, path) || truncated) continue;
            ++files_scanned;
            bytes_scanned += text.size();
            const auto lines = text_lines(text);
            for (size_t i = 0; i < lines.size(); ++i) {
                if (fold(lines[i]).find(needle) == std::string::npos) continue;
                // Tested only when a further match turns up, so exactly `limit` matches are not
                // reported as truncated.
                if (static_cast<int64_t>(matches.size()) >= *limit) {
                    truncated = true;
                    break;
                }
                // Only the first 300 bytes are shown, while the whole line was searched, so the
                // match may lie beyond the shown text.
                const size_t end = utf8_cut(lines[i], 0, 300);
                matches.push_back(
                    Json{{"path", name}, {"line", i + 1}, {"text", lines[i].substr(0, end)}});
            }
        }
        return answer(ok(Json{{"repository",
                               {{"query", q->second},
                                {"matches", std::move(matches)},
                                {"truncated", truncated},
                                {"files_scanned", files_scanned},
                                {"bytes_scanned", bytes_scanned}}}}));
    });
}

// Builds text in the manner of git's output from the files in memory, comparing them with
// world.baseline as the last commit; no git process runs.
Routed repository_git(Service& service, const Call& call) {
    auto limit = bounded(call, "limit", 1, 50);
    if (!limit) return bad_query("limit");
    auto action = call.query.find("action");
    if (action == call.query.end() ||
        (action->second != "status" && action->second != "diff" && action->second != "log"))
        return bad_query("action");
    return with_repository(service, call, [&](World& world, Task&, const std::string& path) {
        std::string out;
        int64_t count = 0;
        bool truncated = false;
        // The limit counts whole entries: a commit, a status line or one file's complete diff.
        // Entries beyond it are dropped, never cut, so the output stays well formed.
        auto add = [&](const std::string& entry) {
            if (count++ >= *limit) {
                truncated = true;
                return;
            }
            out += entry;
        };
        if (action->second == "log") {
            for (const auto& c : kCommits) add(std::string(c.id) + " " + c.subject + "\n");
        } else {
            for (const auto& [name, text] : world.files) {
                if (!under(name, path)) continue;
                auto base = world.baseline.find(name);
                const std::string before = base == world.baseline.end() ? "" : base->second;
                if (base != world.baseline.end() && before == text) continue;
                if (action->second == "status")
                    add((base == world.baseline.end() ? "?? " : " M ") + name + "\n");
                else
                    add("diff --git a/" + name + " b/" + name + "\n" +
                        unified_diff(name, before, text));
            }
        }
        return answer(ok(Json{{"repository",
                               {{"action", action->second},
                                {"path", path},
                                {"stdout", out},
                                {"stderr", ""},
                                {"exit_code", 0},
                                {"truncated", truncated}}}}));
    });
}

// Supplies the full text for editing along with its digest. Sent back as expected_sha256, that
// digest lets patch_prepare tell whether the file has changed since this read.
Routed repository_edit_source(Service& service, const Call& call) {
    return with_repository(service, call, [&](World& world, Task&, const std::string& path) {
        auto file = world.files.find(path);
        if (file == world.files.end()) return answer(failure(404, "repository_not_found: " + path));
        return answer(ok(Json{{"repository",
                               {{"path", path},
                                {"text", file->second},
                                {"sha256", sha256_hex(file->second)},
                                {"size", file->second.size()}}}}));
    });
}

}  // namespace standin
