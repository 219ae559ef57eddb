// Real-peer fixtures: child processes, Xtigervnc and Xvfb on loopback, xwd screenshots.
#include "real_server.h"

#include "loopback.h"
#include "programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

// Starts real servers and helper programs as child processes, waits for them with time limits and
// ends them by PID. spawn does the fork and exec both for ChildProcess, which keeps a child
// running, and for runCommand, which collects its output and exit status. The VNC servers learn a
// display number or port from the child and then connect until it answers, in up to three
// attempts. Screenshots run xwd into a scratch folder and decode its file. waitFor tests its
// condition before the clock, so one that already holds succeeds even with a time limit of 0.
bool waitFor(const std::function<bool()> &cond, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

// GoogleTest's own way to carry a fatal failure out of a helper: an exception that it knows
// as a failure already reported.
struct FatalFailureEndsTheTest : testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult &result) override {
        if (result.type() == testing::TestPartResult::kFatalFailure)
            throw testing::AssertionException(result);
    }
};

}  // namespace

void endTestsAtFatalFailures() {
    static std::once_flag once;
    // Last in the list, so that the listeners before it have reported the failure.
    std::call_once(once,
                   [] { testing::UnitTest::GetInstance()->listeners().Append(new FatalFailureEndsTheTest); });
}

static std::string readWholeFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

static bool writeWholeFile(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    return bool(file.flush());
}

// The result points into strings, so it is valid only while they live unchanged. The null at the
// end is what execv takes as the end of the arguments.
static std::vector<char *> cStrings(const std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (const std::string &s : strings)
        out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> isolatedEnvironment() {
    static TempDir root;  // removed at the test program's exit
    static std::mutex lock;
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : std::string("outside");
    std::replace(name.begin(), name.end(), '/', '_');  // a parameterised test's name
    const std::string folder = root.path + "/" + name;
    std::lock_guard<std::mutex> held(lock);
    for (const std::string &path : {folder, folder + "/config", folder + "/state"})
        mkdir(path.c_str(), 0700);
    return {"XDG_CONFIG_HOME=" + folder + "/config", "XDG_STATE_HOME=" + folder + "/state"};
}

namespace {

// A file of /proc, read with the system's own calls: a process's files may vanish in the
// middle of a read, which a stream would throw for.
std::string readProcFile(const std::string &path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    close(fd);
    return text;
}

// What a process's stat line tells past its name: its state, parent and process group.
struct ProcessStat {
    pid_t pid;
    char state;  // 'Z': ended, not yet waited for
    pid_t parent;
    pid_t group;
};

std::vector<ProcessStat> processTable() {
    std::vector<ProcessStat> table;
    DIR *folder = opendir("/proc");
    if (folder == nullptr)
        return table;
    while (dirent *entry = readdir(folder)) {
        ProcessStat process{pid_t(atoi(entry->d_name)), '?', 0, 0};
        if (process.pid <= 0)
            continue;
        std::string stat = readProcFile("/proc/" + std::string(entry->d_name) + "/stat");
        // The name in brackets may hold blanks and brackets itself: the fields follow the last one.
        size_t close = stat.rfind(')');
        int parent = 0, group = 0;
        if (close != std::string::npos &&
            sscanf(stat.c_str() + close + 1, " %c %d %d", &process.state, &parent, &group) == 3) {
            process.parent = parent;
            process.group = group;
            table.push_back(process);
        }
    }
    closedir(folder);
    return table;
}

std::string commandLine(pid_t pid) {
    std::string words = readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(words.begin(), words.end(), '\0', ' ');
    if (!words.empty() && words.back() == ' ')
        words.pop_back();
    return words;
}

// Whether a child has ended, waited for or not (one that is no child of ours any more counts
// as ended). WNOWAIT leaves it unreaped: while it is, neither its PID nor its process group's
// can go to another process.
bool hasEnded(pid_t pid, bool *unreaped = nullptr) {
    siginfo_t info{};
    const bool ours = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
    if (unreaped != nullptr)
        *unreaped = ours && info.si_pid == pid;
    return !ours || info.si_pid == pid;
}

// Whether a process has gone or only its zombie is left; a zombie that is this process's own
// child (an orphan it took as the subreaper the tests' main makes it) is reaped.
bool processGone(pid_t pid) {
    if (waitpid(pid, nullptr, WNOHANG) == pid)
        return true;
    std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Kills the processes by their PIDs and waits until they are gone.
void endProcesses(const std::vector<pid_t> &processes) {
    for (pid_t process : processes)
        kill(process, SIGKILL);
    for (pid_t process : processes)
        waitFor([&] { return processGone(process); }, 5000);
}

// The processes of a child's process group but the child itself that still run, once it has
// ended: what it started and left behind.
std::vector<pid_t> leftInGroup(pid_t leader) {
    std::vector<pid_t> left;
    for (const ProcessStat &process : processTable())
        if (process.group == leader && process.pid != leader && process.state != 'Z')
            left.push_back(process.pid);
    return left;
}

}  // namespace

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const ProcessStat &process : processTable())
        if (process.parent == pid)
            children.push_back(process.pid);
    return children;
}

