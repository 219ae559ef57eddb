// Real peers for tests: an Xtigervnc desktop on 127.0.0.1, X clients run on it, xwd
// screenshots parsed into RGB pixels, and bounded waits. Every process is started here
// and ended by its PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Polls cond every few milliseconds until it holds or timeoutMs passes.
bool waitFor(const std::function<bool()> &cond, int timeoutMs = 10000);

// From now on in this test program, a fatal failure (ASSERT_*) ends the running test where
// it stands, also inside a helper: the helper's caller does not go on with what the helper
// could not make (a server that did not start), and the test fails with the helper's own
// message. For fixtures whose helpers assert; not for failures in destructors or on other
// threads. Safe to call more than once.
void endTestsAtFatalFailures();

// A child process, the leader of a process group of its own; the destructor ends it
// (SIGTERM, then SIGKILL after a bounded wait) by its PID, and then by their PIDs whatever it
// started in its group and left running (a viewer's ssh). A program named without a folder
// is looked up by the install guard (programs.h) first: one that fails it fails the test and
// does not start (pid stays -1). It gets the running test's own XDG folders
// (isolatedEnvironment) and the death signal SIGTERM: a test program that ends without its
// destructors (killed, or crashed) takes its children along.
struct ChildProcess {
    pid_t pid = -1;
    ChildProcess() = default;
    explicit ChildProcess(const std::vector<std::string> &argv,
                          const std::vector<std::string> &environment = {},
                          const std::string &stdoutFile = "", const std::string &stdinText = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    bool running();                       // still alive (reaps it when it has ended)
    int waitExit(int timeoutMs = 10000);  // exit status, or -1 on time-out / signal
    void stop();                          // SIGTERM, wait, SIGKILL; then what it left in its group
    int status = -1;                      // exit status once reaped
    int endSignal = 0;                    // the signal that ended it, once reaped; 0: none
    int leftRunning = 0;                  // processes of its group that stop() found running after it
};

// The environment every program that a fixture starts begins with, the entries a caller gives
// coming after it: XDG_CONFIG_HOME and XDG_STATE_HOME in a scratch folder of the running
// test's own (made at the first call, removed when the test program ends), so that no file of
// the developer's (a servers file, a known-hosts file) changes what a test sees, and nothing a
// test stores reaches them. "XDG_CONFIG_HOME=...", "XDG_STATE_HOME=...".
std::vector<std::string> isolatedEnvironment();

// The processes whose parent is pid, from the kernel's process table.
std::vector<pid_t> childrenOf(pid_t pid);

// Ends the children of this process that are not in before: a zombie is reaped; one that still
// runs after graceMs (the shell of a terminal that ended dies of its hang-up a moment later)
// is killed and waited for. Returns "PID COMMAND LINE" of each that had to be killed, one a
// line; empty when none.
std::string endChildrenSince(const std::vector<pid_t> &before, int graceMs = 3000);

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Reads an XWD file (as written by `xwd`) of a TrueColor visual.
bool readXwd(const std::string &path, RgbImage &image);
// Screenshot of the root window of an X display (":N") via xwd.
bool captureRoot(const std::string &display, RgbImage &image);
// Screenshot of one window (by id) of an X display via xwd.
bool captureWindow(const std::string &display, const std::string &windowId, RgbImage &image);

// A scratch directory removed at destruction.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};

// An X display and the X clients run on it, which end with it.
struct XDesktop {
    std::string display;  // ":N"
    std::vector<std::unique_ptr<ChildProcess>> clients;
    ChildProcess *run(const std::vector<std::string> &argv);  // an X client with DISPLAY set
};

// Xtigervnc on 127.0.0.1: an X display that is also an RFB server.
struct VncServer : XDesktop {
    int displayNumber = -1;
    int port = 0;          // 5900 + N
    std::string password;  // empty: SecurityTypes None
    std::unique_ptr<ChildProcess> process;
    TempDir dir;

    // Starts the server and waits until both the X display and the RFB port answer.
    // geometry like "640x480"; password empty for None, otherwise VncAuth with a file
    // made by vncpasswd; extraArgs that name -SecurityTypes choose the types instead, and
    // with defaultSecurity the server keeps its own (VncAuth and TLSVnc), given the file
    // with -rfbauth, as Debian's users start it. rfbPort other than 0 is the RFB port to take
    // (a server started again where one was), instead of 5900 + N. Returns null when it could
    // not be started.
    static std::unique_ptr<VncServer> start(const std::string &geometry, const std::string &password = "",
                                            const std::string &desktopName = "fernview-test",
                                            const std::vector<std::string> &extraArgs = {},
                                            bool defaultSecurity = false, int rfbPort = 0);
    ~VncServer();
};

// Xvfb for the viewer's own window.
struct XvfbServer {
    std::string display;
    int displayNumber = -1;
    std::unique_ptr<ChildProcess> process;
    static std::unique_ptr<XvfbServer> start(const std::string &geometry = "640x480x24");
};

// x11vnc on 127.0.0.1 serving an Xvfb display of its own: the other RFB server family
// (LibVNCServer) that fernview meets.
struct X11vncServer : XDesktop {  // display: the Xvfb display
    std::unique_ptr<XvfbServer> xvfb;
    int port = 0;  // the RFB port x11vnc chose
    std::unique_ptr<ChildProcess> process;
    TempDir dir;

    // Starts Xvfb (geometry like "320x240") and x11vnc on it without a password, and waits
    // until the RFB port answers; extraArgs go to x11vnc (-ssl, -passwd, ...), and a port
    // other than 0 is taken instead of a free one. Null when it could not be started.
    static std::unique_ptr<X11vncServer> start(const std::string &geometry,
                                               const std::vector<std::string> &extraArgs = {}, int port = 0);
    ~X11vncServer();
};

// OpenSSH's sshd on 127.0.0.1, a gateway for -via: run as the current user, on a port the
// kernel hands out, with a host key of its own and one key made for the test as the only
// one it takes. Its log (sshd -D -e) is in dir.
struct SshServer {
    int port = 0;            // where it listens
    std::string user;        // who logs in: the current user
    std::string gateway;     // -via's text for it: USER@127.0.0.1:PORT
    std::string knownHosts;  // a known-hosts file with its host key, and nothing else
    std::string key;         // the private half of the key it takes
    std::string refusedKey;  // a key it does not take
    std::unique_ptr<ChildProcess> process;
    TempDir dir;

    // Makes the keys and starts sshd; waits until it listens. Null when it could not be
    // started (its log says why).
    static std::unique_ptr<SshServer> start();
    // A FERNVIEW_VIA_CMD for fernview: the installed ssh with the forward of the default
    // command, which trusts this server's host key alone, logs in with key (the one the
    // server takes, unless another is given) and asks nothing. No blank is in any path.
    std::string viaCommand(const std::string &withKey = "") const;
    std::string log() const;
    ~SshServer();
};

// Runs a command to completion with a time limit; returns its exit status (-1 on
// time-out, or when the install guard refused the program) and fills output with its
// standard output and error.
int runCommand(const std::vector<std::string> &argv, std::string *output = nullptr,
               const std::vector<std::string> &environment = {}, int timeoutMs = 20000);
