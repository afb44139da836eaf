// The page API: scripts the host places at document start into the top frame of every own
// page, before the page's own scripts. Together they build the page global DesktopBridge:
//   core.invoke(cmd, args)      -> Promise of the parsed result; rejects with the error text
//   event.listen(name, handler) -> Promise of an unlisten function, settled once subscribed;
//                                  the handler receives {event, payload}
//   event.emit / event.emitTo, and the four plugin APIs (autostart, dialog, shell, updater)
//   whose every function calls invoke("plugin:<module>|<op>", ...), which the native gate
//   refuses with a text naming the operation.
// The host delivers native events by calling window.__yuvoBridge.deliver(name, payloadJson)
// with both values passed as arguments.
#pragma once

#include <string>
#include <vector>

namespace yuvo::context {

// In order: the core API, then autostart, dialog, shell and updater.
std::vector<std::string> page_api_scripts();

}  // namespace yuvo::context
