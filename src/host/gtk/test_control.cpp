/*
 * Lets a test drive the running host over a Unix socket: a client sends one JSON object per line
 * and gets one JSON line back, with a result or an error. TestControl::start opens the socket,
 * on_incoming makes a Connection for each accepted client, and the connection passes each request
 * to handle, which picks the work by its verb. The answer returns through a Done callback, at once
 * or when WebKit has finished, and only its completed write starts the next read. The code is
 * built only when YUVO_TEST_HOOKS is defined.
 */
#ifdef YUVO_TEST_HOOKS

#include "host/gtk/test_control.h"

#include <cairo.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/gtk/gtk_host_impl.h"

namespace yuvo::host::gtk {

// One client connection: reads a line, answers it, reads the next. Async operations hold
// a shared reference, so a connection lives until its last callback has run, even when the
// channel has been closed meanwhile (`owner` is cleared then).
struct TestControl::Connection : std::enable_shared_from_this<TestControl::Connection> {
    // Null means closed: close() and the TestControl destructor clear it, and the callbacks check
    // it before they touch the channel.
    TestControl* owner = nullptr;
    GPtr<GSocketConnection> socket;
    GPtr<GDataInputStream> input;
    GPtr<GCancellable> cancel = GPtr<GCancellable>::adopt(g_cancellable_new());

