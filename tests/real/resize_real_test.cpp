// A desktop that fits the device, against real servers with the real window: Xtigervnc at
// 1024 x 768 resized to 640 x 480 and shown whole at half size, clicks landing on the point
// under them, its size given back at the quit, in frame pace and in live pace; x11vnc refusing
// the resize while the session goes on; the overview's right click on a 1920 x 1080 desktop.
#include "programs.h"
#include "real_server.h"
#include "relay.h"
#include "scripted_server.h"
#include "viewer_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;
constexpr uint32_t kBackdropRgb = 0xF00014;
// The viewer's averages and the test's own agree to the last bit; the tolerance allows for
// the capture alone.
constexpr int kTolerance = 2;

// The server draws its pointer's cursor into the picture it sends to a client that does not
// take the cursor apart, where a dump of its root leaves it out, and may leave a pixel of it
// behind after a resize: the comparison skips what a cursor can cover on any side of the
// pointer.
constexpr int kCursorReach = 32;

// The first view pixel that is not the average of its 2 x 2 box of the desktop from (originX,
// originY) (scale 2), or not the desktop pixel there (scale 1), away from the desktop's
// pointer; past the desktop's edges its pixels count as the backdrop colour.
std::string viewDifference(const RgbImage &view, const RgbImage &desktop, int originX, int originY, int scale,
                           int pointerX, int pointerY) {
    if (view.width < kViewWidth || view.height < kViewHeight)
        return "view capture too small";
    for (int y = 0; y < kViewHeight; y++)
        for (int x = 0; x < kViewWidth; x++) {
            if (abs(originX + scale * x - pointerX) < kCursorReach &&
                abs(originY + scale * y - pointerY) < kCursorReach)
                continue;
            uint32_t sums[3] = {};
            for (int dy = 0; dy < scale; dy++)
                for (int dx = 0; dx < scale; dx++) {
                    const int px = originX + scale * x + dx, py = originY + scale * y + dy;
                    const uint32_t rgb =
                        px < desktop.width && py < desktop.height ? desktop.at(px, py) : kBackdropRgb;
                    for (int k = 0; k < 3; k++)
                        sums[k] += rgb >> (16 - 8 * k) & 0xFF;
                }
            const uint32_t area = uint32_t(scale * scale);
            for (int k = 0; k < 3; k++) {
                const int want = int((sums[k] + area / 2) / area),
                          got = int(view.at(x, y) >> (16 - 8 * k) & 0xFF);
                if (abs(want - got) > kTolerance) {
                    char text[128];
                    snprintf(text, sizeof text, "view (%d, %d) is %06X, channel %d wants %02X", x, y,
                             view.at(x, y), k, want);
                    return text;
                }
            }
        }
    return "";
}

class ResizeReal : public testing::Test {
  protected:
    // A photo-like picture over the desktop, and an invisible root cursor.
    void paintPhoto(int width, int height) { ::paintPhoto(*remote, dir.path, width, height, 7); }

    // Waits until the view shows the desktop from (originX, originY) at the scale.
    void expectView(int originX, int originY, int scale) {
        std::string difference = "no capture";
        bool same = waitFor(
            [&] {
                RgbImage desktop, view;
                int pointerX = 0, pointerY = 0;
                if (!displayPointer(remote->display, &pointerX, &pointerY) ||
                    !captureRoot(remote->display, desktop) || !viewer.capture(view))
                    return false;
                difference = viewDifference(view, desktop, originX, originY, scale, pointerX, pointerY);
                return difference.empty();
            },
            15000);
        EXPECT_TRUE(same) << "origin (" << originX << ", " << originY << ") at " << scale << ": "
                          << difference << "\n"
                          << viewer.log();
    }

    // Waits until the view shows the overview's bars of the backdrop colour above and below
    // a 16:9 desktop.
    bool overviewShows() {
        return waitFor([&] {
            RgbImage view;
            return viewer.capture(view) && view.at(5, 5) == kBackdropRgb && view.at(315, 235) == kBackdropRgb;
        });
    }

