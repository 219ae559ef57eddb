// The session's framebuffer against a real Xtigervnc: for each encoding on its own, the
// first full update and an update after a window move equal the server's own screenshot
// pixel for pixel, with red read as red.
#include "real_server.h"
#include "scripted_server.h"
#include "vnc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// A spot no window ever covers; the pointer rests there too.
constexpr int kRootX = 310;
constexpr int kRootY = 230;

std::unique_ptr<VncServer> server;

int onDisplay(const std::vector<std::string> &argv, std::string *output = nullptr) {
    return runCommand(argv, output, {"DISPLAY=" + server->display});
}

bool contains(const RgbImage &image, uint32_t rgb) {
    for (uint32_t p : image.pixels)
        if (p == rgb)
            return true;
    return false;
}

// A screenshot once the desktop has stopped changing: two in a row are equal.
bool stableScreenshot(RgbImage &image) {
    RgbImage previous;
    return waitFor(
        [&] {
            RgbImage now;
            if (!captureRoot(server->display, now))
                return false;
            bool same = now.width == previous.width && now.pixels == previous.pixels;
            previous = now;
            if (same)
                image = now;
            return same;
        },
        20000);
}

// The viewer's side: every update handed over lands in a surface with the session's
// masks, so a pixel word reads as 0x00BBGGRR.
struct Viewer {
    VncSession s{};
    SDL_Surface *target = nullptr;
    SDL_Rect covered = {0, 0, 0, 0};
    Viewer() {
        target =
            SDL_CreateRGBSurface(SDL_SWSURFACE, kWidth, kHeight, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0);
        SDL_FillRect(target, nullptr, 0x00123456);  // no colour on the desktop
    }
    ~Viewer() {
        vncCloseSession(&s);
        SDL_FreeSurface(target);
    }
    static uint32_t word(const SDL_Surface *surface, int x, int y) {
        const auto *row = static_cast<const uint8_t *>(surface->pixels) + y * surface->pitch;
        return reinterpret_cast<const uint32_t *>(row)[x];
    }
    uint32_t word(int x, int y) const { return word(target, x, y); }
    static uint32_t rgb(uint32_t word) { return (word & 0xFF) << 16 | (word & 0xFF00) | (word >> 16 & 0xFF); }
    // Takes what waits and widens the covered area by it.
    void take() {
        SDL_Rect r;
        while (vncTakeUpdate(&s, target, &r)) {
            if (r.w == 0 || r.h == 0)
                continue;
            if (covered.w == 0) {
                covered = r;
                continue;
            }
            int left = std::min(covered.x, r.x), top = std::min(covered.y, r.y);
            int right = std::max(covered.x + covered.w, r.x + r.w),
                bottom = std::max(covered.y + covered.h, r.y + r.h);
            covered = {Sint16(left), Sint16(top), Uint16(right - left), Uint16(bottom - top)};
        }
    }
    bool fullyCovered() const {
        return covered.x == 0 && covered.y == 0 && covered.w == kWidth && covered.h == kHeight;
    }
    int mismatches(const RgbImage &shot) const {
        int count = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                count += rgb(word(x, y)) != shot.at(x, y);
        return count;
    }
    // Waits until the handed-over picture equals shot; reports the first differences if not.
    void expectShows(const RgbImage &shot) {
        bool same = waitFor(
            [&] {
                take();
                return fullyCovered() && mismatches(shot) == 0;
            },
            15000);
        if (same)
            return;
        // Whether the session's own framebuffer is wrong too, or only what was handed over.
        int framebufferWrong = 0;
        SDL_mutexP(s.mutex);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                framebufferWrong += rgb(word(s.framebuffer, x, y)) != shot.at(x, y);
        SDL_mutexV(s.mutex);
        ADD_FAILURE() << framebufferWrong << " framebuffer pixels and " << mismatches(shot)
                      << " handed-over pixels differ; covered " << covered.x << "," << covered.y << " "
                      << covered.w << "x" << covered.h;
        int shown = 0;
        for (int y = 0; y < kHeight && shown < 5; y++)
            for (int x = 0; x < kWidth && shown < 5; x++)
                if (rgb(word(x, y)) != shot.at(x, y) && ++shown)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << rgb(word(x, y))
                                  << " instead of " << shot.at(x, y);
    }
};

