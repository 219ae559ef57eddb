// fernview in live pace end to end: its real SDL window on Xvfb, against a real Xtigervnc (which
// has continuous updates and fences) and a real x11vnc (which has neither), and through
// Xtigervnc's TLSVnc; a terminal scrolls for half a minute, then the view must equal the server's
// screenshot, and typed keys must land.
#include "loopback.h"
#include "real_server.h"
#include "relay.h"
#include "scripted_server.h"
#include "viewer_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;
// The server draws its pointer into the picture it sends, while a dump of its root leaves it
// out: the comparison skips what a cursor can cover around it.
constexpr int kCursorReach = 32;
// How long the terminal scrolls before the view is compared.
constexpr int kScrollSeconds = 30;

// The client's messages after its handshake (version, security None, ClientInit,
// SetPixelFormat, SetEncodings of its list, the first request): their type bytes in order.
std::vector<uint8_t> messageTypes(const Bytes &client) {
    std::vector<uint8_t> types;
    size_t at = 12 + 1 + 1 + 20;
    if (client.size() < at + 4)
        return types;
    at += 4 + 4 * size_t(client[at + 3]) + 10;
    while (at < client.size()) {
        const uint8_t type = client[at];
        size_t length = type == 4                               ? 8
                        : type == 5                             ? 6
                        : type == 248 && at + 8 < client.size() ? 9 + client[at + 8]
                                                                : 10;
        if (at + length > client.size())
            break;
        types.push_back(type);
        at += length;
    }
    return types;
}

class LiveEndToEnd : public testing::Test {
  protected:
    void useDesktop(XDesktop *desktop, int port) {
        remote = desktop;
        remotePort = port;
        ASSERT_NE(remote, nullptr) << "the desktop did not start";
        if (local == nullptr)
            local = XvfbServer::start("640x480x24");
        ASSERT_NE(local, nullptr) << "Xvfb did not start";
        ASSERT_EQ(runCommand({"xsetroot", "-solid", "#406080"}, nullptr, {"DISPLAY=" + remote->display}), 0);
        typed = logDir.path + "/typed.txt";
        flag = logDir.path + "/scroll";
        remote->run({"xterm", "-geometry", "30x5+0+0", "-title", "typing-target", "-e", "sh", "-c",
                     "cat > '" + typed + "'"});
        remote->run(
            {"xterm", "-geometry", "40x7+0+110", "-title", "scrolling", "-e", "sh", "-c",
             "i=0; while [ ! -e '" + flag + "' ]; do i=$((i+1)); echo line $i; sleep 0.01; done; sleep 600"});
        for (const char *title : {"typing-target", "scrolling"})
            ASSERT_TRUE(windowShows(remote->display, title)) << title;
    }

    void startViewer(const std::vector<std::string> &options, int port) {
        std::vector<std::string> argv = {FERNVIEW_BINARY, "-pace", "live"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-port", std::to_string(port), "127.0.0.1"});
        viewer = std::make_unique<ChildProcess>(argv, viewerEnvironment(local->display),
                                                logDir.path + "/fernview.log", "\n");
        ASSERT_TRUE(waitForViewerWindow(local->display, &window)) << log();
        // The desktop's keyboard focus follows its pointer: over the typed terminal.
        ASSERT_TRUE(xdotool(local->display, {"mousemove", "60", "30"}));
        ASSERT_TRUE(waitFor([&] { return remotePointer() == std::make_pair(60, 30); })) << log();
    }

    // Types a few keys into the terminal and waits until its file has them.
    void expectTypedKeysLand() {
        ASSERT_TRUE(xdotool(local->display, {"key", "--delay", "30", "l", "i", "v", "e", "Return"}));
        EXPECT_TRUE(waitFor([&] { return readFile(typed) == "live\n"; }))
            << "typed: '" << readFile(typed) << "'";
    }

    std::pair<int, int> remotePointer() {
        int x = -1, y = -1;
        displayPointer(remote->display, &x, &y);
        return {x, y};
    }

    std::string log() const { return readFile(logDir.path + "/fernview.log"); }

    // Lets the terminal scroll for half a minute while keys are typed now and then, stops it,
    // then waits until the view equals the desktop's top-left (the server's screenshot, anew
    // each time), away from the pointer; and the keys are in the terminal's file.
    void scrollTypeAndCompare() {
        std::string want;
        for (int second = 0; second < kScrollSeconds; second++) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (second % 5 == 2) {
                const std::string key(1, char('a' + second % 26));
                ASSERT_TRUE(xdotool(local->display, {"key", key}));
                want += key;
            }
        }
        std::ofstream(flag) << "stop\n";
        ASSERT_TRUE(xdotool(local->display, {"key", "Return"}));
        want += "\n";
        EXPECT_TRUE(waitFor([&] { return readFile(typed) == want; })) << "typed: '" << readFile(typed) << "'";
        std::string difference = "no capture";
        bool same = waitFor(
            [&] {
                RgbImage desktop, view;
                if (!captureRoot(remote->display, desktop) ||
                    !captureWindow(local->display, std::to_string(window), view))
                    return false;
                difference = compare(view, desktop);
                return difference.empty();
            },
            15000);
        EXPECT_TRUE(same) << difference << "\n" << log();
    }

