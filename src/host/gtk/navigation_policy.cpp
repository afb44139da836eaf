#include "host/gtk/navigation_policy.h"

#include <cstring>

#include "context/own_origin.h"

namespace yuvo::host::gtk {

namespace {

bool allowed_target(const char* uri) {
    return uri && context::is_own_page_url(uri);
}

bool is_form_submission(WebKitNavigationAction* action) {
    auto type = webkit_navigation_action_get_navigation_type(action);
    return type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
           type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

// Only an embedded page may replace a window's document: a missing file, a refused method or
// a script shown as text would leave the window with no way back but a restart.
bool is_embedded_page(WebKitURIResponse* response) {
    const char* mime = webkit_uri_response_get_mime_type(response);
    return webkit_uri_response_get_status_code(response) == 200 && mime &&
           std::strcmp(mime, "text/html") == 0;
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
            // The pages submit no forms; a submission's result is never one of them (a POST
            // is "Method Not Allowed").
            if (allowed_target(uri) && !is_form_submission(action))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Subresources and frames: WebKit's default.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(answer)) return FALSE;
            if (is_embedded_page(webkit_response_policy_decision_get_response(answer)))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default:
            return FALSE;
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
