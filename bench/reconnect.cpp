// bench-reconnect: the viewer's memory over many lost links in a row. Each session is a
// replay server that plays one frame and closes; the viewer loop (SDL's dummy driver) with
// -reconnect's tries, at gaps of 10 ms, opens the next one on the same port, which this
// program starts as soon as the one before has taken its client. It takes the resident memory
// at each loss from the 10th reconnect on, and prints the median of the first ten of those
// and of the last ten (rss_warm_kib, rss_end_kib), how much it grew between, and the largest.
#include "reconnect.h"
#include "net.h"
#include "viewer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUp = 10;
constexpr int kWindow = 10;

void usage() {
    fprintf(stderr,
            "usage: bench-reconnect SERVER STREAM [--cycles N] [--tls]\n"
            "  SERVER: bench-replay-server; STREAM: a stream of it whose encoding is hextile\n");
    exit(2);
}

// A replay server for one session, and its standard output.
struct Server {
    pid_t pid = -1;
    int out = -1;       // its standard output, read without waiting
    std::string lines;  // what it has said so far
};

// Starts a replay server on port (0: a free one, which *port then gets from its first line).
// The child keeps none of this process's descriptors but its output: a session's socket left
// open in it would outlive the session.
Server startServer(const char *server, const char *stream, bool tls, int *port) {
    Server started;
    int lines[2];
    if (pipe(lines) != 0)
        return started;
    std::string portText = std::to_string(*port);
    std::vector<const char *> argv = {server,   stream,           "--frames",  "1",
                                      "--port", portText.c_str(), "--timeout", "30"};
    if (tls)
        argv.push_back("--tls");
    argv.push_back(nullptr);
    started.pid = fork();
    if (started.pid == 0) {
        dup2(lines[1], 1);
        int nothing = open("/dev/null", O_WRONLY);
        dup2(nothing, 2);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        execv(server, const_cast<char **>(argv.data()));
        _exit(127);
    }
    close(lines[1]);
    started.out = lines[0];
    // "port=N" comes once the server listens.
    char c;
    while (read(started.out, &c, 1) == 1 && c != '\n')
        started.lines += c;
    if (started.lines.rfind("port=", 0) != 0) {
        fprintf(stderr, "bench-reconnect: the replay server did not start\n");
        started.pid = -1;
        return started;
    }
    *port = atoi(started.lines.c_str() + 5);
    fcntl(started.out, F_SETFL, O_NONBLOCK);
    return started;
}

// Whether the server has taken a client: it says so once its handshake is done.
bool tookClient(Server *server) {
    char buffer[256];
    for (ssize_t got; (got = read(server->out, buffer, sizeof buffer)) > 0;)
        server->lines.append(buffer, size_t(got));
    return server->lines.find("handshake=done") != std::string::npos;
}

// Ends the servers by their PIDs (those done already are reaped only).
void stopServers(std::vector<Server> &servers) {
    for (Server &server : servers) {
        if (server.pid > 0) {
            kill(server.pid, SIGTERM);
            waitpid(server.pid, nullptr, 0);
        }
        close(server.out);
    }
    servers.clear();
}

