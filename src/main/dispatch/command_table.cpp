/*
 * Joins the subsystems' row lists into one vector on first use and answers lookups from it. The
 * vector is not modified after that, so handed-out pointers and spans stay valid, which
 * `dispatch_command` relies on when an asynchronous task keeps its spec.
 */
#include "main/dispatch/command_table.h"

#include <iterator>

#include "main/dispatch/rows.h"

namespace yuvo {

namespace {

// Kept in one place so that dispatch, decoding and the page-side list all follow it.
const std::vector<CommandSpec>& table() {
    static const std::vector<CommandSpec> commands = [] {
        std::vector<CommandSpec> all;
        for (auto part : {rows::shell_rows, rows::chat_rows, rows::work_rows, rows::workspace_rows,
                          rows::voice_rows, rows::screen_rows, rows::update_rows}) {
            auto more = part();
            all.insert(all.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
        }
        return all;
    }();
    return commands;
}

}  // namespace

std::span<const CommandSpec> command_table() {
    return table();
}

// Scans in table order, so the earlier of two rows with the same name would win.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : table())
        if (spec.name == name) return &spec;
    return nullptr;
}

}  // namespace yuvo
