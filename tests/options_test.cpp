// The fernview binary's command line, prompts and server text, observed from outside:
// each case runs the program as a child with its own stdin, stdout and stderr pipes.
#include "emulator.h"
#include "encodings/encodings.h"
#include "fernview_run.h"
#include "options.h"
#include "programs.h"
#include "real_server.h"
#include "scripted_server.h"
#include "security/security.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kUsage =
    "Usage: fernview [SDL options] server:display [VNC opts]\n"
    " SDL parameters:\n"
    "  -width [i]      Set screen width (default: 320)\n"
    "  -height [i]     Set_screen height (default: 240)\n"
    "  -bpp [i]        Set [i] bits per pixel\n"
    "  -warp           Use hardware palette\n"
    "  -hw\t\t    Use hardware surface\n"
    "  -fullscreen\t    Go into fullscreen mode\n"
    " VNC parameters:\n"
    "  -server [s]     VNC server to connect to\n"
    "  -port [i]       VNC port to connect to\n"
    "                  (default: 5900)\n"
    "  -via [s]        Through SSH: [user@]gateway[:port]\n"
    "                  (default: straight to the server)\n"
    "  -method [s]     Method to use, first to last.\n"
    "                  Encodings: raw,copyrect,rre,corre,hextile,zrle,tight\n"
    "                  Pseudo-encodings: cursor,desktop,extdesktop,lastrect\n"
    "                  Levels: quality0 to quality9, compress0 to compress9\n"
    "                  Extensions: continuous\n"
    "                  (default: hextile,rre,copyrect,raw)\n"
    "  -password [s]   VNC password to use\n"
    "                  (default: none)\n"
    "  -passwordfile [f]\n"
    "                  The password from a file vncpasswd wrote\n"
    "  -security [s]   Security types to accept, first to last.\n"
    "                  x509vnc,x509plain,x509none,tlsvnc,tlsnone,\n"
    "                  anontls,tlsplain,vncauth,none\n"
    "                  (default: TLS as offered, then the clear)\n"
    "  -x509ca [f]     CA certificates (PEM) for the x509 types\n"
    "                  (default: trust on first use)\n"
    "  -knownhosts [f] Certificates trusted on first use\n"
    "                  (default: ~/.local/state/fernview/x509_known_hosts)\n"
    "  -user [s]       User name for the Plain types\n"
    "                  (default: your login name)\n"
    "  -framerate [i]  Target framerate for RFB requests, redraws\n"
    "                  (default: 12)\n"
    "  -updates [s]    Updates for: all (the whole desktop),\n"
    "                  or view (what is in view only)\n"
    "                  (default: all)\n"
    "  -pace [s]       Pace: frame (input, requests and redraws by the\n"
    "                  framerate), or live (input at once, updates as\n"
    "                  the server sends them; framerate 30 unless given)\n"
    "                  (default: frame)\n"
    "  -reconnect      Reconnect by itself when the link is lost\n"
    "                  (default: say so on the screen, and stay)\n"
    "  -threads [i]    Threads that decode Tight beside the receiving one, 0 to 4\n"
    "                  (default: one fewer than the CPUs, at most 4)\n"
    "  -resize [WxH]   Ask the server to make the desktop this size\n"
    "                  (default: keep the server's size)\n"
    "  -zoom [i]       Desktop pixels a window pixel shows, each way:\n"
    "                  1 (1:1), or 2 (640 x 480 at half size)\n"
    "                  (default: 1)\n"
    "  -config [f]     Saved servers, or none\n"
    "                  (default: ~/.config/fernview/servers)\n"
    " Keys:\n"
    "  Left Ctrl, 231  Hold and move the pointer to pan;\n"
    "                  tap for the overview, then click to go\n"
    "                  (a right click: there at half size)\n"
    "  Ctrl+Escape     Quit\n";

