/*
 * Sends one reader a run's journal as server-sent events, resuming after a cursor and waiting for
 * events that are not yet due. Each turn of follow_run looks at the world under its mutex,
 * collects the due events into one text, and then writes and waits with the mutex released. The
 * position in the journal belongs to the call, so readers are independent, but the scripted cut is
 * marked in the run and happens once for all of them.
 */
#include "world/run_stream.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "world/runs.h"

namespace standin {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares decimal numbers of any length: -1, 0 or 1.
int compare_numbers(std::string_view a, std::string_view b) {
    // "007" becomes "7" and "000" becomes empty, so all spellings of zero are equal.
    auto strip = [](std::string_view t) {
        const size_t first = t.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : t.substr(first);
    };
    a = strip(a);
    b = strip(b);
    // Without leading zeros the longer number is larger, so "10" beats "9"; at equal length, text
    // order is number order. Nothing is converted, so nothing can overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_cursor(std::string_view text) {
    if (text.size() > 80) return std::nullopt;
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view a = text.substr(0, dash), b = text.substr(dash + 1);
    // A second dash lands in `b` and fails here, so "12-3-4" is no cursor.
    if (!all_digits(a) || !all_digits(b)) return std::nullopt;
    return std::make_pair(std::string(a), std::string(b));
}

bool after_cursor(uint64_t number, uint64_t n, const std::pair<std::string, std::string>& cursor) {
    const int by_run = compare_numbers(std::to_string(number), cursor.first);
    // The run number decides first: after the cursor "7-3" come 7-4 and 8-1, but not 7-3.
    if (by_run != 0) return by_run > 0;
    return compare_numbers(std::to_string(n), cursor.second) > 0;
}

std::string sse_event(int run_number, const JournalEvent& event) {
    std::string out = "id: " + std::to_string(run_number) + "-" + std::to_string(event.n) + "\n";
    if (!event.type.empty()) out += "event: " + event.type + "\n";
    out += "data: " + event.data + "\n\n";
    return out;
}

StreamEnd follow_run(World& world, const std::string& run_id, const std::string& after_id,
                     StreamReader& reader) {
    // A malformed `after_id` gives no cursor, just like an empty one, and the journal is sent from
    // its start.
    const auto cursor = parse_cursor(after_id);
    uint64_t next_comment = world.now() + kCommentEveryMs;
    size_t looked_at = 0;  // journal entries already sent or skipped
    for (;;) {
        std::string out;
        bool finished = false, cut = false;
        uint64_t now = 0, wake = std::numeric_limits<uint64_t>::max();
        {
            std::lock_guard lock(world.mutex);
            advance(world);
            now = world.now();
            auto it = world.runs.find(run_id);
            if (it == world.runs.end()) return StreamEnd::run_gone;
            Run& run = it->second;
            const size_t due = due_events(run, now);
            for (; looked_at < due && !finished && !cut; ++looked_at) {
                const JournalEvent& event = run.journal[looked_at];
                // If the terminal event itself is skipped here, the status check after the loop
                // still ends the stream.
                if (cursor && !after_cursor(static_cast<uint64_t>(run.number), event.n, *cursor))
                    continue;
                out += sse_event(run.number, event);
                finished = terminal_status(event.type).has_value();
                // The mark stays in the run, so a reader that reconnects is not cut again. A
                // terminal event takes precedence over the cut.
                if (!finished && run.drop_after == event.n && !run.dropped) {
                    run.dropped = true;
                    cut = true;
                }
            }
            // A run that ended without a terminal event in its journal still ends the stream.
            if (looked_at == run.journal.size() && run.status != "running") finished = true;
            // With no entry left, `wake` stays at the maximum and the next comment sets the wait.
            if (looked_at < run.journal.size()) wake = run.journal[looked_at].at;
        }
        // After a long gap one comment goes out, not one per missed interval: a deadline of 15000
        // seen at 50000 moves to 60000.
        if (!finished && !cut && now >= next_comment) {
            out += ": keep-alive\n\n";
            while (next_comment <= now) next_comment += kCommentEveryMs;
        }
        // Written before the end is reported, so the reader gets the terminal event or the one
        // that triggers the cut.
        if (!out.empty() && !reader.write(out)) return StreamEnd::reader_gone;
        if (finished) return StreamEnd::finished;
        if (cut) return StreamEnd::cut;
        if (!reader.wait_until(std::min(wake, next_comment))) return StreamEnd::reader_gone;
    }
}

}  // namespace standin