// One desktop for every encoding, made by the first test that needs it: a red root, an
// invisible root cursor (a cursor the server draws into the picture is not in a
// screenshot) and two xterms in other colours. False when any step failed.
bool desktop() {
    static bool made = false, tried = false;
    if (tried)
        return made;
    tried = true;
    server = VncServer::start(std::to_string(kWidth) + "x" + std::to_string(kHeight));
    if (server == nullptr)
        return false;
    std::string blank = server->dir.path + "/blank.xbm";
    std::ofstream(blank) << "#define blank_width 8\n#define blank_height 1\n"
                            "#define blank_x_hot 0\n#define blank_y_hot 0\n"
                            "static char blank_bits[] = {\n   0x00};\n";
    if (onDisplay({"xsetroot", "-solid", "red", "-cursor", blank, blank}) != 0 ||
        onDisplay({"xdotool", "mousemove", std::to_string(kRootX), std::to_string(kRootY)}) != 0)
        return false;
    server->run({"xterm", "-geometry", "18x4+12+14", "-bg", "blue", "-fg", "yellow", "-title", "fernview-a",
                 "-e", "sh", "-c", "printf 'fernview RFB'; exec sleep 600"});
    server->run({"xterm", "-geometry", "14x3+150+110", "-bg", "#00FF00", "-fg", "black", "-title",
                 "fernview-b", "-e", "sh", "-c", "printf 'hextile rre'; exec sleep 600"});
    for (const char *title : {"fernview-a", "fernview-b"})
        if (onDisplay({"xdotool", "search", "--sync", "--name", title}) != 0)
            return false;
    made = true;
    return true;
}

// A settled screenshot that shows the red root, both windows and their text.
bool desktopShot(RgbImage &shot) {
    if (!stableScreenshot(shot) || shot.width != kWidth || shot.height != kHeight)
        return false;
    for (uint32_t rgb : {0xFF0000u, 0x0000FFu, 0xFFFF00u, 0x00FF00u, 0x000000u})
        if (!contains(shot, rgb))
            return false;
    return true;
}

class Framebuffer : public testing::TestWithParam<const char *> {
  protected:
    static void TearDownTestSuite() { server.reset(); }
};

TEST_P(Framebuffer, MatchesTheServersScreenshot) {
    ASSERT_TRUE(desktop()) << "the Xtigervnc desktop could not be set up";
    RgbImage shot;
    ASSERT_TRUE(desktopShot(shot)) << "the desktop never settled into its colours";

    Viewer viewer;
    ASSERT_EQ(vncOpenSession(&viewer.s, "127.0.0.1", server->port, GetParam(), "", 25), 1);
    viewer.expectShows(shot);
    // The root is pure red: the framebuffer's pixel word has red in its low byte.
    EXPECT_EQ(shot.at(kRootX - 5, 5), 0xFF0000u);
    EXPECT_EQ(viewer.word(kRootX - 5, 5) & 0x00FFFFFF, 0x000000FFu);

    // A moved window is an incremental update: copied pixels where CopyRect is offered,
    // the window's pixels otherwise, and the uncovered red root. The window goes back and
    // forth between two places that do not overlap: on a loaded machine Xtigervnc was seen
    // to answer a move onto part of the window's old place with a CopyRect of twice the
    // real offset, which no client can draw correctly.
    static int moves = 0;
    int x = moves % 2 == 0 ? 190 : 12, y = moves % 2 == 0 ? 20 : 14;
    moves++;
    ASSERT_EQ(onDisplay({"xdotool", "search", "--name", "fernview-a", "windowmove", std::to_string(x),
                         std::to_string(y)}),
              0);
    RgbImage moved;
    ASSERT_TRUE(waitFor([&] { return desktopShot(moved) && moved.pixels != shot.pixels; }, 20000))
        << "the window did not move";
    viewer.expectShows(moved);
}

INSTANTIATE_TEST_SUITE_P(Encoding, Framebuffer, testing::Values("hextile", "rre", "copyrect", "raw"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

}  // namespace