std::string readTextFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Options, HelpShowsBannerThenUsage) {
    Outcome run = runFernview({"-help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.err.rfind("fernview 1.05 - ", 0), 0u) << run.err;
    size_t bannerEnd = run.err.find('\n');
    ASSERT_NE(bannerEnd, std::string::npos);
    EXPECT_GT(bannerEnd, strlen("fernview 1.05 - ")) << "the banner carries a credit text";
    EXPECT_EQ(run.err.substr(bannerEnd), "\n\n" + kUsage);
}

// The -method lines of the usage text name the words the library takes, every one of them
// and no other: the encodings and pseudo-encodings by name, the levels as ranges.
TEST(Options, UsageNamesEveryMethodWordTheLibraryTakes) {
    std::set<std::string> named;
    for (const std::string label : {"Encodings: ", "Pseudo-encodings: ", "Extensions: "}) {
        size_t at = kUsage.find("                  " + label);
        ASSERT_NE(at, std::string::npos) << label;
        at += 18 + label.size();
        std::istringstream words(kUsage.substr(at, kUsage.find('\n', at) - at));
        for (std::string word; std::getline(words, word, ',');)
            named.insert(word);
    }
    ASSERT_NE(kUsage.find("                  Levels: quality0 to quality9, compress0 to compress9\n"),
              std::string::npos);
    for (int level = 0; level <= 9; level++) {
        named.insert("quality" + std::to_string(level));
        named.insert("compress" + std::to_string(level));
    }
    std::set<std::string> taken;
    for (int i = 0; i < kVncEncodingCount; i++)
        taken.insert(kVncEncodings[i].name);
    EXPECT_EQ(named, taken);
}

// The -security lines of the usage text name the library's security words, in its table's
// order (most wanted first).
TEST(Options, UsageNamesEverySecurityWordTheLibraryTakes) {
    size_t at = kUsage.find("  -security [s]   Security types to accept, first to last.\n");
    ASSERT_NE(at, std::string::npos);
    std::string words;
    for (int line = 0; line < 2; line++) {
        at = kUsage.find('\n', at) + 1 + 18;
        words += kUsage.substr(at, kUsage.find('\n', at) - at);
    }
    std::string taken;
    for (int i = 0; i < kVncSecurityTypeCount; i++)
        taken += std::string(i > 0 ? "," : "") + kVncSecurityTypes[i].word;
    EXPECT_EQ(words, taken);
}

struct RefusalCase {
    std::vector<std::string> args;
    std::string err;  // standard error after the banner
    int status;
};

TEST(Options, MissingOrRefusedValues) {
    const std::string width = "The -width option requires an argument\n";
    const std::string height = "The -height option requires an argument\n";
    const RefusalCase cases[] = {
        {{"-width"}, width, 1},
        {{"-width", "0"}, width, 1},
        {{"-width", "-5"}, width, 1},
        {{"-width", "wide"}, width, 1},
        {{"-height"}, height, 1},
        {{"-height", "0"}, height, 1},
        {{"-height", "-1"}, height, 1},
        {{"-height", "tall"}, height, 1},
        {{"-bpp"}, "The -bpp option requires an argument\n", 1},
        {{"-port"}, "The -port option requires an argument\n", 1},
        {{"-method"}, "The -method option requires an argument\n", 1},
        {{"-password"}, "The -password option requires an argument\n", 1},
        {{"-framerate"}, "The -framerate option requires an argument\n", 1},
        {{"-security"}, "The -security option requires an argument\n", 1},
        {{"-x509ca"}, "The -x509ca option requires an argument\n", 1},
        {{"-knownhosts"}, "The -knownhosts option requires an argument\n", 1},
        {{"-user"}, "The -user option requires an argument\n", 1},
        {{"-security", "tlsvnc,bogus,none"}, "Unknown security type \"bogus\" in -security\n", 1},
        {{"-security", "tlsvnc,,none"}, "Unknown security type \"\" in -security\n", 1},
        {{"-security", ""}, "Unknown security type \"\" in -security\n", 1},
        {{"-security", "rsa-aes", "-help"}, "Unknown security type \"rsa-aes\" in -security\n", 1},
        {{"127.0.0.1", "-warp", "-hw", "-fullscreen", "-framerate"},
         "The -framerate option requires an argument\n",
         1},
        // Options are taken in order: an error before -help ends the run first ...
        {{"-width", "0", "-help"}, width, 1},
        // ... and -help ends it before a later error is looked at.
        {{"-help", "-width", "0"}, kUsage, 0},
        // A value is the next argument whatever it looks like.
        {{"-password", "-help", "-framerate"}, "The -framerate option requires an argument\n", 1},
        {{"-framerate", "0"}, "Bad framerate (0). Use a value from 1 to 100.\n" + kUsage, 1},
        {{"-framerate", "101"}, "Bad framerate (101). Use a value from 1 to 100.\n" + kUsage, 1},
        {{"-framerate", "-4"}, "Bad framerate (-4). Use a value from 1 to 100.\n" + kUsage, 1},
        {{"-framerate", "fast"}, "Bad framerate (0). Use a value from 1 to 100.\n" + kUsage, 1},
        // The frame rate is tested after the scan, so a later option error wins.
        {{"-framerate", "0", "-port"}, "The -port option requires an argument\n", 1},
        {{"-updates"}, "The -updates option requires an argument\n", 1},
        {{"-updates", "View"}, "Bad updates (View). Use view or all.\n" + kUsage, 1},
        {{"-updates", ""}, "Bad updates (). Use view or all.\n" + kUsage, 1},
        // Unlike the frame rate, the value is tested where it stands.
        {{"-updates", "some", "-port"}, "Bad updates (some). Use view or all.\n" + kUsage, 1},
        {{"-pace"}, "The -pace option requires an argument\n", 1},
        {{"-pace", "Live"}, "Bad pace (Live). Use frame or live.\n" + kUsage, 1},
        {{"-pace", "fast", "-port"}, "Bad pace (fast). Use frame or live.\n" + kUsage, 1},
        {{"-threads"}, "The -threads option requires an argument\n", 1},
        {{"-threads", "5"}, "Bad thread count (5). Use a value from 0 to 4.\n" + kUsage, 1},
        {{"-threads", "-1"}, "Bad thread count (-1). Use a value from 0 to 4.\n" + kUsage, 1},
        // Like the frame rate, the count is tested after the scan.
        {{"-threads", "9", "-method"}, "The -method option requires an argument\n", 1},
        {{"-resize"}, "The -resize option requires an argument\n", 1},
        {{"-zoom"}, "The -zoom option requires an argument\n", 1},
        // Like -updates, a size and a zoom are tested where they stand.
        {{"-resize", "640", "-port"}, "Bad resize (640). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-resize", "640x"}, "Bad resize (640x). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-resize", "x480"}, "Bad resize (x480). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-resize", "0x480"}, "Bad resize (0x480). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-resize", "640x0"}, "Bad resize (640x0). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-resize", "16384x480"}, "Bad resize (16384x480). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-resize", "640x99999999999"},
         "Bad resize (640x99999999999). Use WxH, each from 1 to 16383.\n" + kUsage,
         1},
        {{"-resize", "640X480"}, "Bad resize (640X480). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-resize", "640x480 "}, "Bad resize (640x480 ). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-resize", "+640x480"}, "Bad resize (+640x480). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-resize", "-640x480"}, "Bad resize (-640x480). Use WxH, each from 1 to 16383.\n" + kUsage, 1},
        {{"-zoom", "3"}, "Bad zoom (3). Use 1 or 2.\n" + kUsage, 1},
        {{"-zoom", "0"}, "Bad zoom (0). Use 1 or 2.\n" + kUsage, 1},
        {{"-zoom", "02"}, "Bad zoom (02). Use 1 or 2.\n" + kUsage, 1},
        {{"-zoom", ""}, "Bad zoom (). Use 1 or 2.\n" + kUsage, 1},
    };
    for (const RefusalCase &c : cases) {
        std::string label;
        for (const std::string &a : c.args)
            label += "'" + a + "' ";
        Outcome run = runFernview(c.args);
        EXPECT_EQ(run.status, c.status) << label;
        EXPECT_EQ(run.errAfterBanner(), c.err) << label;
        EXPECT_EQ(run.out, "") << label;
    }
}