    void read_next();
    void write_answer(const Result<Json>& result);
    void close();
};

namespace {

// Carries a shared connection through a GAsyncReadyCallback's user data.
using Hold = std::shared_ptr<TestControl::Connection>;

// Compact output escapes line breaks inside strings, so an answer stays on one line. Bytes that
// are not valid UTF-8 become replacement characters, where the default handler would throw.
std::string dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// All three words are required, even for enter, move and leave. A missing field arrives as an
// empty string and gives nullopt, as an unknown word does.
std::optional<TrayIconEvent> parse_tray_event(const std::string& kind, const std::string& button,
                                              const std::string& state) {
    TrayIconEvent e;
    if (kind == "click")
        e.kind = TrayIconEvent::Kind::Click;
    else if (kind == "double-click" || kind == "doubleclick")
        e.kind = TrayIconEvent::Kind::DoubleClick;
    else if (kind == "enter")
        e.kind = TrayIconEvent::Kind::Enter;
    else if (kind == "move")
        e.kind = TrayIconEvent::Kind::Move;
    else if (kind == "leave")
        e.kind = TrayIconEvent::Kind::Leave;
    else
        return std::nullopt;
    if (button == "left")
        e.button = TrayIconEvent::Button::Left;
    else if (button == "right")
        e.button = TrayIconEvent::Button::Right;
    else if (button == "middle")
        e.button = TrayIconEvent::Button::Middle;
    else
        return std::nullopt;
    if (state == "up")
        e.state = TrayIconEvent::State::Up;
    else if (state == "down")
        e.state = TrayIconEvent::State::Down;
    else
        return std::nullopt;
    return e;
}

std::string str_field(const Json& request, const char* key) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<int> int_field(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_number_integer()) return std::nullopt;
    // Read as 64 bits so that the range check comes before the narrowing to int: 4294967297 is
    // refused here instead of turning into 1.
    const auto value = it->get<std::int64_t>();
    if (value < 0 || value > 100000) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<bool> bool_field(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

// Starts the read of one line. The Hold on the heap keeps the connection alive until the callback
// has run, which happens after a cancel too.
void TestControl::Connection::read_next() {
    auto* hold = new Hold(shared_from_this());
    g_data_input_stream_read_line_async(
        input.get(), G_PRIORITY_DEFAULT, cancel.get(),
        [](GObject* source, GAsyncResult* result, gpointer raw) {
            std::unique_ptr<Hold> hold(static_cast<Hold*>(raw));
            Connection& c = **hold;
            gsize length = 0;
            g_autofree char* line = g_data_input_stream_read_line_finish_utf8(
                G_DATA_INPUT_STREAM(source), result, &length, nullptr);
            // A line that is not valid UTF-8 also comes back as null and ends the connection; bad
            // JSON only gets an error answer.
            if (!line || !c.owner) {  // end of stream, error, or the channel is closed
                c.close();
                return;
            }
            Json request = Json::parse(line, line + length, nullptr, false);
            if (!request.is_object()) {
                c.write_answer(fail("the request is not a JSON object"));
                return;
            }
            // The answer may come long after this callback has freed its hold, so the Done
            // callback keeps a reference of its own.
            auto self = *hold;
            c.owner->handle(request, [self](Result<Json> answer) { self->write_answer(answer); });
        },
        hold);
}

// Sends one answer line and reads the next request only once it is fully written. Requests of a
// connection are thus handled one at a time: lines sent early wait in the input, and no two writes
// overlap, which GIO would refuse.
void TestControl::Connection::write_answer(const Result<Json>& result) {
    if (!owner) return;
    Json answer = result ? Json{{"ok", true}, {"result", result.value()}}
                         : Json{{"ok", false}, {"error", result.error()}};
    auto* text = new std::string(dump(answer) + "\n");
    // GIO does not copy the buffer, so the job must own the text, along with the connection, until
    // the write has finished.
    struct Write {
        Hold hold;
        std::unique_ptr<std::string> text;
    };
    auto* job = new Write{shared_from_this(), std::unique_ptr<std::string>(text)};
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(socket.get()));
    g_output_stream_write_all_async(
        out, text->data(), text->size(), G_PRIORITY_DEFAULT, cancel.get(),
        [](GObject* source, GAsyncResult* result, gpointer raw) {
            std::unique_ptr<Write> job(static_cast<Write*>(raw));
            bool ok =
                g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
            if (ok && job->hold->owner)
                job->hold->read_next();
            else
                job->hold->close();
        },
        job);
}

// May be called again on a closed connection, which no longer has an owner to be erased from. The
// cancel ends an outstanding read or write with an error, so its callback still runs and gives up
// its hold.
void TestControl::Connection::close() {
    g_cancellable_cancel(cancel.get());
    if (socket) g_io_stream_close(G_IO_STREAM(socket.get()), nullptr, nullptr);
    if (owner) owner->connections_.erase(shared_from_this());
    owner = nullptr;
}

Result<std::unique_ptr<TestControl>> TestControl::start(GtkHost& host, const std::string& path) {
    std::unique_ptr<TestControl> control(new TestControl(host, path));
    // A socket file left by an earlier run would make the bind fail.
    g_unlink(path.c_str());
    GErrorPtr error;
    auto socket = GPtr<GSocket>::adopt(g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM,
                                                    G_SOCKET_PROTOCOL_DEFAULT, error.out()));
    if (!socket) return fail(error.message());
    auto address = GPtr<GSocketAddress>::adopt(g_unix_socket_address_new(path.c_str()));
    if (!g_socket_bind(socket.get(), address.get(), TRUE, error.out()))
        return fail("bind " + path + ": " + error.message());
    // Owner only; a peer of another uid is refused on connect as well.
    if (::chmod(path.c_str(), 0600) != 0) return fail("chmod " + path + " failed");
    // Listening starts only after the chmod; until then a connect is refused, so nobody gets in
    // while the file has its default mode.
    if (!g_socket_listen(socket.get(), error.out())) return fail(error.message());
    control->service_ = GPtr<GSocketService>::adopt(g_socket_service_new());
    if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(control->service_.get()), socket.get(),
                                      nullptr, error.out()))
        return fail(error.message());
    // The raw pointer stays valid when the unique_ptr is returned, since moving it leaves the
    // object where it is.
    control->incoming_ = connect(control->service_.get(), "incoming",
                                 G_CALLBACK(&TestControl::on_incoming), control.get());
    g_socket_service_start(control->service_.get());
    return control;
}

