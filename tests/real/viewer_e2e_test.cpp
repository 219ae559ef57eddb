// fernview end to end: its real SDL window on Xvfb, connected to a real Xtigervnc desktop on
// loopback, driven with xdotool and checked with screenshots of both displays.
#include "banner_picture.h"
#include "certificates.h"
#include "loopback.h"
#include "programs.h"
#include "real_server.h"
#include "relay.h"
#include "scripted_server.h"
#include "viewer_window.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;
constexpr uint32_t kBackdropRgb = 0xF00014;

// The server draws its pointer's cursor into the picture it sends to a client that does
// not take the cursor apart, while a dump of its root leaves it out: the comparison skips
// the 32 x 32 a cursor can cover on any side of its hotspot.
constexpr int kCursorReach = 32;

// First differing pixel of a kViewWidth x kViewHeight view against the server's picture
// at (originX, originY), away from the server's pointer at (pointerX, pointerY); pixels
// beyond the server's picture must show the backdrop.
std::string viewDifference(const RgbImage &view, const RgbImage &remote, int originX, int originY,
                           int pointerX, int pointerY) {
    if (view.width < kViewWidth || view.height < kViewHeight)
        return "view capture too small";
    for (int y = 0; y < kViewHeight; y++)
        for (int x = 0; x < kViewWidth; x++) {
            int rx = originX + x, ry = originY + y;
            if (abs(rx - pointerX) < kCursorReach && abs(ry - pointerY) < kCursorReach)
                continue;
            uint32_t want = rx < remote.width && ry < remote.height ? remote.at(rx, ry) : kBackdropRgb;
            if (view.at(x, y) != want) {
                char text[128];
                snprintf(text, sizeof text, "view (%d, %d) is %06X, want %06X", x, y, view.at(x, y), want);
                return text;
            }
        }
    return "";
}

// Whether a key (by keysym name) is down on an X display, as its keyboard state says.
// libX11 is loaded at run time: the tests link no X library.
bool keyDown(const std::string &display, const char *key) {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    auto openDisplay = reinterpret_cast<Display *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
    auto stringToKeysym = reinterpret_cast<KeySym (*)(const char *)>(dlsym(x11, "XStringToKeysym"));
    auto keysymToKeycode = reinterpret_cast<KeyCode (*)(Display *, KeySym)>(dlsym(x11, "XKeysymToKeycode"));
    auto queryKeymap = reinterpret_cast<int (*)(Display *, char[32])>(dlsym(x11, "XQueryKeymap"));
    auto closeDisplay = reinterpret_cast<int (*)(Display *)>(dlsym(x11, "XCloseDisplay"));
    bool down = false;
    Display *connection = openDisplay != nullptr ? openDisplay(display.c_str()) : nullptr;
    if (connection != nullptr && stringToKeysym != nullptr && keysymToKeycode != nullptr &&
        queryKeymap != nullptr) {
        char keys[32] = {};
        KeyCode code = keysymToKeycode(connection, stringToKeysym(key));
        queryKeymap(connection, keys);
        down = code != 0 && (keys[code / 8] >> (code % 8) & 1);
        closeDisplay(connection);
    }
    dlclose(x11);
    return down;
}

