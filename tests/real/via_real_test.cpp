// Saved servers, password files and -via against real peers: fernview's window on Xvfb, an
// Xtigervnc desktop that listens on localhost only, and OpenSSH's sshd on loopback as the
// gateway, reached by the installed ssh.
#include "banner_picture.h"
#include "certificates.h"
#include "loopback.h"
#include "programs.h"
#include "real_server.h"
#include "viewer_window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRootRgb = 0xFF0000;  // the desktop's root, xsetroot's red
constexpr uint32_t kAreaRgb = 0x00FF00;  // a green xterm at (20, 30)

// The desktop, the viewer's display and the gateway; fernview runs with the gateway's
// FERNVIEW_VIA_CMD, its window at the display's origin.
class ViaReal : public testing::Test {
  protected:
    static void SetUpTestSuite() { endTestsAtFatalFailures(); }

    void SetUp() override {
        local = XvfbServer::start("800x600x24");
        ASSERT_NE(local, nullptr) << "Xvfb did not start";
        gateway = SshServer::start();
        ASSERT_NE(gateway, nullptr) << "sshd did not start";
    }

    // Xtigervnc (VncServer::start's arguments) with a red root and a green xterm on it.
    void startDesktop(const std::string &password = "", const std::vector<std::string> &extraArgs = {},
                      bool defaultSecurity = false) {
        desktop = VncServer::start("640x480", password, "fernview-via", extraArgs, defaultSecurity);
        ASSERT_NE(desktop, nullptr) << "Xtigervnc did not start";
        ASSERT_EQ(runCommand({"xsetroot", "-solid", "#FF0000"}, nullptr, {"DISPLAY=" + desktop->display}), 0);
        desktop->run(
            {"xterm", "-title", "green", "-geometry", "12x4+20+30", "-bg", "#00FF00", "-e", "sleep", "600"});
        ASSERT_TRUE(windowShows(desktop->display, "green"));
    }

    // The server text of the desktop as the gateway sees it.
    std::string serverText() const { return "localhost:" + std::to_string(desktop->displayNumber); }

    void startViewer(const std::vector<std::string> &options, const std::string &input = "",
                     const std::string &viaCommand = "") {
        std::vector<std::string> argv = {FERNVIEW_BINARY, "-framerate", "50"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<std::string> environment = viewerEnvironment(local->display);
        environment.push_back("FERNVIEW_VIA_CMD=" +
                              (viaCommand.empty() ? gateway->viaCommand() : viaCommand));
        viewer = std::make_unique<ChildProcess>(argv, environment, logDir.path + "/fernview.log", input);
        ASSERT_TRUE(waitForViewerWindow(local->display, &window, 40000, [&] { return !viewer->running(); }));
        ASSERT_TRUE(viewer->running()) << log();
    }

    std::string log() const { return readFile(logDir.path + "/fernview.log") + "\nsshd:\n" + gateway->log(); }

    bool captureView(RgbImage &view) { return captureWindow(local->display, std::to_string(window), view); }

    // The view shows the desktop's top left: its red root and the green xterm.
    void expectPicture() {
        RgbImage view;
        EXPECT_TRUE(waitFor(
            [&] { return captureView(view) && view.at(5, 5) == kRootRgb && view.at(50, 50) == kAreaRgb; },
            20000))
            << log();
    }

    // Keys typed in the viewer's window reach a terminal at the desktop's top left.
    void expectTypingLands() {
        std::string file = logDir.path + "/typed-" + std::to_string(typings++) + ".txt";
        desktop->run({"xterm", "-geometry", "40x10+0+0", "-title", "typing-target", "-e", "sh", "-c",
                      "cat > '" + file + "'"});
        ASSERT_TRUE(windowShows(desktop->display, "typing-target"));
        ASSERT_TRUE(
            runCommand({"xdotool", "mousemove", "60", "50"}, nullptr, {"DISPLAY=" + local->display}) == 0);
        ASSERT_TRUE(displayPointerAt(desktop->display, 60, 50)) << log();
        ASSERT_EQ(runCommand({"xdotool", "key", "--delay", "30", "t", "shift+l", "alt+q", "Return"}, nullptr,
                             {"DISPLAY=" + local->display}),
                  0);
        EXPECT_TRUE(waitFor([&] { return readFile(file) == "tL1\n"; }))
            << "typed: '" << readFile(file) << "'\n"
            << log();
    }

    std::string waitForBanner(const char *const picture[kBannerRows], bool wholeBar) {
        return ::waitForBanner(local->display, window, picture, wholeBar);
    }

    // The one ssh the viewer runs.
    pid_t viewerSsh() {
        std::vector<pid_t> children;
        waitFor([&] { return (children = childrenOf(viewer->pid)).size() == 1; });
        return children.size() == 1 ? children[0] : -1;
    }

    std::unique_ptr<XvfbServer> local;
    std::unique_ptr<SshServer> gateway;
    std::unique_ptr<VncServer> desktop;
    std::unique_ptr<ChildProcess> viewer;
    unsigned long window = 0;
    int typings = 0;
    TempDir logDir;
};

}  // namespace