// Every refusal of the servers file comes before any prompt (nothing on standard output,
// though no server is given) with status 1: its own texts with the line, and for a bad value
// the option's own text, as on the command line. Every block's lines are checked, not only
// the chosen one's.
TEST(Options, ServersFileRefusalsComeBeforeAnyPrompt) {
    TempDir dir;
    const std::string file = dir.path + "/servers";
    const struct {
        const char *name;
        std::string text;
        mode_t mode;
        std::vector<std::string> args;  // after -config FILE
        std::string err;                // FILE: the file's path
    } cases[] = {
        {"an unknown keyword",
         "# mine\n\nframerate 12\nFrameRat 12\n",
         0600,
         {},
         "FILE, line 4: unknown keyword FrameRat.\n"},
        {"a command line word",
         "Host lab\n  -port 5901\n",
         0600,
         {},
         "FILE, line 2: unknown keyword -port.\n"},
        {"help is no keyword", "help\n", 0600, {}, "FILE, line 1: unknown keyword help.\n"},
        {"config is no keyword", "config none\n", 0600, {}, "FILE, line 1: unknown keyword config.\n"},
        {"a Host without a name", "Host\n", 0600, {}, "FILE, line 1: Host needs a value.\n"},
        {"a value that is a comment",
         "Host lab\n  method   # later\n",
         0600,
         {},
         "FILE, line 2: method needs a value.\n"},
        {"a Server without one", "Host lab\n\tServer\t\n", 0600, {}, "FILE, line 2: Server needs a value.\n"},
        {"a flag with a value", "Reconnect yes\n", 0600, {}, "FILE, line 1: Reconnect takes no value.\n"},
        {"a Server for every server",
         "Server localhost:1\n",
         0600,
         {},
         "FILE, line 1: Server belongs in a Host block.\n"},
        {"a bad frame rate",
         "FrameRate 0\n",
         0600,
         {},
         "Bad framerate (0). Use a value from 1 to 100.\n" + kUsage},
        {"in a block not chosen",
         "Host lab\n  framerate 500\n",
         0600,
         {"home"},
         "Bad framerate (500). Use a value from 1 to 100.\n" + kUsage},
        {"a bad thread count",
         "threads 9\n",
         0600,
         {},
         "Bad thread count (9). Use a value from 0 to 4.\n" + kUsage},
        {"bad updates", "updates some\n", 0600, {}, "Bad updates (some). Use view or all.\n" + kUsage},
        {"a bad size",
         "Host phone\n  Resize 640 480\n",
         0600,
         {},
         "Bad resize (640 480). Use WxH, each from 1 to 16383.\n" + kUsage},
        {"a bad zoom", "zoom 3\n", 0600, {}, "Bad zoom (3). Use 1 or 2.\n" + kUsage},
        {"a bad width", "width 0\n", 0600, {}, "The -width option requires an argument\n"},
        {"a bad security word",
         "security tlsvnc,bogus\n",
         0600,
         {},
         "Unknown security type \"bogus\" in -security\n"},
        {"a bad gateway",
         "Host lab\n Via -oProxyCommand=x\n",
         0600,
         {},
         "Bad gateway (-oProxyCommand=x). Use [USER@]GATEWAY[:PORT].\n" + kUsage},
        {"group-writable", "method raw\n", 0620, {}, "FILE can be written by others; refusing it.\n"},
        {"world-writable", "method raw\n", 0602, {}, "FILE can be written by others; refusing it.\n"},
        {"a password others can read",
         "Host lab\n  Password secret\n",
         0640,
         {},
         "FILE can be read by others; refusing it.\n"},
        {"a password the world can read",
         "password secret\n",
         0644,
         {},
         "FILE can be read by others; refusing it.\n"},
        {"a password file others can read",
         "PasswordFile FILE.passwd\n",
         0644,
         {"lab"},
         "FILE.passwd can be read by others; refusing it.\n"},
    };
    auto withFile = [&](std::string text) {
        for (size_t at; (at = text.find("FILE")) != std::string::npos;)
            text.replace(at, 4, file);
        return text;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream(file) << withFile(c.text);
            std::ofstream(file + ".passwd") << "\xe6\xae\x4d\xd5\xe2\x65\x1f\x31";
        }
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        ASSERT_EQ(chmod((file + ".passwd").c_str(), 0640), 0);
        std::vector<std::string> args = {"-config", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = runFernview(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "") << "no prompt";
        EXPECT_EQ(run.errAfterBanner(), withFile(c.err));
    }
    // A file named with -config must be there; the default one may be absent.
    Outcome run = runFernview({"-config", dir.path + "/absent"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.errAfterBanner(), "Could not read " + dir.path + "/absent: No such file or directory.\n");
}

// A saved server in one word: its block's server, port and password file, and no password
// prompt; the command line's password wins over the file's. The password shows in the VNC
// authentication response a scripted server receives.
TEST(Options, ASavedServerIsReachedInOneWord) {
    const Bytes challenge = Builder().u32(0x00010203).u32(0x04050607).u32(0x08090A0B).u32(0x0C0D0E0F).bytes;
    // The responses to that challenge under "fern1234" and "other" (openssl des-ecb, the key's
    // bytes mirrored).
    const Bytes fern1234 = {0xff, 0x69, 0x3e, 0xa0, 0x0d, 0x40, 0x39, 0xc8,
                            0x63, 0x79, 0x50, 0x2f, 0x8f, 0x97, 0x62, 0x92};
    const Bytes other = {0x7f, 0x99, 0x30, 0x71, 0x00, 0xa0, 0xa2, 0xb8,
                         0x0a, 0x35, 0x86, 0x2c, 0xc0, 0xe3, 0x69, 0xd9};
    TempDir home;
    std::string savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
    setenv("HOME", home.path.c_str(), 1);
    for (bool commandLinePassword : {false, true}) {
        SCOPED_TRACE(commandLinePassword ? "-password" : "the password file");
        ScriptedServer peer;
        peer.send(Builder().text("RFB 003.008\n").u8(1).u8(2).bytes)
            .expect(12 + 1)
            .send(challenge)
            .expect(16)
            .close();
        peer.start();
        std::string file = home.path + "/servers";
        {
            std::ofstream(file) << "Host lab\n  Server 127.0.0.1:2\n  Port " << peer.port() - 2
                                << "\n  PasswordFile ~/lab.passwd\n";
            std::ofstream(home.path + "/lab.passwd") << "\xe6\xae\x4d\xd5\xe2\x65\x1f\x31";
        }
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);  // no password in it: others may read it
        ASSERT_EQ(chmod((home.path + "/lab.passwd").c_str(), 0600), 0);
        std::vector<std::string> args = {"-config", file, "lab"};
        if (commandLinePassword)
            args.insert(args.begin(), {"-password", "other"});
        Outcome run = runFernview(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.rfind(
                      "Address: 127.0.0.1:2\nServer = 127.0.0.1:" + std::to_string(peer.port()) + "\n", 0),
                  0u)
            << run.out;
        ASSERT_TRUE(peer.waitReceived(12 + 1 + 16));
        Bytes received = peer.received();
        EXPECT_EQ(Bytes(received.begin() + 13, received.begin() + 29),
                  commandLinePassword ? other : fern1234);
    }
    setenv("HOME", savedHome.c_str(), 1);
}

