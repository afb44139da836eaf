/*
 * Checks the page permission table by asking, for one operation, window label and page origin at a
 * time, whether the operation may run.
 */
#include <gtest/gtest.h>

#include "context/page_permissions.h"

namespace yuvo::context {
namespace {

// Operation, window and origin must all fit. Listening to events passes on "main" from an own
// page, fails there from a foreign page, and fails on "other" even from an own page.
TEST(PagePermissions, CoreOperationsOpenToOwnPagesOfTheThreeWindowsOnly) {
    auto p = build_page_permissions();
    struct Case {
        const char* op;
        const char* window;
        bool own;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|listen", "call", true, true},
        {"plugin:event|listen", "screen-stop", true, true},
        {"plugin:event|listen", "main", false, false},
        {"plugin:event|listen", "other", true, false},
        {"plugin:window|toggle_maximize", "main", true, true},
        {"plugin:window|close", "main", true, false},
        {"plugin:window|hide", "call", true, false},
        {"plugin:dialog|open", "main", true, false},
        {"plugin:shell|spawn", "main", true, false},
        {"plugin:autostart|enable", "main", true, false},
        {"plugin:updater|install", "main", true, false},
        {"plugin:app|exit", "main", true, false},
    };
    for (const auto& c : cases) {
        auto r = check_page_operation(p, c.op, c.window, c.own);
        EXPECT_EQ(r.ok(), c.allowed) << c.op << " " << c.window;
        if (!r.ok()) {
            // The refusal has to name the operation, so that the error text alone tells which
            // request was turned down.
            EXPECT_NE(r.error().find(c.op), std::string::npos) << r.error();
        }
    }
}

}  // namespace
}  // namespace yuvo::context