// Stops new clients first, then closes the open connections. Work still under way in WebKit ends
// later; its Done callback finds a connection without an owner and writes nothing.
TestControl::~TestControl() {
    incoming_.disconnect();
    if (service_) {
        g_socket_service_stop(service_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    }
    // Moved out, and each owner cleared before close(), so that close() does not erase from the
    // set the loop is walking.
    auto connections = std::move(connections_);
    for (const auto& c : connections) {
        c->owner = nullptr;
        c->close();
    }
    g_unlink(path_.c_str());
}

gboolean TestControl::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                  gpointer raw) {
    auto* self = static_cast<TestControl*>(raw);
    GSocket* socket = g_socket_connection_get_socket(connection);
    GCredentials* credentials = g_socket_get_credentials(socket, nullptr);  // SO_PEERCRED
    bool same_user = credentials && g_credentials_get_unix_user(credentials, nullptr) == getuid();
    if (credentials) g_object_unref(credentials);
    if (!same_user) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    auto c = std::make_shared<Connection>();
    c->owner = self;
    // The signal only lends the connection, so a reference is taken to keep it after the handler
    // returns.
    c->socket = GPtr<GSocketConnection>::retain(connection);
    c->input = GPtr<GDataInputStream>::adopt(
        g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
    g_data_input_stream_set_newline_type(c->input.get(), G_DATA_STREAM_NEWLINE_TYPE_LF);
    self->connections_.insert(c);
    c->read_next();
    return TRUE;
}

// Each branch must see that `done` is called once: without an answer the connection does not read
// its next request, and a second answer would start a second read beside the first.
void TestControl::handle(const Json& request, Done done) {
    const std::string verb = str_field(request, "verb");
    const std::string label = str_field(request, "label");
    if (verb == "eval") {
        eval(label, str_field(request, "script"), std::move(done));
    } else if (verb == "wait-load") {
        // Documents are numbered from 1, so a missing AFTER, taken as 0, accepts the one already
        // loaded. A client that passes 2 waits for document 3 or later. A negative number or a
        // fraction is refused.
        auto after = request.find("after");
        if (after != request.end() && !after->is_number_unsigned())
            return done(fail("AFTER must be a document number"));
        wait_load(label, after == request.end() ? 0 : after->get<std::uint64_t>(), std::move(done));
    } else if (verb == "snapshot") {
        snapshot(label, str_field(request, "file"), std::move(done));
    } else if (verb == "windows") {
        Json list = Json::array();
        for (const auto& w : host_.window_states())
            list.push_back({{"label", w.label},
                            {"visible", w.visible},
                            {"minimized", w.minimized},
                            {"focused", w.focused},
                            {"title", w.title},
                            {"uri", w.uri},
                            {"width", w.width},
                            {"height", w.height},
                            {"x", w.x},
                            {"y", w.y},
                            {"xid", w.xid},
                            {"decorated", w.flags.decorated},
                            {"resizable", w.flags.resizable},
                            {"keep_above", w.flags.keep_above},
                            {"skip_taskbar", w.flags.skip_taskbar},
                            {"accept_focus", w.flags.accept_focus},
                            {"transparent", w.flags.transparent},
                            {"click_through", w.flags.click_through}});
        done(list);
    } else if (verb == "close") {
        if (!host_.has_window(label)) return done(fail("window not found: " + label));
        host_.request_close(label);
        // Looked up again after the request: `closed` is false if the window still exists at this
        // point.
        done(Json{{"closed", !host_.has_window(label)}});
    } else if (verb == "tray") {
        Json items = Json::array();
        const Tray* tray = host_.tray();
        if (tray)
            for (const auto& item : tray->items())
                items.push_back({{"id", item.id}, {"label", item.label}});
        done(Json{{"tooltip", tray ? Json(tray->tooltip()) : Json(nullptr)}, {"items", items}});
    } else if (verb == "tray-event") {
        auto e = parse_tray_event(str_field(request, "kind"), str_field(request, "button"),
                                  str_field(request, "state"));
        if (!e)
            return done(
                fail("expected KIND (click|double-click|enter|move|leave) BUTTON "
                     "(left|right|middle) STATE (up|down)"));
        if (host_.handlers().on_tray_icon) host_.handlers().on_tray_icon(*e);
        done(Json(nullptr));
    } else if (verb == "tray-menu") {
        const std::string id = str_field(request, "id");
        // Unlike tray-event, which needs no tray, this fails for an item that is not in the menu.
        if (!host_.tray() || !host_.tray()->has_item(id))
            return done(fail("no tray menu item " + id));
        if (host_.handlers().on_tray_menu) host_.handlers().on_tray_menu(id);
        done(Json(nullptr));
    } else if (verb == "open-window") {
        // A window and an event to it in the same turn, before its page can have loaded.
        // Answers the wall-clock time the request was taken up, so a benchmark can time the
        // window from there, without the process that sent it.
        const double received_ms = static_cast<double>(g_get_real_time()) / 1000.0;
        // Fields that are missing, or refused by int_field or bool_field, keep the WindowSpec
        // defaults.
        WindowSpec spec;
        spec.label = label;
        spec.url = str_field(request, "url");
        spec.title = label;
        // Optional geometry and policy, so a bare window can be made like a product window.
        spec.width = int_field(request, "width").value_or(spec.width);
        spec.height = int_field(request, "height").value_or(spec.height);
        spec.min_width = int_field(request, "min_width").value_or(spec.min_width);
        spec.min_height = int_field(request, "min_height").value_or(spec.min_height);
        spec.centered = bool_field(request, "centered").value_or(spec.centered);
        spec.autoplay = bool_field(request, "autoplay").value_or(spec.autoplay);
        if (auto made = host_.create_window(spec); !made) return done(fail(made.error()));
        auto payload = request.find("payload");
        auto sent = host_.emit(label, str_field(request, "event"),
                               payload == request.end() ? Json(nullptr) : *payload);
        if (!sent) return done(fail(sent.error()));
        done(Json{{"received_ms", received_ms}});
    } else if (verb == "dialog-answer") {
        // The type of the answer picks the preset: true or false goes to the confirm preset, a
        // list of paths to the dialogs' preset, and null or a missing field passes nullopt to the
        // latter.
        auto it = request.find("answer");
        if (it == request.end() || it->is_null()) {
            host_.dialogs().preset_answer(std::nullopt);
            return done(Json(nullptr));
        }
        if (it->is_boolean()) {
            host_.preset_confirm(it->get<bool>());
            return done(Json(nullptr));
        }
        std::vector<std::string> paths;
        if (!it->is_array())
            return done(fail("the answer must be a list of paths, null, true or false"));
        // The whole list is checked before anything is preset, so one bad entry leaves the earlier
        // preset as it was.
        for (const auto& p : *it) {
            if (!p.is_string()) return done(fail("the answer must be a list of paths or null"));
            paths.push_back(p.get<std::string>());
        }
        host_.dialogs().preset_answer(local_entries(paths));
        done(Json(nullptr));
    } else {
        done(fail("unknown verb: " + verb));
    }
}

// Works in two steps: the bridge reports a finished load, then a script in the page waits for the
// load event. If the page is replaced in between, the script fails and the wait starts over. With
// `after` 0 and document 1 replaced by document 2, the second round asks for a number above 1 and
// answers 2.
void TestControl::wait_load(const std::string& label, std::uint64_t after, Done done) {
    HostWindow* w = host_.find(label);
    if (!w) return done(fail("window not found: " + label));
    // No limit here: the caller bounds its wait, and an answer to a caller that has gone is
    // dropped with its connection.
    std::weak_ptr<bool> alive = alive_;
    w->bridge().when_ready(after, [this, alive, label,
                                   done = std::move(done)](Result<std::uint64_t> document) mutable {
        if (!document) return done(fail(document.error()));
        // This may run after the TestControl has gone, so `this` may be used only while alive_
        // exists. The error answer above does without it.
        if (alive.expired()) return;
        // WebKit reports a load finished once the document is parsed, before its module
        // scripts have run; a test means the page's own load event.
        eval(label,
             "document.readyState === \"complete\" || new Promise((resolve) =>\n"
             "  addEventListener(\"load\", () => resolve(true), { once: true }))",
             [this, alive, label, number = *document,
              done = std::move(done)](Result<Json> loaded) mutable {
                 // Any value will do, as the script ends only when the page is complete or its
                 // load event fires. It checks readyState first because a listener added after the
                 // event would wait forever.
                 if (loaded) return done(Json{{"document", number}});
                 // The document went before its load event: the next one will do.
                 if (!alive.expired()) wait_load(label, number, std::move(done));
             });
    });
}

// Runs `script` in the page and answers with its value. The script sits inside parentheses, so it
// must be an expression, and a promise is awaited; the line break before the closing parenthesis
// lets it end in a // comment. For example 1 + 1 makes the page return the text "2", which is
// parsed below into the number 2. A thrown error or a rejected promise becomes an error answer.
void TestControl::eval(const std::string& label, const std::string& script, Done done) {
    HostWindow* w = host_.find(label);
    if (!w) return done(fail("window not found: " + label));
    // The test's own script text: the channel exists to run it. WebKit runs the body as an
    // async function. The page serialises the result itself: a value carried over to this
    // process loses the order of its members.
    const std::string body =
        "const result = await (" + script +
        "\n);\nreturn result === undefined ? undefined : JSON.stringify(result);";
    auto* job = new Done(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer raw) {
            std::unique_ptr<Done> done(static_cast<Done*>(raw));
            GErrorPtr error;
            auto value =
                GPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, error.out()));
            if (!value) return (*done)(fail(error.message()));
            // Null is also the answer for undefined and for a function, since JSON.stringify gives
            // no text for either.
            Json answer(nullptr);
            if (jsc_value_is_string(value.get())) {
                g_autofree char* json = jsc_value_to_string(value.get());
                answer = Json::parse(json, json + std::strlen(json), nullptr, false);
            } else if (!jsc_value_is_undefined(value.get())) {
                answer = Json::value_t::discarded;
            }
            if (answer.is_discarded()) return (*done)(fail("the result is not JSON-serialisable"));
            (*done)(answer);
        },
        job);
}