    // A click in the window at (x, y) reaches the desktop at (deskX, deskY): xev, started
    // there, reports the press in root coordinates. The button stays down until it has.
    void expectClickLands(int x, int y, int deskX, int deskY, const std::string &eventLog) {
        ASSERT_TRUE(viewer.xdotool({"mousemove", std::to_string(x), std::to_string(y)}));
        ASSERT_TRUE(displayPointerAt(remote->display, deskX, deskY)) << viewer.log();
        ASSERT_TRUE(viewer.xdotool({"mousedown", "1"}));
        const std::string where = "root:(" + std::to_string(deskX) + "," + std::to_string(deskY) + ")";
        EXPECT_TRUE(waitFor([&] {
            std::string text = readFile(eventLog);
            return text.find("ButtonPress") != std::string::npos && text.find(where) != std::string::npos;
        })) << readFile(eventLog);
        ASSERT_TRUE(viewer.xdotool({"mouseup", "1"}));
    }

    // Ctrl+Escape in the window, and the viewer's exit status.
    int quit() {
        EXPECT_TRUE(viewer.xdotool({"mousemove", "100", "100"}));
        EXPECT_TRUE(viewer.xdotool({"key", "ctrl+Escape"}));
        return viewer.process->waitExit(10000);
    }

    std::unique_ptr<VncServer> tigervnc;   // the desktop, when it is Xtigervnc
    std::unique_ptr<X11vncServer> x11vnc;  // or when it is x11vnc
    XDesktop *remote = nullptr;            // the one of them in use
    ViewerWindow viewer;
    TempDir dir;
};

}  // namespace

// Xtigervnc at 1024 x 768 with -resize 640x480 -zoom 2: the server's screen becomes 640 x 480,
// the window shows all of it, each pixel the average of its 2 x 2 box, a click lands on the
// desktop point under it, and after the quit the server is 1024 x 768 again.
TEST_F(ResizeReal, XtigervncResizedAndShownWholeAtHalfSizeAndGivenBackAtTheQuit) {
    tigervnc = VncServer::start("1024x768");
    ASSERT_NE(tigervnc, nullptr) << "Xtigervnc did not start";
    remote = tigervnc.get();
    paintPhoto(1024, 768);
    ASSERT_TRUE(viewer.start({"-resize", "640x480", "-zoom", "2"}, tigervnc->port));
    int width = 0, height = 0;
    EXPECT_TRUE(waitFor([&] { return displaySize(remote->display, &width, &height) && width == 640; }))
        << width << " x " << height << "\n"
        << viewer.log();
    EXPECT_EQ(height, 480);
    expectView(0, 0, 2);

    const std::string eventLog = dir.path + "/xev.log";
    ChildProcess xev(
        {"stdbuf", "-oL", programPath("xev"), "-geometry", "200x150+300+200", "-event", "button"},
        {"DISPLAY=" + remote->display}, eventLog);
    ASSERT_TRUE(windowShows(remote->display, "Event Tester"));
    expectClickLands(200, 140, 400, 280, eventLog);
    expectClickLands(151, 101, 302, 202, eventLog);

    EXPECT_EQ(quit(), 0) << viewer.log();
    ASSERT_TRUE(displaySize(remote->display, &width, &height));
    EXPECT_EQ(width, 1024) << "given back before the viewer ended";
    EXPECT_EQ(height, 768);
    EXPECT_EQ(viewer.log().find("Resize"), std::string::npos) << viewer.log();
}

// x11vnc lists ExtendedDesktopSize and refuses every request: the refusal line, and a session
// that goes on at the server's size, 1:1, with the pointer landing.
TEST_F(ResizeReal, X11vncRefusesTheResizeAndTheSessionGoesOn) {
    x11vnc = X11vncServer::start("1024x768");
    ASSERT_NE(x11vnc, nullptr) << "x11vnc did not start";
    remote = x11vnc.get();
    paintPhoto(1024, 768);
    ASSERT_TRUE(viewer.start({"-resize", "640x480"}, x11vnc->port));
    EXPECT_TRUE(waitFor([&] {
        return viewer.log().find("Resize to 640x480 refused: ") != std::string::npos;
    })) << viewer.log();
    EXPECT_NE(viewer.log().find("\nResize to 640x480 refused: prohibited.\n"), std::string::npos)
        << viewer.log();
    expectView(0, 0, 1);
    ASSERT_TRUE(viewer.xdotool({"mousemove", "250", "170"}));
    EXPECT_TRUE(displayPointerAt(remote->display, 250, 170)) << viewer.log();
    EXPECT_EQ(quit(), 0) << viewer.log();
    int width = 0, height = 0;
    ASSERT_TRUE(displaySize(remote->display, &width, &height));
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
}