std::string endChildrenSince(const std::vector<pid_t> &before, int graceMs) {
    auto isNew = [&](pid_t child) { return std::find(before.begin(), before.end(), child) == before.end(); };
    std::vector<pid_t> running;
    waitFor(
        [&] {
            running.clear();
            for (pid_t child : childrenOf(getpid()))
                if (isNew(child) && !processGone(child))
                    running.push_back(child);
            return running.empty();
        },
        graceMs);
    std::string named;
    for (pid_t child : running)
        named += std::to_string(child) + " " + commandLine(child) + "\n";
    endProcesses(running);
    return named;
}

// Starts argv; a program named without a folder is looked up by the install guard first
// (programs.h), and one that fails it fails the test and is not started (-1).
static pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                   int stdoutFd, int stdinFd, int keepFd) {
    std::string program = argv[0].find('/') == std::string::npos ? programPath(argv[0]) : argv[0];
    if (program.empty())
        return -1;
    std::vector<char *> args = cStrings(argv);
    std::vector<std::string> entries = isolatedEnvironment();
    entries.insert(entries.end(), environment.begin(), environment.end());
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    // The signal stop() would send, should the test program end without its destructors; one
    // that ended before this was set is not waited for.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    for (const std::string &entry : entries)
        putenv(const_cast<char *>(entry.c_str()));
    if (stdinFd >= 0)
        dup2(stdinFd, 0);
    if (stdoutFd >= 0) {
        dup2(stdoutFd, 1);
        dup2(stdoutFd, 2);
    }
    for (int fd = 3; fd < 1024; fd++)
        if (fd != keepFd)
            close(fd);
    execv(program.c_str(), args.data());
    _exit(127);
}

// Once a child has ended, and before it is waited for: what it left running in its process
// group ends too; their number.
static int endWhatItLeft(pid_t pid) {
    bool unreaped = false;
    if (!hasEnded(pid, &unreaped) || !unreaped)
        return 0;
    std::vector<pid_t> left = leftInGroup(pid);
    endProcesses(left);
    return int(left.size());
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                           const std::string &stdoutFile, const std::string &stdinText) {
    int out = -1;
    if (!stdoutFile.empty())
        out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        out = open("/dev/null", O_WRONLY);
    // The child's standard input is a pipe, closed after stdinText is written, so a child that
    // reads it gets the text and then the end of input; with no text it gets the end at once.
    int in[2] = {-1, -1};
    if (pipe(in) != 0)
        in[0] = in[1] = -1;
    pid = spawn(argv, environment, out, in[0], -1);
    if (out >= 0)
        close(out);
    if (in[0] >= 0)
        close(in[0]);
    if (in[1] >= 0) {
        if (!stdinText.empty()) {
            ssize_t ignored = write(in[1], stdinText.data(), stdinText.size());
            (void)ignored;
        }
        close(in[1]);
    }
}

bool ChildProcess::running() {
    if (pid <= 0)
        return false;
    int raw = 0;
    pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == 0)
        return true;
    if (r == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        endSignal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    }
    pid = -1;
    return false;
}

