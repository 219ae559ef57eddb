// Rendering the benchmark desktop: glyphs, windows and their content, frame by frame.
#include "scene.h"

#include <cstdio>
#include <string>

namespace {
// Strokes use columns 1 to 5 (mask 0x3E), so columns 0 and 6 hold no ink and neighbouring letters
// never touch.
constexpr int kCellWidth = 7;
// Glyphs leave rows 0 and 1 blank and reach row 12 at the lowest, so text lines can be stacked at
// this pitch without a gap of their own.
constexpr int kCellHeight = 13;
constexpr int kTitleHeight = 22;
constexpr int kPanelHeight = 24;
constexpr int kTaskbarHeight = 28;

// Colours, as the client sees them (red in the low byte).
const uint32_t kDesktop = benchRgb(0x3a, 0x6e, 0xa5);
const uint32_t kBorder = benchRgb(0x50, 0x50, 0x50);
const uint32_t kTitleFlat = benchRgb(0xd6, 0xd3, 0xce);
const uint32_t kTitleText = benchRgb(0x30, 0x30, 0x30);
const uint32_t kWhite = benchRgb(0xff, 0xff, 0xff);
const uint32_t kTermBack = benchRgb(0x1e, 0x1e, 0x1e);
const uint32_t kTermText = benchRgb(0xc0, 0xc0, 0xc0);
const uint32_t kTermUser = benchRgb(0x4e, 0xc9, 0x4e);
const uint32_t kTermPath = benchRgb(0x5c, 0x8c, 0xf0);
const uint32_t kGutter = benchRgb(0xf0, 0xf0, 0xf0);
const uint32_t kLineNumber = benchRgb(0x90, 0x90, 0x90);
const uint32_t kCode = benchRgb(0x20, 0x20, 0x20);
const uint32_t kKeyword = benchRgb(0x00, 0x00, 0xc0);
const uint32_t kString = benchRgb(0xa3, 0x15, 0x15);
const uint32_t kComment = benchRgb(0x00, 0x80, 0x00);
const uint32_t kToolbar = benchRgb(0xe8, 0xe8, 0xe8);
const uint32_t kBodyText = benchRgb(0x33, 0x33, 0x33);
const uint32_t kLink = benchRgb(0x1a, 0x0d, 0xab);
const uint32_t kDialogBack = benchRgb(0xec, 0xe9, 0xd8);
const uint32_t kButton = benchRgb(0xf4, 0xf3, 0xee);
const uint32_t kTaskbar = benchRgb(0xd4, 0xd0, 0xc8);
const uint32_t kGraphBack = benchRgb(0x00, 0x00, 0x00);
const uint32_t kGraphLine = benchRgb(0x00, 0xe0, 0x40);
const uint32_t kProgress = benchRgb(0x31, 0x6a, 0xc5);
}  // namespace

// The finishing step of SplitMix64: unsigned arithmetic that wraps by definition, so the result is
// the same on every platform. The added constant keeps an input of 0 from mapping to 0.
static uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}
// Stands in for a random generator without keeping state: a value depends on the seed and two
// indices alone, so frames can be rendered in any order and still come out identical. The nesting
// makes the order of a and b matter. Changing it changes the glyphs, the texts and the grain.
static uint64_t hash3(uint64_t seed, uint64_t a, uint64_t b) { return mix(mix(mix(seed) ^ a) ^ b); }

// Alpha runs from 0 (under, exactly) to 255 (over, exactly); the 127 rounds to the nearest value.
// Blending 0 towards 255 at alpha 110 gives (28050 + 127) / 255 = 110.
static uint32_t blend(uint32_t under, uint32_t over, int alpha) {
    auto channel = [&](int u, int o) { return (u * (255 - alpha) + o * alpha + 127) / 255; };
    return benchRgb(channel(benchRed(under), benchRed(over)), channel(benchGreen(under), benchGreen(over)),
                    channel(benchBlue(under), benchBlue(over)));
}

