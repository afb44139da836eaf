// Draws the call window's portrait stills at build time. Every still comes from one set of
// parameters, so the face lies at exactly the same place in each and the renderer can blend
// the mouth and eyes of one still into another. The mouth stays inside "mouthRect" and the eyes
// inside "eyeRect" of desktop-ui/avatar/avatar.json.
//
// Usage: yuvo_draw_portrait OUT_DIR

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Paints six stills in two colour sets with cairo, each by the same back-to-front sequence:
// background, body, head, brows, eyes, mouth. main pairs a file name with a Look, and draw makes a
// surface for it, passes one cairo context through the painting functions and writes the PNG.
// Body, head and brows see only the palette, so within a set they come out alike, and eye and
// mouth shapes vary only in eyes and mouth. The context carries line cap and width from one
// function to the next, so the order matters for strokes as well as for overlap.
constexpr int kWidth = 1024;
constexpr int kHeight = 1536;
constexpr double kPi = 3.14159265358979323846;

enum class Mouth { closed, open, rounded };
enum class Eyes { open, closed };

// Colours are red, green and blue from 0 to 1. The sets below are filled by position, so
// reordering these members would silently swap colours.
struct Palette {
    double bg_top[3], bg_bottom[3], skin[3], skin_shade[3], hair[3], iris[3], lips[3], top[3];
};

// The current set and the earlier one differ only in colours and background.
constexpr Palette kCurrent{{0.16, 0.14, 0.31}, {0.30, 0.25, 0.55}, {0.95, 0.78, 0.64},
                           {0.85, 0.64, 0.52}, {0.20, 0.13, 0.09}, {0.30, 0.24, 0.55},
                           {0.76, 0.36, 0.42}, {0.06, 0.46, 0.43}};
constexpr Palette kEarlier{{0.10, 0.16, 0.24}, {0.18, 0.30, 0.40}, {0.93, 0.76, 0.62},
                           {0.82, 0.62, 0.50}, {0.28, 0.18, 0.12}, {0.20, 0.38, 0.50},
                           {0.72, 0.34, 0.40}, {0.32, 0.22, 0.55}};

struct Look {
    Mouth mouth = Mouth::closed;
    Eyes eyes = Eyes::open;
    const Palette* palette = &kCurrent;
    // Selects both the surface format and the background branch; the two must agree, since an
    // RGB24 surface has no alpha to keep.
    bool transparent = false;  // the earlier base still has an alpha channel
};

// Face geometry, in pixels of the 1024 x 1536 still.
constexpr double kFaceX = 512, kFaceY = 440, kFaceRx = 205, kFaceRy = 262;
// Both eyes together paint x 388 to 638 and y 405 to 455. The closed lid sets these bounds: 432 -
// 44 = 388 and 430 + 25 = 455. Moving or enlarging an eye moves the area that eyeRect has to hold.
constexpr double kEyeY = 430, kEyeLeftX = 432, kEyeRightX = 594, kEyeRx = 40, kEyeRy = 21;
// The open mouth reaches furthest, with half its 10 pixel outline added: x 517 - 69 = 448 to 586,
// y 616 - 41 = 575 to 657. The other two shapes stay within that.
constexpr double kMouthX = 517, kMouthY = 612;

void rgb(cairo_t* cr, const double (&c)[3], double alpha = 1.0) {
    cairo_set_source_rgba(cr, c[0], c[1], c[2], alpha);
}

// Adds an ellipse to the path by scaling a unit circle; the caller fills or strokes it. The path
// survives cairo_restore but the scaling does not, so a later stroke keeps an even width all
// round. The new sub-path stops cairo from joining two ellipses with a line when they share one
// fill, as the ears do. Both radii must be nonzero, because a zero scale puts the context into an
// error state.
void ellipse(cairo_t* cr, double x, double y, double rx, double ry) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, rx, ry);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
}

void background(cairo_t* cr, const Look& look) {
    if (look.transparent) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        // Without going back to OVER, each later shape would erase pixels instead of painting
        // them.
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        return;
    }
    const Palette& p = *look.palette;
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, kHeight);
    cairo_pattern_add_color_stop_rgb(g, 0, p.bg_top[0], p.bg_top[1], p.bg_top[2]);
    cairo_pattern_add_color_stop_rgb(g, 1, p.bg_bottom[0], p.bg_bottom[1], p.bg_bottom[2]);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    // The context holds its own reference to its source, so this releases only the one from
    // creation.
    cairo_pattern_destroy(g);
    // A soft glow behind the head.
    cairo_pattern_t* glow = cairo_pattern_create_radial(kFaceX, kFaceY, 40, kFaceX, kFaceY, 520);
    // The glow is strongest within 40 pixels of the face centre and has faded to nothing at 520,
    // leaving the gradient unchanged beyond.
    cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0.18);
    cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
}

