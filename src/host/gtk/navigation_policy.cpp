#include "host/gtk/navigation_policy.h"

#include "context/own_origin.h"

namespace yuvo::host::gtk {

namespace {

bool allowed_target(const char* uri) {
    return uri && context::is_own_page_url(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (allowed_target(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;  // responses: WebKit's default
    }
}

// A page's window.open must not produce a second, unmanaged web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

}  // namespace

std::vector<Signal> install_navigation_policy(WebKitWebView* view) {
    std::vector<Signal> out;
    out.push_back(connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr));
    out.push_back(connect(view, "create", G_CALLBACK(&on_create), nullptr));
    return out;
}

}  // namespace yuvo::host::gtk
