// -via without a gateway: the gateway text, the forwarding command's words (the default ssh
// line and FERNVIEW_VIA_CMD's placeholders, never a shell), and a tunnel whose command ends,
// is missing, never forwards, finds its port taken by another program or is given up, and
// fernview ended by a signal while its tunnel runs.
#include "emulator.h"
#include "loopback.h"
#include "programs.h"
#include "real_server.h"
#include "via.h"
#include "viewer_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// Sets an environment variable for one scope, and puts back what it was.
struct ScopedEnvironment {
    std::string name;
    std::string saved;
    bool had;
    ScopedEnvironment(const char *variable, const std::string &value) : name(variable) {
        const char *old = getenv(variable);
        had = old != nullptr;
        saved = had ? old : "";
        setenv(variable, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

Via gateway(const char *text) {
    Via via;
    EXPECT_EQ(parseVia(text, &via), 1) << text;
    return via;
}

}  // namespace

TEST(Via, GatewayTexts) {
    const struct {
        const char *text;
        const char *user, *gateway, *port;  // null: refused
    } cases[] = {
        {"gateway.example.org", "", "gateway.example.org", ""},
        {"me@gateway.example.org", "me", "gateway.example.org", ""},
        {"me@gateway.example.org:2222", "me", "gateway.example.org", "2222"},
        {"a@b@gateway:22", "a@b", "gateway", "22"},  // the user is everything before the last '@'
        {"gateway:0022", "", "gateway", "22"},
        {"gateway:65535", "", "gateway", "65535"},
        {"[::1]:2222", "", "::1", "2222"},
        {"me@[fe80::1]", "me", "fe80::1", ""},
        {"fe80::1", "", "fe80::1", ""},  // an address's last ':' is no port's
        {"", nullptr, nullptr, nullptr},
        {"-oProxyCommand=touch", nullptr, nullptr, nullptr},  // ssh would take it as an option
        {"me@-oProxyCommand=touch", nullptr, nullptr, nullptr},
        {"me@gate way", nullptr, nullptr, nullptr},
        {"me@gateway\t-p1", nullptr, nullptr, nullptr},
        {"gate\nway", nullptr, nullptr, nullptr},
        {"gateway\x7f", nullptr, nullptr, nullptr},
        {"@gateway", nullptr, nullptr, nullptr},
        {"me@", nullptr, nullptr, nullptr},
        {"gateway:", nullptr, nullptr, nullptr},
        {"gateway:0", nullptr, nullptr, nullptr},
        {"gateway:65536", nullptr, nullptr, nullptr},
        {"gateway:22x", nullptr, nullptr, nullptr},
        {"gateway:-22", nullptr, nullptr, nullptr},
        {"[::1", nullptr, nullptr, nullptr},
        {"[::1]2222", nullptr, nullptr, nullptr},
        {"[::1]:", nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Via via;
        via.text = "untouched";
        int parsed = parseVia(c.text, &via);
        EXPECT_EQ(parsed, c.gateway != nullptr ? 1 : 0);
        if (c.gateway == nullptr) {
            EXPECT_EQ(via.text, "untouched");
            continue;
        }
        EXPECT_EQ(via.text, c.text);
        EXPECT_EQ(via.user, c.user);
        EXPECT_EQ(via.gateway, c.gateway);
        EXPECT_EQ(via.port, c.port);
    }
}

TEST(Via, HostsTheGatewayMayBeGiven) {
    for (const char *host : {"localhost", "desk.example.org", "10.0.0.7", "[::1]", "a-b"})
        EXPECT_EQ(viaHostAllowed(host), 1) << host;
    for (const char *host : {"", "-oProxyCommand=x", "-", "a b", "a\tb", "a\nb", "a\x1b[2J"})
        EXPECT_EQ(viaHostAllowed(host), 0) << host;
}

// The system's ssh with the forward, its options before the destination; a port goes to -p.
TEST(Via, TheDefaultCommandIsSshWithTheForward) {
    const Words forward = {"ssh", "-N",
                           "-o",  "ExitOnForwardFailure=yes",
                           "-o",  "ServerAliveInterval=10",
                           "-o",  "ServerAliveCountMax=3",
                           "-L",  "127.0.0.1:40001:localhost:5903"};
    Via plain = gateway("gw.example.org");
    Words expected = forward;
    expected.push_back("gw.example.org");
    EXPECT_EQ(viaCommand(&plain, "localhost", 5903, 40001, nullptr), expected);
    Via full = gateway("me@gw.example.org:2222");
    expected = forward;
    expected.insert(expected.end(), {"-p", "2222", "me@gw.example.org"});
    EXPECT_EQ(viaCommand(&full, "localhost", 5903, 40001, nullptr), expected);
    // A command of blanks only is none.
    EXPECT_EQ(viaCommand(&full, "localhost", 5903, 40001, " \t "), expected);
}

// FERNVIEW_VIA_CMD's words are split at blanks first, and the values go into their words:
// nothing in them can add a word, an option or a shell's meaning.
TEST(Via, ACustomCommandTakesThePlaceholdersInsideItsWords) {
    const struct {
        const char *gateway;
        const char *host;
        const char *command;
        Words words;
    } cases[] = {
        {"me@gw",
         "localhost",
         "ssh -F none -L %L:%H:%R %G",
         {"ssh", "-F", "none", "-L", "40001:localhost:5903", "me@gw"}},
        {"me@gw:2222", "desk", "  /usr/bin/ssh\t-N  %G  ", {"/usr/bin/ssh", "-N", "ssh://me@gw:2222"}},
        {"[::1]:2222", "desk", "ssh %G", {"ssh", "ssh://[::1]:2222"}},
        {"gw", "desk", "run %%L=%L %x %", {"run", "%L=40001", "%x", "%"}},
        {"gw", "a;rm$(x)`y`|z", "ssh -L%L:%H:%R %G", {"ssh", "-L40001:a;rm$(x)`y`|z:5903", "gw"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Via via = gateway(c.gateway);
        EXPECT_EQ(viaCommand(&via, c.host, 5903, 40001, c.command), c.words);
    }
}

// A tunnel whose command cannot start, ends, or never forwards: its text, 0, and no command
// left running. A command that ends is waited for as long as it takes on a busy machine.
TEST(Via, ATunnelThatDoesNotForwardSaysWhy) {
    const std::string falseProgram = programPath("false"), sleepProgram = programPath("sleep");
    ASSERT_FALSE(falseProgram.empty());
    ASSERT_FALSE(sleepProgram.empty());
    const struct {
        const char *name;
        std::string command;
        int waitMs;
        std::string err;
    } cases[] = {
        {"not found", "/nonexistent/ssh %G", 1000, "Via: /nonexistent/ssh not found.\n"},
        {"ends", falseProgram + " %L", 60000, "Via me@gw: " + falseProgram + " ended with status 1.\n"},
        {"never forwards", sleepProgram + " 30", 1000, "Via me@gw: no forward after 1 s.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment command("FERNVIEW_VIA_CMD", c.command);
        Tunnel tunnel;
        tunnel.via = gateway("me@gw");
        tunnel.host = "localhost";
        tunnel.remotePort = 5901;
        tunnel.waitMs = c.waitMs;
        testing::internal::CaptureStderr();
        EXPECT_EQ(startTunnel(&tunnel), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(tunnel.pid, -1);
        EXPECT_EQ(tunnelRunning(&tunnel), 0);
    }
}

// A wait for the forward that another thread gives up ends at once, silently, with the
// command stopped.
TEST(Via, ATunnelWaitCanBeGivenUp) {
    ScopedEnvironment command("FERNVIEW_VIA_CMD", programPath("sleep") + " 30");
    Tunnel tunnel;
    tunnel.via = gateway("gw");
    tunnel.host = "localhost";
    tunnel.remotePort = 5901;
    std::thread giveUp([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tunnel.abort = 1;
    });
    testing::internal::CaptureStderr();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(startTunnel(&tunnel), 0);
    auto took = std::chrono::steady_clock::now() - started;
    giveUp.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_LT(took, std::chrono::seconds(10)) << "not the whole wait";
    EXPECT_EQ(tunnel.pid, -1);
}

// Another program takes the port the tunnel chose before the command's forward listens
// there: the test itself, as the stranger, listens at the port that the command (a script)
// names. That listener is never taken for the forward; the command that sleeps on meets the
// wait's end, and one that ends as ssh does with ExitOnForwardFailure says so. The stranger
// must come within the wait for the first case to mean anything, so an emulated machine gets
// a longer one; the second ends with its command, and its wait only bounds a stuck one.
TEST(Via, AListenerOfAnotherProgramAtThePortIsNotTheForward) {
    const std::string shell = programPath("sh");
    ASSERT_FALSE(shell.empty());
    const int sleepsMs = testEmulator() != nullptr ? 10000 : 2000;
    const struct {
        const char *name;
        const char *after;  // what the script does once the stranger holds its port
        int waitMs;
        std::string err;
    } cases[] = {
        {"sleeps on", "exec sleep 30", sleepsMs,
         "Via gw: no forward after " + std::to_string(sleepsMs / 1000) + " s.\n"},
        {"ends as ssh does", "exit 255", 60000, "Via gw: " + shell + " ended with status 255.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A third program on this busy machine may take the chosen port before the stranger
        // does: the command then goes on as it would, and the case is played again on a
        // port of its own.
        for (int attempt = 0;; attempt++) {
            TempDir dir;
            const std::string portFile = dir.path + "/port", taken = dir.path + "/taken";
            const std::string script = dir.path + "/forward";
            std::ofstream(script) << "echo \"$1\" > '" << portFile << ".new' && mv '" << portFile << ".new' '"
                                  << portFile << "'\nwhile [ ! -e '" << taken << "' ]; do sleep 0.01; done\n"
                                  << c.after << "\n";
            ScopedEnvironment command("FERNVIEW_VIA_CMD", shell + " " + script + " %L");
            Tunnel tunnel;
            tunnel.via = gateway("gw");
            tunnel.host = "localhost";
            tunnel.remotePort = 5901;
            tunnel.waitMs = c.waitMs;
            std::atomic<int> stranger{-1};
            std::thread take([&] {
                std::string port;
                waitFor([&] { return bool(std::ifstream(portFile) >> port); }, 10000);
                stranger = loopbackListen(atoi(port.c_str()), 1, nullptr);
                std::ofstream(taken).put('\n');
            });
            testing::internal::CaptureStderr();
            const int started = startTunnel(&tunnel);
            const std::string err = testing::internal::GetCapturedStderr();
            take.join();
            if (stranger < 0 && attempt < 5) {
                stopTunnel(&tunnel);
                continue;
            }
            ASSERT_GE(stranger, 0) << "the stranger did not get the port";
            EXPECT_EQ(started, 0) << "the stranger's listener was taken for the forward";
            EXPECT_EQ(err, c.err);
            EXPECT_EQ(tunnel.pid, -1);
            stopTunnel(&tunnel);
            close(stranger);
            break;
        }
    }
}

// A signal that ends fernview while its tunnel's command runs, before any window (the
// command, a script that writes its PID and sleeps, never forwards, so the start waits for
// it): the command gets SIGTERM by its PID and ends, and fernview dies of the signal itself.
// A signal runs none of the exit's steps, which stop the command otherwise.
TEST(Via, ASignalThatEndsTheViewerEndsTheTunnelsCommand) {
    const std::string shell = programPath("sh");
    ASSERT_FALSE(shell.empty());
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        // fernview handles only a signal whose action it finds the default, and a test program
        // run in the background may have been given SIGINT or SIGHUP ignored.
        struct sigaction given = {}, byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(signalNumber, &byDefault, &given);
        TempDir dir;
        const std::string pidFile = dir.path + "/pid", script = dir.path + "/forward";
        const std::string log = dir.path + "/fernview.log";
        std::ofstream(script) << "echo $$ > '" << pidFile << ".new' && mv '" << pidFile << ".new' '"
                              << pidFile << "'\nexec sleep 60\n";
        ChildProcess viewer({FERNVIEW_BINARY, "-via", "gw", "127.0.0.1:5901"},
                            {"FERNVIEW_VIA_CMD=" + shell + " " + script + " %L"}, log);
        sigaction(signalNumber, &given, nullptr);
        ASSERT_GT(viewer.pid, 0);
        pid_t command = -1;
        // Bounds for a busy emulated machine; each wait ends as soon as its condition holds.
        ASSERT_TRUE(waitFor([&] { return bool(std::ifstream(pidFile) >> command); }, 30000)) << readFile(log);
        ASSERT_EQ(kill(viewer.pid, signalNumber), 0);
        ASSERT_TRUE(waitFor([&] { return !viewer.running(); }, 20000)) << readFile(log);
        EXPECT_EQ(viewer.endSignal, signalNumber) << readFile(log);
        // The command, whose parent has gone, is this program's child now where the tests'
        // main could make it take orphans (not under an emulator, which keeps that to
        // itself): reaped here, it has ended of SIGTERM; elsewhere it has gone. One that
        // still runs is ended here.
        int raw = -1;
        const bool ended = waitFor(
            [&] {
                return waitpid(command, &raw, WNOHANG) == command ||
                       (kill(command, 0) != 0 && errno == ESRCH);
            },
            20000);
        if (!ended && kill(command, SIGKILL) == 0)
            waitpid(command, nullptr, 0);
        EXPECT_TRUE(ended) << "the tunnel's command outlived fernview";
        if (raw != -1) {
            EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << raw;
        }
    }
}
