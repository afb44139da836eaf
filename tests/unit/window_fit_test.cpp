// How large the main window opens on screens smaller than its usual size.
#include <gtest/gtest.h>

#include "host/window_fit.h"

namespace yuvo::host {
namespace {

TEST(WindowFit, KeepsAFittingSizeAndTakesNineTenthsOfAnAreaTooSmall) {
    struct Case {
        Size area;
        Size size;
        Size minimum;
    };
    const Case cases[] = {
        {{1920, 1200}, {1440, 960}, {780, 580}},  // fits with room for the frame
        {{1920, 1053}, {1440, 960}, {780, 580}},  // a 1080p screen with a panel
        {{1280, 1024}, {1152, 960}, {780, 580}},  // too narrow: 1440 > 1280
        {{1456, 1024}, {1440, 960}, {780, 580}},  // exactly the frame's room
        {{1455, 1023}, {1309, 920}, {780, 580}},  // one short on each side
        {{800, 600}, {780, 580}, {780, 580}},     // nine tenths under the minimum: the minimum
        {{700, 500}, {700, 500}, {700, 500}},     // smaller than the minimum: the area
        {{0, 0}, {1440, 960}, {780, 580}},        // unknown: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.area.width << "x" << c.area.height);
        const FittedSize got = fit_to_work_area({1440, 960}, {780, 580}, c.area);
        EXPECT_EQ(got.size.width, c.size.width);
        EXPECT_EQ(got.size.height, c.size.height);
        EXPECT_EQ(got.minimum.width, c.minimum.width);
        EXPECT_EQ(got.minimum.height, c.minimum.height);
    }
}

}  // namespace
}  // namespace yuvo::host