// Through a gateway the host is not resolved here but handed to the gateway, so it must be a
// word ssh cannot read as an option; without ssh on PATH there is no tunnel. Each ends with
// status 1 before any window, the "Address:" and "Server =" lines naming the gateway.
TEST(Options, ThroughAGatewayTheHostIsCheckedAndSshMustBeFound) {
    const struct {
        const char *server;
        std::string out;
        std::string err;
    } cases[] = {
        {"-oProxyCommand=touch:1", "Address: -oProxyCommand=touch:1 via me@gw\n",
         "Via me@gw: bad host -oProxyCommand=touch.\n"},
        {"desk top:1", "Address: desk top:1 via me@gw\n", "Via me@gw: bad host desk top.\n"},
        {":1", "Address: :1 via me@gw\n", "Via me@gw: bad host .\n"},
        // With a PATH of no ssh none is found; the host stays a name for the gateway.
        {"desk.example.org:2",
         "Address: desk.example.org:2 via me@gw\nServer = desk.example.org:5902 via me@gw\n"
         "No connection to desk.example.org:5902 via me@gw\n",
         "Via: ssh not found.\n"},
    };
    TempDir emptyFolder;
    // A cross build's fernview is a script that runs the emulator, which stays on PATH.
    if (const char *emulator = testEmulator()) {
        ASSERT_EQ(symlink(programPath(emulator).c_str(), (emptyFolder.path + "/" + emulator).c_str()), 0);
    }
    std::string savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server);
        setenv("PATH", emptyFolder.path.c_str(), 1);
        Outcome run = runFernview({"-config", "none", "-via", "me@gw", "-password", "pw", c.server});
        setenv("PATH", savedPath.c_str(), 1);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.errAfterBanner(), c.err);
    }
}

