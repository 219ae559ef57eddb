// -via: the gateway text, the forwarding command's words, and the command's process: started
// on a free loopback port, watched until its own forward listens there, stopped by its PID.
#include "via.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

extern char **environ;

// How often a start looks whether the forward listens or the command has ended.
constexpr int kViaPollMs = 20;
// How long a command may take to end after SIGTERM before SIGKILL ends it.
constexpr int kViaStopMs = 2000;
// The state of a listening socket in the kernel's table of TCP sockets.
constexpr unsigned kTcpListen = 0x0A;
constexpr long kHighestPort = 65535;

// The signals that end the program and, with stopTunnelOnSignals, the tunnel's command first.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// How long the handler waits for a spawn under way on another thread to know its PID.
constexpr int kSpawnWaitMs = 2000;

// The PID of the running tunnel command, for the signal handler; -1: none. The start that
// spawned it sets it, on whichever thread; it is let go before the command is reaped, after
// which the PID may be another process's.
static std::atomic<pid_t> signalledCommand{-1};
// 1 while a start spawns the command: the handler, which runs on another thread then (the
// start blocks the ending signals on its own), waits for the PID.
static std::atomic<int> spawning{0};
// Set by the handler before it reads the PID. A start or a reap on another thread that finds
// it set waits for the program's end: the handler may have seen no spawn under way, or the
// PID before it was let go, which must then stay the command's (a zombie not yet reaped).
static std::atomic<int> dying{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read by a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

// One word: neither empty nor beginning with '-', and without blanks or control characters.
static bool plainWord(const std::string &word) {
    if (word.empty() || word[0] == '-')
        return false;
    for (char c : word)
        if ((unsigned char)c <= ' ' || c == 0x7F)
            return false;
    return true;
}

int viaHostAllowed(const char *host) { return plainWord(host); }

int parseVia(const char *text, Via *via) {
    Via parsed;
    parsed.text = text;
    if (!plainWord(parsed.text))
        return 0;
    std::string place = parsed.text;
    size_t at = place.rfind('@');
    if (at != std::string::npos) {
        parsed.user = place.substr(0, at);
        place.erase(0, at + 1);
        if (parsed.user.empty())
            return 0;
    }
    if (!place.empty() && place[0] == '[') {
        size_t close = place.find(']');
        if (close == std::string::npos)
            return 0;
        parsed.gateway = place.substr(1, close - 1);
        std::string after = place.substr(close + 1);
        if (!after.empty() && (after[0] != ':' || after.size() == 1))
            return 0;
        if (!after.empty())
            parsed.port = after.substr(1);
    } else if (std::count(place.begin(), place.end(), ':') == 1) {
        size_t colon = place.find(':');
        parsed.gateway = place.substr(0, colon);
        parsed.port = place.substr(colon + 1);
        if (parsed.port.empty())
            return 0;
    } else {
        // No ':', or an IPv6 address, whose last ':' is none of a port's.
        parsed.gateway = place;
    }
    if (!plainWord(parsed.gateway))
        return 0;
    if (!parsed.port.empty()) {
        if (parsed.port.find_first_not_of("0123456789") != std::string::npos || parsed.port.size() > 5)
            return 0;
        long number = strtol(parsed.port.c_str(), nullptr, 10);
        if (number < 1 || number > kHighestPort)
            return 0;
        parsed.port = std::to_string(number);
    }
    *via = parsed;
    return 1;
}

// [USER@]GATEWAY, as ssh takes it after its options.
static std::string destination(const Via *via) {
    return (via->user.empty() ? "" : via->user + "@") + via->gateway;
}

// The gateway for %G: with a port, the URI form ssh reads, as a word without "-p".
static std::string gatewayWord(const Via *via) {
    if (via->port.empty())
        return destination(via);
    bool address6 = via->gateway.find(':') != std::string::npos;
    return "ssh://" + (via->user.empty() ? "" : via->user + "@") +
           (address6 ? "[" + via->gateway + "]" : via->gateway) + ":" + via->port;
}

// One word of a custom command with its placeholders replaced; a '%' before another
// character stays as it is.
static std::string substitute(const std::string &word, const Via *via, const char *host, int remotePort,
                              int localPort) {
    std::string out;
    for (size_t i = 0; i < word.size(); i++) {
        char next = i + 1 < word.size() ? word[i + 1] : '\0';
        if (word[i] != '%' || std::strchr("LHRG%", next) == nullptr || next == '\0') {
            out += word[i];
            continue;
        }
        i++;
        if (next == 'L')
            out += std::to_string(localPort);
        else if (next == 'H')
            out += host;
        else if (next == 'R')
            out += std::to_string(remotePort);
        else if (next == 'G')
            out += gatewayWord(via);
        else
            out += '%';
    }
    return out;
}

std::vector<std::string> viaCommand(const Via *via, const char *host, int remotePort, int localPort,
                                    const char *custom) {
    std::vector<std::string> words;
    const char *blanks = " \t\n";
    std::string text = custom != nullptr ? custom : "";
    for (size_t at = text.find_first_not_of(blanks); at != std::string::npos;
         at = text.find_first_not_of(blanks, at)) {
        size_t end = text.find_first_of(blanks, at);
        words.push_back(substitute(text.substr(at, end == std::string::npos ? std::string::npos : end - at),
                                   via, host, remotePort, localPort));
        at = end;
    }
    if (!words.empty())
        return words;
    const std::string forward =
        "127.0.0.1:" + std::to_string(localPort) + ":" + host + ":" + std::to_string(remotePort);
    // The keepalive finds a gateway that has gone away in about 30 s, as TCP's finds a server.
    words = {"ssh", "-N",
             "-o",  "ExitOnForwardFailure=yes",
             "-o",  "ServerAliveInterval=10",
             "-o",  "ServerAliveCountMax=3",
             "-L",  forward};
    if (!via->port.empty())
        words.insert(words.end(), {"-p", via->port});
    words.push_back(destination(via));
    return words;
}

// A loopback port that nothing uses: bound once, then let go for the command to take.
static int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The inodes of the sockets that listen on the loopback port (or on every address at it), as
// the kernel's table of TCP sockets shows them: a probe by connecting would open a connection
// to the server through the forward, which the server would see dropped.
static std::vector<unsigned long> listenersAt(int port) {
    std::vector<unsigned long> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    // The addresses are the network-order words as the machine reads them.
    const unsigned loopback = htonl(INADDR_LOOPBACK);
    while (std::getline(table, line)) {
        unsigned address = 0, localPort = 0, state = 0;
        unsigned long inode = 0;
        if (sscanf(line.c_str(), " %*u: %8X:%4X %*8X:%*4X %2X %*8X:%*8X %*2X:%*8X %*8X %*u %*u %lu", &address,
                   &localPort, &state, &inode) == 4 &&
            int(localPort) == port && state == kTcpListen && (address == loopback || address == 0))
            inodes.push_back(inode);
    }
    return inodes;
}

// The command and every process below it: ssh itself may hand its forward to a process it
// starts (a master that ControlPersist leaves running), and a custom command may be a script.
static std::vector<pid_t> processTree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent), from their stat lines
    if (DIR *folder = opendir("/proc")) {
        while (dirent *entry = readdir(folder)) {
            pid_t process = pid_t(atoi(entry->d_name));
            if (process <= 0)
                continue;
            std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
            std::string stat;
            std::getline(file, stat);
            // The name in brackets may hold blanks and brackets itself: the fields follow the last one.
            size_t close = stat.rfind(')');
            int parent = 0;
            if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1)
                parents.push_back({process, pid_t(parent)});
        }
        closedir(folder);
    }
    std::vector<pid_t> tree = {root};
    for (size_t next = 0; next < tree.size(); next++)
        for (const auto &[process, parent] : parents)
            if (parent == tree[next] && std::find(tree.begin(), tree.end(), process) == tree.end())
                tree.push_back(process);
    return tree;
}

