// The session's framebuffer against a real Xtigervnc: for each encoding on its own, the
// first full update and an update after a window move equal the server's own screenshot
// pixel for pixel, with red read as red.
#include "real_server.h"
#include "scripted_server.h"
#include "vnc.h"

#include <gtest/gtest.h>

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
    return waitFor([&] {
        RgbImage now;
        if (!captureRoot(server->display, now))
            return false;
        bool same = now.width == previous.width && now.pixels == previous.pixels;
        previous = now;
        if (same)
            image = now;
        return same;
    }, 20000);
}

// The viewer's side: every update handed over lands in a surface with the session's
// masks, so a pixel word reads as 0x00BBGGRR.
struct Viewer {
    VncSession s{};
    SDL_Surface *target = nullptr;
    SDL_Rect covered = {0, 0, 0, 0};
    Viewer() {
        target = SDL_CreateRGBSurface(SDL_SWSURFACE, kWidth, kHeight, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0);
        SDL_FillRect(target, nullptr, 0x00123456);  // no colour on the desktop
    }
    ~Viewer() {
        vncCloseSession(&s);
        SDL_FreeSurface(target);
    }
    uint32_t word(int x, int y) const {
        return reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(target->pixels) + y * target->pitch)[x];
    }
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
            int right = std::max(covered.x + covered.w, r.x + r.w), bottom = std::max(covered.y + covered.h, r.y + r.h);
            covered = {Sint16(left), Sint16(top), Uint16(right - left), Uint16(bottom - top)};
        }
    }
    bool fullyCovered() const { return covered.x == 0 && covered.y == 0 && covered.w == kWidth && covered.h == kHeight; }
    int mismatches(const RgbImage &shot) const {
        int count = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                count += rgb(word(x, y)) != shot.at(x, y);
        return count;
    }
    // Waits until the handed-over picture equals shot; reports the first differences if not.
    void expectShows(const RgbImage &shot) {
        bool same = waitFor([&] {
            take();
            return fullyCovered() && mismatches(shot) == 0;
        }, 15000);
        if (same)
            return;
        ADD_FAILURE() << mismatches(shot) << " pixels differ; covered " << covered.x << "," << covered.y << " "
                      << covered.w << "x" << covered.h;
        int shown = 0;
        for (int y = 0; y < kHeight && shown < 5; y++)
            for (int x = 0; x < kWidth && shown < 5; x++)
                if (rgb(word(x, y)) != shot.at(x, y) && ++shown)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << rgb(word(x, y)) << " instead of "
                                  << shot.at(x, y);
    }
};

class Framebuffer : public testing::TestWithParam<const char *> {
  protected:
    // One desktop for every encoding: a red root, an invisible root cursor (a cursor the
    // server draws into the picture is not in a screenshot), two xterms in other colours.
    static void SetUpTestSuite() {
        server = VncServer::start(std::to_string(kWidth) + "x" + std::to_string(kHeight));
        ASSERT_NE(server, nullptr) << "Xtigervnc did not start";
        std::string blank = server->dir.path + "/blank.xbm";
        std::ofstream(blank) << "#define blank_width 1\n#define blank_height 1\n"
                                "static unsigned char blank_bits[] = { 0x00 };\n";
        ASSERT_EQ(onDisplay({"xsetroot", "-solid", "red", "-cursor", blank, blank}), 0);
        ASSERT_EQ(onDisplay({"xdotool", "mousemove", std::to_string(kRootX), std::to_string(kRootY)}), 0);
        server->run({"xterm", "-geometry", "18x4+12+14", "-bg", "blue", "-fg", "yellow", "-title", "fernview-a",
                     "-e", "sh", "-c", "printf 'fernview RFB'; exec sleep 600"});
        server->run({"xterm", "-geometry", "14x3+150+110", "-bg", "#00FF00", "-fg", "black", "-title", "fernview-b",
                     "-e", "sh", "-c", "printf 'hextile rre'; exec sleep 600"});
        for (const char *title : {"fernview-a", "fernview-b"})
            ASSERT_EQ(onDisplay({"xdotool", "search", "--sync", "--name", title}), 0) << title << " never mapped";
    }
    static void TearDownTestSuite() { server.reset(); }

    static bool desktopShot(RgbImage &shot) {
        return stableScreenshot(shot) && shot.width == kWidth && shot.height == kHeight && contains(shot, 0xFF0000) &&
               contains(shot, 0x0000FF) && contains(shot, 0x00FF00);
    }
};

TEST_P(Framebuffer, MatchesTheServersScreenshot) {
    ASSERT_NE(server, nullptr);
    RgbImage shot;
    ASSERT_TRUE(desktopShot(shot)) << "the desktop never settled into its colours";

    Viewer viewer;
    ASSERT_EQ(vncOpenSession(&viewer.s, "127.0.0.1", server->port, GetParam(), "", 25), 1);
    viewer.expectShows(shot);
    // The root is pure red: the framebuffer's pixel word has red in its low byte.
    EXPECT_EQ(shot.at(kRootX - 5, 5), 0xFF0000u);
    EXPECT_EQ(viewer.word(kRootX - 5, 5) & 0x00FFFFFF, 0x000000FFu);

    // A moved window is an incremental update: copied pixels where CopyRect is offered,
    // the window's pixels otherwise, and the uncovered red root.
    static int moves = 0;
    int x = 40 + 30 * (moves % 4), y = 60 + 20 * (moves % 3);
    moves++;
    ASSERT_EQ(onDisplay({"xdotool", "search", "--name", "fernview-a", "windowmove", std::to_string(x),
                         std::to_string(y)}), 0);
    RgbImage moved;
    ASSERT_TRUE(waitFor([&] { return desktopShot(moved) && moved.pixels != shot.pixels; }, 20000))
        << "the window did not move";
    viewer.expectShows(moved);
}

INSTANTIATE_TEST_SUITE_P(Encoding, Framebuffer, testing::Values("hextile", "rre", "copyrect", "raw"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace
