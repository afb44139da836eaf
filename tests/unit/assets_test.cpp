/*
 * Compares the assets built into the program with the files they came from, then checks how they
 * are served. The first tests walk the UI folder, the built scripts and the vendored files, and
 * expect the same bytes, the exact number of entries and a matching policy hash per script. The
 * ServingTable fixture uses a small table of its own, packed with brotli at run time, to pin down
 * path fallback, media types and the content security policy. The tests on real files find them
 * through YUVO_SOURCE_DIR and YUVO_BUILD_DIR, or else from the working folder.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "context/application_context.h"
#include "context/asset_serving.h"
#include "context/asset_table.h"

namespace yuvo::context {
namespace {

namespace fs = std::filesystem;

// Binary mode and a whole-buffer copy keep the bytes as they are on disk, which the byte-exact
// comparisons rely on.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The digest as an independent tool computes it, not as the packer does.
std::string openssl_digest(const fs::path& p) {
    // The raw digest goes straight into base64, and -w0 stops line wrapping, so the output has no
    // newline to strip and can be put between the policy quotes as it is.
    std::string cmd = "openssl dgst -sha256 -binary '" + p.string() + "' | base64 -w0";
    FILE* f = popen(cmd.c_str(), "r");
    // With no pipe the digest is empty, which then matches no hash and fails the comparing test.
    if (!f) return {};
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
    return out;
}

// Without the variable, paths are relative to the working folder, so the tests must then be
// started from the source root.
fs::path source_dir() {
    const char* src = std::getenv("YUVO_SOURCE_DIR");
    return fs::path(src ? src : ".");
}

fs::path ui_dir() {
    return source_dir() / "desktop-ui";
}

fs::path build_dir() {
    const char* dir = std::getenv("YUVO_BUILD_DIR");
    return fs::path(dir ? dir : ".");
}

// Scripts the build makes from the folder's files and serves in their place or beside them:
// the call page's modules as one file, and each child window's share of the catalog.
const std::pair<const char*, const char*> kBuiltScripts[] = {
    {"/call.js", "generated/ui/call.js"},
    {"/call-locale.js", "generated/ui/call-locale.js"},
    {"/screen-stop-locale.js", "generated/ui/screen-stop-locale.js"},
};

// Where a served key's bytes come from: a build product, or the folder's own file.
fs::path served_from(const std::string& key, const fs::path& folder_file) {
    // A page file with a built version under the same key is compared with the build product,
    // because that is what the table holds for it. For example, /call.js leads to
    // generated/ui/call.js in the build folder, while a key not listed above keeps the folder's
    // file.
    for (const auto& [built, path] : kBuiltScripts)
        if (key == built) return build_dir() / path;
    return folder_file;
}

// Served from the installed package, never copied into desktop-ui/.
const std::pair<const char*, const char*> kVendorFiles[] = {
    {"/vendor/marked.js", "node_modules/marked/lib/marked.esm.js"},
    {"/vendor/marked.LICENSE.md", "node_modules/marked/LICENSE.md"},
    {"/call/ort.wasm.min.js", "node_modules/onnxruntime-web/dist/ort.wasm.min.js"},
    {"/call/ort-wasm-simd-threaded.mjs",
     "node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.mjs"},
    {"/call/ort-wasm-simd-threaded.wasm",
     "node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.wasm"},
    {"/call/bundle.min.js", "node_modules/@ricky0123/vad-web/dist/bundle.min.js"},
    {"/call/vad.worklet.bundle.min.js",
     "node_modules/@ricky0123/vad-web/dist/vad.worklet.bundle.min.js"},
    {"/call/silero_vad_v5.onnx", "node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx"},
};

// Decides which files need a policy hash. Of the vendored files, the .js and .mjs ones count, and
// the licence, the .wasm and the .onnx do not.
bool is_script(const fs::path& p) {
    return p.extension() == ".js" || p.extension() == ".mjs";
}

#ifdef YUVO_TEST_HOOKS
// The benchmarks' floor pages of a listening call, served under /test/ by test builds only.
constexpr const char* kFloorPages[] = {"wave.html", "wave.js", "detector.html", "detector.js"};
// The light stand-in for the voice detector that GUI tests not listening to speech load.
constexpr const char* kLightDetector[] = {"light-detector.js", "light-detector.worklet.js"};
#endif

// Checks contents in both directions: each source file must be in the table with its bytes, and
// the final size check shows that the table holds nothing further.
TEST(EmbeddedAssets, EveryPageFileComesBackByteExact) {
    const auto& table = embedded_assets();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ui_dir())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Table keys are the path below the UI folder with forward slashes and a leading slash, so
        // desktop-ui/call/x.js would be /call/x.js.
        std::string key = "/" + fs::relative(entry.path(), ui_dir()).generic_string();
        auto got = table.get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(*got, read_bytes(served_from(key, entry.path()))) << key;
    }
    // An empty folder would let the loop above pass without comparing anything.
    ASSERT_GT(files, 0u);
    std::size_t built_beside = 0;
    for (const auto& [key, path] : kBuiltScripts) {
        auto got = table.get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(*got, read_bytes(build_dir() / path)) << key;
        // Counts just the built scripts with no file of that name in the folder, as the others are
        // already in files and would be counted twice. The leading slash is cut off because
        // joining a path that starts with one would discard the folder in front of it.
        if (!fs::exists(ui_dir() / std::string(key).substr(1))) ++built_beside;
    }
    for (const auto& [key, path] : kVendorFiles) {
        auto got = table.get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(*got, read_bytes(source_dir() / path)) << key;
        // A copy left in the UI folder would be counted twice in the size check and could differ
        // from the installed package.
        EXPECT_FALSE(fs::exists(ui_dir() / std::string(key).substr(1))) << key;
    }
    // Besides the folder: the generated page configuration, the built scripts that are not in
    // it, the vendored files, the portrait stills drawn at build time, and the large file and
    // blank page that only test builds carry.
    constexpr std::size_t kPortraitStills = 6;
#ifdef YUVO_TEST_HOOKS
    // The 3 stands for the generated configuration, the large file and the blank page. Adding
    // another kind of asset means adding its count both here and in the branch without test hooks.
    EXPECT_EQ(table.size(), files + 3 + built_beside + std::size(kFloorPages) +
                                std::size(kLightDetector) + std::size(kVendorFiles) +
                                kPortraitStills);
    // The size must exceed 4 MiB, which is 4194304 bytes.
    EXPECT_GT(served_size(table, "/test/large-asset.txt"), 4u << 20);
    EXPECT_TRUE(table.get("/test/blank.html"));
    for (const char* page : kFloorPages) {
        auto got = table.get(std::string("/test/") + page);
        ASSERT_TRUE(got) << page;
        EXPECT_EQ(*got, read_bytes(source_dir() / "bench/pages" / page)) << page;
    }
    for (const char* file : kLightDetector) {
        auto got = table.get(std::string("/test/") + file);
        ASSERT_TRUE(got) << file;
        EXPECT_EQ(*got, read_bytes(source_dir() / "tests/support" / file)) << file;
    }
#else
    // The 1 is the generated configuration, the one extra entry without test hooks that no list
    // above covers.
    EXPECT_EQ(table.size(), files + 1 + built_beside + std::size(kVendorFiles) + kPortraitStills);
#endif
    EXPECT_TRUE(table.get("/build-config.js"));
    // Lookup in the table is exact: case matters and the leading slash is part of the key. Falling
    // back to another page is left to serve_asset.
    EXPECT_FALSE(table.get("/INDEX.HTML"));
    EXPECT_FALSE(table.get("index.html"));
}

TEST(EmbeddedAssets, OneScriptHashPerScriptFileMatchingOpenssl) {
    // A set, because equal scripts give equal digests and the policy is expected to list such a
    // hash once.
    std::set<std::string> expected;
    for (const auto& entry : fs::recursive_directory_iterator(ui_dir())) {
        if (!entry.is_regular_file() || !is_script(entry.path())) continue;
        std::string key = "/" + fs::relative(entry.path(), ui_dir()).generic_string();
        // Hashes are written as the policy needs them, with the sha256- prefix and the single
        // quotes included.
        expected.insert("'sha256-" + openssl_digest(served_from(key, entry.path())) + "'");
    }
    // A built script that also has a file in the folder was already added through served_from; the
    // set absorbs the repeat.
    for (const auto& [key, path] : kBuiltScripts)
        expected.insert("'sha256-" + openssl_digest(build_dir() / path) + "'");
    for (const auto& [key, path] : kVendorFiles)
        if (is_script(path))
            expected.insert("'sha256-" + openssl_digest(source_dir() / path) + "'");
#ifdef YUVO_TEST_HOOKS
    for (const char* page : kFloorPages)
        if (is_script(page))
            expected.insert("'sha256-" + openssl_digest(source_dir() / "bench/pages" / page) + "'");
    for (const char* file : kLightDetector)
        expected.insert("'sha256-" + openssl_digest(source_dir() / "tests/support" / file) + "'");
#endif
    auto hashes = embedded_assets().policy_hashes("/index.html");
    // The generated configuration module is a script too.
    ASSERT_EQ(hashes.size(), expected.size() + 1);
    std::size_t matched = 0;
    // With the count known to be one above the expected set, the single hash left unmatched
    // belongs to the generated configuration, whose digest is not computed here.
    for (const auto& h : hashes) matched += expected.count(h);
    EXPECT_EQ(matched, expected.size());
}

std::string brotli(const std::string& data) {
    // The variable goes into the encoder as the room available and comes back as the length
    // written, so the buffer is cut to it afterwards.
    size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Builds a small asset table in memory, so that path and header rules can be tested apart from the
// real UI files. Tests call serve for a path and read the result's fields, or build their own
// table from entries_ and hashes_ when they need another policy.
class ServingTable : public ::testing::Test {
  protected:
    void SetUp() override {
        add("/LICENSE", "plain words");
        add("/call.html", "<!doctype html><title>call</title>");
        // The same leading bytes are used under .bin here and under .svg below, to show when
        // content decides the media type and when the extension does.
        add("/image.bin", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
        add("/index.html", "<!doctype html><title>main</title>");
        add("/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        add("/notes.md", "# notes");
        add("/voice/model.onnx", std::string("\x08\x07\x12\x07pytorch", 11));
        // The length is given explicitly because the bytes begin with a NUL; built from the bare
        // literal, the string would be empty.
        add("/voice/model.wasm", std::string("\0asm\1\0\0\0", 8));
        add("/voice/sprite.svg", std::string("\x89PNG\r\n\x1a\n", 8));
        // Entries are made after the last add, when stored_ has stopped growing. Growth moves its
        // strings, so an entry that refers to one of them would be left dangling if it were made
        // earlier.
        for (const auto& [key, packed, size] : stored_) entries_.push_back({key, packed, size});
    }
    void add(std::string key, const std::string& body) {
        // The unpacked size is stored beside the packed body, which lets served_size be checked
        // against the real body length.
        stored_.push_back({std::move(key), brotli(body), body.size()});
    }
    ServedAsset serve(std::string_view path) {
        EmbeddedAssetTable table(entries_, hashes_);
        // script-src stands between two other directives on purpose of the test: hashes added at
        // the end of the text instead of inside script-src would be noticed.
        return serve_asset(table, path, "default-src 'self'; script-src 'self'; frame-src 'none'");
    }
    static std::string header(const ServedAsset& a, const std::string& name) {
        for (const auto& [k, v] : a.headers)
            if (k == name) return v;
        // A marker that differs from an empty value, so a missing header and an empty one can be
        // told apart.
        return "<none>";
    }

    struct Stored {
        std::string key, packed;
        std::size_t size;
    };
    // Owns the keys and packed bodies for as long as the fixture lives, so tables built from
    // entries_ can be used throughout a test.
    std::vector<Stored> stored_;
    std::vector<AssetEntry> entries_;
    std::vector<std::string_view> hashes_ = {"'sha256-AAA='", "'sha256-BBB='"};
};

TEST_F(ServingTable, PathsFallBackAndMediaTypesFollowContentThenExtension) {
    struct Case {
        const char* path;
        const char* key;
        const char* type;
    };
    // The empty path and / give the main page, /call gains .html, and a trailing slash is dropped.
    // What still matches nothing, including the bare folder /voice and a missing script, gets the
    // main page. For types, PNG bytes under .bin give image/png, but under .svg the extension
    // wins.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/call.html", "/call.html", "text/html"},
        {"/call", "/call.html", "text/html"},
        {"/call.html/", "/call.html", "text/html"},
        {"/voice", "/index.html", "text/html"},
        {"/nope.js", "/index.html", "text/html"},
        {"/image.bin", "/image.bin", "image/png"},
        {"/logo.svg", "/logo.svg", "image/svg+xml"},
        {"/voice/sprite.svg", "/voice/sprite.svg", "image/svg+xml"},
        {"/notes.md", "/notes.md", "text/html"},
        {"/LICENSE", "/LICENSE", "application/octet-stream"},
        {"/voice/model.wasm", "/voice/model.wasm", "application/wasm"},
        {"/voice/model.onnx", "/voice/model.onnx", "application/octet-stream"},
    };
    EmbeddedAssetTable table(entries_, hashes_);
    for (const auto& c : cases) {
        auto a = serve(c.path);
        EXPECT_EQ(a.key, c.key) << c.path;
        // The size is known before anything is decompressed, and it is the served body's.
        EXPECT_EQ(served_size(table, c.path), a.body.size()) << c.path;
        EXPECT_EQ(a.media_type, c.type) << c.path;
        EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "yuvoai://localhost") << c.path;
    }
}

TEST_F(ServingTable, PagesCarryThePolicyWithScriptHashesOtherFilesNone) {
    auto page = serve("/");
    // The hashes follow the sources already in script-src, in table order, and frame-src after
    // them stays unchanged.
    EXPECT_EQ(header(page, "Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "
              "frame-src 'none'");
    EXPECT_EQ(header(serve("/logo.svg"), "Content-Security-Policy"), "<none>");
    // A missing script is answered with the main page's body, not with an error.
    EXPECT_EQ(serve("/nope.js").body, "<!doctype html><title>main</title>");
}

// WebAssembly compiles only where the voice detector runs; no page may evaluate script text.
TEST_F(ServingTable, OnlyTheCallPageMayCompileWebAssembly) {
    // The policies come from the real application context, but the table is the fixture's, so the
    // short hashes show where the script sources end.
    auto ctx = build_application_context(embedded_assets());
    EmbeddedAssetTable table(entries_, hashes_);
    auto policy = [&](std::string_view path) {
        auto served = serve_asset(table, path, ctx.content_security_policy, ctx.page_policies);
        return header(served, "Content-Security-Policy");
    };
    auto call = policy("/call.html");
    EXPECT_NE(call.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA='"), std::string::npos)
        << call;
    // /nope.js falls back to the main page, so it must carry that page's policy and not the call
    // page's.
    for (const char* page : {"/index.html", "/", "/nope.js"}) {
        auto main = policy(page);
        EXPECT_NE(main.find("script-src 'self' 'sha256-AAA='"), std::string::npos) << main;
        EXPECT_EQ(main.find("wasm-unsafe-eval"), std::string::npos) << page;
    }
    // The two differ in that one source only.
    std::string widened = policy("/index.html");
    // 17 is the length of script-src 'self', so the extra source lands right after it, where the
    // call page has it.
    widened.insert(widened.find("script-src 'self'") + 17, " 'wasm-unsafe-eval'");
    EXPECT_EQ(call, widened);
    for (const auto& text : {call, policy("/index.html")})
        EXPECT_EQ(text.find("'unsafe-eval'"), std::string::npos) << text;
    // Page policies must not add a policy header to a file that is not a page.
    EXPECT_EQ(header(serve_asset(table, "/voice/model.onnx", ctx.content_security_policy,
                                 ctx.page_policies),
                     "Content-Security-Policy"),
              "<none>");
}

TEST(EmbeddedAssets, TheVoiceDetectorsFilesAreServedWithTheirTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/call/silero_vad_v5.onnx", "application/octet-stream"},
        {"/call/ort-wasm-simd-threaded.wasm", "application/wasm"},
        {"/call/ort-wasm-simd-threaded.mjs", "text/javascript"},
        {"/call/bundle.min.js", "text/javascript"},
        {"/call/vendor-manifest.json", "application/json"},
        {"/call/LICENSE-silero.txt", "text/plain"},
    };
    for (const auto& [path, type] : cases) {
        auto served = serve_asset(embedded_assets(), path, "default-src 'self'");
        // An equal key proves that the file itself was found; a missing one would come back under
        // the main page's key.
        EXPECT_EQ(served.key, path);
        EXPECT_EQ(served.media_type, type) << path;
    }
}

TEST(ApplicationContextTest, HoldsTheFixedConfiguration) {
    auto ctx = build_application_context(embedded_assets());
    // The version is checked again in parts below, so a new release changes this line and the
    // package numbers together.
    EXPECT_EQ(ctx.version, "0.2.85");
    EXPECT_EQ(ctx.identifier, "com.brunalvestokir.yuvoai.desktop");
    // Pins just the length, so an edit to the policy that alters its size must be matched here,
    // while one that keeps the size passes.
    EXPECT_EQ(ctx.content_security_policy.size(), 249u);
    EXPECT_EQ(ctx.main_window.title, "YuvoAI Desktop");
    EXPECT_EQ(ctx.main_window.width, 1440);
    EXPECT_EQ(ctx.main_window.height, 960);
    EXPECT_EQ(ctx.main_window.min_width, 780);
    EXPECT_EQ(ctx.main_window.min_height, 580);
    EXPECT_EQ(ctx.updater.public_key.size(), 152u);
    EXPECT_EQ(ctx.package.version_minor, 2);
    EXPECT_EQ(ctx.package.version_patch, 85);
    EXPECT_TRUE(ctx.default_window_icon_png.starts_with("\x89PNG"));
    // Granting or removing a permission changes this count.
    EXPECT_EQ(ctx.permissions.allowed.size(), 92u);
}

}  // namespace
}  // namespace yuvo::context
