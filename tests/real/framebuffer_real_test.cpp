// The session's framebuffer against real servers, Xtigervnc and x11vnc on Xvfb: for each
// method list, the first full update and an update after a window move equal the server's
// own screenshot, pixel for pixel where the encoding is lossless and within a stated
// tolerance where JPEG may come, with red read as red.
#include "loopback_session.h"
#include "real_server.h"
#include "scripted_server.h"
#include "vnc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// A spot no window ever covers; the pointer rests there too.
constexpr int kRootX = 310;
constexpr int kRootY = 230;

// The two server families: Xtigervnc is an X server of its own; x11vnc serves an Xvfb.
enum class Peer { Tigervnc, X11vnc };

struct Server {
    std::unique_ptr<VncServer> tigervnc;
    std::unique_ptr<X11vncServer> x11vnc;
    std::string display;
    int port = 0;
    std::string dir;  // scratch directory of the server
    void run(const std::vector<std::string> &argv) {
        if (tigervnc != nullptr)
            tigervnc->run(argv);
        else
            x11vnc->run(argv);
    }
};
std::unique_ptr<Server> server;

bool startServer(Peer peer, const std::string &geometry) {
    server = std::make_unique<Server>();
    if (peer == Peer::Tigervnc) {
        server->tigervnc = VncServer::start(geometry);
        if (server->tigervnc == nullptr)
            return false;
        server->display = server->tigervnc->display;
        server->port = server->tigervnc->port;
        server->dir = server->tigervnc->dir.path;
    } else {
        server->x11vnc = X11vncServer::start(geometry);
        if (server->x11vnc == nullptr)
            return false;
        server->display = server->x11vnc->display;
        server->port = server->x11vnc->port;
        server->dir = server->x11vnc->dir.path;
    }
    return true;
}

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
    int tolerance = 0;       // the largest difference of a channel that counts as equal
    int allowedOutside = 0;  // pixels that may differ by more (JPEG's ringing at sharp edges)
    bool matches(uint32_t a, uint32_t b) const {
        for (int shift = 0; shift < 24; shift += 8)
            if (abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
                return false;
        return true;
    }
    // The mean absolute difference of a channel over the view.
    double meanDifference(const RgbImage &shot) const {
        long total = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                for (int shift = 0; shift < 24; shift += 8)
                    total += abs(int(rgb(word(x, y)) >> shift & 0xFF) - int(shot.at(x, y) >> shift & 0xFF));
        return double(total) / (kWidth * kHeight * 3);
    }
    int mismatches(const RgbImage &shot) const {
        int count = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                count += !matches(rgb(word(x, y)), shot.at(x, y));
        return count;
    }
    // Waits until the handed-over picture equals shot; reports the first differences if not.
    void expectShows(const RgbImage &shot) {
        bool same = waitFor(
            [&] {
                take();
                return fullyCovered() && mismatches(shot) <= allowedOutside && meanDifference(shot) <= 2.0;
            },
            15000);
        if (same)
            return;
        // Whether the session's own framebuffer is wrong too, or only what was handed over.
        int framebufferWrong = 0;
        SDL_mutexP(s.mutex);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                framebufferWrong += !matches(rgb(word(s.framebuffer, x, y)), shot.at(x, y));
        SDL_mutexV(s.mutex);
        ADD_FAILURE() << framebufferWrong << " framebuffer pixels and " << mismatches(shot)
                      << " handed-over pixels differ (mean difference " << meanDifference(shot)
                      << "); covered " << covered.x << "," << covered.y << " " << covered.w << "x"
                      << covered.h;
        int shown = 0;
        for (int y = 0; y < kHeight && shown < 5; y++)
            for (int x = 0; x < kWidth && shown < 5; x++)
                if (!matches(rgb(word(x, y)), shot.at(x, y)) && ++shown)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << rgb(word(x, y))
                                  << " instead of " << shot.at(x, y);
    }
};