// Glyphs: a few strokes in a 5 x 9 box, x-height letters lower, descenders below the line.
static void makeGlyphs(BenchScene &scene) {
    // Index c stands for character code c + 32, so the table covers codes 32 to 127.
    for (int c = 0; c < 96; c++) {
        uint16_t *rows = scene.glyphs[c];
        for (int r = 0; r < kCellHeight; r++)
            rows[r] = 0;
        // Space and code 127 stay blank.
        if (c == 0 || c == 95)
            continue;
        char ch = char(c + 32);
        int top = (ch >= 'a' && ch <= 'z') ? 5 : 2;
        int bottom = (ch == 'g' || ch == 'j' || ch == 'p' || ch == 'q' || ch == 'y') ? 12 : 10;
        // Punctuation gets fixed dots, two pixels wide, instead of hashed strokes. A full stop
        // fills rows 9 and 10, while a colon keeps row 9 alone and adds row 6.
        if (ch == '.' || ch == ',' || ch == '\'' || ch == '-' || ch == ':' || ch == ';') {
            int row = ch == '\'' ? 2 : ch == '-' ? 7 : 9;
            rows[row] = 0x0C;
            rows[row + 1] = ch == ':' || ch == ';' ? 0 : 0x0C;
            if (ch == ':' || ch == ';')
                rows[6] = 0x0C;
            continue;
        }
        uint64_t h = hash3(scene.seed, 0x6c79, uint64_t(c));
        // Two to four strokes are ORed together. They may coincide, so a letter can show fewer
        // than were drawn, and two letters can look alike.
        int strokes = 2 + int(h % 3);
        for (int s = 0; s < strokes; s++) {
            uint64_t k = hash3(scene.seed, uint64_t(c), uint64_t(s) + 1);
            switch (k % 6) {
            case 0:
            case 1: {  // a stem at the left, middle or right
                // Columns 1, 3 or 5. Bit 0 is the leftmost pixel of the cell, as drawText reads
                // it.
                int column = 1 + int((k >> 8) % 3) * 2;
                for (int r = top; r <= bottom; r++)
                    rows[r] |= uint16_t(1 << column);
                break;
            }
            case 2:
            case 3: {  // a bar at the top, middle or bottom of the box
                int row = (k >> 8) % 3 == 0 ? top : (k >> 8) % 3 == 1 ? (top + bottom) / 2 : bottom;
                rows[row] |= 0x3E;
                break;
            }
            // It runs from column 1 at the top to column 5 at the bottom. For a capital (rows 2 to
            // 10) the column advances every second row: rows 2 and 3 use column 1, rows 4 and 5
            // column 2, row 10 column 5.
            case 4: {  // a diagonal
                for (int r = top; r <= bottom; r++)
                    rows[r] |= uint16_t(1 << (1 + (r - top) * 4 / std::max(1, bottom - top)));
                break;
            }
            // For an x-height letter (rows 5 to 10) mid is 7: rows 7 and 10 get the three middle
            // columns, and rows 8 and 9 get columns 1 and 5 as sides.
            default: {  // a bowl on the lower half
                int mid = (top + bottom) / 2;
                rows[mid] |= 0x1C;
                rows[bottom] |= 0x1C;
                for (int r = mid + 1; r < bottom; r++)
                    rows[r] |= 0x22;
                break;
            }
            }
        }
    }
}

// Draws text in 7 x 13 cells; antialiased text gets two lighter fringe shades.
static int drawText(BenchImage &image, const BenchScene &scene, int x, int y, const std::string &text,
                    uint32_t colour, BenchRect clip, bool antialiased = false) {
    // The clip is cut to the image's size first, so the per-pixel tests below keep to both limits
    // at once.
    clip = benchClip(clip, image.width, image.height);
    for (char ch : text) {
        // The cast matters where char is signed: bytes from 128 up would otherwise be negative.
        // They and the control codes fall back to index 31, which is '?' (31 + 32 = 63), so a
        // multi-byte UTF-8 character shows as several question marks.
        int c = (unsigned char)ch >= 32 && (unsigned char)ch < 128 ? ch - 32 : 31;
        const uint16_t *rows = scene.glyphs[c];
        for (int r = 0; r < kCellHeight; r++) {
            int py = y + r;
            if (py < clip.y || py >= clip.y + clip.h)
                continue;
            for (int col = 0; col < kCellWidth; col++) {
                int px = x + col;
                if (px < clip.x || px >= clip.x + clip.w)
                    continue;
                bool ink = rows[r] >> col & 1;
                if (ink) {
                    image.at(px, py) = colour;
                } else if (antialiased) {
                    // A blank pixel just right of ink gets the stronger shade, one just below ink
                    // the weaker; the left neighbour wins when both apply. The shade is mixed with
                    // what is already in the image, so the background has to be painted before the
                    // text.
                    bool left = col > 0 && (rows[r] >> (col - 1) & 1);
                    bool above = r > 0 && (rows[r - 1] >> col & 1);
                    if (left || above)
                        image.at(px, py) = blend(image.at(px, py), colour, left ? 110 : 60);
                }
            }
        }
        x += kCellWidth;
    }
    // The position after the last cell, counted even for clipped characters, so that callers can
    // chain runs of different colours on one line.
    return x;
}