struct AcceptedCase {
    std::vector<std::string> args;  // before the server and port arguments
    const char *server;             // server argument
    int portOffset;                 // -port value relative to the closed port
};

// Values that are accepted lead on to the connection attempt; the port arithmetic of the
// server text shows in "Server = " and "No connection to".
TEST(Options, AcceptedValuesAndServerText) {
    ClosedPort closed;
    ASSERT_GT(closed.port, 0);
    const int port = closed.port;
    const AcceptedCase cases[] = {
        {{"-framerate", "1"}, "127.0.0.1", 0},
        {{"-framerate", "100"}, "127.0.0.1", 0},
        {{"-threads", "0"}, "127.0.0.1", 0},
        {{"-threads", "4"}, "127.0.0.1", 0},
        {{"-bpp", "0", "-width", "1", "-height", "1"}, "127.0.0.1", 0},
        {{"-bpp", "-8"}, "127.0.0.1", 0},
        {{"-method", "raw"}, "127.0.0.1", 0},
        {{"-updates", "view"}, "127.0.0.1", 0},
        {{"-updates", "all"}, "127.0.0.1", 0},
        {{"-reconnect"}, "127.0.0.1", 0},  // a failed first open still ends the run
        {{"-resize", "640x480", "-zoom", "2"}, "127.0.0.1", 0},
        {{"-resize", "1x16383", "-zoom", "1"}, "127.0.0.1", 0},
        {{"-resize", "0640x0480"}, "127.0.0.1", 0},
        {{"-pace", "live"}, "127.0.0.1", 0},
        {{"-pace", "frame", "-framerate", "5"}, "127.0.0.1", 0},
        {{"-security", "X509Vnc,tlsvnc,NONE", "-x509ca", "ca.pem", "-knownhosts", "known", "-user", "me"},
         "127.0.0.1",
         0},
        {{}, "127.0.0.1:2", -2},
        {{}, "127.0.0.1:-3", 3},
        {{}, "127.0.0.1:x", 0},  // a display without digits counts as 0
        {{}, "127.0.0.1:", 0},
        {{}, "localhost:1", -1},         // a name is replaced by its address
        {{"bad host"}, "127.0.0.1", 0},  // the later server argument wins
        {{"-server"}, "127.0.0.1", 0},
    };
    for (const AcceptedCase &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-password", "pw", "-port", std::to_string(port + c.portOffset), c.server});
        std::string address = "127.0.0.1:" + std::to_string(port);
        Outcome run = runFernview(args);
        EXPECT_EQ(run.status, 1) << c.server;
        EXPECT_EQ(run.out.rfind("Address: " + std::string(c.server) + "\nServer = " + address + "\n", 0), 0u)
            << run.out;
        // The library's own error line comes before the viewer's.
        EXPECT_NE(run.out.find(">>> Error: "), std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), address.size() + 18)),
                  "No connection to " + address + "\n")
            << run.out;
        EXPECT_EQ(run.errAfterBanner(), "") << c.server;
    }
}

