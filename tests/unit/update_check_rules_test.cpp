// The pure rules of an update check: versions, the endpoint, the manifest and the package
// signature.
#include <gtest/gtest.h>

#include <string>

#include "main/update/endpoint.h"
#include "main/update/manifest.h"
#include "main/update/signature.h"
#include "main/update/version.h"
#include "support/update_fixtures.h"

namespace yuvo {
namespace {

using test_support::base64;
using test_support::MinisignKey;

TEST(UpdateVersion, NewerFollowsSemanticPrecedence) {
    // Number fields compare as numbers, so 0.2.9 is below 0.2.85 and rc.2 below rc.10, the reverse
    // of text order. A pre-release ranks below its release, a shorter list of identifiers below a
    // longer one with the same start, and a number below a word. Build metadata does not count,
    // hence the 0.
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"0.2.86", "0.2.85", 1},
        {"0.3.0-rc.1", "0.2.85", 1},
        {"0.2.9", "0.2.85", -1},
        {"0.2.86-rc.1", "0.2.86", -1},
        {"0.2.85", "0.2.85+build.7", 0},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-rc.2", "1.0.0-rc.10", -1},
        {"10.0.0", "9.99.99", 1},
    };
    for (const auto& c : cases) {
        auto a = parse_semver(c.a), b = parse_semver(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        int got = compare_semver(*a, *b);
        // Reduces the result to -1, 0 or 1, so the test relies on its sign and not its size: a
        // result of 5 gives 1 - 0 = 1, and -5 gives 0 - 1 = -1.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
    // A version needs exactly three numbers without leading zeros. The same holds for a numeric
    // pre-release identifier such as 01, and an identifier may not be empty. Nothing is trimmed,
    // so a leading space or a v is an error.
    for (const char* bad : {"0.2", "v0.2.86", "0.2.86.1", "00.2.86", "0.2.86-", "0.2.86-01",
                            "0.2.86-a..b", "", " 0.2.86", "0.2.x"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(UpdateEndpoint, ChannelBaseAndPlaceholders) {
    auto ok = update_endpoint("https://app.example.test", "stable");
    ASSERT_TRUE(ok);
    auto filled = fill_endpoint(*ok, "linux", "x86_64", "0.2.85");
    ASSERT_TRUE(filled);
    // The placeholders are filled in the order system, architecture, running version, after the
    // channel that update_endpoint has already put in.
    EXPECT_EQ(*filled, "https://app.example.test/api/desktop/update/stable/linux/x86_64/0.2.85");

    EXPECT_EQ(update_endpoint("https://a.test", "beta").error(), "desktop_update_channel_invalid");
    // Channel names are matched with their case.
    EXPECT_EQ(update_endpoint("https://a.test", "Stable").error(),
              "desktop_update_channel_invalid");
    EXPECT_EQ(update_endpoint("not a url", "candidate").error(), "desktop_update_endpoint_invalid");
    // A plain http base passes the first step and is refused when the placeholders are filled, so
    // a caller has to look at both results.
    auto plain = update_endpoint("http://127.0.0.1:1", "candidate");
    ASSERT_TRUE(plain);
    EXPECT_EQ(fill_endpoint(*plain, "linux", "x86_64", "0.2.85").error(),
              "desktop_update_endpoint_invalid");

    // The scheme and the user info decide here, not the host: a loop-back address is fine over
    // https. A password without a user name counts as user info too.
    struct Case {
        const char* url;
        bool ok;
    } packages[] = {
        {"https://127.0.0.1/p.tar.gz", true},
        {"http://127.0.0.1/p.tar.gz", false},
        {"https://u@127.0.0.1/p", false},
        {"https://:pw@127.0.0.1/p", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/p", false},
        {"", false},
    };
    for (const auto& c : packages) {
        EXPECT_EQ(is_acceptable_package_url(c.url), c.ok) << c.url;
    }
}

TEST(UpdateManifest, NoUpdateAnUpdateOrACheckFailure) {
    // The unknown field x must not disturb the reading.
    const char* found = R"({"version":"0.2.86","url":"https://h/p","signature":"c2ln","x":1})";
    auto r = read_manifest(200, found, "0.2.85");
    // There are two layers to test: the outer result says whether the check worked, the inner
    // optional whether it found a newer version.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->version, "0.2.86");
    EXPECT_EQ((*r)->url, "https://h/p");
    EXPECT_EQ((*r)->signature, "c2ln");
    EXPECT_EQ((*r)->current_version, "0.2.85");

    // The running version is 0.2.86 here, so each body offers something older or nothing. The
    // version is judged before the other fields: two bodies lack url and signature, and one has a
    // number as url, yet all three mean no update and not a failure.
    for (auto [status, body] : std::initializer_list<std::pair<long, const char*>>{
             {204, ""},
             {200, R"({"version":"0.2.85"})"},
             {200, R"({"version":"0.2.80"})"},
             {200, R"({"version":"0.2.86-rc.1","url":1})"}}) {
        auto none = read_manifest(status, body, "0.2.86");
        ASSERT_TRUE(none) << body;
        EXPECT_FALSE(*none) << body;
    }
    // The running version is 0.2.85 again, so the bodies that name 0.2.86 would be offers but for
    // one defect each: a bad status, text after the object, a repeated key, a missing signature or
    // one of the wrong type. A malformed version is a failure too, not a missing update.
    for (auto [status, body] : std::initializer_list<std::pair<long, const char*>>{
             {500, R"({"version":"0.2.86","url":"https://h/p","signature":"s"})"},
             {200, "not json"},
             {200, R"({"version":"0.2.86","url":"https://h/p","signature":"s"} x)"},
             {200, R"({"version":"0.2.86","version":"0.2.87","url":"u","signature":"s"})"},
             {200, R"({"version":"0.2","url":"https://h/p","signature":"s"})"},
             {200, R"({"version":"v0.2.86","url":"https://h/p","signature":"s"})"},
             {200, R"({"version":"0.2.86","url":"https://h/p"})"},
             {200, R"({"version":"0.2.86","url":"https://h/p","signature":7})"},
             {200, R"(["0.2.86"])"}}) {
        auto r2 = read_manifest(status, body, "0.2.85");
        ASSERT_FALSE(r2) << body;
        EXPECT_EQ(r2.error(), "desktop_update_check_failed") << body;
    }
    // The apply command takes versions of up to 80 bytes; a longer candidate is never offered.
    const auto with_version = [](const std::string& v) {
        return R"({"version":")" + v + R"(","url":"https://h/p","signature":"s"})";
    };
    // The prefix has 7 bytes and the filler 73, which makes exactly 80, still a valid pre-release.
    const std::string longest = "0.2.86-" + std::string(73, 'a');
    ASSERT_EQ(longest.size(), kUpdateVersionMaxBytes);
    EXPECT_TRUE(read_manifest(200, with_version(longest), "0.2.85"));
    // One more letter makes 81 bytes, and the answer is a failed check, not a missing update.
    auto too_long = read_manifest(200, with_version(longest + "a"), "0.2.85");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "desktop_update_check_failed");
    // The signature alone fills the size limit, so the whole body is over it. The JSON is
    // otherwise well formed, which leaves the size as the reason for the refusal.
    std::string big = R"({"version":"0.2.86","url":"https://h/p","signature":")" +
                      std::string(kManifestMaxBytes, 'a') + "\"}";
    EXPECT_FALSE(read_manifest(200, big, "0.2.85"));
}

// Two unrelated keys serve the whole suite; the tests read them and leave them unchanged. The
// static pointers own them from SetUpTestSuite to TearDownTestSuite.
class UpdateSignature : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        key_ = new MinisignKey;
        other_ = new MinisignKey;
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_;
    }
    static MinisignKey* key_;
    static MinisignKey* other_;
    const std::string package_ = "package bytes\x01\x02\xff";
    const std::string comment_ = "version:0.2.86 channel:stable";
};
MinisignKey* UpdateSignature::key_ = nullptr;
MinisignKey* UpdateSignature::other_ = nullptr;

// Rewrites line `index` of a signature file with `edit` applied to its decoded bytes.
std::string edit_line(const std::string& file, std::size_t index,
                      const std::function<void(std::string&)>& edit, bool decoded = true) {
    // The file is split into lines, one line is changed, and the lines are joined again with a
    // newline after each. An index past the last line throws through at().
    std::vector<std::string> lines;
    std::stringstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string& line = lines.at(index);
    // Key and signature lines are base64 and are edited as raw bytes; the trusted comment is plain
    // text and must be edited as it stands, with decoded set to false.
    if (decoded) {
        // Decoded base64 is shorter than its text, so a buffer of the text's length is large
        // enough; len then cuts it to the real size.
        std::string raw(line.size(), '\0');
        size_t len = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), line.data(),
                          line.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
        raw.resize(len);
        edit(raw);
        line = base64(raw);
    } else {
        edit(line);
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST_F(UpdateSignature, AcceptsOnlyTheKeysOwnPrehashedSignatureForThisVersion) {
    const std::string pub = key_->public_key();
    // The key line itself is fixed in size; the comment above it is not, because the tool
    // prints the key id in hex without leading zeros.
    const std::string key_file = key_->public_key_file();
    // The key line holds 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. In
    // base64 that is 42 / 3 * 4 = 56 characters, and the newline makes 57.
    ASSERT_EQ(key_file.size() - key_file.find('\n') - 1, 57u) << key_file;
    const std::string good_file = key_->sign_file(package_, comment_);
    EXPECT_TRUE(verify_update_signature(package_, pub, base64(good_file), "0.2.86"));

    std::string flipped = package_;
    flipped[3] ^= 1;
    // Byte 2 is the first byte of the key id, just after the two algorithm bytes. The key itself
    // stays right, so the mismatch of ids has to be what refuses it.
    const std::string changed_id_pub =
        base64(edit_line(key_->public_key_file(), 1, [](std::string& raw) { raw[2] ^= 1; }));
    const std::string changed_id_sig =
        edit_line(good_file, 1, [](std::string& raw) { raw[2] ^= 1; });
    // The last byte lies past the version token, so the token still matches and the signature over
    // the comment has to catch the change.
    const std::string flipped_comment = edit_line(
        good_file, 2, [](std::string& line) { line.back() ^= 1; }, false);
    // The search starts before the final newline and finds the one that ends the line above, so
    // the last line is dropped whole. For "a\nb\n" it would leave "a\n".
    std::string cut = good_file.substr(0, good_file.rfind('\n', good_file.size() - 2) + 1);

    // Each row departs from the accepted call in one respect. The version token has to match as a
    // whole word: 0.2.86x is refused although it begins with the right version. A legacy signature
    // is refused even from the right key.
    struct Case {
        const char* what;
        std::string package, pub, signature, version;
    } refused[] = {
        {"flipped package byte", flipped, pub, base64(good_file), "0.2.86"},
        {"flipped trusted comment byte", package_, pub, base64(flipped_comment), "0.2.86"},
        {"another key", package_, other_->public_key(), base64(good_file), "0.2.86"},
        {"signed by another key", package_, pub, other_->sign(package_, comment_), "0.2.86"},
        {"changed key id in the key", package_, changed_id_pub, base64(good_file), "0.2.86"},
        {"changed key id in the signature", package_, pub, base64(changed_id_sig), "0.2.86"},
        {"legacy signature", package_, pub, key_->sign(package_, comment_, true), "0.2.86"},
        {"signed for 0.2.87", package_, pub, key_->sign(package_, "version:0.2.87"), "0.2.86"},
        {"version:0.2.86x", package_, pub, key_->sign(package_, "version:0.2.86x"), "0.2.86"},
        {"no version token", package_, pub, key_->sign(package_, "channel:stable"), "0.2.86"},
        {"cut signature file", package_, pub, base64(cut), "0.2.86"},
        {"bad base64", package_, pub, "%%%" + base64(good_file), "0.2.86"},
        {"bad key base64", package_, pub.substr(1), base64(good_file), "0.2.86"},
        {"empty signature", package_, pub, "", "0.2.86"},
    };
    for (const auto& c : refused) {
        auto r = verify_update_signature(c.package, c.pub, c.signature, c.version);
        ASSERT_FALSE(r) << c.what;
        // All causes share one code, so what is the way to tell the rows apart when a check fails.
        EXPECT_EQ(r.error(), "desktop_update_signature_invalid") << c.what;
    }
    // The token may stand anywhere among the comment's words.
    EXPECT_TRUE(verify_update_signature(
        package_, pub, key_->sign(package_, "channel:stable version:0.2.86 x"), "0.2.86"));
}

}  // namespace
}  // namespace yuvo