    static std::string compare(const RgbImage &view, const RgbImage &desktop) {
        if (view.width < kViewWidth || view.height < kViewHeight)
            return "view capture too small";
        for (int y = 0; y < kViewHeight; y++)
            for (int x = 0; x < kViewWidth; x++) {
                if (abs(x - 60) < kCursorReach && abs(y - 30) < kCursorReach)
                    continue;
                if (view.at(x, y) != desktop.at(x, y)) {
                    char text[96];
                    snprintf(text, sizeof text, "view (%d, %d) is %06X, the desktop %06X", x, y,
                             view.at(x, y), desktop.at(x, y));
                    return text;
                }
            }
        return "";
    }

    XDesktop *remote = nullptr;
    int remotePort = 0;
    std::unique_ptr<XvfbServer> local;
    std::unique_ptr<ChildProcess> viewer;
    unsigned long window = 0;
    std::string typed, flag;
    TempDir logDir;
};

}  // namespace

// Xtigervnc has continuous updates: after its 150 the viewer turns them on and asks with no
// incremental request again, answers its fences, and keeps up with a terminal that scrolls
// for half a minute.
TEST_F(LiveEndToEnd, XtigervncSendsContinuousUpdatesAndTheViewKeepsUp) {
    std::unique_ptr<VncServer> server = VncServer::start("800x600");
    ASSERT_NE(server, nullptr);
    useDesktop(server.get(), server->port);
    Relay relay(remotePort);
    startViewer({}, relay.port());
    scrollTypeAndCompare();
    std::vector<uint8_t> types = messageTypes(relay.fromClient());
    auto enabled = std::find(types.begin(), types.end(), 150);
    ASSERT_NE(enabled, types.end()) << "no EnableContinuousUpdates";
    EXPECT_EQ(std::find(enabled, types.end(), 3), types.end()) << "an update request after it";
    EXPECT_NE(std::find(types.begin(), types.end(), 248), types.end()) << "no fence answered";
    viewer->stop();
}

// x11vnc has neither continuous updates nor fences: the viewer asks one request at a time.
TEST_F(LiveEndToEnd, X11vncIsAskedOneRequestAtATimeAndTheViewKeepsUp) {
    std::unique_ptr<X11vncServer> server = X11vncServer::start("800x600");
    ASSERT_NE(server, nullptr);
    useDesktop(server.get(), server->port);
    Relay relay(remotePort);
    startViewer({}, relay.port());
    scrollTypeAndCompare();
    std::vector<uint8_t> types = messageTypes(relay.fromClient());
    EXPECT_EQ(std::find(types.begin(), types.end(), 150), types.end());
    EXPECT_GT(std::count(types.begin(), types.end(), 3), 100) << "the updates came as answers";
    viewer->stop();
}

// Through TLSVnc, as Debian starts Xtigervnc with a password file: the same, encrypted.
TEST_F(LiveEndToEnd, TlsVncCarriesLivePace) {
    std::unique_ptr<VncServer> server = VncServer::start("800x600", "fernpass", "fernview-live", {}, true);
    ASSERT_NE(server, nullptr);
    useDesktop(server.get(), server->port);
    startViewer({"-password", "fernpass"}, remotePort);
    scrollTypeAndCompare();
    EXPECT_NE(log().find("Security: anonymous TLS"), std::string::npos) << log();
    viewer->stop();
}

// With -reconnect, a restarted server is back in live pace: the new session, opened with the
// same settings, takes the keys typed after it as the first one did.
TEST_F(LiveEndToEnd, AReconnectedSessionIsLiveAgain) {
    // A port that the kernel hands out, free again for the restart (see the e2e test's reason).
    int port = 0;
    int probe = loopbackListen(0, 1, &port);
    ASSERT_GE(probe, 0);
    close(probe);
    std::unique_ptr<VncServer> server = VncServer::start("800x600", "", "fernview-live", {}, false, port);
    ASSERT_NE(server, nullptr);
    useDesktop(server.get(), port);
    startViewer({"-reconnect"}, port);
    expectTypedKeysLand();
    server.reset();
    remote = nullptr;
    ASSERT_TRUE(waitFor([&] { return log().find("\nLink lost: ") != std::string::npos; })) << log();
    server = VncServer::start("800x600", "", "fernview-live", {}, false, port);
    ASSERT_NE(server, nullptr) << "Xtigervnc did not start again on port " << port;
    useDesktop(server.get(), port);
    ASSERT_TRUE(waitFor(
        [&] { return log().find("\nReconnected to 127.0.0.1:" + std::to_string(port)) != std::string::npos; },
        60000))
        << log();
    // The new desktop's pointer has not met the viewer's yet.
    ASSERT_TRUE(xdotool(local->display, {"mousemove", "70", "35"}));
    ASSERT_TRUE(xdotool(local->display, {"mousemove", "60", "30"}));
    ASSERT_TRUE(waitFor([&] { return remotePointer() == std::make_pair(60, 30); })) << log();
    expectTypedKeysLand();
    viewer->stop();
}
