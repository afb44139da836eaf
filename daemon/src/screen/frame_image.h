// Turning captured pixels into the frames the pages draw: scaled down to what the model is
// sent, and JPEG-encoded.
#pragma once

#include <cstdint>
#include <string>

#include "screen/x11_screen.h"

namespace standin::screen {

inline constexpr int kMaxFrameSide = 1280;
inline constexpr long kMaxFramePixels = 921'600;  // 1280 x 720

// The size `width` x `height` takes once no side exceeds kMaxFrameSide and the area does not
// exceed kMaxFramePixels, the proportions kept (each side at least 1).
void fit_frame_size(int width, int height, int& out_width, int& out_height);

// Nearest-neighbour scaling to fit_frame_size; an image that fits is returned as it is.
Image fit_frame(Image image);

// Baseline JPEG of the image.
std::string encode_jpeg(const Image& image, int quality = 80);

// The generated 1280 x 720 picture of the "pattern" capture: bands of colour and a block
// whose place changes with `second`.
Image pattern_image(std::int64_t second);

}  // namespace standin::screen