int ChildProcess::waitExit(int timeoutMs) {
    // A time-out leaves the child running; the caller still has to stop it or let the destructor
    // do so.
    if (!waitFor([this] { return !running(); }, timeoutMs))
        return -1;
    return status;
}

void ChildProcess::stop() {
    if (pid <= 0)
        return;
    if (!hasEnded(pid)) {
        kill(pid, SIGTERM);
        if (!waitFor([this] { return hasEnded(pid); }, 5000)) {
            kill(pid, SIGKILL);
            waitFor([this] { return hasEnded(pid); }, 5000);
        }
    }
    leftRunning = endWhatItLeft(pid);
    running();
}

ChildProcess::~ChildProcess() { stop(); }

int runCommand(const std::vector<std::string> &argv, std::string *output,
               const std::vector<std::string> &environment, int timeoutMs) {
    int pipes[2];
    if (pipe(pipes) != 0)
        return -1;
    pid_t pid = spawn(argv, environment, pipes[1], -1, -1);
    close(pipes[1]);
    if (pid < 0) {
        close(pipes[0]);
        return -1;
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    for (;;) {
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0)
            break;
        // What the command left running may hold its output open: once the command has ended,
        // that ends too, and the output is read to its end.
        if (!ended && hasEnded(pid)) {
            ended = true;
            endWhatItLeft(pid);
        }
        pollfd entry = {pipes[0], POLLIN, 0};
        int ready = poll(&entry, 1, std::min(left, 50));
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        char buffer[65536];
        ssize_t got = read(pipes[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    close(pipes[0]);
    int raw = 0;
    if (!waitFor([&] { return hasEnded(pid); },
                 std::max(100, int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count())))) {
        kill(pid, SIGKILL);
        waitFor([&] { return hasEnded(pid); }, 5000);
        endWhatItLeft(pid);
        waitpid(pid, &raw, 0);
        return -1;
    }
    endWhatItLeft(pid);
    waitpid(pid, &raw, 0);
    if (output != nullptr)
        *output = text;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

static uint32_t bigEndian32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The position of the mask's lowest set bit: 0x00FF00 gives 8. A zero mask gives 0 instead of
// looping forever.
static int maskShift(uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        shift++;
    }
    return shift;
}

bool readXwd(const std::string &path, RgbImage &image) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // 100 bytes are 25 header words, enough for the fields read below, the last of which is word
    // 19.
    if (data.size() < 100)
        return false;
    // The header is a run of big-endian 32-bit words and index counts words, so field(4) starts at
    // byte 16.
    auto field = [&](int index) { return bigEndian32(&data[size_t(index) * 4]); };
    uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    uint32_t bitsPerPixel = field(11), bytesPerLine = field(12);
    uint32_t redMask = field(14), greenMask = field(15), blueMask = field(16), colours = field(19);
    // The colour map lies between header and pixels, 12 bytes an entry: a header of 100 bytes and
    // 256 colours put the first pixel at 3172.
    size_t offset = headerSize + size_t(colours) * 12;
    if (bitsPerPixel != 32 || data.size() < offset + size_t(bytesPerLine) * height)
        return false;
    image.width = int(width);
    image.height = int(height);
    image.pixels.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            // Rows are stepped by bytesPerLine, not by width * 4, because a row may end in
            // padding.
            const uint8_t *p = &data[offset + y * bytesPerLine + x * 4];
            // Byte order 0 means the lowest byte comes first: 33 22 11 00 reads as 0x00112233, and
            // a red mask of 0xFF0000 then gives 0x11.
            uint32_t v =
                byteOrder == 0
                    ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                    : bigEndian32(p);
            uint32_t r = (v & redMask) >> maskShift(redMask), g = (v & greenMask) >> maskShift(greenMask),
                     b = (v & blueMask) >> maskShift(blueMask);
            image.pixels[size_t(y) * width + x] = (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
        }
    return true;
}

static bool capture(const std::string &display, const std::vector<std::string> &target, RgbImage &image) {
    // The folder goes away on return, by which time readXwd has copied the pixels into image.
    TempDir dir;
    std::string path = dir.path + "/shot.xwd";
    std::vector<std::string> argv = {"xwd", "-silent", "-display", display, "-out", path};
    argv.insert(argv.end(), target.begin(), target.end());
    return runCommand(argv) == 0 && readXwd(path, image);
}

bool captureRoot(const std::string &display, RgbImage &image) { return capture(display, {"-root"}, image); }

bool captureWindow(const std::string &display, const std::string &windowId, RgbImage &image) {
    return capture(display, {"-id", windowId}, image);
}

TempDir::TempDir() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/fernview-test-XXXXXX";
    char *made = mkdtemp(pattern);
    path = made != nullptr ? made : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ignored;
    // When mkdtemp failed, path is the shared /tmp itself, which must not be removed.
    if (path != "/tmp")
        std::filesystem::remove_all(path, ignored);
}