// The first column is exactly from and the last exactly to: a width of 5 gives alphas 0, 63, 127,
// 191 and 255. A single column takes from, which also avoids dividing by zero.
static void gradientH(BenchImage &image, BenchRect r, uint32_t from, uint32_t to) {
    for (int i = 0; i < r.w; i++)
        benchFill(image, {r.x + i, r.y, 1, r.h}, blend(from, to, r.w > 1 ? i * 255 / (r.w - 1) : 0));
}
// The same ramp by rows, with the same guard for a height of 1.
static void gradientV(BenchImage &image, BenchRect r, uint32_t from, uint32_t to) {
    for (int i = 0; i < r.h; i++)
        benchFill(image, {r.x, r.y + i, r.w, 1}, blend(from, to, r.h > 1 ? i * 255 / (r.h - 1) : 0));
}

// The one-pixel frame lies inside r, so a caller fills r first and frames it afterwards, or the
// fill would wipe the frame out.
static void frameRect(BenchImage &image, BenchRect r, uint32_t colour) {
    benchFill(image, {r.x, r.y, r.w, 1}, colour);
    benchFill(image, {r.x, r.y + r.h - 1, r.w, 1}, colour);
    benchFill(image, {r.x, r.y, 1, r.h}, colour);
    benchFill(image, {r.x + r.w - 1, r.y, 1, r.h}, colour);
}

// Window chrome: border, title bar (flat or gradient) with its text and three buttons.
static void drawWindow(BenchImage &image, const BenchScene &scene, BenchRect w, const char *title,
                       uint32_t back, bool gradientTitle) {
    benchFill(image, w, back);
    // The bar sits inside the one-pixel border, which is why window content starts at w.y + 1 +
    // kTitleHeight or lower.
    BenchRect bar = {w.x + 1, w.y + 1, w.w - 2, kTitleHeight};
    if (gradientTitle)
        gradientH(image, bar, benchRgb(0x0a, 0x24, 0x6a), benchRgb(0xa6, 0xca, 0xf0));
    else
        benchFill(image, bar, kTitleFlat);
    drawText(image, scene, bar.x + 8, bar.y + 5, title, gradientTitle ? kWhite : kTitleText, bar);
    for (int b = 0; b < 3; b++) {
        // Counted from the right: b = 0 is the rightmost, and each 16-pixel button is followed by
        // a 4-pixel gap. They are painted after the title, so a long title disappears beneath
        // them.
        BenchRect button = {bar.x + bar.w - 20 * (b + 1), bar.y + 3, 16, 16};
        benchFill(image, button, kButton);
        frameRect(image, button, kBorder);
        drawText(image, scene, button.x + 5, button.y + 2,
                 b == 0   ? "x"
                 : b == 1 ? "o"
                          : "_",
                 kTitleText, button);
    }
    frameRect(image, w, kBorder);
}

// Makes repeatable filler text: the same seed, line and maxLength give the same string, at most
// maxLength characters long. maxLength must not be negative, because it ends up as a size in
// resize; 0 gives an empty string.
static std::string words(uint64_t seed, uint64_t line, int maxLength) {
    static const char letters[] = "etaoinshrdlcumwfgypbvkjxqz";
    std::string text;
    uint64_t h = hash3(seed, 0x7778, line);
    // The target lies between a third of maxLength and just under maxLength: for 12 it is 4 + (0
    // to 7), so 4 to 11.
    int length = maxLength / 3 + int(h % uint64_t(std::max(1, maxLength - maxLength / 3)));
    for (int i = 0; int(text.size()) < length; i++) {
        uint64_t k = hash3(seed, line, uint64_t(i));
        int wordLength = 1 + int(k % 8);
        for (int j = 0; j < wordLength; j++) {
            // Skewed towards the frequent letters, as text is.
            uint64_t pick = (k >> (8 + j * 5)) & 31;
            // Squaring crowds the picks at the front of the table: of the 32 values, 0 to 6 all
            // give 'e', while 31 gives 961 / 40 = 24, which is 'q'. The last letter, 'z', is thus
            // never chosen.
            text += letters[(pick * pick) / 40 % 26];
        }
        // The top four bits are not used by the letters above (they reach bit 47 at most), so
        // about one word in 16 ends a sentence independently of its spelling.
        text += (k >> 60) == 0 ? ". " : " ";
    }
    // The last word may overshoot the target; it is cut at maxLength, not at the target, so the
    // text can be a little longer than length.
    text.resize(size_t(std::min<int>(int(text.size()), maxLength)));
    return text;
}

// A smooth wave in integers (two parabolas per period of 1024), -128..128, so that the
// streams come out the same whatever the maths library.
static int wave(int phase) {
    // The mask also folds negative phases into the period, which photoPixel needs because it
    // subtracts y. Phase 256 gives 256 * 256 / 512 = 128, phase 768 gives -128, and phases 0 and
    // 512 give 0.
    int p = phase & 1023, half = p & 511;
    int v = half * (512 - half) / 512;
    return p < 512 ? v : -v;
}