// Whether a process holds the socket of this inode among its descriptors.
static bool holdsSocket(pid_t process, unsigned long inode) {
    const std::string folder = "/proc/" + std::to_string(process) + "/fd";
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool held = false;
    if (DIR *descriptors = opendir(folder.c_str())) {
        while (dirent *entry = readdir(descriptors)) {
            char target[64];
            ssize_t length = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, size_t(length)) == wanted) {
                held = true;
                break;
            }
        }
        closedir(descriptors);
    }
    return held;
}

// Whether the command's own forward listens on the loopback port: a socket listens there, and
// every one that does belongs to the command or a process below it. The port was free when it
// was chosen, but another program may have taken it since; the session must never go to that
// program's listener, and the command's forward then fails (ssh ends, with
// ExitOnForwardFailure) or never comes.
static bool forwardListens(int port, pid_t command) {
    std::vector<unsigned long> listeners = listenersAt(port);
    if (listeners.empty())
        return false;
    std::vector<pid_t> tree = processTree(command);
    for (unsigned long inode : listeners)
        if (std::none_of(tree.begin(), tree.end(),
                         [&](pid_t process) { return holdsSocket(process, inode); }))
            return false;
    return true;
}

// The command's exit status as a shell gives it: 128 + the signal for one a signal ended.
static int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// Where a program is run from, as execvp would find it: a name with a '/' as it stands, else
// the first executable file of that name in a folder of PATH. Empty when there is none. The
// search is made here rather than left to the start, whose failure to find the program an
// emulator would report as the child's exit.
static std::string programOnPath(const std::string &name) {
    auto runnable = [](const std::string &path) {
        struct stat status;
        return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    };
    if (name.find('/') != std::string::npos)
        return runnable(name) ? name : "";
    const char *path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (runnable(candidate))
            return candidate;
        start = end + 1;
    }
    return "";
}