static bool portAnswers(int port) {
    int fd = tcpConnect("127.0.0.1", port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Starts an X server that reports its display number on a pipe (-displayfd); returns
// the number, or -1.
static int startWithDisplayFd(std::vector<std::string> argv, const std::string &logFile,
                              std::unique_ptr<ChildProcess> &process) {
    int pipes[2];
    if (pipe(pipes) != 0)
        return -1;
    argv.push_back("-displayfd");
    // fork keeps descriptor numbers, so the number passed here names the same pipe in the child,
    // as long as spawn is told to leave it open.
    argv.push_back(std::to_string(pipes[1]));
    int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    process = std::make_unique<ChildProcess>();
    process->pid = spawn(argv, {}, log, -1, pipes[1]);
    close(log);
    // With the parent's copy closed, a server that dies without reporting ends the read below.
    close(pipes[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry = {pipes[0], POLLIN, 0};
        // A quiet 100 ms is used to check the process, so a server that failed to start is noticed
        // early instead of after the full 20 seconds.
        if (poll(&entry, 1, 100) <= 0) {
            if (!process->running())
                break;
            continue;
        }
        char c;
        if (read(pipes[0], &c, 1) != 1)
            break;
        // The newline marks the number as complete; the server may hold the pipe open, so the end
        // of the data cannot be waited for.
        if (c == '\n')
            break;
        number += c;
    }
    close(pipes[0]);
    return number.empty() ? -1 : atoi(number.c_str());
}

std::unique_ptr<VncServer> VncServer::start(const std::string &geometry, const std::string &password,
                                            const std::string &desktopName,
                                            const std::vector<std::string> &extraArgs, bool defaultSecurity,
                                            int rfbPort) {
    auto server = std::make_unique<VncServer>();
    server->password = password;
    std::vector<std::string> argv = {"Xtigervnc",  "-geometry", geometry,        "-depth",    "24",
                                     "-interface", "127.0.0.1", "-localhost",    "-nolisten", "tcp",
                                     "-desktop",   desktopName, "-AlwaysShared", "-ac"};
    if (password.empty()) {
        argv.insert(argv.end(), {"-SecurityTypes", "None"});
    } else {
        std::string file = server->dir.path + "/passwd";
        // vncpasswd -f reads the password on standard input and writes the file's bytes.
        ChildProcess maker({"vncpasswd", "-f"}, {}, file, password + "\n");
        // The server is given this file, so it has to be complete before the server starts.
        if (maker.waitExit() != 0)
            return nullptr;
        // With "-SecurityTypes" among extraArgs only the password file is added here, and the
        // types come in with extraArgs below. defaultSecurity is tested first and wins over this.
        bool typesGiven = std::find(extraArgs.begin(), extraArgs.end(), "-SecurityTypes") != extraArgs.end();
        if (defaultSecurity)
            argv.insert(argv.end(), {"-rfbauth", file});
        else if (typesGiven)
            argv.insert(argv.end(), {"-PasswordFile", file});
        else
            argv.insert(argv.end(), {"-SecurityTypes", "VncAuth", "-PasswordFile", file});
    }
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    if (rfbPort != 0)
        argv.insert(argv.end(), {"-rfbport", std::to_string(rfbPort)});
    // A free display is picked by the server; a rare clash on the RFB port is retried.
    for (int attempt = 0; attempt < 3; attempt++) {
        server->displayNumber = startWithDisplayFd(argv, server->dir.path + "/server.log", server->process);
        if (server->displayNumber < 0) {
            server->process.reset();
            continue;
        }
        server->display = ":" + std::to_string(server->displayNumber);
        // By VNC convention display :7 serves port 5907.
        server->port = rfbPort != 0 ? rfbPort : 5900 + server->displayNumber;
        // The wait also ends when the process dies, so running() is asked again: a port held by
        // some other program would answer although this server is gone.
        if (waitFor([&] { return portAnswers(server->port) || !server->process->running(); }, 10000) &&
            server->process->running())
            return server;
        // Ends the failed server before the next attempt starts one with the same arguments.
        server->process.reset();
    }
    return nullptr;
}

// clients keeps ownership. The returned pointer stays valid as the vector grows, because only the
// unique_ptrs move, and dies with the desktop.
ChildProcess *XDesktop::run(const std::vector<std::string> &argv) {
    clients.push_back(std::make_unique<ChildProcess>(argv, std::vector<std::string>{"DISPLAY=" + display}));
    return clients.back().get();
}

// Clients end before their server. Left to the language, process would go first, being a member of
// the derived class, and the clients would lose their display while running.
VncServer::~VncServer() {
    clients.clear();
    process.reset();
}

std::unique_ptr<X11vncServer> X11vncServer::start(const std::string &geometry,
                                                  const std::vector<std::string> &extraArgs, int port) {
    auto server = std::make_unique<X11vncServer>();
    // Xvfb wants the depth as well: "320x240" becomes "320x240x24".
    server->xvfb = XvfbServer::start(geometry + "x24");
    if (server->xvfb == nullptr)
        return nullptr;
    server->display = server->xvfb->display;
    // x11vnc probes for a free port from the one given and prints it as PORT=N; processes
    // of the test run start from different places, and a clash is retried.
    std::string portFile = server->dir.path + "/x11vnc.out";
    for (int attempt = 0; attempt < 3; attempt++) {
        // Start ports lie from 6100 to 6899. PID 1000 gives 7000 % 800 = 600, so 6700 at first and
        // 6831 on the second attempt.
        int from = 6100 + int((getpid() * 7 + attempt * 131) % 800);
        std::vector<std::string> argv = {"x11vnc", "-display", server->display, "-localhost"};
        if (port != 0)
            argv.insert(argv.end(), {"-rfbport", std::to_string(port)});
        else
            argv.insert(argv.end(), {"-autoport", std::to_string(from)});
        argv.insert(argv.end(), {"-nopw", "-shared", "-forever", "-nocursor", "-quiet"});
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        // Opening portFile empties it, so a PORT line from an earlier attempt cannot be read as
        // this one's.
        server->process = std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, portFile);
        // Reads the file from the start on each poll. Only lines that begin with "PORT=" count,
        // and the 5 skips that prefix: "PORT=6105" gives 6105.
        auto portLine = [&] {
            std::ifstream file(portFile);
            std::string line;
            while (std::getline(file, line))
                if (line.rfind("PORT=", 0) == 0)
                    server->port = atoi(line.c_str() + 5);
            return server->port > 0;
        };
        // Two waits in turn, first for the port to be printed and then for it to accept a
        // connection. Each ends early if x11vnc exits, hence the last check.
        if (waitFor([&] { return portLine() || !server->process->running(); }, 15000) && server->port > 0 &&
            waitFor([&] { return portAnswers(server->port) || !server->process->running(); }, 10000) &&
            server->process->running())
            return server;
        server->process.reset();
        // portLine succeeds on any port above 0, so an old value would pass for the next
        // attempt's.
        server->port = 0;
    }
    return nullptr;
}

// Goes from the outside in: the X clients, then x11vnc, and last the Xvfb display that both use.
X11vncServer::~X11vncServer() {
    clients.clear();
    process.reset();
    xvfb.reset();
}

std::unique_ptr<XvfbServer> XvfbServer::start(const std::string &geometry) {
    auto server = std::make_unique<XvfbServer>();
    TempDir dir;
    // -noreset: otherwise the server resets whenever its last client leaves, and a client
    // that connects during the reset (a viewer right after a probe such as xdotool) is refused.
    server->displayNumber =
        startWithDisplayFd({"Xvfb", "-screen", "0", geometry, "-nolisten", "tcp", "-ac", "-noreset"},
                           "/dev/null", server->process);
    if (server->displayNumber < 0)
        return nullptr;
    server->display = ":" + std::to_string(server->displayNumber);
    return server;
}

std::unique_ptr<SshServer> SshServer::start() {
    auto server = std::make_unique<SshServer>();
    const passwd *entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_name == nullptr)
        return nullptr;
    server->user = entry->pw_name;
    const std::string folder = server->dir.path;
    const std::string hostKey = folder + "/host_key", authorized = folder + "/authorized_keys";
    server->key = folder + "/user_key";
    server->refusedKey = folder + "/refused_key";
    for (const std::string &key : {hostKey, server->key, server->refusedKey})
        if (runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fernview-test", "-f", key}) !=
            0)
            return nullptr;
    std::string userKey = readWholeFile(server->key + ".pub"), hostPublic = readWholeFile(hostKey + ".pub");
    if (userKey.empty() || hostPublic.empty() || !writeWholeFile(authorized, userKey) ||
        chmod(authorized.c_str(), 0600) != 0)
        return nullptr;
    // sshd run by root keeps its unprivileged half in this folder, which Debian's service
    // makes at boot; without the service it is missing.
    if (geteuid() == 0 && mkdir("/run/sshd", 0755) != 0 && errno != EEXIST)
        return nullptr;
    std::string sshd = programPath("sshd");
    if (sshd.empty())
        return nullptr;
    // A port the kernel hands out, let go for sshd to take; a rare clash is tried again.
    for (int attempt = 0; attempt < 3; attempt++) {
        int probe = loopbackListen(0, 1, &server->port);
        if (probe < 0)
            return nullptr;
        close(probe);
        // The scratch folder is the test's own: StrictModes would refuse it under /tmp.
        std::string config = folder + "/sshd_config";
        if (!writeWholeFile(config, "ListenAddress 127.0.0.1:" + std::to_string(server->port) + "\n" +
                                        "HostKey " + hostKey + "\n" + "AuthorizedKeysFile " + authorized +
                                        "\n"
                                        "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                                        "PermitRootLogin prohibit-password\nAllowTcpForwarding yes\n"
                                        "PidFile none\n"))
            return nullptr;
        server->process =
            std::make_unique<ChildProcess>(std::vector<std::string>{sshd, "-D", "-e", "-f", config},
                                           std::vector<std::string>{}, folder + "/sshd.log");
        if (waitFor([&] {
                return server->log().find("Server listening on 127.0.0.1 port") != std::string::npos ||
                       !server->process->running();
            }) &&
            server->process->running()) {
            server->gateway = server->user + "@127.0.0.1:" + std::to_string(server->port);
            server->knownHosts = folder + "/known_hosts";
            if (!writeWholeFile(server->knownHosts,
                                "[127.0.0.1]:" + std::to_string(server->port) + " " + hostPublic))
                return nullptr;
            return server;
        }
        server->process.reset();
    }
    return nullptr;
}

std::string SshServer::viaCommand(const std::string &withKey) const {
    return programPath("ssh") + " -F none -o UserKnownHostsFile=" + knownHosts +
           " -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes -o BatchMode=yes -o "
           "IdentitiesOnly=yes"
           " -o IdentityFile=" +
           (withKey.empty() ? key : withKey) + " -N -o ExitOnForwardFailure=yes -L 127.0.0.1:%L:%H:%R %G";
}

std::string SshServer::log() const { return readWholeFile(dir.path + "/sshd.log"); }

SshServer::~SshServer() { process.reset(); }