// Sends the window manager's close request (WM_DELETE_WINDOW) to a window, as a window
// manager's close button does.
bool requestClose(const std::string &display, unsigned long window) {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    auto openDisplay = reinterpret_cast<Display *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<Atom (*)(Display *, const char *, Bool)>(dlsym(x11, "XInternAtom"));
    auto sendEvent =
        reinterpret_cast<Status (*)(Display *, Window, Bool, long, XEvent *)>(dlsym(x11, "XSendEvent"));
    auto sync = reinterpret_cast<int (*)(Display *, Bool)>(dlsym(x11, "XSync"));
    auto closeDisplay = reinterpret_cast<int (*)(Display *)>(dlsym(x11, "XCloseDisplay"));
    bool sent = false;
    Display *connection = openDisplay != nullptr ? openDisplay(display.c_str()) : nullptr;
    if (connection != nullptr && internAtom != nullptr && sendEvent != nullptr && sync != nullptr) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = internAtom(connection, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(internAtom(connection, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sent = sendEvent(connection, window, False, NoEventMask, &event) != 0;
        sync(connection, False);
        closeDisplay(connection);
    }
    dlclose(x11);
    return sent;
}

// The overview of a 1920 x 1080 desktop: 320 x 180 at (0, 30) of the view, each pixel the
// average of a 6 x 6 box, with bars of the backdrop colour above and below.
constexpr int kOverviewTop = 30;
constexpr int kOverviewBottom = 210;
constexpr int kBox = 6;
constexpr uint32_t kFrameRgb = 0xFF00FF;
// The viewer's averages and the test's own agree to the last bit; the tolerance allows for
// the capture alone.
constexpr int kAverageTolerance = 2;

// First differing pixel of the overview of a 1920 x 1080 desktop, with the frame of a view at
// (viewX, viewY): the boxes its first and last columns and rows fall in.
std::string overviewDifference(const RgbImage &view, const RgbImage &desktop, int viewX, int viewY) {
    if (view.width < kViewWidth || view.height < kViewHeight || desktop.width < 1920 || desktop.height < 1080)
        return "capture too small";
    const int left = viewX / kBox, right = (viewX + kViewWidth - 1) / kBox;
    const int top = kOverviewTop + viewY / kBox, bottom = kOverviewTop + (viewY + kViewHeight - 1) / kBox;
    for (int y = 0; y < kViewHeight; y++)
        for (int x = 0; x < kViewWidth; x++) {
            const uint32_t got = view.at(x, y);
            const bool frame = x >= left && x <= right && y >= top && y <= bottom &&
                               (x == left || x == right || y == top || y == bottom);
            uint32_t want = 0;
            int tolerance = 0;
            if (y < kOverviewTop || y >= kOverviewBottom) {
                want = kBackdropRgb;
            } else if (frame) {
                want = kFrameRgb;
            } else {
                uint32_t sums[3] = {};
                for (int dy = 0; dy < kBox; dy++)
                    for (int dx = 0; dx < kBox; dx++)
                        for (int k = 0; k < 3; k++)
                            sums[k] +=
                                desktop.at(x * kBox + dx, (y - kOverviewTop) * kBox + dy) >> (16 - 8 * k) &
                                0xFF;
                for (int k = 0; k < 3; k++)
                    want |= (sums[k] + kBox * kBox / 2) / (kBox * kBox) << (16 - 8 * k);
                tolerance = kAverageTolerance;
            }
            for (int k = 0; k < 3; k++) {
                int a = int(got >> (16 - 8 * k) & 0xFF), b = int(want >> (16 - 8 * k) & 0xFF);
                if (abs(a - b) > tolerance) {
                    char text[128];
                    snprintf(text, sizeof text, "overview (%d, %d) is %06X, want %06X", x, y, got, want);
                    return text;
                }
            }
        }
    return "";
}

// Bytes received so far on the one established connection to a local port, from the
// socket's own counter; -1 when there is not exactly one.
long long receivedBytes(int port) {
    std::string out;
    if (runCommand({"ss", "-tinH", "state", "established", "( dport = :" + std::to_string(port) + " )"},
                   &out) != 0)
        return -1;
    long long bytes = -1;
    int found = 0;
    for (size_t at = out.find("bytes_received:"); at != std::string::npos;
         at = out.find("bytes_received:", at + 1)) {
        bytes = atoll(out.c_str() + at + strlen("bytes_received:"));
        found++;
    }
    return found == 1 ? bytes : -1;
}

struct ColouredArea {
    const char *title;       // window name, to wait for
    const char *geometry;    // xterm geometry: characters and position
    const char *background;  // colour of the area
    const char *foreground;  // colour of its text cursor
};

// One run: a desktop of the given size, the viewer's own X display, and fernview showing
// the desktop in a window at the display's origin.
class ViewerEndToEnd : public testing::Test {
  protected:
    // The helpers assert: a server that did not start ends the test with their message,
    // rather than leaving it to go on without one.
    static void SetUpTestSuite() { endTestsAtFatalFailures(); }

    void start(const std::string &geometry) { startWith(VncServer::start(geometry)); }

    // The desktop is this Xtigervnc, or this x11vnc.
    void startWith(std::unique_ptr<VncServer> server) {
        ASSERT_NE(server, nullptr) << "Xtigervnc did not start";
        tigervnc = std::move(server);
        remote = tigervnc.get();
        remotePort = tigervnc->port;
        startLocal();
    }
    void startWith(std::unique_ptr<X11vncServer> server) {
        ASSERT_NE(server, nullptr) << "x11vnc did not start";
        x11vnc = std::move(server);
        remote = x11vnc.get();
        remotePort = x11vnc->port;
        startLocal();
    }
    void startLocal() {
        // Larger than the window, so the pointer starts outside it (at the screen's centre).
        local = XvfbServer::start("800x600x24");
        ASSERT_NE(local, nullptr) << "Xvfb did not start";
    }

    // The red root and, on it, an xterm of its own colours for each area; returns once all
    // of them show, so that a view compared with the desktop sees them whole.
    void paint(const std::vector<ColouredArea> &areas) {
        ASSERT_EQ(runCommand({"xsetroot", "-solid", "#FF0000"}, nullptr, {"DISPLAY=" + remote->display}), 0);
        for (const ColouredArea &area : areas)
            remote->run({"xterm", "-title", area.title, "-geometry", area.geometry, "-bg", area.background,
                         "-fg", area.foreground, "-e", "sleep", "600"});
        for (const ColouredArea &area : areas)
            ASSERT_TRUE(windowShows(remote->display, area.title)) << area.title;
    }

    // Starts fernview on the desktop's port (or port) and waits for its window. Its prompts
    // get input, an empty line unless said otherwise.
    void startViewer(const std::vector<std::string> &options = {}, const std::string &input = "\n",
                     int port = 0, const std::string &host = "127.0.0.1") {
        std::vector<std::string> argv = {FERNVIEW_BINARY, "-framerate", "50"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-port", std::to_string(port != 0 ? port : remotePort), host});
        viewer = std::make_unique<ChildProcess>(argv, viewerEnvironment(local->display),
                                                logDir.path + "/fernview.log", input);
        ASSERT_TRUE(waitForViewerWindow(local->display, &window))
            << log() << "viewer display " << local->display
            << (local->process->running() ? " runs" : " has ended");
    }

    // The window's own dump: a root dump with a window of its own colour map comes out
    // as a 24-bit mixed-visual image.
    bool captureView(RgbImage &view) { return captureWindow(local->display, std::to_string(window), view); }

    std::string log() const { return readFile(logDir.path + "/fernview.log"); }

    // Waits until the view shows the desktop from (originX, originY); the desktop is
    // captured anew each time, so late drawing by its clients does not matter.
    void expectView(int originX, int originY) {
        std::string difference = "no capture";
        RgbImage view;
        bool same = waitFor(
            [&] {
                RgbImage desktop;
                int pointerX = 0, pointerY = 0;
                if (!remotePointer(&pointerX, &pointerY) || !captureRoot(remote->display, desktop) ||
                    !captureView(view))
                    return false;
                difference = viewDifference(view, desktop, originX, originY, pointerX, pointerY);
                return difference.empty();
            },
            15000);
        EXPECT_TRUE(same) << "origin (" << originX << ", " << originY << "): " << difference << "\n" << log();
    }

    // Waits until the view shows the overview of the 1920 x 1080 desktop with the frame of
    // a view at (viewX, viewY).
    void expectOverview(int viewX, int viewY) {
        std::string difference = "no capture";
        bool same = waitFor(
            [&] {
                RgbImage desktop, view;
                if (!captureRoot(remote->display, desktop) || !captureView(view))
                    return false;
                difference = overviewDifference(view, desktop, viewX, viewY);
                return difference.empty();
            },
            15000);
        EXPECT_TRUE(same) << "frame at (" << viewX << ", " << viewY << "): " << difference << "\n" << log();
    }

    // Waits until nothing has arrived on the viewer's connection for a second.
    bool connectionQuiet() {
        long long last = -2;
        auto since = std::chrono::steady_clock::now();
        return waitFor(
            [&] {
                long long now = receivedBytes(remotePort);
                if (now != last || now < 0) {
                    last = now;
                    since = std::chrono::steady_clock::now();
                    return false;
                }
                return std::chrono::steady_clock::now() - since >= std::chrono::seconds(1);
            },
            30000);
    }

    // A desktop whose every part looks different: a photo-like picture over all of it, and
    // an invisible root cursor (the server draws a visible one into its picture, where it
    // would show wherever the pointer goes).
    void paintPhoto(int width, int height) { ::paintPhoto(*remote, logDir.path, width, height, 4); }

    // Pans the view from (*x, *y) by (dx, dy), both 0 or more, on a desktop of width x
    // height, stroke by stroke: Left Ctrl held while the pointer moves up and left, released
    // while it goes back. Before each stroke the pointer must reach the desktop at the view's
    // origin plus its place in the window (which is kept on the desktop), and the view must
    // have settled; the stroke is waited for until the view changes.
    void panBy(int *x, int *y, int dx, int dy, int width, int height) {
        for (;;) {
            int startX = std::min(300, width - 1 - *x), startY = std::min(220, height - 1 - *y);
            ASSERT_TRUE(
                xdotool(local->display, {"mousemove", std::to_string(startX), std::to_string(startY)}));
            ASSERT_TRUE(remotePointerAt(*x + startX, *y + startY)) << log();
            expectView(*x, *y);
            if (dx == 0 && dy == 0)
                return;
            int stepX = std::min(dx, startX - 10), stepY = std::min(dy, startY - 10);
            RgbImage before, after;
            ASSERT_TRUE(captureView(before));
            ASSERT_TRUE(panKey(true)) << log();
            ASSERT_TRUE(xdotool(local->display, {"mousemove", std::to_string(startX - stepX),
                                                 std::to_string(startY - stepY)}));
            EXPECT_TRUE(waitFor([&] { return captureView(after) && after.pixels != before.pixels; }))
                << "the view did not pan";
            ASSERT_TRUE(panKey(false)) << log();
            *x += stepX;
            *y += stepY;
            dx -= stepX;
            dy -= stepY;
        }
    }

    // Holds Left Ctrl down in the viewer's window, or lets it go, and waits until the viewer
    // has handled it: the key reaches the desktop. A pointer motion sent before that could be
    // handled first (SDL takes keys through the input method) and reach the desktop instead
    // of panning.
    bool panKey(bool down) {
        return xdotool(local->display, {down ? "keydown" : "keyup", "Control_L"}) &&
               waitFor([&] { return keyDown(remote->display, "Control_L") == down; });
    }

    // A terminal at the desktop's top left that writes what is typed into it to a file;
    // returns the file's path once the terminal shows.
    std::string startTypingTarget() {
        std::string file = logDir.path + "/typed.txt";
        remote->run({"xterm", "-geometry", "40x10+0+0", "-title", "typing-target", "-e", "sh", "-c",
                     "cat > '" + file + "'"});
        EXPECT_TRUE(windowShows(remote->display, "typing-target"));
        return file;
    }

    // Keys typed in the viewer's window reach that terminal.
    void expectTypedKeysLand(const std::string &file) {
        ASSERT_TRUE(xdotool(local->display, {"mousemove", "60", "50"}));
        ASSERT_TRUE(remotePointerAt(60, 50)) << log();
        ASSERT_TRUE(xdotool(local->display, {"key", "--delay", "30", "t", "shift+l", "alt+q", "Return"}));
        EXPECT_TRUE(waitFor([&] { return readFile(file) == "tL1\n"; }))
            << "typed: '" << readFile(file) << "'\n"
            << log();
    }

    std::string waitForBanner(const char *const picture[kBannerRows], bool wholeBar, int timeoutMs = 30000) {
        return ::waitForBanner(local->display, window, picture, wholeBar, timeoutMs);
    }

    bool remotePointer(int *x, int *y) { return displayPointer(remote->display, x, y); }

    bool remotePointerAt(int x, int y) {
        int atX = -1, atY = -1;
        if (waitFor([&] { return remotePointer(&atX, &atY) && atX == x && atY == y; }))
            return true;
        ADD_FAILURE() << "the desktop's pointer is at (" << atX << ", " << atY << "), not (" << x << ", " << y
                      << ")";
        return false;
    }

    std::unique_ptr<VncServer> tigervnc;   // the desktop, when it is Xtigervnc
    std::unique_ptr<X11vncServer> x11vnc;  // or when it is x11vnc
    XDesktop *remote = nullptr;            // the one of them in use
    int remotePort = 0;                    // its RFB port
    std::unique_ptr<XvfbServer> local;
    std::unique_ptr<ChildProcess> viewer;
    unsigned long window = 0;
    TempDir logDir;
};

// Coloured areas: the red root and xterms of distinct colours, two of them inside the
// top-left 320 x 240, one across its edge and one beyond it.
const std::vector<ColouredArea> kColouredDesktop = {
    {"green", "12x4+20+30", "#00FF00", "#000000"},
    {"blue", "10x3+150+120", "#0000FF", "#FFFFFF"},
    {"yellow", "20x6+260+200", "#FFFF00", "#000000"},
    {"cyan", "15x5+420+330", "#00FFFF", "#800080"},
};

}  // namespace

TEST_F(ViewerEndToEnd, ViewShowsTheDesktopTopLeftInItsColours) {
    start("640x480");
    paint(kColouredDesktop);
    startViewer();
    expectView(0, 0);
    RgbImage view;
    ASSERT_TRUE(captureView(view));
    EXPECT_EQ(view.at(5, 5), 0xFF0000u) << "pure red reads as red";
    EXPECT_EQ(view.at(200, 150), 0x0000FFu) << "pure blue reads as blue";
    viewer->stop();
}

TEST_F(ViewerEndToEnd, SmallDesktopLeavesTheBackdropAround) {
    start("200x150");
    paint({});
    startViewer();
    expectView(0, 0);  // beyond 200 x 150 the view must show the backdrop colour
    RgbImage view;
    ASSERT_TRUE(captureView(view));
    EXPECT_EQ(view.at(199, 149), 0xFF0000u);
    EXPECT_EQ(view.at(200, 0), kBackdropRgb);
    EXPECT_EQ(view.at(319, 239), kBackdropRgb);
    viewer->stop();
}

// Without a pan key the pointer reaches the desktop at the viewport's origin plus its
// position in the window; with Left Ctrl held it pans the view instead.
TEST_F(ViewerEndToEnd, PointerReachesTheDesktopAndLeftCtrlPans) {
    start("640x480");
    paint(kColouredDesktop);
    TempDir events;
    std::string eventLog = events.path + "/xev.log";
    // xev reports where the desktop sees each button press, in root coordinates.
    ChildProcess xev(
        {"stdbuf", "-oL", programPath("xev"), "-geometry", "300x250+200+150", "-event", "button"},
        {"DISPLAY=" + remote->display}, eventLog);
    ASSERT_TRUE(windowShows(remote->display, "Event Tester"));
    startViewer();
    expectView(0, 0);
    // The viewer sends the button state of the moment it handles an event, so the button
    // stays down until the desktop has seen the press.
    auto clickSeenAt = [&](const char *button, const std::string &where) {
        if (!xdotool(local->display, {"mousedown", button}))
            return false;
        bool seen = waitFor([&] {
            std::string text = readFile(eventLog);
            return text.find("ButtonPress") != std::string::npos &&
                   text.find("root:(" + where + ")") != std::string::npos;
        });
        return xdotool(local->display, {"mouseup", button}) && seen;
    };

    // Both clicks land on xev clear of the xterms, whatever their stacking.
    ASSERT_TRUE(xdotool(local->display, {"mousemove", "230", "180"}));
    EXPECT_TRUE(remotePointerAt(230, 180)) << log();
    EXPECT_TRUE(clickSeenAt("1", "230,180")) << readFile(eventLog);

    // The picture follows the pointer: 100 left and 80 up shows the desktop from (100, 80).
    // A pan step is drawn by the passes that follow it until the next event, so Left Ctrl
    // stays down until the view has moved: released in the same pass, the new view would
    // wait for the next update from the server.
    ASSERT_TRUE(panKey(true)) << log();
    ASSERT_TRUE(xdotool(local->display, {"mousemove", "130", "100"}));
    expectView(100, 80);
    ASSERT_TRUE(panKey(false)) << log();
    EXPECT_TRUE(remotePointerAt(230, 180)) << "panning sends no pointer event";

    ASSERT_TRUE(xdotool(local->display, {"mousemove", "300", "90"}));
    EXPECT_TRUE(remotePointerAt(400, 170)) << log();
    EXPECT_TRUE(clickSeenAt("3", "400,170")) << readFile(eventLog);
    viewer->stop();
}

// Keys typed in the window reach a terminal on the desktop as the layers say.
TEST_F(ViewerEndToEnd, TypedKeysReachTheDesktopThroughTheLayers) {
    start("640x480");
    paint({});
    std::string file = startTypingTarget();
    startViewer();
    // The desktop's keyboard focus follows its pointer: put it over the terminal.
    ASSERT_TRUE(xdotool(local->display, {"mousemove", "60", "50"}));
    ASSERT_TRUE(remotePointerAt(60, 50)) << log();
    ASSERT_TRUE(xdotool(local->display, {"key", "--delay", "30", "a", "b", "shift+c", "alt+q", "alt+p",
                                         "alt+a", "shift+alt+x", "alt+l", "Return"}));
    std::string want = "abC10$\\-\n";
    EXPECT_TRUE(waitFor([&] { return readFile(file) == want; })) << "typed: '" << readFile(file) << "'\n"
                                                                 << log();
    viewer->stop();
}

TEST_F(ViewerEndToEnd, CtrlEscapeEndsTheViewerWithStatus0) {
    start("640x480");
    paint({});
    startViewer();
    ASSERT_TRUE(xdotool(local->display, {"mousemove", "100", "100"}));
    ASSERT_TRUE(remotePointerAt(100, 100)) << log();
    ASSERT_TRUE(xdotool(local->display, {"key", "ctrl+Escape"}));
    EXPECT_EQ(viewer->waitExit(10000), 0) << log();
}

TEST_F(ViewerEndToEnd, CloseRequestEndsTheViewerWithStatus0) {
    start("640x480");
    paint({});
    startViewer();
    expectView(0, 0);
    ASSERT_TRUE(requestClose(local->display, window));
    EXPECT_EQ(viewer->waitExit(10000), 0) << log();
}

// A desktop larger than the least backdrop (2000 x 1080) can be seen to its bottom-right
// corner.
TEST_F(ViewerEndToEnd, LargeDesktopCanBePannedToItsBottomRightCorner) {
    start("2560x1440");
    paintPhoto(2560, 1440);
    remote->run({"xterm", "-title", "corner", "-geometry", "30x8-0-0", "-bg", "#00FF00", "-fg", "#000000",
                 "-e", "sleep", "600"});
    ASSERT_TRUE(windowShows(remote->display, "corner"));
    startViewer();
    int x = 0, y = 0;
    panBy(&x, &y, 2560 - 320, 1440 - 240, 2560, 1440);
    viewer->stop();
}

// The server resizes the desktop (RandR on Xtigervnc): the view follows each new size with
// the right picture, the backdrop colour past the framebuffer's edge, and pointer and keys
// land where they should.
TEST_F(ViewerEndToEnd, ResizedDesktopIsFollowed) {
    start("1024x768");
    paintPhoto(1280, 1024);
    TempDir scratch;
    std::string typed = scratch.path + "/typed.txt", eventLog = scratch.path + "/xev.log";
    // Both where the view ends up, across the edge of the smaller size.
    remote->run({"xterm", "-geometry", "20x3+610+460", "-title", "typing-target", "-e", "sh", "-c",
                 "cat > '" + typed + "'"});
    ChildProcess xev(
        {"stdbuf", "-oL", programPath("xev"), "-geometry", "150x150+760+520", "-event", "button"},
        {"DISPLAY=" + remote->display}, eventLog);
    for (const char *title : {"typing-target", "Event Tester"})
        ASSERT_TRUE(windowShows(remote->display, title)) << title;
    startViewer({"-method", "hextile,copyrect,raw,desktop"});
    expectView(0, 0);
    auto resize = [&](const char *size) {
        ASSERT_EQ(runCommand({"xrandr", "-s", size}, nullptr, {"DISPLAY=" + remote->display}), 0) << size;
    };

    // Smaller: the view at the new bottom-right edge shows the backdrop past it.
    resize("800x600");
    int x = 0, y = 0;
    panBy(&x, &y, 600, 450, 800, 600);
    RgbImage view;
    ASSERT_TRUE(captureView(view));
    EXPECT_EQ(view.at(319, 239), kBackdropRgb) << "past the 800 x 600 framebuffer";

    // Larger: the same view shows the desktop again, where the backdrop was.
    resize("1280x1024");
    expectView(x, y);

    // The pointer and the keys land on the grown desktop at the view's origin plus their
    // place in the window: a click on xev at (820, 610), past the smaller size's edge, and
    // keys in the terminal.
    ASSERT_TRUE(xdotool(local->display, {"mousemove", std::to_string(820 - x), std::to_string(610 - y)}));
    ASSERT_TRUE(remotePointerAt(820, 610)) << log();
    ASSERT_TRUE(xdotool(local->display, {"mousedown", "1"}));
    EXPECT_TRUE(waitFor([&] {
        std::string text = readFile(eventLog);
        return text.find("ButtonPress") != std::string::npos &&
               text.find("root:(820,610)") != std::string::npos;
    })) << readFile(eventLog);
    ASSERT_TRUE(xdotool(local->display, {"mouseup", "1"}));
    ASSERT_TRUE(xdotool(local->display, {"mousemove", std::to_string(640 - x), std::to_string(475 - y)}));
    ASSERT_TRUE(remotePointerAt(640, 475)) << log();
    ASSERT_TRUE(xdotool(local->display, {"key", "--delay", "30", "o", "k", "Return"}));
    EXPECT_TRUE(waitFor([&] { return readFile(typed) == "ok\n"; })) << "typed: '" << readFile(typed) << "'";
    viewer->stop();
}

// The overview on a 1920 x 1080 desktop: a tap shows all of it, scaled as the desktop's own
// picture scaled the same way; a click there lands the view on that point; a tap shows the
// frame at the new place, and a second tap returns there unmoved.
TEST_F(ViewerEndToEnd, OverviewShowsTheWholeDesktopAndAClickLandsThere) {
    start("1920x1080");
    paintPhoto(1920, 1080);
    startViewer();
    expectView(0, 0);
    // The pointer rests in the window, so that nothing comes between a tap's press and release.
    ASSERT_TRUE(xdotool(local->display, {"mousemove", "200", "150"}));
    ASSERT_TRUE(remotePointerAt(200, 150)) << log();
    ASSERT_TRUE(xdotool(local->display, {"key", "Control_L"}));
    expectOverview(0, 0);
    // (200, 150) of the overview is (1200, 720) of the desktop: the view centres it.
    ASSERT_TRUE(xdotool(local->display, {"click", "1"}));
    expectView(1040, 600);
    ASSERT_TRUE(xdotool(local->display, {"key", "Control_L"}));
    expectOverview(1040, 600);
    ASSERT_TRUE(xdotool(local->display, {"key", "Control_L"}));
    expectView(1040, 600);
    viewer->stop();
}

// A terminal keeps redrawing far from the view. Over the same 200 redraws of it, -updates
// view receives less than a fiftieth of the bytes -updates all does, as the connection's own
// counter says; panning there then shows the terminal as it is, every change of it included.
TEST_F(ViewerEndToEnd, UpdatesForTheViewCutTheBytesOfABusyDesktopAndLoseNoChange) {
    start("1920x1080");
    paintPhoto(1920, 1080);
    TempDir scratch;
    const std::string go = scratch.path + "/go", stop = scratch.path + "/stop", done = scratch.path + "/done";
    const std::string count = scratch.path + "/count";
    // Each step writes all 11 rows anew; it waits for the go, so that the first viewer can
    // take its first picture whole while the desktop stands still.
    const std::string script =
        "while [ ! -e '" + go + "' ]; do sleep 0.05; done; i=0; while [ ! -e '" + stop +
        "' ]; do i=$((i+1)); printf '\\033[H'; j=0; while [ $j -lt 11 ]; do j=$((j+1)); "
        "printf 'step %6d row %2d %08d\\n' $i $j $((i * 7919 + j * 104729)); done; echo $i > '" +
        count + ".new'; mv '" + count + ".new' '" + count + "'; sleep 0.05; done; touch '" + done +
        "'; sleep 600";
    remote->run({"xterm", "-title", "busy", "-geometry", "50x12+1100+650", "-e", "sh", "-c", script});
    ASSERT_TRUE(windowShows(remote->display, "busy"));
    auto steps = [&] { return atoi(readFile(count).c_str()); };
    constexpr int kSteps = 200;
    long long bytes[2] = {};
    const char *modes[2] = {"all", "view"};
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(modes[run]);
        if (run == 1)
            viewer->stop();
        startViewer({"-updates", modes[run]});
        expectView(0, 0);
        // The first picture has arrived whole once the connection is quiet: the desktop
        // stands still until the go, and -updates view does not see the terminal.
        ASSERT_TRUE(connectionQuiet()) << log();
        if (run == 0)
            std::ofstream(go).put('\n');
        const int first = steps();
        const long long before = receivedBytes(remotePort);
        ASSERT_GE(before, 0);
        ASSERT_TRUE(waitFor([&] { return steps() >= first + kSteps; }, 60000)) << "the terminal stopped";
        bytes[run] = receivedBytes(remotePort) - before;
    }
    printf("updates_bytes steps=%d all=%lld view=%lld\n", kSteps, bytes[0], bytes[1]);
    EXPECT_GT(bytes[0], 100000) << "-updates all sees the terminal";
    EXPECT_LT(bytes[1] * 50, bytes[0]);

    std::ofstream(stop).put('\n');
    ASSERT_TRUE(waitFor([&] { return access(done.c_str(), F_OK) == 0; }));
    int x = 0, y = 0;
    panBy(&x, &y, 1060, 620, 1920, 1080);  // ends comparing the view with the desktop there
    viewer->stop();
}

// Xtigervnc as Debian's users start it (-rfbauth, its own security types: VNC authentication
// and VeNCrypt with TLSVnc): fernview takes TLSVnc. Through a relay that keeps both streams,
// nothing after the subtype's go-ahead is anything but TLS records.
TEST_F(ViewerEndToEnd, XtigervncAsDebianStartsItGivesTlsVncAndNothingInTheClear) {
    startWith(VncServer::start("640x480", "fernpass", "fernview-tls", {}, true));
    paint(kColouredDesktop);
    std::string typed = startTypingTarget();
    Relay relay(remotePort);
    startViewer({"-password", "fernpass"}, "\n", relay.port());
    expectView(0, 0);
    expectTypedKeysLand(typed);
    EXPECT_NE(log().find("\nServer = 127.0.0.1:" + std::to_string(relay.port()) +
                         "\nSecurity: anonymous TLS - encrypted, but the server is not authenticated.\n"),
              std::string::npos)
        << log();
    viewer->stop();
    ASSERT_TRUE(waitFor([&] { return relay.done(); }));

    // The server: version, its types with VeNCrypt among them, VeNCrypt's version and ack,
    // the subtypes with TLSVnc, the go-ahead; then TLS.
    Bytes server = relay.fromServer(), client = relay.fromClient();
    ASSERT_GT(server.size(), 13u);
    size_t types = server[12];
    ASSERT_GT(server.size(), 13 + types + 4);
    std::vector<uint8_t> offered(server.begin() + 13, server.begin() + 13 + long(types));
    EXPECT_NE(std::find(offered.begin(), offered.end(), 19), offered.end());
    size_t at = 13 + types;
    EXPECT_EQ(Bytes(server.begin() + long(at), server.begin() + long(at) + 3), (Bytes{0, 2, 0}));
    size_t subtypes = server[at + 3];
    at += 4 + 4 * subtypes;
    ASSERT_GT(server.size(), at);
    EXPECT_EQ(server[at], 1) << "the go-ahead";
    // The client: its version, 19, VeNCrypt 0.2, TLSVnc; then TLS.
    ASSERT_GT(client.size(), 19u);
    EXPECT_EQ(Bytes(client.begin() + 12, client.begin() + 19), (Bytes{19, 0, 2, 0, 0, 1, 2}));
    // The viewer's stop may cut a record of the server's short, nothing else.
    std::string serverProblem = tlsRecordsProblem(server, at + 1),
                clientProblem = tlsRecordsProblem(client, 19);
    EXPECT_TRUE(serverProblem.empty() || serverProblem.rfind("a record cut short", 0) == 0) << serverProblem;
    EXPECT_EQ(clientProblem, "");
    const std::string name = "fernview-tls";
    EXPECT_EQ(std::search(server.begin(), server.end(), name.begin(), name.end()), server.end())
        << "the desktop's name went in the clear";
}

// Xtigervnc with X509Vnc alone and a certificate from a test CA for localhost: fernview with
// the CA file checks it against the host as typed. A certificate from another CA, or one
// that names another host than the one typed, is refused with its text and status 1.
TEST_F(ViewerEndToEnd, X509VncWithACaFileChecksTheCertificateAndTheHost) {
    TestCertificate authority = makeAuthority("fernview test CA"), other = makeAuthority("another CA");
    CertificateSpec spec;
    spec.commonName = "localhost";
    spec.dnsNames = {"localhost"};
    TestCertificate certificate = makeCertificate(spec, &authority);
    std::string caFile = logDir.path + "/ca.pem", otherCa = logDir.path + "/other-ca.pem";
    std::string certificateFile = logDir.path + "/server.pem", keyFile = logDir.path + "/server.key";
    ASSERT_TRUE(writeTextFile(caFile, authority.certificate) && writeTextFile(otherCa, other.certificate) &&
                writeTextFile(certificateFile, certificate.certificate) &&
                writeTextFile(keyFile, certificate.key));
    startWith(
        VncServer::start("640x480", "fernpass", "fernview-x509",
                         {"-SecurityTypes", "X509Vnc", "-X509Cert", certificateFile, "-X509Key", keyFile}));
    paint(kColouredDesktop);
    std::string typed = startTypingTarget();

    std::string port = std::to_string(remotePort);
    struct Refusal {
        std::string ca, host, text;
    } refusals[] = {
        {otherCa, "localhost",
         "Certificate of localhost:" + port + " is not trusted: its issuer is not in the CA file.\n"},
        {caFile, "127.0.0.1",
         "Certificate of 127.0.0.1:" + port + " is not trusted: it is for another host.\n"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.text);
        std::string out;
        int status = runCommand({FERNVIEW_BINARY, "-security", "x509vnc", "-x509ca", r.ca, "-password",
                                 "fernpass", "-port", port, r.host},
                                &out);
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find(">>> Error: " + r.text + "No connection to 127.0.0.1:" + port + "\n"),
                  std::string::npos)
            << out;
    }

    startViewer({"-security", "x509vnc", "-x509ca", caFile, "-password", "fernpass"}, "\n", 0, "localhost");
    expectView(0, 0);
    expectTypedKeysLand(typed);
    EXPECT_NE(log().find("\nSecurity: X509Vnc, TLS 1.3, certificate verified by CA\n"), std::string::npos)
        << log();
    viewer->stop();
}

