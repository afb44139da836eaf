/*
 * Looks up the portrait images in the embedded asset table and compares the size, bit depth and
 * colour type in each PNG header with fixed values; the pixel data is not decoded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "context/asset_table.h"

namespace yuvo::context {
namespace {

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = -1;  // 2: RGB, 6: RGBA
};

// Each byte goes through uint8_t first, because a signed char of 0x80 or more would spread its
// sign over the higher bits. The bytes 00 00 04 00 give 4 << 8 = 1024. The caller must make sure
// that four bytes exist at the offset.
std::uint32_t big_endian(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) |
           (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// The signature, then the IHDR chunk, which a PNG must carry first.
bool read_header(const std::string& png, PngHeader& out) {
    // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk: length 4, type 4, data 13,
    // checksum 4. Testing the size first keeps every later offset in range.
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0)
        return false;
    // The chunk's data starts at 8 + 4 + 4 = 16, with width, height, depth and colour type in that
    // order.
    out = {big_endian(png, 16), big_endian(png, 20), std::uint8_t(png[24]), std::uint8_t(png[25])};
    return true;
}

TEST(PortraitImages, EverySetIsEmbeddedAtItsSizeAndColourType) {
    struct Case {
        const char* key;
        int colour_type;
    } cases[] = {
        {"/avatar/yuvo-portrait-v2.png", 2}, {"/avatar/yuvo-expression-v2.png", 2},
        {"/avatar/yuvo-rounded-v2.png", 2},  {"/avatar/yuvo-portrait.png", 6},
        {"/avatar/yuvo-expression.png", 2},  {"/avatar/yuvo-rounded.png", 2},
    };
    for (const Case& c : cases) {
        auto png = embedded_assets().get(c.key);
        ASSERT_TRUE(png) << c.key;
        PngHeader h;
        ASSERT_TRUE(read_header(*png, h)) << c.key;
        EXPECT_EQ(h.width, 1024u) << c.key;
        EXPECT_EQ(h.height, 1536u) << c.key;
        EXPECT_EQ(h.bit_depth, 8) << c.key;
        EXPECT_EQ(h.colour_type, c.colour_type) << c.key;
    }
    EXPECT_TRUE(embedded_assets().get("/avatar/avatar.json"));
}

}  // namespace
}  // namespace yuvo::context