// On a 1920 x 1080 desktop the overview's right click goes to half size centred on its point;
// a tap shows the overview again, and a second one returns to half size where it was.
TEST_F(ResizeReal, TheOverviewsRightClickGoesToHalfSizeThere) {
    tigervnc = VncServer::start("1920x1080");
    ASSERT_NE(tigervnc, nullptr) << "Xtigervnc did not start";
    remote = tigervnc.get();
    paintPhoto(1920, 1080);
    ASSERT_TRUE(viewer.start({}, tigervnc->port));
    expectView(0, 0, 1);
    // The pointer rests in the window, so that nothing comes between a tap's press and release.
    ASSERT_TRUE(viewer.xdotool({"mousemove", "200", "150"}));
    ASSERT_TRUE(displayPointerAt(remote->display, 200, 150)) << viewer.log();
    ASSERT_TRUE(viewer.xdotool({"key", "Control_L"}));
    ASSERT_TRUE(overviewShows()) << viewer.log();
    // (200, 150) of the overview is (1200, 720) of the desktop: a 640 x 480 view centres it.
    ASSERT_TRUE(viewer.xdotool({"click", "3"}));
    expectView(880, 480, 2);
    ASSERT_TRUE(viewer.xdotool({"key", "Control_L"}));
    ASSERT_TRUE(overviewShows()) << viewer.log();
    ASSERT_TRUE(viewer.xdotool({"key", "Control_L"}));
    expectView(880, 480, 2);
    // The pointer lands at twice its place from there.
    ASSERT_TRUE(viewer.xdotool({"mousemove", "10", "20"}));
    EXPECT_TRUE(displayPointerAt(remote->display, 900, 520)) << viewer.log();
    viewer.process->stop();
}

// Live pace at half size on the resized desktop: continuous updates, on for the 640 x 480 once
// the desktop has that size, bring a terminal's lines to the half-size view as they come; a
// click lands; and the quit gives the size back through the live wait, which the restore wakes.
TEST_F(ResizeReal, LivePaceAtHalfSizeOnTheResizedDesktop) {
    tigervnc = VncServer::start("1024x768");
    ASSERT_NE(tigervnc, nullptr) << "Xtigervnc did not start";
    remote = tigervnc.get();
    paintPhoto(1024, 768);
    const std::string stop = dir.path + "/stop";
    remote->run(
        {"xterm", "-geometry", "40x8+40+40", "-title", "counting", "-e", "sh", "-c",
         "i=0; while [ ! -e '" + stop + "' ]; do i=$((i+1)); echo line $i; sleep 0.02; done; sleep 600"});
    ASSERT_TRUE(windowShows(remote->display, "counting"));
    Relay relay(tigervnc->port);
    ASSERT_TRUE(viewer.start({"-pace", "live", "-resize", "640x480", "-zoom", "2"}, relay.port()));
    int width = 0, height = 0;
    EXPECT_TRUE(waitFor([&] { return displaySize(remote->display, &width, &height) && width == 640; }))
        << viewer.log();
    // The terminal counts on for a while, then stops; the view ends equal to the desktop.
    RgbImage first, later;
    ASSERT_TRUE(waitFor([&] { return viewer.capture(first); }));
    EXPECT_TRUE(waitFor([&] { return viewer.capture(later) && later.pixels != first.pixels; }))
        << "the counting does not show";
    std::ofstream(stop) << "stop\n";
    expectView(0, 0, 2);
    const Bytes wholeArea = {150, 1,    0,    0,    0,
                             0,   0x02, 0x80, 0x01, 0xE0};  // EnableContinuousUpdates, 640 x 480
    const Bytes sent = relay.fromClient();
    EXPECT_NE(std::search(sent.begin(), sent.end(), wholeArea.begin(), wholeArea.end()), sent.end())
        << "continuous updates on for the resized desktop";

    const std::string eventLog = dir.path + "/xev.log";
    ChildProcess xev(
        {"stdbuf", "-oL", programPath("xev"), "-geometry", "200x150+400+300", "-event", "button"},
        {"DISPLAY=" + remote->display}, eventLog);
    ASSERT_TRUE(windowShows(remote->display, "Event Tester"));
    expectClickLands(250, 190, 500, 380, eventLog);

    EXPECT_EQ(quit(), 0) << viewer.log();
    ASSERT_TRUE(displaySize(remote->display, &width, &height));
    EXPECT_EQ(width, 1024) << "given back before the viewer ended";
    EXPECT_EQ(height, 768);
}