// x11vnc -ssl with a certificate file (X509Vnc, as its TLSVnc fails on Debian 12): trusted on
// first use when the user says yes, known the next time, and refused once it has changed.
TEST_F(ViewerEndToEnd, X11vncSslIsTrustedOnFirstUseAndAChangedCertificateIsRefused) {
    TestCertificate authority = makeAuthority("fernview test CA");
    CertificateSpec spec;
    spec.commonName = "x11vnc";
    spec.addresses = {"127.0.0.1"};
    spec.rsa = true;  // x11vnc's OpenSSL set-up wants an RSA key
    TestCertificate first = makeCertificate(spec, &authority), second = makeCertificate(spec, &authority);
    std::string firstPem = logDir.path + "/first.pem", secondPem = logDir.path + "/second.pem";
    ASSERT_TRUE(writeTextFile(firstPem, first.key + first.certificate) &&
                writeTextFile(secondPem, second.key + second.certificate));
    std::string knownHosts = logDir.path + "/state/x509_known_hosts";
    const std::vector<std::string> viewerOptions = {"-password", "fernpass", "-knownhosts", knownHosts};
    startWith(X11vncServer::start("640x480", {"-ssl", firstPem, "-passwd", "fernpass"}));
    paint(kColouredDesktop);
    std::string typed = startTypingTarget();
    std::string where = "127.0.0.1:" + std::to_string(remotePort);

    startViewer(viewerOptions, "yes\n");
    expectView(0, 0);
    expectTypedKeysLand(typed);
    EXPECT_NE(log().find("\n  SHA-256:     " + first.fingerprint + "\nTrust this certificate for " + where +
                         "? (yes/no) Security: X509Vnc, TLS 1.3, certificate trusted on first use\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(readFile(knownHosts), where + " " + first.fingerprint + "\n");
    viewer->stop();

    // Known now: no question.
    startViewer(viewerOptions, "");
    expectView(0, 0);
    EXPECT_NE(log().find("\nSecurity: X509Vnc, TLS 1.3, certificate known\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("Trust this certificate"), std::string::npos) << log();
    viewer->stop();

    // The same server, port and desktop with another certificate.
    int port = remotePort;
    x11vnc.reset();
    auto changed = X11vncServer::start("640x480", {"-ssl", secondPem, "-passwd", "fernpass"}, port);
    ASSERT_NE(changed, nullptr) << "x11vnc did not start again on port " << port;
    std::string out;
    EXPECT_EQ(runCommand({FERNVIEW_BINARY, "-password", "fernpass", "-knownhosts", knownHosts, "-port",
                          std::to_string(port), "127.0.0.1"},
                         &out, {}, 30000),
              1);
    EXPECT_NE(out.find(">>> Error: Certificate of " + where + " has changed since it was trusted (" +
                       knownHosts + ", line 1); refusing it.\nNo connection to " + where + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(readFile(knownHosts), where + " " + first.fingerprint + "\n");
}

// Without -reconnect a server that goes away leaves the view as it was, with "link lost" over
// its bottom rows; standard output says nothing more, and Ctrl+Escape still quits.
TEST_F(ViewerEndToEnd, AKilledServerLeavesTheLastPictureUnderTheLinkLostBanner) {
    start("640x480");
    paint(kColouredDesktop);
    startViewer();
    expectView(0, 0);
    RgbImage before;
    ASSERT_TRUE(captureView(before));
    // Killed outright, as a link that breaks: a server that is asked to end first shows its
    // clients' windows going.
    ASSERT_EQ(kill(tigervnc->process->pid, SIGKILL), 0);
    tigervnc.reset();
    remote = nullptr;
    EXPECT_EQ(waitForBanner(kLinkLostBanner, true), "") << log();
    RgbImage after;
    ASSERT_TRUE(captureView(after));
    for (int y = 0; y < kViewHeight - kBannerRows; y++)
        for (int x = 0; x < kViewWidth; x++)
            ASSERT_EQ(after.at(x, y), before.at(x, y)) << "the last picture, at " << x << ", " << y;
    EXPECT_EQ(log().find("Link lost"), std::string::npos) << log();
    // The keys go to the window under the pointer.
    ASSERT_TRUE(xdotool(local->display, {"mousemove", "100", "100"}));
    ASSERT_TRUE(xdotool(local->display, {"key", "ctrl+Escape"}));
    EXPECT_EQ(viewer->waitExit(10000), 0) << log();
}

// With -reconnect, Xtigervnc killed and started again on the same port: the banner says that
// it reconnects, the picture comes back, typed keys land, and the password typed at the one
// prompt serves again. In the clear (VNC authentication) and through TLS (TLSVnc, Xtigervnc's
// default).
TEST_F(ViewerEndToEnd, WithReconnectARestartedServerIsBackAndTypedKeysLandWithoutASecondPrompt) {
    startLocal();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLSVnc" : "VNC authentication in the clear");
        auto startServer = [&](int port) {
            tigervnc = VncServer::start("640x480", "fernpass", "fernview-reconnect", {}, tls, port);
            if (tigervnc == nullptr)
                return false;
            remote = tigervnc.get();
            remotePort = tigervnc->port;
            paint(kColouredDesktop);
            return true;
        };
        // A port that the kernel hands out, not 5900 + a display: once this server is gone,
        // a server that another test starts meanwhile takes the first free display, and with
        // it that display's port, which the restart would then find in use.
        int kernelPort = 0;
        int probe = loopbackListen(0, 1, &kernelPort);
        ASSERT_GE(probe, 0);
        close(probe);
        ASSERT_TRUE(startServer(kernelPort)) << "Xtigervnc did not start on port " << kernelPort;
        std::string typed = startTypingTarget();
        startViewer({"-reconnect"}, "fernpass\n");
        expectView(0, 0);
        expectTypedKeysLand(typed);

        const int port = remotePort;
        tigervnc.reset();
        remote = nullptr;
        EXPECT_EQ(waitForBanner(kReconnectingBanner, false), "") << log();
        EXPECT_NE(log().find("\nLink lost: "), std::string::npos) << log();

        ASSERT_TRUE(startServer(port)) << "Xtigervnc did not start again on port " << port;
        typed = startTypingTarget();
        const std::string back = "\nReconnected to 127.0.0.1:" + std::to_string(port) + "\n";
        ASSERT_TRUE(waitFor([&] { return log().find(back) != std::string::npos; }, 60000)) << log();
        expectView(0, 0);  // the whole view: the banner has gone
        // The new desktop's pointer has not met the viewer's yet.
        ASSERT_TRUE(xdotool(local->display, {"mousemove", "200", "150"}));
        ASSERT_TRUE(remotePointerAt(200, 150)) << log();
        expectTypedKeysLand(typed);

        std::string text = log();
        EXPECT_EQ(text.find("password = "), text.rfind("password = ")) << "one prompt only\n" << text;
        const std::string secured =
            "Security: anonymous TLS - encrypted, but the server is not authenticated.\n";
        size_t first = text.find(secured);
        EXPECT_EQ(first != std::string::npos && text.find(secured, first + 1) != std::string::npos, tls)
            << text;
        viewer->stop();
        tigervnc.reset();
        remote = nullptr;
    }
}

// Threads of a process, as its task directory lists them.
static int threadsOf(pid_t pid) {
    int count = 0;
    if (DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// -threads sets the workers that decode Tight: the picture comes whole either way, and the
// viewer runs that many threads more than with -threads 0 once the first rectangle is in.
TEST_F(ViewerEndToEnd, TightPicturesComeWholeWithTheWorkersAsked) {
    start("640x480");
    paint(kColouredDesktop);
    int alone = 0;
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        startViewer({"-method", "tight", "-threads", std::to_string(threads)});
        expectView(0, 0);
        if (threads == 0)
            alone = threadsOf(viewer->pid);
        else
            EXPECT_EQ(threadsOf(viewer->pid), alone + threads);
        viewer->stop();
    }
}