// One desktop for every method list, made by the first test that needs it: a red root, an
// invisible root cursor (a cursor the server draws into the picture is not in a
// screenshot), two xterms in other colours and a photo-like picture. False when any step
// failed.
bool desktop(Peer peer) {
    static bool made = false, tried = false;
    if (tried)
        return made;
    tried = true;
    if (!startServer(peer, std::to_string(kWidth) + "x" + std::to_string(kHeight)))
        return false;
    std::string blank = server->dir + "/blank.xbm";
    std::ofstream(blank) << "#define blank_width 8\n#define blank_height 1\n"
                            "#define blank_x_hot 0\n#define blank_y_hot 0\n"
                            "static char blank_bits[] = {\n   0x00};\n";
    std::string photo = server->dir + "/photo.xwd";
    if (runCommand({"convert", "-seed", "3", "-size", "120x90", "plasma:fractal", photo}) != 0 ||
        onDisplay({"xsetroot", "-solid", "red", "-cursor", blank, blank}) != 0 ||
        onDisplay({"xdotool", "mousemove", std::to_string(kRootX), std::to_string(kRootY)}) != 0)
        return false;
    server->run({"xterm", "-geometry", "18x4+12+14", "-bg", "blue", "-fg", "yellow", "-title", "fernview-a",
                 "-e", "sh", "-c", "printf 'fernview RFB'; exec sleep 600"});
    server->run({"xterm", "-geometry", "14x3+150+110", "-bg", "#00FF00", "-fg", "black", "-title",
                 "fernview-b", "-e", "sh", "-c", "printf 'hextile rre'; exec sleep 600"});
    server->run({"xwud", "-in", photo, "-geometry", "+20+130"});
    for (const char *title : {"fernview-a", "fernview-b"})
        if (onDisplay({"xdotool", "search", "--sync", "--name", title}) != 0)
            return false;
    if (onDisplay({"xdotool", "search", "--sync", "--class", "xwud"}) != 0)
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

struct Case {
    Peer peer;
    const char *methods;
    int tolerance;  // 0 for lossless encodings
    const char *name;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Framebuffer : public testing::TestWithParam<Case> {
  protected:
    static void TearDownTestSuite() { server.reset(); }
};

TEST_P(Framebuffer, MatchesTheServersScreenshot) {
    const Case &c = GetParam();
    ASSERT_TRUE(desktop(c.peer)) << "the server's desktop could not be set up";
    RgbImage shot;
    ASSERT_TRUE(desktopShot(shot)) << "the desktop never settled into its colours";

    Viewer viewer;
    viewer.tolerance = c.tolerance;
    viewer.allowedOutside = c.tolerance > 0 ? kWidth * kHeight / 100 : 0;
    ASSERT_EQ(openLoopback(&viewer.s, server->port, c.methods, "", 25), 1);
    viewer.expectShows(shot);
    // The root is pure red: the framebuffer's pixel word has red in its low byte.
    EXPECT_EQ(shot.at(kRootX - 5, 5), 0xFF0000u);
    EXPECT_TRUE(viewer.matches(viewer.word(kRootX - 5, 5) & 0x00FFFFFF, 0x000000FFu))
        << std::hex << viewer.word(kRootX - 5, 5);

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

// Where JPEG may come (quality level 6), the picture counts as equal when every channel of
// 99 % of the pixels is within this of the screenshot and a channel's mean difference over
// the view is at most 2. The photo alone stays within it; what x11vnc also sends as JPEG,
// the edges of windows, rings by up to about 100 on a few pixels along them.
constexpr int kJpegTolerance = 40;

INSTANTIATE_TEST_SUITE_P(
    Encoding, Framebuffer,
    testing::Values(Case{Peer::Tigervnc, "hextile", 0, "hextile"}, Case{Peer::Tigervnc, "rre", 0, "rre"},
                    Case{Peer::Tigervnc, "copyrect", 0, "copyrect"}, Case{Peer::Tigervnc, "raw", 0, "raw"},
                    Case{Peer::Tigervnc, "zrle", 0, "zrle"}, Case{Peer::Tigervnc, "tight", 0, "tight"},
                    Case{Peer::Tigervnc, "tight,quality6", kJpegTolerance, "tight_quality6"},
                    Case{Peer::X11vnc, "zrle", 0, "x11vnc_zrle"},
                    Case{Peer::X11vnc, "tight", 0, "x11vnc_tight"},
                    Case{Peer::X11vnc, "tight,quality6", kJpegTolerance, "x11vnc_tight_quality6"}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