// One word reaches a saved server: its block names a desktop that listens on localhost only,
// the gateway, and the password file that Debian's vncpasswd wrote for the desktop's
// -rfbauth. No prompt shows; the desktop comes through the tunnel (TLSVnc inside SSH, as
// Xtigervnc offers it), and typed keys land.
TEST_F(ViaReal, ASavedServerThroughTheGatewayIsOneWordWithoutAPrompt) {
    startDesktop("fernpass", {}, true);
    std::string passwordFile = desktop->dir.path + "/passwd";  // vncpasswd's, Xtigervnc's -rfbauth
    ASSERT_EQ(chmod(passwordFile.c_str(), 0600), 0);
    std::string servers = logDir.path + "/servers";
    std::ofstream(servers) << "# every server\nupdates view\nHost lab\n    Server " << serverText()
                           << "\n    Via " << gateway->gateway << "\n    PasswordFile " << passwordFile
                           << "\n";
    startViewer({"-config", servers, "lab"});
    expectPicture();
    expectTypingLands();
    std::string text = log();
    const std::string where = "localhost:" + std::to_string(desktop->port) + " via " + gateway->gateway;
    EXPECT_EQ(text.find("password = "), std::string::npos) << text;
    EXPECT_NE(text.find("Address: " + serverText() + " via " + gateway->gateway + "\nServer = " + where +
                        "\nSecurity: anonymous TLS - encrypted, but the server is not authenticated.\n"),
              std::string::npos)
        << text;
    pid_t ssh = viewerSsh();
    ASSERT_GT(ssh, 0);
    viewer->stop();
    EXPECT_EQ(viewer->status, 0) << log();
    EXPECT_EQ(viewer->leftRunning, 0) << "ssh ends with the viewer, not by the fixture's hand";
    EXPECT_TRUE(waitFor([&] { return kill(ssh, 0) != 0; })) << "ssh ends with the viewer";
}

// A password file that vncpasswd wrote opens Xtigervnc's -rfbauth of the same file, in the
// clear with VNC authentication; once its group may read it, it is refused before any prompt.
TEST_F(ViaReal, AVncpasswdFileOpensTheDesktopAndAReadableOneIsRefused) {
    startDesktop("fernpass", {}, true);
    std::string passwordFile = desktop->dir.path + "/passwd";
    ASSERT_EQ(chmod(passwordFile.c_str(), 0600), 0);
    startViewer({"-security", "vncauth", "-passwordfile", passwordFile, "-port",
                 std::to_string(desktop->port), "127.0.0.1"});
    expectPicture();
    EXPECT_EQ(log().find("password = "), std::string::npos) << log();
    viewer->stop();

    ASSERT_EQ(chmod(passwordFile.c_str(), 0640), 0);
    std::string out;
    EXPECT_EQ(runCommand({FERNVIEW_BINARY, "-passwordfile", passwordFile, "-port",
                          std::to_string(desktop->port), "127.0.0.1"},
                         &out),
              1);
    EXPECT_EQ(out.substr(out.find("\n\n") + 2), passwordFile + " can be read by others; refusing it.\n");
}

// The tunnel carries a certificate check as a straight connection does: against the CA file
// with the host as typed (the certificate names localhost, while the connection goes to the
// tunnel's loopback end), and trusted on first use with a known-hosts line of its own, "HOST:PORT
// via GATEWAY".
TEST_F(ViaReal, CertificatesAreCheckedForTheHostAsTypedAndKnownThroughTheGateway) {
    TestCertificate authority = makeAuthority("fernview test CA");
    CertificateSpec spec;
    spec.commonName = "localhost";
    spec.dnsNames = {"localhost"};
    TestCertificate certificate = makeCertificate(spec, &authority);
    std::string caFile = logDir.path + "/ca.pem", certificateFile = logDir.path + "/server.pem",
                keyFile = logDir.path + "/server.key", known = logDir.path + "/known";
    ASSERT_TRUE(writeTextFile(caFile, authority.certificate) &&
                writeTextFile(certificateFile, certificate.certificate) &&
                writeTextFile(keyFile, certificate.key));
    startDesktop("fernpass",
                 {"-SecurityTypes", "X509Vnc", "-X509Cert", certificateFile, "-X509Key", keyFile});
    const std::vector<std::string> common = {"-via",    gateway->gateway, "-security",
                                             "x509vnc", "-password",      "fernpass"};

    std::vector<std::string> options = common;
    options.insert(options.end(), {"-x509ca", caFile, serverText()});
    startViewer(options);
    expectPicture();
    EXPECT_NE(log().find("\nSecurity: X509Vnc, TLS 1.3, certificate verified by CA\n"), std::string::npos)
        << log();
    viewer->stop();

    options = common;
    options.insert(options.end(), {"-knownhosts", known, serverText()});
    startViewer(options, "yes\n");
    expectPicture();
    const std::string key = "localhost:" + std::to_string(desktop->port) + " via " + gateway->gateway;
    EXPECT_NE(log().find("Trust this certificate for " + key + "? (yes/no) "), std::string::npos) << log();
    EXPECT_EQ(readFile(known), key + " " + certificate.fingerprint + "\n");
    viewer->stop();
}

