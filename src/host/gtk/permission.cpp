/*
 * Sorts a WebKit permission request into one of the host's kinds and applies the handler's answer
 * to it: Allow and Deny settle the request at once, while Default leaves it untouched.
 */
#include "host/gtk/permission.h"

namespace yuvo::host::gtk {

PermissionKind classify_permission(WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PermissionKind::Other;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Asked first, so a screen capture request is not taken for a camera one, whatever the device
    // checks below would say of it.
    if (webkit_user_media_permission_is_for_display_device(media))
        return PermissionKind::DisplayCapture;
    // A request for both counts as the camera: the stricter of the two for the handler.
    if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::Camera;
    if (webkit_user_media_permission_is_for_audio_device(media)) return PermissionKind::Microphone;
    return PermissionKind::Other;
}

gboolean apply_permission(WebKitPermissionRequest* request, PermissionAnswer answer) {
    switch (answer) {
        case PermissionAnswer::Allow:
            webkit_permission_request_allow(request);
            return TRUE;
        case PermissionAnswer::Deny:
            webkit_permission_request_deny(request);
            return TRUE;
        case PermissionAnswer::Default:
            break;
    }
    return FALSE;
}

}  // namespace yuvo::host::gtk