// The display number goes on top of the default 5900. The display is picked so that the
// port it gives is a closed one: the run must not knock on a real server's door (a VNC
// server counts dropped handshakes against the address they came from).
// Live pace draws at most 30 frames a second unless -framerate says otherwise, wherever it
// stands; frame pace keeps 12.
TEST(Options, PaceChoosesTheFrameRateThatIsNotGiven) {
    struct Case {
        std::vector<std::string> args;
        VncPace pace;
        int frameRate;
    } cases[] = {
        {{}, kVncPaceFrame, 12},
        {{"-pace", "frame"}, kVncPaceFrame, 12},
        {{"-pace", "live"}, kVncPaceLive, 30},
        {{"-pace", "live", "-framerate", "7"}, kVncPaceLive, 7},
        {{"-framerate", "12", "-pace", "live"}, kVncPaceLive, 12},
        {{"-pace", "live", "-pace", "frame"}, kVncPaceFrame, 12},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"fernview"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(&word[0]);
        Settings settings = defaultSettings();
        scanOptions(int(argv.size()), argv.data(), &settings);
        finishSettings(&settings);
        EXPECT_EQ(settings.pace, c.pace) << words.size();
        EXPECT_EQ(settings.frameRate, c.frameRate) << words.size();
        EXPECT_EQ(connectSettings(&settings).pace, c.pace);
    }
}