void TestControl::snapshot(const std::string& label, const std::string& file, Done done) {
    HostWindow* w = host_.find(label);
    if (!w) return done(fail("window not found: " + label));
    if (file.empty()) return done(fail("expected a file name"));
    struct Job {
        Done done;
        std::string file;
    };
    // The file name is copied, since the request's string is gone by the time the snapshot is
    // ready.
    auto* job = new Job{std::move(done), file};
    webkit_web_view_get_snapshot(
        w->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer raw) {
            std::unique_ptr<Job> job(static_cast<Job*>(raw));
            GErrorPtr error;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
            if (!surface) return job->done(fail(error.message()));
            cairo_status_t status = cairo_surface_write_to_png(surface, job->file.c_str());
            // The size is read before the surface goes, and the surface goes before the status
            // check, so a failed write frees it too.
            int width = cairo_image_surface_get_width(surface);
            int height = cairo_image_surface_get_height(surface);
            cairo_surface_destroy(surface);
            if (status != CAIRO_STATUS_SUCCESS)
                return job->done(fail(std::string("write ") + job->file + ": " +
                                      cairo_status_to_string(status)));
            job->done(Json{{"file", job->file}, {"width", width}, {"height", height}});
        },
        job);
}

}  // namespace yuvo::host::gtk

#endif
