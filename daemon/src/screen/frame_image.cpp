/*
 * Scales RGB pictures to the frame limits, encodes them as JPEG and draws a synthetic test
 * picture. fit_frame_size does the arithmetic alone, so a capture can sample straight to the final
 * size, while fit_frame applies the same sizes to an image already in memory. Pixels are three
 * bytes each in tightly packed rows throughout. The functions share no state.
 */
#include "screen/frame_image.h"

// jpeglib.h needs the standard I/O declarations before it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace standin::screen {

// Applies the side limit first, then the area limit to what is left. 2560 x 1440 is halved to 1280
// x 720 and stops there; 1280 x 1024 passes the side limit but has too many pixels, so it is
// scaled by about 0.8385 to 1073 x 858.
void fit_frame_size(int width, int height, int& out_width, int& out_height) {
    double scale = 1.0;
    const int longest = std::max(width, height);
    if (longest > kMaxFrameSide) scale = static_cast<double>(kMaxFrameSide) / longest;
    const double area = static_cast<double>(width) * height * scale * scale;
    // The scale acts on both sides, so the area's excess is corrected by its square root.
    if (area > kMaxFramePixels) scale *= std::sqrt(kMaxFramePixels / area);
    // Rounding down keeps the area within the limit. The floor of 1 matters for thin strips: 5000
    // x 2 would otherwise get a height of 0.
    out_width = std::max(1, static_cast<int>(std::floor(width * scale)));
    out_height = std::max(1, static_cast<int>(std::floor(height * scale)));
}

Image fit_frame(Image image) {
    int width = 0, height = 0;
    fit_frame_size(image.width, image.height, width, height);
    if (width == image.width && height == image.height) return image;
    Image out = blank_image(width, height);
    // The source column for each output column, worked out once for all rows: from 1920 to 1280
    // they run 0, 1, 3, 4.
    const std::vector<int> from_x = nearest_samples(image.width, width);
    const std::vector<int> from_y = nearest_samples(image.height, height);
    std::uint8_t* to = out.rgb.data();
    for (const int source_y : from_y) {
        const std::uint8_t* row =
            image.rgb.data() + static_cast<size_t>(source_y) * image.width * 3;
        for (const int x : from_x) {
            const size_t at = static_cast<size_t>(x) * 3;
            to[0] = row[at];
            to[1] = row[at + 1];
            to[2] = row[at + 2];
            to += 3;
        }
    }
    return out;
}

// Both sides must be at least 1: libjpeg's standard error handler ends the process on a fatal
// error, and an empty image is one.
std::string encode_jpeg(const Image& image, int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the buffer itself; destroying the compressor does not free it,
    // hence the free() below.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before, and they would
    // overwrite the quality, so that is set after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Frames go out several times a second and are looked at once: the fast integer DCT, and
    // the standard Huffman tables (no second pass to optimise them).
    cinfo.dct_method = JDCT_IFAST;
    cinfo.optimize_coding = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes rows as non-const pointers; it only reads them.
        auto* row = const_cast<JSAMPLE*>(
            image.rgb.data() + static_cast<size_t>(cinfo.next_scanline) * image.width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

Image pattern_image(std::int64_t second) {
    Image out = blank_image(1280, 720);
    // The remainder keeps the 160-pixel block inside the picture: second 20 gives 1940 % 1120 =
    // 820 across and 1060 % 560 = 500 down.
    const int block_x = static_cast<int>((second * 97) % (out.width - 160));
    const int block_y = static_cast<int>((second * 53) % (out.height - 160));
    // Red and the band follow the column, green the row: one division per column and row.
    std::vector<std::uint8_t> red(static_cast<size_t>(out.width));
    std::vector<int> band(static_cast<size_t>(out.width));
    for (int x = 0; x < out.width; ++x) {
        red[static_cast<size_t>(x)] = static_cast<std::uint8_t>(x * 255 / out.width);
        band[static_cast<size_t>(x)] = x / 80;
    }
    std::uint8_t* p = out.rgb.data();
    for (int y = 0; y < out.height; ++y) {
        const auto green = static_cast<std::uint8_t>(y * 255 / out.height);
        const bool in_block_rows = y >= block_y && y < block_y + 160;
        for (int x = 0; x < out.width; ++x, p += 3) {
            if (in_block_rows && x >= block_x && x < block_x + 160) {
                p[0] = p[1] = p[2] = 255;
                continue;
            }
            p[0] = red[static_cast<size_t>(x)];
            p[1] = green;
            // Blue alternates in a checkerboard of 80-pixel cells: 60 in the top left cell, 200 in
            // its neighbours.
            p[2] = (band[static_cast<size_t>(x)] + y / 80) % 2 ? 200 : 60;
        }
    }
    return out;
}

}  // namespace standin::screen