// Starts program with words for its arguments, standard input /dev/null and no descriptor of
// ours but standard output and error, its signals as a new program's: a thread of SDL's has
// most of them blocked. 0, or errno's code when it could not be started.
static int spawnCommand(const std::string &program, const std::vector<std::string> &words, pid_t *pid) {
    std::vector<char *> argv;
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int result = posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// A signal's handler on another thread has begun the program's end, which comes in a moment.
[[noreturn]] static void awaitTheEnd() {
    for (;;)
        pause();
}

// The set of kEndingSignals.
static void endingSignalSet(sigset_t *set) {
    sigemptyset(set);
    for (int signalNumber : kEndingSignals)
        sigaddset(set, signalNumber);
}

// The handler forgets a command's PID, if that is still the one it knows; the command is
// reaped only after this.
static void forget(pid_t command) {
    signalledCommand.compare_exchange_strong(command, -1);
    if (dying.load())
        awaitTheEnd();
}

// The tunnel has no command any more.
static void letGo(Tunnel *tunnel) {
    forget(tunnel->pid);
    tunnel->pid = -1;
}

// Looks whether the command has ended, without waiting: 0 while it runs; 1 when it has ended,
// reaped with its status in *raw; -1 when it cannot be waited for. The handler forgets the
// PID before the reap.
static int reapIfEnded(Tunnel *tunnel, int *raw) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, id_t(tunnel->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return -1;
    if (info.si_pid == 0)
        return 0;
    const pid_t command = tunnel->pid;
    letGo(tunnel);
    waitpid(command, raw, 0);
    return 1;
}

int startTunnel(Tunnel *tunnel) {
    const char *gateway = tunnel->via.text.c_str();
    tunnel->localPort = freeLoopbackPort();
    if (tunnel->localPort == 0) {
        fprintf(stderr, "Via %s: no free loopback port.\n", gateway);
        return 0;
    }
    const char *custom = getenv("FERNVIEW_VIA_CMD");
    std::vector<std::string> words =
        viaCommand(&tunnel->via, tunnel->host.c_str(), tunnel->remotePort, tunnel->localPort, custom);
    const char *program = words[0].c_str();
    std::string found = programOnPath(words[0]);
    if (found.empty()) {
        fprintf(stderr, "Via: %s not found.\n", program);
        return 0;
    }
    // The handler knows the command from its first moment: the ending signals wait meanwhile.
    sigset_t ending, before;
    endingSignalSet(&ending);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    spawning.store(1);
    if (dying.load())
        awaitTheEnd();
    int failed = spawnCommand(found, words, &tunnel->pid);
    if (failed == 0)
        signalledCommand.store(tunnel->pid);
    spawning.store(0);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failed != 0) {
        tunnel->pid = -1;
        fprintf(stderr, "Via %s: %s could not be started (%s).\n", gateway, program, strerror(failed));
        return 0;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tunnel->waitMs);
    for (;;) {
        if (tunnel->abort) {
            stopTunnel(tunnel);
            return 0;
        }
        int raw = 0;
        if (reapIfEnded(tunnel, &raw) == 1) {
            fprintf(stderr, "Via %s: %s ended with status %d.\n", gateway, program, statusOf(raw));
            return 0;
        }
        if (forwardListens(tunnel->localPort, tunnel->pid))
            return 1;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        SDL_Delay(kViaPollMs);
    }
    stopTunnel(tunnel);
    fprintf(stderr, "Via %s: no forward after %d s.\n", gateway, tunnel->waitMs / 1000);
    return 0;
}

int tunnelRunning(Tunnel *tunnel) {
    if (tunnel->pid <= 0)
        return 0;
    int raw = 0;
    if (reapIfEnded(tunnel, &raw) == 0)
        return 1;
    letGo(tunnel);
    return 0;
}

void stopTunnel(Tunnel *tunnel) {
    if (tunnel->pid <= 0)
        return;
    kill(tunnel->pid, SIGTERM);
    int raw = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kViaStopMs);
    while (reapIfEnded(tunnel, &raw) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(tunnel->pid, SIGKILL);
            forget(tunnel->pid);
            waitpid(tunnel->pid, &raw, 0);
            break;
        }
        SDL_Delay(kViaPollMs);
    }
    letGo(tunnel);
}

// The handler: the command ends by its PID, then the program dies of the signal as it would
// have without the handler (the signal, raised again, waits until the handler returns). Only
// async-signal-safe calls; errno is left as the interrupted code had it.
static void stopCommandAndDie(int signalNumber) {
    const int interrupted = errno;
    dying.store(1);
    const timespec aMillisecond = {0, 1000000};
    for (int waited = 0; spawning.load() && waited < kSpawnWaitMs; waited++)
        nanosleep(&aMillisecond, nullptr);
    const pid_t command = signalledCommand.load();
    if (command > 0)
        kill(command, SIGTERM);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    errno = interrupted;
}

void stopTunnelOnSignals() {
    for (int signalNumber : kEndingSignals) {
        struct sigaction action = {};
        if (sigaction(signalNumber, nullptr, &action) != 0 || action.sa_handler != SIG_DFL)
            continue;
        action.sa_handler = stopCommandAndDie;
        action.sa_flags = 0;
        // One ending signal at a time: the first one's death is the program's.
        endingSignalSet(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

void leaveQuitSignalsToSdl(sigset_t *before) {
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, before);
    for (int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction action = {};
        if (sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == stopCommandAndDie)
            signal(signalNumber, SIG_DFL);
    }
}