// Smooth colour fields with grain: every pixel different, as in a photograph.
static uint32_t photoPixel(uint64_t seed, int x, int y, int t) {
    // The base values and amplitudes are chosen together so that no clamping is needed: red stays
    // within 10 to 230, green within 10 to 210 and blue within 20 to 180, and the grain moves each
    // by -8 to 7. Larger amplitudes would leave the range of a byte.
    int r = 120 + 70 * wave(x * 3 + t * 5) / 128 + 40 * wave(y * 5 + x) / 128;
    int g = 110 + 60 * wave(y * 3 + 180) / 128 + 40 * wave(x * 4 - y * 2 + t * 2) / 128;
    int b = 100 + 80 * wave(x * 2 + y * 3 + t) / 128;
    // Packing keeps pixels distinct while y is below 2^20. Since t is hashed too, the grain is new
    // at each time step, and the three channels take theirs from separate bits.
    uint64_t grain = hash3(seed, uint64_t(x) << 20 | uint64_t(y), uint64_t(t));
    return benchRgb(r + int(grain & 15) - 8, g + int(grain >> 8 & 15) - 8, b + int(grain >> 16 & 15) - 8);
}

// Uses time 0, like the picture in the browser window, so with the same seed it produces the same
// pixels as that picture.
void benchPhoto(BenchImage &image, int width, int height, uint64_t seed) {
    benchMakeImage(image, width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            image.at(x, y) = photoPixel(seed, x, y, 0);
}

// Fixes the whole layout once. The drawing functions, benchSceneMoves and benchSceneDamage all
// read these rectangles, so a position changed here stays consistent between what is painted and
// what is reported as changed.
void benchInitScene(BenchScene &scene, int width, int height, uint64_t seed) {
    scene.width = width;
    scene.height = height;
    scene.seed = seed;
    // Needs scene.seed, so it must come after the assignment above.
    makeGlyphs(scene);
    // Fractions of the screen, truncated to whole pixels: at 1920 x 1080 the terminal becomes x
    // 38, y 75, width 883, height 540.
    auto at = [&](double fx, double fy, double fw, double fh) {
        return BenchRect{int(fx * width), int(fy * height), int(fw * width), int(fh * height)};
    };
    scene.desktopArea = {0, kPanelHeight, width, height - kPanelHeight - kTaskbarHeight};
    scene.terminal = at(0.02, 0.07, 0.46, 0.50);
    // The height is rounded down to whole text lines, so that scrolling by one cell moves complete
    // lines. A terminal 540 high leaves 510 pixels, hence 39 lines or 507 pixels.
    scene.terminalText = {scene.terminal.x + 4, scene.terminal.y + kTitleHeight + 4, scene.terminal.w - 8,
                          (scene.terminal.h - kTitleHeight - 8) / kCellHeight * kCellHeight};
    scene.editor = at(0.52, 0.07, 0.46, 0.54);
    scene.browser = at(0.02, 0.61, 0.60, 0.34);
    // Replaces the height from the fraction above, so that the window ends 8 pixels above the
    // taskbar whatever the rounding did.
    scene.browser.h = height - kTaskbarHeight - 8 - scene.browser.y;
    scene.photo = {scene.browser.x + scene.browser.w * 62 / 100, scene.browser.y + kTitleHeight + 40,
                   scene.browser.w * 34 / 100, scene.browser.h - kTitleHeight - 52};
    // The height of 0 is only a placeholder: the next line derives it from the y computed here.
    scene.player = at(0.66, 0.65, 0.32, 0.0);
    scene.player.h = height - kTaskbarHeight - 8 - scene.player.y;
    scene.video = {scene.player.x + 10, scene.player.y + kTitleHeight + 8, width * 13 / 100,
                   height * 12 / 100};
    const BenchRect &e = scene.editor;
    // Starts 45 pixels in, clear of the line-number gutter, which takes 40 pixels after the
    // border.
    scene.editorCode = {e.x + 45, e.y + kTitleHeight + 3, e.w - 50, e.h - kTitleHeight - 6};
    // The typed line sits two thirds of the way down: 555 pixels of code hold 42 rows, which gives
    // row 28. drawEditor works the row back out of editorLine, so the line's offset must stay a
    // multiple of kCellHeight.
    int typedRow = scene.editorCode.h / kCellHeight * 2 / 3;
    scene.editorLine = {scene.editorCode.x, scene.editorCode.y + typedRow * kCellHeight, scene.editorCode.w,
                        kCellHeight};
    scene.progress = {scene.player.x + 10, scene.video.y + scene.video.h + 12, scene.player.w - 20, 10};
    scene.graph = {width - 160, height - kTaskbarHeight + 4, 64, 20};
    // Eight cells, exactly the length of HH:MM:SS; the damage for the clock relies on this width.
    scene.clock = {width - 84, height - kTaskbarHeight + 8, 8 * kCellWidth, kCellHeight};
    scene.dialogWidth = width * 26 / 100;
    scene.dialogHeight = height * 20 / 100;
    // When a caller clears this, the browser's photo area stays white and the video turns plain
    // black, leaving a desktop without photographic content.
    scene.pictures = true;
}

BenchRect benchDialogRect(const BenchScene &scene, int frame) {
    // Bounces inside the desktop area at a steady speed, as a dragged window would.
    auto bounce = [](int position, int span) {
        // A dialog as large as the area or larger has no room to move; without this test the
        // modulo below would divide by zero.
        if (span <= 0)
            return 0;
        // A triangle wave: with a span of 100, position 90 gives 90 and position 130 gives 70 on
        // the way back. The position must not be negative, since % would keep the sign and put the
        // dialog outside the area.
        int p = position % (2 * span);
        return p < span ? p : 2 * span - p;
    };
    const BenchRect &a = scene.desktopArea;
    // At 1920 x 1080 the spans are 1421 and 812, so frame 0 puts the dialog at (473, 227) and
    // frame 1 at (502, 244).
    int spanX = a.w - scene.dialogWidth, spanY = a.h - scene.dialogHeight;
    return {a.x + bounce(spanX / 3 + 29 * frame, spanX), a.y + bounce(spanY / 4 + 17 * frame, spanY),
            scene.dialogWidth, scene.dialogHeight};
}

// Takes no frame number: the panel looks the same in each frame and therefore has no entry in
// benchSceneDamage.
static void drawPanel(BenchImage &image, const BenchScene &scene) {
    BenchRect panel = {0, 0, scene.width, kPanelHeight};
    gradientV(image, panel, benchRgb(0xf6, 0xf6, 0xf6), benchRgb(0xc8, 0xc8, 0xc8));
    int x = drawText(image, scene, 8, 6, "Applications  Places  System", kTitleText, panel);
    benchFill(image, {x + 12, 4, 1, 16}, kLineNumber);
}

static void drawTaskbar(BenchImage &image, const BenchScene &scene, int frame) {
    BenchRect bar = {0, scene.height - kTaskbarHeight, scene.width, kTaskbarHeight};
    benchFill(image, bar, kTaskbar);
    benchFill(image, {0, bar.y, scene.width, 1}, kWhite);
    static const char *const names[] = {"Terminal", "editor.cpp", "Browser", "Player"};
    for (int i = 0; i < 4; i++) {
        BenchRect button = {6 + i * 150, bar.y + 4, 144, 20};
        benchFill(image, button, i == 1 ? kButton : kTaskbar);
        frameRect(image, button, kLineNumber);
        drawText(image, scene, button.x + 6, button.y + 4, names[i], kTitleText, button);
    }
    // A load graph that scrolls and a clock that ticks: the taskbar changes every frame.
    const BenchRect &graph = scene.graph;
    benchFill(image, graph, kGraphBack);
    for (int i = 0; i < graph.w; i++) {
        // Hashing frame + i makes column i of one frame reappear as column i - 1 of the next, so
        // the graph slides left by a pixel. Levels of 0 to 17 draw bars of 1 to 18 pixels, which
        // fit the 20-pixel graph.
        int level = int(hash3(scene.seed, 0x6772, uint64_t(frame) + uint64_t(i)) % 18);
        benchFill(image, {graph.x + i, graph.y + graph.h - 1 - level, 1, level + 1}, kGraphLine);
    }
    char clock[16];
    // Starts at 09:41:00 and counts one second per frame, whatever the real frame rate: frame 60
    // shows 09:42:00.
    int seconds = 9 * 3600 + 41 * 60 + frame;
    snprintf(clock, sizeof clock, "%02d:%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    drawText(image, scene, scene.clock.x, scene.clock.y, clock, kTitleText, bar);
}

static void drawTerminal(BenchImage &image, const BenchScene &scene, int frame) {
    drawWindow(image, scene, scene.terminal, "user@host: ~/src", kTermBack, false);
    const BenchRect &text = scene.terminalText;
    int rows = text.h / kCellHeight, columns = text.w / kCellWidth;
    static const uint32_t listing[] = {kTermPath, kTermUser, kTermText, kTermText,
                                       benchRgb(0xd0, 0x60, 0xd0)};
    for (int r = 0; r < rows; r++) {
        // What a row shows depends on frame + r alone, so row r + 1 of one frame is row r of the
        // next. benchSceneMoves reports this scroll as a copy; anything else in a row that
        // depended on frame or r separately would make the copy wrong.
        uint64_t line = uint64_t(frame) + uint64_t(r), kind = hash3(scene.seed, 0x7465, line) % 10;
        int y = text.y + r * kCellHeight, x = text.x;
        if (line % 9 == 0) {  // a prompt, in colour
            x = drawText(image, scene, x, y, "user@host", kTermUser, text);
            x = drawText(image, scene, x, y, ":", kTermText, text);
            x = drawText(image, scene, x, y, "~/src", kTermPath, text);
            x = drawText(image, scene, x, y, "$ ", kTermText, text);
            x = drawText(image, scene, x, y, words(scene.seed, line, columns / 4), kTermText, text);
        } else if (kind < 2) {
            // an empty line
        } else if (kind < 5) {  // a directory listing: names in the colours of their kinds
            // Up to three entries of 20 cells each, as many as fit whole; names are at most 12
            // characters, so they cannot run into each other.
            for (int column = 0; column + 20 <= columns && column < 60; column += 20) {
                // The hash serves as the line number for words, giving each entry its own name,
                // and also picks its colour.
                uint64_t entry = hash3(scene.seed, line, uint64_t(column));
                drawText(image, scene, text.x + column * kCellWidth, y, words(scene.seed, entry, 12),
                         listing[entry % 5], text, true);
            }
        } else {  // build output, its progress figure in colour
            x = drawText(image, scene, x, y, "[ 42%] ", kind < 7 ? kTermUser : benchRgb(0xe0, 0xc0, 0x40),
                         text);
            x = drawText(image, scene, x, y, words(scene.seed, line, columns / 2), kTermText, text);
        }
        // The cursor belongs to the bottom row, not to the line's text. After a scroll it has to
        // be erased from the row above, which is why the damage with moves covers two lines.
        if (r == rows - 1)
            benchFill(image, {x, y, kCellWidth, kCellHeight}, kTermText);
    }
}

static void drawEditor(BenchImage &image, const BenchScene &scene, int frame) {
    const BenchRect &w = scene.editor;
    drawWindow(image, scene, w, "editor.cpp - Editor", kWhite, true);
    BenchRect gutter = {w.x + 1, w.y + 1 + kTitleHeight, 40, w.h - 2 - kTitleHeight};
    benchFill(image, gutter, kGutter);
    const BenchRect &code = scene.editorCode;
    int rows = code.h / kCellHeight, columns = code.w / kCellWidth;
    // Derived from editorLine rather than computed afresh, so that the row that changes is the one
    // benchSceneDamage reports.
    int typedRow = (scene.editorLine.y - code.y) / kCellHeight;
    static const char *const keywords[] = {"int ", "return ", "if ", "for ", "const ", "static ", "void "};
    for (int r = 0; r < rows; r++) {
        int y = code.y + r * kCellHeight;
        char number[16];
        snprintf(number, sizeof number, "%4d", r + 1);
        drawText(image, scene, gutter.x + 4, y, number, kLineNumber, gutter);
        uint64_t h = hash3(scene.seed, 0x6564, uint64_t(r));
        // The two rows below the typed one are kept empty as well.
        if (h % 6 == 0 || (r > typedRow && r < typedRow + 3))
            continue;  // an empty line
        // Indents by 0 to 3 levels of four characters.
        int x = code.x + kCellWidth * 4 * int(h >> 8 & 3);
        // The offset of 1000 keeps these texts apart from the browser's, which start at 5000, and
        // the player's, which start at 9000.
        std::string body = words(scene.seed, 1000 + uint64_t(r), columns / 2);
        // The typed line grows by one character per frame, then starts again.
        size_t limit = r == typedRow ? size_t(frame) % (body.size() + 1) : body.size();
        if (h % 5 == 0) {
            x = drawText(image, scene, x, y, ("// " + body).substr(0, limit), kComment, code);
        } else {
            std::string keyword = keywords[(h >> 16) % 7];
            x = drawText(image, scene, x, y, keyword.substr(0, limit), kKeyword, code);
            // Both values are unsigned, so a limit still inside the keyword must give 0 here
            // instead of wrapping round to a huge length.
            size_t rest = limit > keyword.size() ? limit - keyword.size() : 0;
            // The body is split at half its length so that the second part can take the string
            // colour. With 40 characters and a rest of 33, 20 are drawn in the code colour and 13
            // in the second colour.
            size_t quote = body.size() / 2;
            x = drawText(image, scene, x, y, body.substr(0, std::min(rest, quote)), kCode, code);
            if (rest > quote)
                x = drawText(image, scene, x, y, body.substr(quote, rest - quote),
                             h % 3 == 0 ? kString : kCode, code);
        }
        // The caret blinks, shown on even frames, at the end of what has been typed; x is where
        // the last drawText stopped.
        if (r == typedRow && frame % 2 == 0)
            benchFill(image, {x, y, 1, kCellHeight}, kCode);
    }
}

// Depends on the scene alone, so the window never changes between frames except where the dialog
// passes over it. Anything animated here would also need a rectangle in benchSceneDamage.
static void drawBrowser(BenchImage &image, const BenchScene &scene) {
    const BenchRect &w = scene.browser;
    drawWindow(image, scene, w, "Release notes - Browser", kWhite, false);
    BenchRect toolbar = {w.x + 1, w.y + 1 + kTitleHeight, w.w - 2, 30};
    benchFill(image, toolbar, kToolbar);
    BenchRect address = {toolbar.x + 60, toolbar.y + 5, toolbar.w - 80, 20};
    benchFill(image, address, kWhite);
    frameRect(image, address, kLineNumber);
    drawText(image, scene, address.x + 6, address.y + 4, "https://example.org/fernview/notes.html", kBodyText,
             address, true);
    // The text column ends 12 pixels before the photo. Its height is filled in on the next line
    // because it depends on text.y.
    BenchRect text = {w.x + 12, toolbar.y + toolbar.h + 8, scene.photo.x - w.x - 24, 0};
    text.h = w.y + w.h - 8 - text.y;
    int rows = text.h / (kCellHeight + 3), columns = text.w / kCellWidth;
    for (int r = 0; r < rows; r++) {
        int y = text.y + r * (kCellHeight + 3);
        // Rows come in groups of seven: a heading in the link colour, five lines of body text and
        // one empty line.
        if (r % 7 == 0)
            drawText(image, scene, text.x, y, words(scene.seed, 5000 + uint64_t(r), columns / 2), kLink, text,
                     true);
        else if (r % 7 != 6)
            drawText(image, scene, text.x, y, words(scene.seed, 5000 + uint64_t(r), columns), kBodyText, text,
                     true);
    }
    const BenchRect &p = scene.photo;
    if (!scene.pictures)
        return;
    // Writes pixels directly, without clipping, so the photo rectangle has to lie within the
    // image.
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            image.at(p.x + x, p.y + y) = photoPixel(scene.seed, x, y, 0);
}

static void drawPlayer(BenchImage &image, const BenchScene &scene, int frame) {
    const BenchRect &w = scene.player;
    drawWindow(image, scene, w, "clip.webm - Player", kDialogBack, false);
    const BenchRect &v = scene.video;
    // The picture pans by 3 pixels across and 1 down per frame, while the colour waves and the
    // grain also change with the frame, so the video cannot be reproduced by copying a shifted
    // area. The altered seed changes the grain but not the colour fields. These writes are
    // unclipped too.
    for (int y = 0; y < v.h; y++)
        for (int x = 0; x < v.w; x++)
            image.at(v.x + x, v.y + y) =
                scene.pictures ? photoPixel(scene.seed ^ 0x5555, x + 3 * frame, y + frame, frame)
                               : kGraphBack;
    BenchRect side = {v.x + v.w + 10, v.y, w.x + w.w - v.x - v.w - 20, v.h};
    // Draws a line only when all 13 of its rows fit beside the video.
    for (int r = 0; r * 16 + 13 <= side.h; r++)
        drawText(image, scene, side.x, side.y + r * 16,
                 words(scene.seed, 9000 + uint64_t(r), side.w / kCellWidth), kBodyText, side);
    const BenchRect &bar = scene.progress;
    benchFill(image, bar, kWhite);
    frameRect(image, bar, kLineNumber);
    // Grows by 1/200 of the inner width per frame and starts again from empty at frame 200: an
    // inner width of 592 is filled to 148 at frame 50. It never gets quite full, as the highest
    // step is 199.
    benchFill(image, {bar.x + 1, bar.y + 1, (bar.w - 2) * (frame % 200) / 200, bar.h - 2}, kProgress);
}

static void drawDialog(BenchImage &image, const BenchScene &scene, int frame) {
    // The frame number decides the position and nothing else. The dialog's content stays
    // identical, which is what lets benchSceneMoves describe its motion as a plain copy.
    BenchRect d = benchDialogRect(scene, frame);
    drawWindow(image, scene, d, "Copying files", kDialogBack, true);
    // An icon: a shaded disc.
    int cx = d.x + 30, cy = d.y + kTitleHeight + 28;
    // A radius of 14 (14 * 14 = 196). The pixels are set directly, so each one is checked against
    // the image, which matters when the dialog is too large for the desktop area.
    for (int y = -14; y <= 14; y++)
        for (int x = -14; x <= 14; x++)
            if (x * x + y * y <= 196 && cx + x >= 0 && cx + x < image.width && cy + y >= 0 &&
                cy + y < image.height)
                image.at(cx + x, cy + y) = benchRgb(0xe0 - (x + y) * 3, 0xa0 - y * 4, 0x20 + x * 2);
    BenchRect text = {d.x + 56, d.y + kTitleHeight + 12, d.w - 64, d.h - kTitleHeight - 50};
    drawText(image, scene, text.x, text.y, "Copying 1,204 files to", kCode, text);
    drawText(image, scene, text.x, text.y + 16, "/media/backup/photos", kCode, text);
    for (int b = 0; b < 2; b++) {
        BenchRect button = {d.x + d.w - 84 * (b + 1), d.y + d.h - 32, 76, 24};
        benchFill(image, button, kButton);
        frameRect(image, button, kBorder);
        drawText(image, scene, button.x + 14, button.y + 6, b == 0 ? "Cancel" : "Details", kCode, button);
    }
}

// Paints the complete frame from nothing, back to front, so the result does not depend on an
// earlier frame or on the order in which frames are requested.
void benchRenderFrame(const BenchScene &scene, int frame, BenchImage &image) {
    benchMakeImage(image, scene.width, scene.height, kDesktop);
    drawPanel(image, scene);
    drawTerminal(image, scene, frame);
    drawEditor(image, scene, frame);
    drawBrowser(image, scene);
    drawPlayer(image, scene, frame);
    drawTaskbar(image, scene, frame);
    // Last, because the dialog floats above the windows; drawn earlier, it would be partly
    // covered.
    drawDialog(image, scene, frame);
}

// What can be copied from frame - 1 to get nearer to frame, each entry being a source rectangle
// and its new top left corner. It looks one frame back, so frame should be at least 1.
std::vector<BenchMove> benchSceneMoves(const BenchScene &scene, int frame) {
    std::vector<BenchMove> moves;
    const BenchRect &t = scene.terminalText;
    // All lines but the first move up by one cell. Source and target overlap, so a copy has to
    // take care not to read rows it has already overwritten.
    moves.push_back({{t.x, t.y + kCellHeight, t.w, t.h - kCellHeight}, t.x, t.y});
    BenchRect before = benchDialogRect(scene, frame - 1), after = benchDialogRect(scene, frame);
    moves.push_back({before, after.x, after.y});
    return moves;
}

// The parts of a that b does not cover, as up to four rectangles.
static void subtract(BenchRect a, BenchRect b, std::vector<BenchRect> &out) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    // No overlap, or rectangles that merely touch: a survives whole.
    if (x0 >= x1 || y0 >= y1) {
        out.push_back(a);
        return;
    }
    // The bands above and below take the full width of a, those at the sides just the height of
    // the overlap, so the pieces never overlap each other. For a 499 x 216 dialog moved by (29,
    // 17) this leaves 499 x 17 on top and 29 x 199 at the left; when b covers a, nothing is added.
    if (y0 > a.y)
        out.push_back({a.x, a.y, a.w, y0 - a.y});
    if (y1 < a.y + a.h)
        out.push_back({a.x, y1, a.w, a.y + a.h - y1});
    if (x0 > a.x)
        out.push_back({a.x, y0, x0 - a.x, y1 - y0});
    if (x1 < a.x + a.w)
        out.push_back({x1, y0, a.x + a.w - x1, y1 - y0});
}

// Lists the areas that differ from frame - 1. With withMoves the receiver is expected to have the
// moves of the same frame as well, and the areas they fill are left out. Rectangles may overlap,
// for instance where the dialog lies over the video.
std::vector<BenchRect> benchSceneDamage(const BenchScene &scene, int frame, bool withMoves) {
    // These change in place and are needed in both modes. Any new drawing that depends on the
    // frame number needs its rectangle here, or a client's picture would go stale there.
    std::vector<BenchRect> damage = {scene.editorLine, scene.video, scene.progress, scene.graph, scene.clock};
    const BenchRect &t = scene.terminalText;
    BenchRect before = benchDialogRect(scene, frame - 1), after = benchDialogRect(scene, frame);
    if (withMoves) {
        // The new bottom line and the line that lost the cursor; what the dialog uncovered.
        damage.push_back({t.x, t.y + t.h - 2 * kCellHeight, t.w, 2 * kCellHeight});
        // The dialog's new position is not listed, as its move supplies those pixels; what remains
        // is the strip it left behind.
        subtract(before, after, damage);
    } else {
        // Without copies the whole terminal text has to be sent again, along with the dialog's old
        // and new places in full.
        damage.push_back(t);
        damage.push_back(before);
        damage.push_back(after);
    }
    return damage;
}