long residentKib() {
    FILE *status = fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr)
        if (sscanf(line, "VmRSS: %ld", &kib) == 1)
            break;
    if (status != nullptr)
        fclose(status);
    return kib;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        usage();
    int cycles = 100;
    bool tls = false;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "--tls") == 0)
            tls = true;
        else if (i + 1 < argc && strcmp(argv[i], "--cycles") == 0)
            cycles = atoi(argv[++i]);
        else
            usage();
    }
    if (cycles < kWarmUp + kWindow)
        usage();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_Surface *screen =
        SDL_Init(SDL_INIT_VIDEO) == 0 ? SDL_SetVideoMode(320, 240, 32, SDL_SWSURFACE) : nullptr;
    if (screen == nullptr) {
        fprintf(stderr, "bench-reconnect: no dummy screen: %s\n", SDL_GetError());
        return 1;
    }
    // The library's and the viewer's lines (each loss, each reconnect, each refused try while
    // the next server starts) are not this program's output.
    fflush(stdout);
    int report = dup(1);
    int nothing = open("/dev/null", O_WRONLY);
    dup2(nothing, 1);

    int port = 0;
    std::vector<Server> servers = {startServer(argv[1], argv[2], tls, &port)};
    if (servers[0].pid < 0)
        return 1;
    VncConnectSettings settings{};
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.methodList = "hextile";
    settings.password = "";
    settings.frameRate = 100;
    VncSession *session = newSession();
    if (session == nullptr || !vncOpenSession(session, &settings)) {
        dprintf(report, "bench-reconnect: no first session\n");
        stopServers(servers);
        return 1;
    }
    const RetryRules rules = {{10, 10, 10, 10, 10, 10}, 10, 60000};
    Reconnect reconnect;
    prepareReconnect(&reconnect, &settings, &rules, session);
    ViewerState state = initialViewerState();
    int width = 0, height = 0;
    vncTakeFramebufferSize(session, &width, &height);
    if (!fitViewer(&state, screen->format, width, height)) {
        stopServers(servers);
        return 1;
    }

    std::vector<long> resident;  // at each loss after the warm-up, in kiB
    bool done = false;
    double started = benchWallSeconds();
    int reconnects = 0;
    while (!done) {
        // One server ahead: once the newest has taken its client, the next one listens on the
        // port for the try after that client's session.
        if (tookClient(&servers.back())) {
            servers.push_back(startServer(argv[1], argv[2], tls, &port));
            if (servers.back().pid < 0)
                break;
        }
        // Servers whose session has ended go, so that this program keeps nothing per cycle.
        for (size_t i = 0; i + 1 < servers.size();)
            if (waitpid(servers[i].pid, nullptr, WNOHANG) == servers[i].pid) {
                close(servers[i].out);
                servers.erase(servers.begin() + long(i));
            } else {
                i++;
            }
        VncSession *before = session;
        const int wasLost = state.linkLost;
        if (!viewerPass(&state, screen, &session, &reconnect))
            break;
        if (session != before)
            reconnects++;
        // At each loss one session is in use, with its picture decoded, and the one before it
        // has been released: the same point of every cycle.
        if (!wasLost && state.linkLost) {
            if (reconnects >= kWarmUp)
                resident.push_back(residentKib());
            done = reconnects == cycles;
        }
        if (benchWallSeconds() - started > 600) {
            dprintf(report, "bench-reconnect: %d of %d cycles in 600 s\n", reconnects, cycles);
            break;
        }
        SDL_Delay(1000 / settings.frameRate);
    }
    stopReconnect(&reconnect);
    releaseSession(session);
    releaseViewer(&state);
    stopServers(servers);
    if (!done) {
        dprintf(report, "bench-reconnect: %d of %d cycles\n", reconnects, cycles);
        return 1;
    }
    // Medians of ten losses: a single sample may meet the allocator in the middle of its work.
    auto median = [](std::vector<long> samples) {
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    };
    const long warm = median(std::vector<long>(resident.begin(), resident.begin() + kWindow));
    const long last = median(std::vector<long>(resident.end() - kWindow, resident.end()));
    dprintf(report,
            "cycles=%d\nwarm_up=%d\nsecurity=%s\nrss_warm_kib=%ld\nrss_end_kib=%ld\nrss_growth_kib=%ld\n",
            cycles, kWarmUp, tls ? "tls" : "none", warm, last, last - warm);
    dprintf(report, "rss_max_kib=%ld\n", *std::max_element(resident.begin(), resident.end()));
    dprintf(report, "peak_rss_kib=%ld\nseconds=%.1f\n", benchPeakRssKib(), benchWallSeconds() - started);
    SDL_Quit();
    return 0;
}
