// The servers file and the password file inside the process: which lines a server gets (its
// block and the first lines), what the command line keeps, ~/ and comments, the defaults,
// the file's default place, and the password of a vncpasswd file with its permissions.
// Refusals, which end the process, are options_test's.
#include "options.h"
#include "real_server.h"
#include "servers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// "fern1234" as Debian's vncpasswd writes it (vncpasswd -f), and "abc" under the same key
// (openssl des-ecb with the key e8 4a d6 60 c4 72 1a e0).
const std::string kFern1234 = "\xe6\xae\x4d\xd5\xe2\x65\x1f\x31";
const std::string kAbc = std::string("\x9c\x0a\x17\x2d\x34\x82\xe1\x22", 8);

// Sets an environment variable for one scope, and puts back what it was.
struct ScopedEnvironment {
    std::string name;
    std::string saved;
    bool had;
    ScopedEnvironment(const char *variable, const char *value) : name(variable) {
        const char *old = getenv(variable);
        had = old != nullptr;
        saved = had ? old : "";
        if (value != nullptr)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
    }
    ~ScopedEnvironment() {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

bool writeFile(const std::string &path, const std::string &bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    return chmod(path.c_str(), mode) == 0;
}

// The settings as start-up makes them of the command line args (after the program's name)
// and the servers file at path (empty: the default one), before the prompts; the server text
// of the command line (or none) chosen.
Settings settingsFor(const std::string &path, std::vector<std::string> args) {
    if (!path.empty())
        args.insert(args.begin(), {"-config", path});
    args.insert(args.begin(), "fernview");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    Settings settings = defaultSettings();
    scanOptions(int(argv.size()) - 1, argv.data(), &settings);
    readServers(&settings);
    chooseServer(&settings);
    return settings;
}

const char *const kServers =
    "# for every server\n"
    "updates view\n"
    "FRAMERATE 20   # any case, and a comment after a blank\n"
    "\n"
    "method raw\n"
    "Host lab\n"
    "    Server localhost:3\n"
    "    Via me@gateway.example.org\n"
    "    Method zrle,raw\n"
    "    x509ca ~/ca.pem\n"
    "    Reconnect\n"
    "Host home\n"
    "\tserver home.example.org:1\r\n"
    "\tPasswordFile ~/home.passwd\n"
    "\tuser a#b\n"  // a '#' inside a word is no comment
    "Host lab\n"
    "    Server second.example.org\n";  // the first block of a name is the one

}  // namespace

TEST(ServersFile, AServerGetsItsBlockOverTheFirstLinesAndTheCommandLineWins) {
    TempDir home;
    ScopedEnvironment homeVariable("HOME", home.path.c_str());
    std::string path = home.path + "/servers";
    ASSERT_TRUE(writeFile(path, kServers, 0600));
    ASSERT_TRUE(writeFile(home.path + "/home.passwd", kFern1234, 0600));
    const struct {
        std::vector<std::string> args;
        const char *server;
        const char *via;
        const char *methods;
        int frameRate;
        bool updatesView;
        bool reconnect;
        std::string caFile;
        const char *password;
        bool passwordRead;
        const char *user;  // null: the login name
    } cases[] = {
        {{"lab"},
         "localhost:3",
         "me@gateway.example.org",
         "zrle,raw",
         20,
         true,
         true,
         home.path + "/ca.pem",
         "",
         false,
         nullptr},
        {{"home"}, "home.example.org:1", "", "raw", 20, true, false, "", "fern1234", true, "a#b"},
        // Host names count case; a name that no block has is a host, with the first lines.
        {{"Lab"}, "Lab", "", "raw", 20, true, false, "", "", false, nullptr},
        {{"other:1"}, "other:1", "", "raw", 20, true, false, "", "", false, nullptr},
        {{}, "", "", "raw", 20, true, false, "", "", false, nullptr},
        // What the command line sets stays, wherever it stands.
        {{"-method", "hextile", "lab", "-framerate", "5", "-via", "gw2", "-updates", "all"},
         "localhost:3",
         "gw2",
         "hextile",
         5,
         false,
         true,
         home.path + "/ca.pem",
         "",
         false,
         nullptr},
        // -password and the password file set one thing: the command line's stays.
        {{"-password", "pw", "home"},
         "home.example.org:1",
         "",
         "raw",
         20,
         true,
         false,
         "",
         "pw",
         false,
         "a#b"},
        {{"-passwordfile", home.path + "/home.passwd", "other"},
         "other",
         "",
         "raw",
         20,
         true,
         false,
         "",
         "fern1234",
         true,
         nullptr},
    };
    for (const auto &c : cases) {
        std::string label;
        for (const std::string &arg : c.args)
            label += "'" + arg + "' ";
        SCOPED_TRACE(label);
        Settings settings = settingsFor(path, c.args);
        EXPECT_EQ(settings.server, c.server);
        EXPECT_EQ(settings.via.text, c.via);
        EXPECT_EQ(settings.methodList, c.methods);
        EXPECT_EQ(settings.frameRate, c.frameRate);
        EXPECT_EQ(settings.updatesView, c.updatesView);
        EXPECT_EQ(settings.reconnect, c.reconnect);
        EXPECT_EQ(settings.caFile, c.caFile);
        EXPECT_EQ(settings.password, c.password);
        EXPECT_EQ(settings.passwordRead, c.passwordRead);
        EXPECT_EQ(settings.user, c.user != nullptr ? c.user : defaultSettings().user);
        for (const ServerLine &line : settings.servers.lines)
            EXPECT_EQ(line.value, "") << "line " << line.number << " wiped once chosen";
    }
}

// -resize and -zoom are keywords like the others: a block's size and zoom, over the first
// lines', and the command line's over both.
TEST(ServersFile, ASizeAndAZoomFromTheFile) {
    TempDir dir;
    std::string path = dir.path + "/servers";
    ASSERT_TRUE(writeFile(path, "zoom 2\nHost phone\n  Server phone.example.org\n  Resize 640x480\n", 0600));
    const struct {
        std::vector<std::string> args;
        int width, height, zoom;
    } cases[] = {
        {{"phone"}, 640, 480, 2},
        {{"other"}, 0, 0, 2},
        {{"-zoom", "1", "-resize", "800x600", "phone"}, 800, 600, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        Settings settings = settingsFor(path, c.args);
        EXPECT_EQ(settings.resizeWidth, c.width);
        EXPECT_EQ(settings.resizeHeight, c.height);
        EXPECT_EQ(settings.zoom, c.zoom);
        EXPECT_EQ(connectSettings(&settings).resizeWidth, c.width);
    }
}

// Without a servers file, or with none of its lines for them, the defaults are the command
// line's: the method list, the frame rate, the password prompt.
TEST(ServersFile, WhatNoLineSetsKeepsItsDefault) {
    TempDir dir;
    std::string path = dir.path + "/servers";
    ASSERT_TRUE(writeFile(path, "Host x\n  Server y\n", 0600));
    for (const std::string &file : {path, std::string("none")}) {
        SCOPED_TRACE(file);
        Settings settings = settingsFor(file, {"x"});
        EXPECT_EQ(settings.server, file == "none" ? "x" : "y");
        EXPECT_EQ(settings.methodList, "hextile,rre,copyrect,raw");
        EXPECT_EQ(settings.frameRate, 12);
        EXPECT_FALSE(settings.passwordRead);
    }
    // The default file may be absent.
    ScopedEnvironment config("XDG_CONFIG_HOME", (dir.path + "/nothing").c_str());
    Settings settings = settingsFor("", {"x"});
    EXPECT_EQ(settings.servers.path, "");
    EXPECT_EQ(settings.server, "x");
}

TEST(ServersFile, TheDefaultFileFollowsXdgConfigHome) {
    const struct {
        const char *config;  // null: unset
        const char *file;
    } cases[] = {
        {"/config/here", "/config/here/fernview/servers"},
        {nullptr, "/home/me/.config/fernview/servers"},
        {"", "/home/me/.config/fernview/servers"},
        {"relative/config", "/home/me/.config/fernview/servers"},
    };
    ScopedEnvironment home("HOME", "/home/me");
    for (const auto &c : cases) {
        ScopedEnvironment config("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(defaultServersFile(), c.file) << (c.config != nullptr ? c.config : "unset");
    }
}

// The password of a vncpasswd file, which only its owner may read.
TEST(PasswordFile, ThePasswordOfAFileOnlyItsOwnerReads) {
    TempDir dir;
    std::string path = dir.path + "/passwd";
    const struct {
        const char *name;
        std::string bytes;  // null: no file
        mode_t mode;
        const char *password;  // null: refused with error
        std::string error;     // PATH: the file's path
    } cases[] = {
        {"vncpasswd's", kFern1234, 0600, "fern1234", ""},
        {"read-only", kFern1234, 0400, "fern1234", ""},
        {"a shorter password", kAbc, 0600, "abc", ""},
        {"a view-only password after it", kFern1234 + kAbc, 0600, "fern1234", ""},
        {"group-readable", kFern1234, 0640, nullptr, "PATH can be read by others; refusing it.\n"},
        {"world-readable", kFern1234, 0604, nullptr, "PATH can be read by others; refusing it.\n"},
        {"too short", kFern1234.substr(0, 7), 0600, nullptr,
         "PATH is not a vncpasswd file: it holds fewer than 8 bytes.\n"},
        {"empty", "", 0600, nullptr, "PATH is not a vncpasswd file: it holds fewer than 8 bytes.\n"},
    };
    auto withPath = [&](std::string text) {
        for (size_t at; (at = text.find("PATH")) != std::string::npos;)
            text.replace(at, 4, path);
        return text;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path, c.bytes, c.mode));
        std::string password = "untouched", error;
        EXPECT_EQ(readPasswordFile(path.c_str(), &password, &error), c.password != nullptr ? 1 : 0);
        EXPECT_EQ(password, c.password != nullptr ? c.password : "untouched");
        EXPECT_EQ(error, withPath(c.error));
        unlink(path.c_str());
    }
    std::string password, error;
    EXPECT_EQ(readPasswordFile(path.c_str(), &password, &error), 0);
    EXPECT_EQ(error, "Could not read " + path + ": No such file or directory.\n");
    // A file that another user owns is that user's to read.
    if (geteuid() == 0) {
        ASSERT_TRUE(writeFile(path, kFern1234, 0600));
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(readPasswordFile(path.c_str(), &password, &error), 0);
        EXPECT_EQ(error, path + " can be read by others; refusing it.\n");
    }
}

// "Pace live" in the servers file is -pace live: its frame rate is live pace's unless a
// Framerate line or -framerate gives one, and the command line's -pace wins over the file.
TEST(ServersFile, PaceLiveInTheFileIsLivePace) {
    TempDir home;
    ScopedEnvironment homeVariable("HOME", home.path.c_str());
    std::string path = home.path + "/servers";
    ASSERT_TRUE(writeFile(path,
                          "Host wifi\n"
                          "    Server desk.example.org:1\n"
                          "    Pace live\n"
                          "Host slow\n"
                          "    Server desk.example.org:2\n"
                          "    pace live\n"
                          "    Framerate 10\n",
                          0600));
    const struct {
        std::vector<std::string> args;
        VncPace pace;
        int frameRate;
    } cases[] = {
        {{"wifi"}, kVncPaceLive, 30},
        {{"slow"}, kVncPaceLive, 10},
        {{"wifi", "-framerate", "50"}, kVncPaceLive, 50},
        {{"-pace", "frame", "wifi"}, kVncPaceFrame, 12},
    };
    for (const auto &c : cases) {
        Settings settings = settingsFor(path, c.args);
        EXPECT_EQ(settings.pace, c.pace) << c.args[0];
        EXPECT_EQ(settings.frameRate, c.frameRate) << c.args[0];
    }
}