// ssh killed in the middle of a session is a lost link: the banner says so; with -reconnect a
// new ssh brings the session back, and typed keys land again.
TEST_F(ViaReal, SshKilledMidSessionLosesTheLinkAndReconnectStartsANewOne) {
    startDesktop();
    const std::string where = "localhost:" + std::to_string(desktop->port) + " via " + gateway->gateway;
    for (bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "-reconnect" : "without -reconnect");
        std::vector<std::string> options = {"-via", gateway->gateway};
        if (reconnect)
            options.push_back("-reconnect");
        options.push_back(serverText());
        startViewer(options, "\n");
        expectPicture();
        pid_t first = viewerSsh();
        ASSERT_GT(first, 0) << log();
        ASSERT_EQ(kill(first, SIGKILL), 0);
        if (!reconnect) {
            EXPECT_EQ(waitForBanner(kLinkLostBanner, true), "") << log();
            viewer->stop();
            continue;
        }
        EXPECT_EQ(waitForBanner(kReconnectingBanner, false), "") << log();
        ASSERT_TRUE(waitFor(
            [&] { return log().find("\nReconnected to " + where + "\n") != std::string::npos; }, 60000))
            << log();
        pid_t second = viewerSsh();
        EXPECT_GT(second, 0);
        EXPECT_NE(second, first);
        expectPicture();
        expectTypingLands();
        viewer->stop();
    }
}

// A gateway that refuses the key: ssh's own words on standard error, then its status, and the
// run ends with status 1 before any window.
TEST_F(ViaReal, AGatewayThatRefusesTheKeyEndsWithSshsStatus) {
    std::string out;
    int status = runCommand(
        {FERNVIEW_BINARY, "-config", "none", "-via", gateway->gateway, "-password", "pw", "localhost:1"},
        &out, {"FERNVIEW_VIA_CMD=" + gateway->viaCommand(gateway->refusedKey)}, 30000);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Permission denied (publickey)"), std::string::npos) << out;
    EXPECT_NE(out.find("Via " + gateway->gateway + ": " + programPath("ssh") + " ended with status 255.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("No connection to localhost:5901 via " + gateway->gateway + "\n"), std::string::npos)
        << out;
}

// Another program takes the loopback port that fernview chose for the forward before ssh
// listens there: the test itself listens at the port that a wrapper of the gateway's command
// names, and only then lets ssh start. ssh cannot bind its forward and, with
// ExitOnForwardFailure, ends with its status; fernview says so and ends with status 1, and no
// connection ever reaches the stranger's listener.
TEST_F(ViaReal, AForwardPortThatAnotherProgramTookEndsWithSshsStatusAndNeverReachesIt) {
    const std::string shell = programPath("sh");
    const std::string portFile = logDir.path + "/port", taken = logDir.path + "/taken";
    const std::string wrapper = logDir.path + "/forward";
    std::ofstream(wrapper) << "echo \"$1\" > '" << portFile << ".new' && mv '" << portFile << ".new' '"
                           << portFile << "'\nshift\nwhile [ ! -e '" << taken
                           << "' ]; do sleep 0.01; done\nexec \"$@\"\n";
    std::atomic<int> stranger{-1};
    std::string port;
    std::thread take([&] {
        waitFor([&] { return bool(std::ifstream(portFile) >> port); }, 20000);
        stranger = loopbackListen(atoi(port.c_str()), 4, nullptr);
        std::ofstream(taken).put('\n');
    });
    std::string out;
    int status = runCommand(
        {FERNVIEW_BINARY, "-config", "none", "-via", gateway->gateway, "-password", "pw", "localhost:1"},
        &out, {"FERNVIEW_VIA_CMD=" + shell + " " + wrapper + " %L " + gateway->viaCommand()}, 40000);
    take.join();
    ASSERT_GE(stranger, 0) << "the stranger did not get port " << port;
    pollfd waiting = {stranger, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "a connection reached the stranger";
    close(stranger);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
    EXPECT_NE(out.find("Via " + gateway->gateway + ": " + shell + " ended with status 255.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("No connection to localhost:5901 via " + gateway->gateway + "\n"), std::string::npos)
        << out;
}