void body(cairo_t* cr, const Palette& p) {
    // Neck.
    rgb(cr, p.skin_shade);
    // The neck spans y 640 to 870. The face, painted later, reaches down to 702 and hides its
    // upper end, and the top starts at 840 and covers its lower end.
    cairo_rectangle(cr, kFaceX - 62, 640, 124, 230);
    cairo_fill(cr);
    // Shoulders and top.
    rgb(cr, p.top);
    cairo_move_to(cr, 90, kHeight);
    cairo_curve_to(cr, 90, 960, 250, 860, kFaceX - 70, 840);
    cairo_line_to(cr, kFaceX + 70, 840);
    // Mirrors the left shoulder about x = 512: 1024 - 90 = 934 and 1024 - 250 = 774.
    cairo_curve_to(cr, 774, 860, 934, 960, 934, kHeight);
    cairo_close_path(cr);
    cairo_fill(cr);
    // Collar.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.22);
    cairo_set_line_width(cr, 14);
    cairo_move_to(cr, kFaceX - 90, 846);
    cairo_curve_to(cr, kFaceX - 40, 930, kFaceX + 40, 930, kFaceX + 90, 846);
    cairo_stroke(cr);
}

void head(cairo_t* cr, const Palette& p) {
    // Hair behind the head.
    rgb(cr, p.hair);
    ellipse(cr, kFaceX, kFaceY - 40, kFaceRx + 40, kFaceRy + 20);
    cairo_fill(cr);
    // Ears.
    rgb(cr, p.skin_shade);
    // Ears come before the face, which then covers their inner halves.
    ellipse(cr, kFaceX - kFaceRx + 4, 455, 30, 52);
    ellipse(cr, kFaceX + kFaceRx - 4, 455, 30, 52);
    cairo_fill(cr);
    // Face with a little shading towards its edge.
    cairo_pattern_t* g =
        cairo_pattern_create_radial(kFaceX - 40, kFaceY - 60, 30, kFaceX, kFaceY, 300);
    cairo_pattern_add_color_stop_rgb(g, 0, p.skin[0], p.skin[1], p.skin[2]);
    cairo_pattern_add_color_stop_rgb(g, 1, p.skin_shade[0], p.skin_shade[1], p.skin_shade[2]);
    cairo_set_source(cr, g);
    ellipse(cr, kFaceX, kFaceY, kFaceRx, kFaceRy);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // Fringe over the forehead.
    rgb(cr, p.hair);
    cairo_move_to(cr, kFaceX - kFaceRx - 10, 380);
    // The first curve runs over the crown from left to right and the second returns lower down
    // across the forehead; the area between them is the fringe.
    cairo_curve_to(cr, kFaceX - 230, 40, kFaceX + 230, 30, kFaceX + kFaceRx + 10, 360);
    cairo_curve_to(cr, kFaceX + 120, 260, kFaceX - 40, 300, kFaceX - kFaceRx - 10, 380);
    cairo_close_path(cr);
    cairo_fill(cr);
    // Cheeks.
    cairo_set_source_rgba(cr, 0.93, 0.45, 0.50, 0.16);
    ellipse(cr, kEyeLeftX - 24, 540, 46, 30);
    ellipse(cr, kEyeRightX + 24, 540, 46, 30);
    cairo_fill(cr);
    // Nose.
    rgb(cr, p.skin_shade);
    cairo_set_line_width(cr, 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, kFaceX + 6, 470);
    cairo_curve_to(cr, kFaceX - 8, 510, kFaceX - 16, 530, kFaceX + 8, 540);
    cairo_stroke(cr);
}

void brows(cairo_t* cr, const Palette& p) {
    rgb(cr, p.hair);
    cairo_set_line_width(cr, 11);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (double x : {kEyeLeftX, kEyeRightX}) {
        // Brow strokes end near y 398, above the lid's top edge at 405, so they look the same
        // whether the eyes are open or closed.
        cairo_move_to(cr, x - 44, 392);
        cairo_curve_to(cr, x - 20, 376, x + 20, 374, x + 44, 388);
        cairo_stroke(cr);
    }
}

