// Screen sharing and control in the stand-in: permission requests from the control file,
// sessions and their fences, generated and real captures, the stop bar's window and the
// stop shortcut on a display of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

// jpeglib.h needs the standard I/O declarations before it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

#include "standin_harness.h"
#include "x_display.h"

namespace standin_test {
namespace {

// Starts the daemon with a generated capture, with a real X display or with neither, and checks
// what its screen endpoints answer. Screen tests steer it through the control file, while
// ScreenOnDisplay points it at an X server and changes windows and monitors between requests.
// Frames arrive as base64 JPEG and pass through from_base64 and decode_jpeg to mean_colour, so
// pictures are compared by averaged squares instead of single lossy pixels. The chat endpoints and
// the call endpoints hold separate sessions, and several tests rely on that.
constexpr const char* kLogin = "screen@example.test";
constexpr const char* kPassword = "Pass-for-the-screen-test-2f7d";
// Has the 32 digits of a session or source id but belongs to none of them. Written twice it has
// the 64 digits of a request id.
const std::string kHex = "0123456789abcdef0123456789abcdef";

bool is_hex(const std::string& text, std::size_t size) {
    // The length must match exactly and capital digits do not count. The size test also rejects an
    // empty string, which the search alone would accept.
    return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Gathers six bits per character and emits a byte whenever eight are waiting. For "TWFu", the
// values 19 and 22 make twelve bits; the upper eight are 77, the letter M, and four remain for the
// next byte.
std::string from_base64(const std::string& text) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        auto at = chars.find(c);
        // The first character outside the alphabet ends the decoding. That covers the padding
        // sign, and the bits left over by then are dropped.
        if (at == std::string::npos) break;
        // Bytes already emitted are not cleared from value. They move out at the top, which is
        // well defined for an unsigned type, and the 0xff mask below picks just the current byte.
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    return out;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// Expects a complete JPEG: libjpeg's standard error handler ends the process on a fatal error
// instead of returning one.
Decoded decode_jpeg(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    // The error handler has to be set before the decompressor is created, since creation can
    // already report errors through it.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    // libjpeg reads from this buffer without copying it, so bytes must stay alive until decoding
    // has finished.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Must stand between reading the header, which sets the default colour space, and starting the
    // decompression, which fixes the output format.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    Decoded out{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), {}};
    // Three bytes per pixel with no padding between rows, the layout that mean_colour indexes. The
    // cast makes the multiplication run in size_t.
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    // Reading a row advances output_scanline, so the row pointer is worked out anew each time
    // round.
    while (cinfo.output_scanline < cinfo.output_height) {
        unsigned char* row =
            out.rgb.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// The mean colour of a square of `side` pixels centred on (cx, cy).
std::array<int, 3> mean_colour(const Decoded& image, int cx, int cy, int side) {
    // The square must lie wholly inside the image, because the loops index rgb directly. Callers
    // therefore assert the image's size or choose points well away from the edges.
    std::array<long, 3> sum{};
    for (int y = cy - side / 2; y < cy + side / 2; ++y)
        for (int x = cx - side / 2; x < cx + side / 2; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += image.rgb[(static_cast<size_t>(y) * image.width + x) * 3 + c];
    // Counts the pixels the loops really visit. An odd side is rounded down to even: a side of 5
    // covers two pixels on either side of the centre, 4 by 4, so n is 16.
    const long n = static_cast<long>(side / 2 * 2) * (side / 2 * 2);
    return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
            static_cast<int>(sum[2] / n)};
}

// Sends the same six keys for each start, with null for what a test leaves out. source_type stays
// monitor even when the id names a window.
Json start_body(const std::string& mode, Json request = nullptr, Json window = nullptr,
                Json source = nullptr) {
    return {{"chat_id", "chat-1"},   {"control_window", window}, {"mode", mode},
            {"request_id", request}, {"source_id", source},      {"source_type", "monitor"}};
}

class Screen : public StandInTest {
  protected:
    Screen() : StandInTest(kLogin, kPassword) {}
    // Returns the status with the detail, so a test can compare both at once; a missing detail
    // becomes an empty string.
    std::pair<long, std::string> refused(const std::string& method, const std::string& target,
                                         const Json& body = Json::object()) {
        Reply r = call(method, target, body);
        return {r.status, r.json().value("detail", "")};
    }
    Json post(const std::string& target, const Json& body = Json::object()) {
        Reply r = call("POST", target, body);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.json();
    }
    void control(const Json& value) {
        write_text(tree.runtime_dir() / "stand-in-control.json", value.dump());
    }
};

TEST_F(Screen, WithoutADisplayThereIsNothingToShareOrControl) {
    start();
    for (const char* path : {"/v1/computer/sources", "/v1/computer/call/sources"})
        EXPECT_EQ(get(path), (Json{{"system_picker", false}, {"sources", Json::array()}}));
    for (const char* path : {"/v1/computer/frame", "/v1/computer/call/frame"})
        EXPECT_EQ(call("GET", path).json(), (Json{{"detail", "screen_capture_unavailable"}}));
    EXPECT_EQ(get("/v1/computer/state")["active"], false);
    EXPECT_EQ(refused("POST", "/v1/computer/start", start_body("view", nullptr, nullptr, kHex)),
              std::make_pair(409L, std::string("screen_capture_unavailable")));
    // A window description is enough to get past the window check here, and the refusal is then
    // about the shortcut. Without one, the last request below is refused with 400 for the window
    // instead.
    const Json bar{{"hwnd", 4242}, {"kind", "indicator"}, {"pid", 1}};
    EXPECT_EQ(refused("POST", "/v1/computer/start", start_body("control", nullptr, bar)),
              std::make_pair(409L, std::string("screen_stop_shortcut_unavailable")));
    EXPECT_EQ(refused("POST", "/v1/computer/start", start_body("control")),
              std::make_pair(400L, std::string("screen_stop_window_unavailable")));
}

TEST_F(Screen, RequestsAreAddedOnceDecidedOnceAndAllowExactlyOneStart) {
    // The ids here are the control file's own; the service answers with different request ids. r2
    // has a lifetime of zero, so it is over before the first read.
    start(Json{{"screen_capture", "pattern"},
               {"screen_requests",
                {{{"id", "r1"}, {"chat_id", "chat-1"}, {"mode", "control"}, {"reason", "why"}},
                 {{"id", "r2"}, {"chat_id", "chat-1"}, {"reason", "late"}, {"ttl_ms", 0}},
                 {{"id", "r3"}, {"chat_id", "chat-2"}, {"mode", "view"}, {"reason", "no"}}}}});
    Json pending = post("/v1/computer/requests/pending")["requests"];
    ASSERT_EQ(pending.size(), 2u) << pending.dump();  // r2 has expired already
    // The list keeps the file's order, so with r2 gone the second entry is r3.
    const std::string r1 = pending[0]["request_id"], r3 = pending[1]["request_id"];
    EXPECT_TRUE(is_hex(r1, 64)) << r1;
    EXPECT_EQ(pending[0]["chat_id"], "chat-1");
    EXPECT_EQ(pending[0]["mode"], "control");
    EXPECT_EQ(pending[0]["reason"], "why");
    // Reading the control file again adds nothing.
    EXPECT_EQ(post("/v1/computer/requests/pending")["requests"].size(), 2u);

    const Json bar{{"hwnd", 4242}, {"kind", "indicator"}, {"pid", 1}};
    const std::string start = "/v1/computer/start";
    // Nothing is granted before the decision, and the decision grants nothing but the start.
    EXPECT_EQ(refused("POST", start, start_body("control", r1, bar)).second,
              "screen_permission_required");
    EXPECT_EQ(get("/v1/computer/state")["active"], false);
    EXPECT_EQ(post("/v1/computer/requests/" + r1 + "/decide", {{"allow", true}})["allow"], true);
    EXPECT_EQ(get("/v1/computer/state")["active"], false);
    // A decided request leaves the list at once, even before its start is made; r3 is the one
    // still waiting.
    EXPECT_TRUE(post("/v1/computer/requests/pending")["requests"].size() == 1u);
    Json started = post(start, start_body("control", r1, bar));
    EXPECT_EQ(started["active"], true);
    EXPECT_EQ(started["mode"], "control");
    // The same request id a second time: the first start used up the permission, so this one is
    // refused as if nothing had been granted.
    EXPECT_EQ(refused("POST", start, start_body("control", r1, bar)).second,
              "screen_permission_required");
    // A request that was already decided answers 409, unlike the unknown id further down, which
    // answers 404.
    EXPECT_EQ(refused("POST", "/v1/computer/requests/" + r1 + "/decide", {{"allow", false}}),
              std::make_pair(409L, std::string("screen_request_expired")));

    // Refusing a request is itself a successful call. The start that follows gets the same answer
    // as one that was not yet decided.
    EXPECT_EQ(post("/v1/computer/requests/" + r3 + "/decide", {{"allow", false}})["allow"], false);
    EXPECT_EQ(refused("POST", start, start_body("view", r3)).second, "screen_permission_required");
    EXPECT_EQ(refused("POST", "/v1/computer/requests/" + kHex + kHex + "/decide", {{"allow", true}})
                  .first,
              404);
    EXPECT_EQ(post("/v1/computer/stop")["active"], false);
    EXPECT_EQ(get("/v1/computer/state")["active"], false);
}

TEST_F(Screen, TheGeneratedCaptureOffersOneOfEachAndFreshJpegFrames) {
    start(Json{{"screen_capture", "pattern"}});
    Json sources = get("/v1/computer/sources");
    EXPECT_EQ(sources["system_picker"], false);
    ASSERT_EQ(sources["sources"].size(), 2u);
    EXPECT_EQ(sources["sources"][0]["type"], "monitor");
    EXPECT_EQ(sources["sources"][0]["title"], "Экран 1 · 1280×720");
    EXPECT_EQ(sources["sources"][1]["type"], "window");
    EXPECT_TRUE(is_hex(sources["sources"][0]["id"], 32));
    // Compares the ids too, so both endpoints must offer the same sources and a second read must
    // not hand out new ids.
    EXPECT_EQ(get("/v1/computer/call/sources"), sources);

    Json a = get("/v1/computer/frame");
    Json b = get("/v1/computer/call/frame");
    EXPECT_EQ(a["width"], 1280);
    EXPECT_EQ(a["height"], 720);
    // Two reads give frames with different ids, even though they come from the same capture.
    EXPECT_NE(a["id"], b["id"]);
    const std::string jpeg = from_base64(a["data"]);
    // Makes sure there is something to look at before the first three bytes, with which a JPEG
    // begins, are compared.
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 3), std::string("\xff\xd8\xff"));

    // A session on the window source reads that source.
    const std::string window = sources["sources"][1]["id"];
    // The body still says monitor as its source type, so the frame's source_id shows that the
    // chosen id decides what is read.
    post("/v1/computer/call/start", start_body("view", nullptr, nullptr, window));
    EXPECT_EQ(get("/v1/computer/call/frame")["source_id"], window);
}

TEST_F(Screen, CallInputIsRecordedWithinItsSessionAndFencedByCancels) {
    start(Json{{"screen_capture", "pattern"}});
    const Json bar{{"hwnd", 4242}, {"kind", "indicator"}, {"pid", 1}};
    Json view = post("/v1/computer/call/start", start_body("view"));
    EXPECT_EQ(view["features"], Json::array());
    // Control needs the bar's window, while the view session before it was started without one.
    Json control = post("/v1/computer/call/start", start_body("control", nullptr, bar));
    const std::string session = control["session_id"];
    EXPECT_TRUE(is_hex(session, 32));
    EXPECT_NE(session, view["session_id"]);  // a start replaces its kind's session
    EXPECT_EQ(control["features"], (Json{"pointer", "click", "type"}));
    EXPECT_EQ(get("/v1/computer/call/state")["session_id"], session);
    EXPECT_EQ(get("/v1/computer/state")["active"], false);  // the chat's is another

    // Sends a click with a chosen session and generation. The operation id stays the same
    // throughout, and the later accepted call shows that repeating it is allowed.
    auto act = [&](const std::string& id, int generation) {
        return call("POST", "/v1/computer/call/action",
                    Json{{"args", {{"type", "click"}}},
                         {"generation", generation},
                         {"operation_id", kHex},
                         {"session_id", id}});
    };
    EXPECT_EQ(act(session, 0).json(), (Json{{"ok", true}, {"operation_id", kHex}}));
    // Raises the fence to generation 4. An action from generation 3 is then reported as cancelled,
    // while one from generation 4 goes through, so the bound itself is allowed.
    EXPECT_EQ(post("/v1/computer/call/cancel", {{"generation", 4}, {"session_id", session}}),
              (Json{{"ok", true}, {"generation", 4}}));
    // A cancelled action is an answer with ok set to false, in contrast to a closed session, which
    // is refused with a detail.
    EXPECT_EQ(act(session, 3).json(), (Json{{"ok", false}, {"error", "screen_control_cancelled"}}));
    EXPECT_EQ(act(session, 4).json()["ok"], true);
    // A cancel without a session is accepted as well.
    EXPECT_EQ(post("/v1/computer/call/cancel", {{"generation", 0}, {"session_id", nullptr}})["ok"],
              true);
    // Generation 9 lies above the fence, so the unknown session is the one thing left to refuse.
    Reply other = act(kHex, 9);
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(other.json()["detail"], "screen_session_closed");
    post("/v1/computer/call/stop");
    EXPECT_EQ(act(session, 9).json()["detail"], "screen_session_closed");
    // The session is closed by now, yet the answer is 400 and not 409: a body with missing fields
    // is refused before its session is looked at.
    EXPECT_EQ(call("POST", "/v1/computer/call/action", Json{{"session_id", session}}).status, 400);
}

TEST_F(Screen, AnAnnotationReachesTheChatsStateOnceWithAFrame) {
    start(Json{{"screen_capture", "pattern"}});
    // The annotation belongs to a running session, so the chat's session is started before the
    // control file names one.
    post("/v1/computer/start", start_body("view"));
    control({{"screen_capture", "pattern"},
             {"screen_annotations", {{{"id", "a1"}, {"pointer", {{"x", 0.5}, {"y", 0.25}}}}}}});
    // Reading the state hands the annotation over, so this one answer is kept for all the checks
    // on it.
    Json state = get("/v1/computer/state");
    ASSERT_TRUE(state.contains("annotation")) << state.dump();
    EXPECT_EQ(state["annotation"]["operation_id"], "a1");
    EXPECT_EQ(state["annotation"]["pointer"], (Json{{"x", 0.5}, {"y", 0.25}}));
    EXPECT_EQ(state["annotation"]["frame"]["width"], 1280);
    // The control file still lists a1, but a second read must not deliver it again.
    EXPECT_FALSE(get("/v1/computer/state").contains("annotation"));
}

TEST_F(Screen, AChatMessageAskingForTheScreenAddsAViewRequest) {
    start();
    sign_in();
    Json chat = post("/v1/chat/chats", {{"title", "Экран"}});
    // Accepts the chat's id under either key, preferring id; the check below stops the test if
    // neither is there.
    const std::string id = chat.value("id", chat.value("chat_id", ""));
    ASSERT_FALSE(id.empty()) << chat.dump();
    post("/v1/chat/chats/" + id + "/messages", {{"artifact_ids", Json::array()},
                                                {"client_message_id", "c1"},
                                                {"content", "Посмотри на мой ЭКРАН, пожалуйста"},
                                                {"ui_locale", "ru"}});
    Json pending = post("/v1/computer/requests/pending")["requests"];
    // start was given no control file, so the single request can only have come from the message.
    ASSERT_EQ(pending.size(), 1u) << pending.dump();
    EXPECT_EQ(pending[0]["chat_id"], id);
    EXPECT_EQ(pending[0]["mode"], "view");
}

class ScreenOnDisplay : public Screen {
  protected:
    // Repeats the base class's start without a control file, because the environment needs DISPLAY
    // added before the process is launched. The descriptor is awaited because it carries the
    // token.
    void SetUp() override {
        if (xvfb_.display().empty()) GTEST_SKIP() << "no Xvfb to run";
        write_text(tree.account_file(), Json{{"login", kLogin}, {"password", kPassword}}.dump());
        auto env = tree.env();
        env.push_back("DISPLAY=" + xvfb_.display());
        service = std::make_unique<Process>(service_args(::getpid()), env, tree.root / "out");
        auto descriptor = wait_for_json_file(tree.runtime_dir() / "runtime-v1.json");
        ASSERT_TRUE(descriptor);
        token = descriptor->value("ipc_token", "");
    }
    // Stops the service while the X server still exists. Members of this class are destroyed
    // before those of its base, so without this the display would go first and the service would
    // outlive it.
    void TearDown() override { service.reset(); }
    // Uses the root window as the bar, a window that is sure to exist on this server.
    Json bar() const { return {{"hwnd", xvfb_.root()}, {"kind", "indicator"}, {"pid", 1}}; }

    XServer xvfb_;
};

TEST_F(ScreenOnDisplay, MonitorsAndTitledWindowsAreTheSourcesAndFramesAreScaledDown) {
    // Opened before the sources are read; its title is how the test recognises it at the end of
    // the list.
    xvfb_.open_window("Редактор", 100, 50, 400, 300);
    Json sources = get("/v1/computer/sources")["sources"];
    ASSERT_GE(sources.size(), 2u) << sources.dump();
    EXPECT_EQ(sources[0]["type"], "monitor");
    EXPECT_EQ(sources[0]["title"], "Экран 1 · 1920×1200");
    EXPECT_EQ(sources.back()["type"], "window");
    EXPECT_EQ(sources.back()["title"], "Редактор");

    Json frame = get("/v1/computer/frame");  // the first monitor, at most 921,600 pixels
    // The screen has 2,304,000 pixels, so both sides shrink by the root of 921,600 / 2,304,000,
    // about 0.6325. That gives 1214.3 by 758.9, cut to 1214 by 758.
    EXPECT_EQ(frame["width"], 1214);
    EXPECT_EQ(frame["height"], 758);
    post("/v1/computer/start", start_body("view", nullptr, nullptr, sources.back()["id"]));
    Json window_frame = get("/v1/computer/frame");
    // 400 by 300 is 120,000 pixels, well under the limit, so the window keeps its own size.
    EXPECT_EQ(window_frame["width"], 400);
    EXPECT_EQ(window_frame["height"], 300);
}

// Four windows of unlike colours fill the screen's quarters: a frame shows each colour in its
// own quarter, so channels read in the wrong order, a wrong pixel layout or a scaler reading
// the wrong rows or columns all show.
TEST_F(ScreenOnDisplay, AFrameKeepsEachQuartersColourInItsPlace) {
    struct Quarter {
        int x, y;
        std::uint32_t rgb;
    };
    const Quarter quarters[] = {
        {0, 0, 0xc83214}, {960, 0, 0x1e8c5a}, {0, 600, 0x2846b4}, {960, 600, 0xf0dc3c}};
    for (const auto& q : quarters) xvfb_.open_window("Четверть", q.x, q.y, 960, 600, q.rgb);

    Json frame = get("/v1/computer/frame");
    ASSERT_EQ(frame["mime_type"], "image/jpeg");
    const Decoded image = decode_jpeg(from_base64(frame["data"]));
    // The sizes are asserted because the sampling below would otherwise index outside the picture.
    ASSERT_EQ(image.width, 1214);
    ASSERT_EQ(image.height, 758);
    for (const auto& q : quarters) {
        // The middle of the quarter, scaled to the frame.
        const int cx = (q.x + 480) * image.width / 1920;
        // For the lower right quarter the centre is 1440 * 1214 / 1920 = 910 across and 900 * 758
        // / 1200 = 568 down. A square of 200 around it stays clear of the neighbouring colours.
        const int cy = (q.y + 300) * image.height / 1200;
        const auto mean = mean_colour(image, cx, cy, 200);
        // Splits the packed colour into red, green and blue: 0xc83214 becomes 200, 50 and 20.
        const std::array<int, 3> want = {static_cast<int>(q.rgb >> 16),
                                         static_cast<int>((q.rgb >> 8) & 0xff),
                                         static_cast<int>(q.rgb & 0xff)};
        // The tolerance of 4 leaves room for JPEG loss and rounding, yet is far smaller than the
        // change that swapped channels would cause.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mean[c], want[c], 4)
                << "quarter at " << q.x << "," << q.y << " channel " << c;
    }
}

// Frames are read through memory the service keeps shared with the X server from one frame to
// the next: each frame must still show the screen as it is now, and an unchanged screen gives
// the same picture, byte for byte, with the same fields.
TEST_F(ScreenOnDisplay, EveryFrameShowsTheScreenAsItIsNow) {
    xvfb_.open_window("Фон", 0, 0, 1920, 1200, 0x1e8c5a);
    Json first = get("/v1/computer/call/frame");
    Json again = get("/v1/computer/call/frame");
    // The frame's id is left out of this list because it must differ, as the line after the loop
    // checks.
    for (const char* key : {"data", "mime_type", "width", "height", "source_id"})
        EXPECT_EQ(again[key], first[key]) << key;
    EXPECT_NE(again["id"], first["id"]);

    // Covers the upper left quarter and leaves the rest of the background in view, so the next
    // frame must show both.
    xvfb_.open_window("Сверху", 0, 0, 960, 600, 0xc83214);
    Json changed = get("/v1/computer/call/frame");
    EXPECT_NE(changed["data"], first["data"]);
    const Decoded image = decode_jpeg(from_base64(changed["data"]));
    ASSERT_EQ(image.width, 1214);
    // Samples at a quarter of each side, here 303 across and 189 down, which lies inside the new
    // window's 607 by 379 pixels of the frame.
    const auto top_left = mean_colour(image, 1214 / 4, 758 / 4, 100);
    const auto bottom_right = mean_colour(image, 1214 * 3 / 4, 758 * 3 / 4, 100);
    // Red tells the two apart at the upper left, 200 against the background's 30. Green does so at
    // the lower right, 140 against 50.
    EXPECT_NEAR(top_left[0], 0xc8, 4);
    EXPECT_NEAR(bottom_right[1], 0x8c, 4);
}

// The frames' connection keeps the monitors between frames: a monitor whose resolution or
// place changes, or a screen that grows, must show in the next frame, whether the first
// monitor is read or the monitor was chosen. Each step's colour sits where only the monitor's
// new place shows it.
TEST_F(ScreenOnDisplay, FramesFollowTheMonitorsLayoutAsItChanges) {
    xvfb_.open_window("Фон", 0, 0, 1920, 1200, 0x1e8c5a);
    // Occupies the corner that the small screen of 1280 by 720 does not reach, so its colour stays
    // out of sight until the monitor moves there.
    xvfb_.open_window("Угол", 1280, 720, 640, 480, 0xc83214);
    // The first frame is taken while the screen is small, so the connection starts there.
    xvfb_.set_layout(1280, 720, 0, 0, 1280, 720);
    Json sources = get("/v1/computer/sources")["sources"];
    ASSERT_EQ(sources[0]["title"], "Экран 1 · 1280×720") << sources.dump();
    // The id is taken once, under the small layout, and must go on naming the same monitor through
    // all the later ones.
    const std::string monitor = sources[0]["id"];

    struct Step {
        const char* what;
        int screen_width, screen_height, x, y, width, height;
        int frame_width, frame_height;
        std::uint32_t middle;  // the colour at the middle of the frame
    };
    // 1280 by 720 is exactly 921,600 pixels and is not scaled. In the moved step the monitor's
    // middle falls on screen point 1440, 900, inside the corner window; in the full layout it is
    // 960, 600, on the background.
    const Step steps[] = {
        {"small", 1280, 720, 0, 0, 1280, 720, 1280, 720, 0x1e8c5a},
        {"grown", 1920, 1200, 0, 0, 1920, 1200, 1214, 758, 0x1e8c5a},
        {"moved over the corner", 1920, 1200, 960, 600, 960, 600, 960, 600, 0xc83214},
        {"back", 1920, 1200, 0, 0, 1920, 1200, 1214, 758, 0x1e8c5a},
    };
    // The first round reads without a session and gets the first monitor. The second starts a
    // session on the remembered id and repeats the same steps.
    for (const bool chosen : {false, true}) {
        if (chosen) post("/v1/computer/call/start", start_body("view", nullptr, nullptr, monitor));
        for (const auto& step : steps) {
            xvfb_.set_layout(step.screen_width, step.screen_height, step.x, step.y, step.width,
                             step.height);
            const std::string what = std::string(step.what) + (chosen ? ", chosen" : "");
            Json frame = get("/v1/computer/call/frame");
            // Stops before sampling if the size is wrong, since the middle is worked out from the
            // decoded picture.
            ASSERT_EQ(frame["width"], step.frame_width) << what;
            ASSERT_EQ(frame["height"], step.frame_height) << what;
            EXPECT_EQ(frame["source_id"], monitor) << what;
            const Decoded image = decode_jpeg(from_base64(frame["data"]));
            const auto mean = mean_colour(image, image.width / 2, image.height / 2, 100);
            // Red is 200 in the corner window and 30 in the background, and green is 50 against
            // 140, so either check exposes a frame from the old place.
            EXPECT_NEAR(mean[0], static_cast<int>(step.middle >> 16), 4) << what;
            EXPECT_NEAR(mean[1], static_cast<int>((step.middle >> 8) & 0xff), 4) << what;
        }
    }
}

// A chosen window is followed as it moves and resizes; once it is hidden or closed there is
// no frame of it, and a window shown again is found again.
TEST_F(ScreenOnDisplay, AChosenWindowIsFollowedUntilItGoes) {
    xvfb_.open_window("Фон", 0, 0, 1920, 1200, 0x1e8c5a);
    // The handle is kept to move, hide and close the window later, while the service knows it by
    // the source id.
    const std::uint64_t window = xvfb_.open_window("Редактор", 100, 50, 400, 300, 0xc83214);
    Json sources = get("/v1/computer/sources")["sources"];
    const std::string id = sources.back()["id"];
    ASSERT_EQ(sources.back()["title"], "Редактор") << sources.dump();
    post("/v1/computer/call/start", start_body("view", nullptr, nullptr, id));

    // The windows used here have 120,000 pixels, so the frame is expected in the window's exact
    // size. An ASSERT inside the lambda leaves just the lambda, and the test goes on to its next
    // step.
    const auto expect_frame = [&](int width, int height, const char* what) {
        Json frame = get("/v1/computer/call/frame");
        ASSERT_EQ(frame["width"], width) << what << " " << frame.dump().substr(0, 200);
        ASSERT_EQ(frame["height"], height) << what;
        EXPECT_EQ(frame["source_id"], id) << what;
        // The squares have a side of ten: centred eight pixels from an edge they cover 3 to 12,
        // close to the border but still inside the window.
        const Decoded image = decode_jpeg(from_base64(frame["data"]));
        // The window's own colour at its corners too, not the background's.
        for (const auto& [x, y] :
             {std::pair{8, 8}, std::pair{width - 8, height - 8}, std::pair{width / 2, height / 2}})
            EXPECT_NEAR(mean_colour(image, x, y, 10)[0], 0xc8, 4)
                << what << " at " << x << "," << y;
    };
    // A window that cannot be read must give a refusal, not a frame of the background or the last
    // picture kept.
    const auto expect_none = [&](const char* what) {
        Reply r = call("GET", "/v1/computer/call/frame");
        EXPECT_EQ(r.status, 409) << what;
        EXPECT_EQ(r.json().value("detail", ""), "screen_capture_unavailable") << what;
    };

    expect_frame(400, 300, "as chosen");
    // Changes both place and shape in one step, so a frame using the old position or the old size
    // would fail the checks.
    xvfb_.place_window(window, 1200, 700, 600, 200);
    expect_frame(600, 200, "moved and resized");
    xvfb_.show_window(window, false);
    expect_none("hidden");
    // The session is not started again, so the same source id has to work once more after the
    // refusal.
    xvfb_.show_window(window, true);
    expect_frame(600, 200, "shown again");
    xvfb_.close_window(window);
    expect_none("closed");
}

TEST_F(ScreenOnDisplay, ControlNeedsTheBarsWindowAndTheStopShortcut) {
    const std::string start = "/v1/computer/start";
    Json missing = bar();
    // Nothing but the window id differs from the bar accepted further down, so the refusal is
    // about that id.
    missing["hwnd"] = 0x7ffffff;
    EXPECT_EQ(refused("POST", start, start_body("control", nullptr, missing)),
              std::make_pair(400L, std::string("screen_stop_window_unavailable")));

    // Another client holds Ctrl+Alt+Esc.
    xvfb_.grab_stop_keys(true);
    EXPECT_EQ(refused("POST", start, start_body("control", nullptr, bar())),
              std::make_pair(409L, std::string("screen_stop_shortcut_unavailable")));
    // The keys must be free before the next start, which sends the very body that was just
    // refused.
    xvfb_.grab_stop_keys(false);

    EXPECT_EQ(post(start, start_body("control", nullptr, bar()))["mode"], "control");
    // A second control session, for the call beside the chat's, must start while the first one
    // holds the shortcut. Both are then there for the key press to end.
    post("/v1/computer/call/start", start_body("control", nullptr, bar()));

    // A press ends every session.
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    // The command gets the test server's DISPLAY, so the keys go to that screen and not to the one
    // the tests were started from.
    ASSERT_EQ(std::system(("DISPLAY=" + xvfb_.display() + " xdotool key ctrl+alt+Escape").c_str()),
              0);
    bool ended = false;
    // The press takes effect on its own time, so the state is polled: up to 100 rounds with 20 ms
    // between them, about two seconds plus the requests.
    for (int i = 0; i < 100 && !ended; ++i) {
        // Both sessions must be found inactive in the same round; one that has ended while the
        // other runs on is not enough.
        ended = get("/v1/computer/state")["active"] == false &&
                get("/v1/computer/call/state")["active"] == false;
        if (!ended) std::this_thread::sleep_for(Ms(20));
    }
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace standin_test