TEST(Options, DisplayNumberIsAddedToTheDefaultPort) {
    ClosedPort closed;
    ASSERT_GT(closed.port, 0);
    const int port = closed.port;
    ASSERT_GT(port, 5900);
    std::string server = "127.0.0.1:" + std::to_string(port - 5900);
    Outcome run = runFernview({"-password", "pw", server});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("Address: " + server + "\nServer = 127.0.0.1:" + std::to_string(port) + "\n", 0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("No connection to 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
        << run.out;
}

struct PromptCase {
    const char *name;
    std::vector<std::string> args;  // -port is added
    std::string input;              // standard input, then end of input
    std::string out;                // expected start of standard output
    std::string err;                // expected standard error after the banner
};

TEST(Options, PromptsThroughAPipe) {
    ClosedPort closed;
    ASSERT_GT(closed.port, 0);
    const int port = closed.port;
    const std::string server = "Server = 127.0.0.1:" + std::to_string(port) + "\n";
    const std::string needServer = "Need Servername.\n" + kUsage;
    const PromptCase cases[] = {
        {"both prompts",
         {},
         "127.0.0.1\nsecret\n",
         "Server:Display = password = Address: 127.0.0.1\n" + server,
         ""},
        {"CR ends an answer",
         {},
         "127.0.0.1\r\n\n",
         "Server:Display = password = Address: 127.0.0.1\n" + server,
         ""},
        {"password given",
         {"-password", "pw"},
         "127.0.0.1\n",
         "Server:Display = Address: 127.0.0.1\n" + server,
         ""},
        {"empty -password still prompts",
         {"-password", "", "127.0.0.1"},
         "\n",
         "password = Address: 127.0.0.1\n" + server,
         ""},
        {"empty answers", {}, "\n\n", "Server:Display = password = ", needServer},
        {"end of input", {}, "", "Server:Display = password = ", needServer},
        {"end of input after the server",
         {},
         "127.0.0.1",
         "Server:Display = password = Address: 127.0.0.1\n" + server,
         ""},
        {"empty server argument", {""}, "", "password = ", needServer},
        {"empty server answer with password", {"-password", "pw"}, "\n", "Server:Display = ", needServer},
    };
    for (const PromptCase &c : cases) {
        std::vector<std::string> args = {"-port", std::to_string(port)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = runFernview(args, c.input);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << c.name;
        if (!c.err.empty()) {
            EXPECT_EQ(run.out, c.out) << c.name;
        }
        EXPECT_EQ(run.errAfterBanner(), c.err) << c.name;
    }
}

// A server answer longer than 127 characters is cut there; the rest of its line answers
// the password prompt. The display digits show the cut in the port, the password shows in
// the VNC authentication response a scripted server receives.
TEST(Options, LongAnswerIsCutAndTheRestAnswersTheNextPrompt) {
    const Bytes challenge = Builder().u32(0x00010203).u32(0x04050607).u32(0x08090A0B).u32(0x0C0D0E0F).bytes;
    // The response to that challenge under the password "rest".
    const Bytes expected = {0x06, 0x90, 0xFC, 0xD0, 0x4E, 0x6A, 0x83, 0x3F,
                            0x3E, 0x58, 0x3C, 0xB7, 0xC8, 0xA6, 0x37, 0x5A};
    ScriptedServer peer;
    peer.send(Builder().text("RFB 003.008\n").u8(1).u8(2).bytes)  // one security type: VNC authentication
        .expect(12 + 1)                                           // version, chosen type
        .send(challenge)
        .expect(16)
        .close();
    peer.start();
    // 127 characters: "127.0.0.1:" then the display 000...02; the line goes on with "7rest".
    std::string kept = "127.0.0.1:" + std::string(116, '0') + "2";
    ASSERT_EQ(kept.size(), 127u);
    Outcome run = runFernview({"-port", std::to_string(peer.port() - 2)}, kept + "rest\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("Server:Display = password = Address: " + kept +
                                "\nServer = 127.0.0.1:" + std::to_string(peer.port()) + "\n",
                            0),
              0u)
        << run.out;
    ASSERT_TRUE(peer.waitReceived(12 + 1 + 16));
    Bytes received = peer.received();
    EXPECT_EQ(Bytes(received.begin() + 13, received.begin() + 29), expected);
}

TEST(Options, UnknownHost) {
    const struct {
        const char *server;
        const char *host;
    } cases[] = {
        {"bad host", "bad host"},
        {"bad host:3", "bad host"},
        {"a:b:127.0.0.1:1", "a:b:127.0.0.1"},  // only the last ':' separates the display
        {"-server", "-server"},
    };
    for (const auto &c : cases) {
        Outcome run = runFernview({"-password", "pw", c.server});
        EXPECT_EQ(run.status, 1) << c.server;
        EXPECT_EQ(run.out, "Address: " + std::string(c.server) + "\n") << c.server;
        EXPECT_EQ(run.errAfterBanner(), "Unknown host " + std::string(c.host) + "\n") << c.server;
    }
}

// Once copied, the password no longer shows in the process's argument vector.
TEST(Options, PasswordIsBlankedInTheArgumentVector) {
    if (const char *emulator = testEmulator())
        GTEST_SKIP() << "under " << emulator
                     << " the kernel shows the emulator's argument vector, not fernview's";
    ScriptedServer silent;  // accepts and never speaks, so the client waits in the handshake
    silent.start();
    std::string cmdline;
    Outcome run = runFernview(
        {"-password", "hunter2secret", "-port", std::to_string(silent.port()), "127.0.0.1"}, "", 10000,
        [&](pid_t pid, const std::string &out) {
            if (out.find("Server = ") == std::string::npos)
                return false;
            std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            return true;
        });
    ASSERT_NE(run.out.find("Server = "), std::string::npos) << run.out;
    EXPECT_NE(cmdline.find("-password"), std::string::npos);
    EXPECT_NE(cmdline.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(cmdline.find("hunter2"), std::string::npos);
}

// At a terminal the password is not echoed while it is typed, and echo is back afterwards.
TEST(Options, PasswordPromptHidesTheAnswerAtATerminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    auto echoOn = [&] {
        termios settings{};
        tcgetattr(terminal, &settings);
        return (settings.c_lflag & ECHO) != 0;
    };
    ASSERT_TRUE(echoOn());
    ClosedPort closed;
    ASSERT_GT(closed.port, 0);
    const int port = closed.port;
    bool echoAtPrompt = true;
    bool answered = false;
    Outcome run = runFernview(
        {"-port", std::to_string(port), "127.0.0.1"}, "", 10000,
        [&](pid_t, const std::string &out) {
            if (!answered && out.find("password = ") != std::string::npos) {
                echoAtPrompt = echoOn();
                answered = write(master, "typed\n", 6) == 6;
            }
            return false;
        },
        terminal);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(echoAtPrompt);
    EXPECT_TRUE(echoOn());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("password = Address: 127.0.0.1\n", 0), 0u) << run.out;
    // Nothing of the answer came back through the terminal.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char echoed[64];
    ssize_t got = read(master, echoed, sizeof echoed);
    EXPECT_EQ(std::string(echoed, size_t(std::max<ssize_t>(got, 0))).find("typed"), std::string::npos);
    close(terminal);
    close(master);
}

// The trust question of an unknown certificate: its description and the question on
// standard output, one line of standard input; only "yes" goes on, and stores the line.
TEST(Options, TrustQuestionTakesOnlyYes) {
    TestCertificate authority = makeAuthority("fernview test CA");
    CertificateSpec spec;
    spec.commonName = "fernview\x1b[2Jserver";  // a terminal's escape: shown, not obeyed
    spec.addresses = {"127.0.0.1"};
    TestCertificate certificate = makeCertificate(spec, &authority);
    ASSERT_FALSE(certificate.fingerprint.empty());
    const struct {
        const char *answer;
        bool trusted;
    } cases[] = {{"yes\n", true}, {"no\n", false},  {"\n", false},
                 {"", false},     {"YES\n", false}, {"y\n", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        TempDir dir;
        std::string file = dir.path + "/known";
        ScriptedServer server;
        server.send(Builder().text("RFB 003.008\n").u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(261).bytes)
            .expect(12 + 7)
            .send({1})  // go ahead
            .startTls(certificate)
            .send(Builder().fill(16, 7).bytes)  // challenge
            .expect(16)
            .pause(10000);
        server.start();
        std::string where = "127.0.0.1:" + std::to_string(server.port());
        const std::string trusted = "Security: X509Vnc, TLS 1.3, certificate trusted on first use\n";
        Outcome run = runFernview(
            {"-password", "pw", "-knownhosts", file, "-port", std::to_string(server.port()), "127.0.0.1"},
            c.answer, 10000,
            [&](pid_t, const std::string &out) { return out.find(trusted) != std::string::npos; });
        std::string question = "Trust this certificate for " + where + "? (yes/no) ";
        size_t asked = run.out.find("The certificate of " + where + " is not known yet:\n");
        ASSERT_NE(asked, std::string::npos) << run.out;
        std::string shown = run.out.substr(asked);
        EXPECT_NE(shown.find("\n  Subject:     CN=fernview?[2Jserver\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\n  Issuer:      CN=fernview test CA\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\n  Valid from:  "), std::string::npos) << shown;
        EXPECT_NE(shown.find(" UTC\n  Valid until: "), std::string::npos) << shown;
        EXPECT_NE(shown.find("\n  SHA-256:     " + certificate.fingerprint + "\n" + question),
                  std::string::npos)
            << shown;
        if (c.trusted) {
            EXPECT_NE(shown.find(question + trusted), std::string::npos) << shown;
            EXPECT_EQ(readTextFile(file), where + " " + certificate.fingerprint + "\n");
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(shown.find(question + ">>> Error: Certificate of " + where +
                                 " not trusted by the user.\nNo connection to " + where + "\n"),
                      std::string::npos)
                << shown;
            EXPECT_EQ(access(file.c_str(), F_OK), -1) << "nothing stored";
        }
    }
}

// What a server's text shows as at the terminal: printable ASCII and printable UTF-8 as they
// are, one '?' for each control (C0, DEL, C1), each character that turns the text's
// direction or separates lines, and each byte of no valid UTF-8 sequence.
TEST(Options, ServerTextShowsAsPrintableText) {
    const struct {
        const char *name;
        const char *text;
        const char *shown;
    } cases[] = {
        {"ASCII", "CN=fernview test, O=Example", "CN=fernview test, O=Example"},
        {"UTF-8 of two, three and four bytes", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"C0 and DEL", "a\x1b[2Jb\tc\nd\x7f", "a?[2Jb?c?d?"},
        {"C1: CSI and NEL",
         "a\xC2\x9B"
         "2Jb\xC2\x85",
         "a?2Jb?"},
        {"bidirectional overrides and isolates",
         "\xE2\x80\xAE"
         "cba\xE2\x80\xAC \xE2\x81\xA6x\xE2\x81\xA9",
         "?cba? ?x?"},
        {"marks", "\xE2\x80\x8F\xE2\x80\x8E\xD8\x9C", "???"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a?b?"},
        {"stray bytes",
         "\xFF\x80"
         "a\xFE",
         "??a?"},
        {"a sequence cut short", "a\xE6\x97", "a??"},
        {"an overlong form", "\xC0\xAF", "??"},
        {"a surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(printableText(c.text), c.shown) << c.name;
}

TEST(Options, KnownHostsFileFollowsXdgStateHome) {
    std::string savedState = getenv("XDG_STATE_HOME") != nullptr ? getenv("XDG_STATE_HOME") : "";
    std::string savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
    const struct {
        const char *state;  // null: unset
        const char *home;
        const char *file;
    } cases[] = {
        {"/state/here", "/home/me", "/state/here/fernview/x509_known_hosts"},
        {nullptr, "/home/me", "/home/me/.local/state/fernview/x509_known_hosts"},
        {"", "/home/me", "/home/me/.local/state/fernview/x509_known_hosts"},
        {"relative/state", "/home/me", "/home/me/.local/state/fernview/x509_known_hosts"},
        {"/a b;$(x)", "/home/me", "/a b;$(x)/fernview/x509_known_hosts"},  // taken as it is
    };
    for (const auto &c : cases) {
        if (c.state != nullptr)
            setenv("XDG_STATE_HOME", c.state, 1);
        else
            unsetenv("XDG_STATE_HOME");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(defaultKnownHostsFile(), c.file) << (c.state != nullptr ? c.state : "unset");
    }
    if (savedState.empty())
        unsetenv("XDG_STATE_HOME");
    else
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    setenv("HOME", savedHome.c_str(), 1);
}