void eyes(cairo_t* cr, const Look& look) {
    const Palette& p = *look.palette;
    for (double x : {kEyeLeftX, kEyeRightX}) {
        if (look.eyes == Eyes::closed) {
            // A lid over the eye, then the lash line curving down.
            rgb(cr, p.skin);
            // The lid reaches 44 by 25 pixels from the centre, just past the outer edge of the
            // open eye's outline at 43 by 24, so it covers an open eye completely where one still
            // is laid over another.
            ellipse(cr, x, kEyeY, kEyeRx + 4, kEyeRy + 4);
            cairo_fill(cr);
            rgb(cr, p.hair);
            cairo_set_line_width(cr, 7);
            // The round ends of this line come from the cap set in brows; nothing here sets it.
            cairo_move_to(cr, x - kEyeRx, kEyeY);
            cairo_curve_to(cr, x - 16, kEyeY + 16, x + 16, kEyeY + 16, x + kEyeRx, kEyeY);
            cairo_stroke(cr);
            continue;
        }
        cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
        ellipse(cr, x, kEyeY, kEyeRx, kEyeRy);
        cairo_fill(cr);
        rgb(cr, p.iris);
        ellipse(cr, x, kEyeY + 1, 17, 17);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.08);
        ellipse(cr, x, kEyeY + 1, 8, 8);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // The highlight sits up and to the right of the pupil in both eyes, as from a single
        // light.
        ellipse(cr, x + 6, kEyeY - 5, 4, 4);
        cairo_fill(cr);
        // The outline goes last, over the edge of the white.
        rgb(cr, p.hair);
        cairo_set_line_width(cr, 6);
        ellipse(cr, x, kEyeY, kEyeRx, kEyeRy);
        cairo_stroke(cr);
    }
}

void mouth(cairo_t* cr, const Look& look) {
    const Palette& p = *look.palette;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    switch (look.mouth) {
        case Mouth::closed:
            rgb(cr, p.lips);
            cairo_set_line_width(cr, 12);
            cairo_move_to(cr, kMouthX - 62, kMouthY - 6);
            cairo_curve_to(cr, kMouthX - 24, kMouthY + 18, kMouthX + 24, kMouthY + 18, kMouthX + 62,
                           kMouthY - 6);
            cairo_stroke(cr);
            break;
        case Mouth::open:
            // The inside of the mouth has fixed colours, shared by both sets; only the lips follow
            // the palette.
            cairo_set_source_rgb(cr, 0.35, 0.09, 0.16);
            ellipse(cr, kMouthX, kMouthY + 4, 64, 36);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.97, 0.96, 0.94);
            cairo_rectangle(cr, kMouthX - 44, kMouthY - 30, 88, 14);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.86, 0.42, 0.48);
            ellipse(cr, kMouthX, kMouthY + 26, 36, 12);
            cairo_fill(cr);
            rgb(cr, p.lips);
            cairo_set_line_width(cr, 10);
            ellipse(cr, kMouthX, kMouthY + 4, 64, 36);
            cairo_stroke(cr);
            break;
        case Mouth::rounded:
            cairo_set_source_rgb(cr, 0.35, 0.09, 0.16);
            ellipse(cr, kMouthX, kMouthY + 4, 28, 28);
            cairo_fill(cr);
            rgb(cr, p.lips);
            cairo_set_line_width(cr, 13);
            // The ring covers radii 23.5 to 36.5, so the edge of the dark disc at 28 lies hidden
            // beneath it.
            ellipse(cr, kMouthX, kMouthY + 4, 30, 30);
            cairo_stroke(cr);
            break;
    }
}

// Cairo returns an error object rather than null when creation fails; calls on it do nothing, and
// the PNG write then reports the status. Both objects are therefore destroyed on every path.
bool draw(const std::string& path, const Look& look) {
    cairo_surface_t* surface = cairo_image_surface_create(
        look.transparent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    background(cr, look);
    body(cr, *look.palette);
    head(cr, *look.palette);
    brows(cr, *look.palette);
    eyes(cr, look);
    mouth(cr, look);
    cairo_destroy(cr);
    // Cairo writes an RGB24 surface as 8-bit RGB and an ARGB32 one as 8-bit RGBA.
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "yuvo_draw_portrait: %s: %s\n", path.c_str(),
                     cairo_status_to_string(status));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: yuvo_draw_portrait OUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    struct Still {
        const char* name;
        Look look;
    };
    // The second still of each set carries the open mouth and the closed eyes together, so three
    // stills supply all the mouth and eye shapes.
    const Still stills[] = {
        {"yuvo-portrait-v2.png", {Mouth::closed, Eyes::open, &kCurrent, false}},
        {"yuvo-expression-v2.png", {Mouth::open, Eyes::closed, &kCurrent, false}},
        {"yuvo-rounded-v2.png", {Mouth::rounded, Eyes::open, &kCurrent, false}},
        {"yuvo-portrait.png", {Mouth::closed, Eyes::open, &kEarlier, true}},
        {"yuvo-expression.png", {Mouth::open, Eyes::closed, &kEarlier, false}},
        {"yuvo-rounded.png", {Mouth::rounded, Eyes::open, &kEarlier, false}},
    };
    for (const Still& still : stills) {
        // Stops at the first failure, leaving the stills already written. The directory must
        // exist, as writing a PNG does not create it.
        if (!draw(out + "/" + still.name, still.look)) return 1;
    }
    return 0;
}
