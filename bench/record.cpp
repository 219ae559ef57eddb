// bench-record: records a real Xtigervnc session as a stream file for the replay benchmark.
// It starts the server with a scripted desktop (a terminal whose text scrolls, a window that
// moves over everything, a photo in a picture viewer), asks for updates in one encoding as
// fernview does, and moves the desktop one step after each update. After the last step
// the desktop rests, and updates are taken until the picture they make equals the server's
// screenshot (comes close to it, where Tight sent JPEG). The bench's reference decoder
// frames and decodes every message; the stream's expected hash is the checked picture.
#include "client.h"
#include "image.h"
#include "net.h"
#include "real_server.h"
#include "reference.h"
#include "rfbproto.h"
#include "scene.h"
#include "stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

static void usage() {
    fprintf(stderr,
            "usage: bench-record --encoding hextile|zrle|tight|tight-jpeg|... --out FILE [--frames N]\n"
            "                    [--size WxH] [--seed S] [--timeout SECONDS] [--ppm LAST.ppm]\n"
            "  --frames N   updates taken while the desktop changes (default 300)\n"
            "  --size WxH   the desktop (default 1024x768; at least 640x480)\n"
            "  --seed S     picks the terminal's text (default 1)\n"
            "  --timeout S  how long the rested desktop may take to arrive whole (default 60)\n"
            "  --ppm FILE   also write the last picture, to look at what the stream shows\n");
    exit(2);
}

// Where Tight sent JPEG the picture may differ from the screenshot: there it must come this
// close in every block of this size. Quality level 6 leaves the worst block of anti-aliased
// text near 25 dB; one that missed a scroll or a move the server did not send falls far
// below, to 10 or 15.
static const double kMinJpegBlockPsnr = 20;
static const int kJpegBlockSize = 32;

static const int kIoTimeoutMs = 10000;
static const size_t kReceiveBytes = 1 << 20;      // what one receive may take
static const size_t kMaxPendingBytes = 64 << 20;  // no update of a real desktop comes near this

static volatile sig_atomic_t stopRequested = 0;
static void onSignal(int) { stopRequested = 1; }

// A small deterministic generator for the terminal's text.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ULL;
    }
    int below(int n) { return int(next() % uint64_t(n)); }
};

// One line of what a terminal shows during a build and test run: compiler lines, warnings in
// colour, kernel-style log lines and test results.
static std::string terminalLine(Random &random) {
    static const char *const dirs[] = {"vnc", "app", "bench", "tests", "fuzz", "vnc/des", "tools"};
    static const char *const words[] = {"session", "socket",  "framebuffer", "decoder", "palette",
                                        "rect",    "inflate", "cursor",      "surface", "update",
                                        "keysym",  "pointer", "queue",       "thread",  "tile"};
    auto word = [&] { return words[random.below(int(sizeof words / sizeof *words))]; };
    const char *dir = dirs[random.below(int(sizeof dirs / sizeof *dirs))];
    char line[256];
    switch (random.below(5)) {
    case 0:
    case 1:
        snprintf(line, sizeof line, "  CC      %s/%s_%s.o", dir, word(), word());
        break;
    case 2:
        snprintf(line, sizeof line,
                 "%s/%s.cpp:%d:%d: \033[1;35mwarning:\033[0m unused variable '%s_%s' [-Wunused-variable]",
                 dir, word(), 10 + random.below(900), 1 + random.below(60), word(), word());
        break;
    case 3:
        snprintf(line, sizeof line, "[%6d.%06d] %s: %s %s of %d bytes in %d ms", 100 + random.below(90000),
                 random.below(1000000), word(), word(), word(), random.below(1 << 20), random.below(500));
        break;
    default:
        snprintf(line, sizeof line, "\033[32mok\033[0m %4d - %s %s keeps its %s after %d %ss",
                 random.below(2000), dir, word(), word(), random.below(100), word());
        break;
    }
    return std::string(line) + "\n";
}

static bool writeFile(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    return bool(file.flush());
}

static bool writeAllTo(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR && !stopRequested)
            continue;
        if (wrote <= 0)
            return false;
        done += size_t(wrote);
    }
    return true;
}

// The first window whose name is exactly name, once it is mapped; empty while there is none.
static std::string findWindow(const std::string &display, const std::string &name) {
    std::string out;
    if (runCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, &out,
                   {"DISPLAY=" + display}) != 0)
        return "";
    return out.substr(0, out.find('\n'));
}

// The desktop and what changes on it.
struct Desktop {
    TempDir dir;                         // the desktop's files; removed after the server has ended
    std::unique_ptr<VncServer> server;   // Xtigervnc and the X clients on it
    int width = 0, height = 0;           // the desktop's size
    int logFd = -1;                      // the write end of the terminal's pipe
    std::string notesWindow;             // the window that moves
    int moverSpanX = 0, moverSpanY = 0;  // how far it goes from the top left corner
    Random random{1};                    // the terminal's text

    ~Desktop() {
        if (logFd >= 0)
            close(logFd);
    }
};

// Starts an X client and waits until its window, named title, is mapped; id receives it.
static bool openWindow(Desktop &desktop, const std::string &title, const std::vector<std::string> &argv,
                       std::string *id = nullptr) {
    desktop.server->run(argv);
    std::string found;
    if (!waitFor(
            [&] { return stopRequested || !(found = findWindow(desktop.server->display, title)).empty(); }) ||
        found.empty()) {
        fprintf(stderr, "bench-record: the window %s did not appear\n", title.c_str());
        return false;
    }
    if (id != nullptr)
        *id = found;
    return true;
}

// Both terminals hide their text cursor: xterm -hold shows it, or not, by when it sees its
// command end, and the picture would not be the same from one recording to the next.
static const std::string kHideCursor = "\033[?25l";

static const int kMoverWidth = 300, kMoverHeight = 200;  // at least the moving window's size
static const int kLogRows = 40;                          // the terminal's rows

static bool startDesktop(Desktop &desktop, int width, int height, uint64_t seed) {
    desktop.width = width;
    desktop.height = height;
    desktop.random.state = seed * 0x9E3779B97F4A7C15ULL + 1;
    desktop.server =
        VncServer::start(std::to_string(width) + "x" + std::to_string(height), "", "fernview-record");
    if (desktop.server == nullptr) {
        fprintf(stderr, "bench-record: Xtigervnc did not start\n");
        return false;
    }
    const std::string dir = desktop.dir.path;
    // The server draws the pointer into the picture for a client that does not take the
    // cursor apart, and xwd leaves it out: the root's cursor is blank and the pointer rests
    // on the root, in the corner no window reaches.
    std::string blank = dir + "/blank.xbm";
    BenchImage photo;
    benchPhoto(photo, 384, 288, seed);
    if (!writeFile(blank,
                   "#define blank_width 8\n#define blank_height 8\n#define blank_x_hot 0\n"
                   "#define blank_y_hot 0\nstatic unsigned char blank_bits[] = {\n"
                   "    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};\n") ||
        !writeFile(dir + "/notes.txt", kHideCursor + "Release checklist\n\n"
                                                     " [x] handshake against Xtigervnc\n"
                                                     " [x] ZRLE and Tight on a real desktop\n"
                                                     " [ ] recordings replayed byte for byte\n"
                                                     " [ ] figures beside the targets\n\n"
                                                     "Ask before the freeze on Friday.\n") ||
        !benchWritePpm(photo, dir + "/photo.ppm") || mkfifo((dir + "/log").c_str(), 0600) != 0) {
        fprintf(stderr, "bench-record: cannot write the desktop's files in %s\n", dir.c_str());
        return false;
    }
    if (desktop.server->run({"xsetroot", "-solid", "#3b6e8f", "-cursor", blank, blank})->waitExit() != 0 ||
        desktop.server->run({"xdotool", "mousemove", std::to_string(width - 1), std::to_string(height - 1)})
                ->waitExit() != 0) {
        fprintf(stderr, "bench-record: xsetroot or xdotool failed\n");
        return false;
    }
    // One window at a time, so that they stack in this order: each new one on top.
    std::string log = dir + "/log", at = "+" + std::to_string(width / 2) + "+" + std::to_string(height / 2);
    std::string photoAt = "+" + std::to_string(width - photo.width - 24) + "+40";
    if (!openWindow(desktop, "fernview-log",
                    {"xterm", "-geometry", "86x" + std::to_string(kLogRows) + "+8+8", "+bc", "-hold", "-fa",
                     "DejaVu Sans Mono", "-fs", "9", "-bg", "#1e1e1e", "-fg", "#d0d0d0", "-title",
                     "fernview-log", "-e", "cat", log}) ||
        !openWindow(desktop, "fernview-photo",
                    {"display", "-visual", "default", "-geometry", photoAt, "-title", "fernview-photo",
                     dir + "/photo.ppm"}) ||
        !openWindow(desktop, "fernview-notes",
                    {"xterm", "-geometry", "40x11" + at, "+bc", "-hold", "-fa", "DejaVu Sans Mono", "-fs",
                     "9", "-bg", "#fdf6e3", "-fg", "#333333", "-title", "fernview-notes", "-e", "cat",
                     dir + "/notes.txt"},
                    &desktop.notesWindow))
        return false;
    // The terminal's cat has the pipe open for reading by now, or opening it to write fails.
    if (!waitFor([&] {
            desktop.logFd = open(log.c_str(), O_WRONLY | O_NONBLOCK);
            return desktop.logFd >= 0 || stopRequested;
        }) ||
        desktop.logFd < 0) {
        fprintf(stderr, "bench-record: the terminal does not read its pipe\n");
        return false;
    }
    fcntl(desktop.logFd, F_SETFL, fcntl(desktop.logFd, F_GETFL) & ~O_NONBLOCK);
    // A full terminal from the start, so that every step scrolls it.
    std::string screenful = kHideCursor;
    for (int i = 0; i < kLogRows; i++)
        screenful += terminalLine(desktop.random);
    if (!writeAllTo(desktop.logFd, screenful))
        return false;
    desktop.moverSpanX = width - kMoverWidth - 40;
    desktop.moverSpanY = height - kMoverHeight - 40;
    return true;
}

// One step of the desktop: two more lines scroll the terminal, the notes window moves on.
static bool stepDesktop(Desktop &desktop, int step) {
    auto bounce = [](int position, int span) {
        int p = position % (2 * span);
        return p < span ? p : 2 * span - p;
    };
    std::string lines = terminalLine(desktop.random) + terminalLine(desktop.random);
    int x = bounce(desktop.width / 2 + 13 * step, desktop.moverSpanX);
    int y = bounce(desktop.height / 2 + 7 * step, desktop.moverSpanY);
    return writeAllTo(desktop.logFd, lines) &&
           runCommand(
               {"xdotool", "windowmove", "--sync", desktop.notesWindow, std::to_string(x), std::to_string(y)},
               nullptr, {"DISPLAY=" + desktop.server->display}) == 0;
}

// The recording: the frames so far and the picture they make.
struct Recording {
    int encoding = 0;                     // BenchEncoding asked for
    int fd = -1;                          // the connection to the server
    BenchReference *reference = nullptr;  // the reference decoder's zlib and JPEG state
    BenchImage framebuffer;               // the picture the kept updates make
    std::vector<uint8_t> lossy;           // per pixel: 1 where the picture holds JPEG pixels
    std::vector<uint8_t> pending;         // received bytes not yet framed
    size_t pendingStart = 0;              // where pending's first unframed message starts
    BenchStream stream{};                 // the kept updates and their figures
    int unanswered = 0;                   // updates taken and not yet answered by a request
    uint64_t emptyUpdates = 0;            // updates without rectangles, answered but not kept
    uint64_t otherMessages = 0;           // Bell, ServerCutText, SetColourMapEntries: not kept

    ~Recording() {
        benchFreeReference(reference);
        if (fd >= 0)
            close(fd);
    }
};

// Sends the next request for each update that came since the last call: one, as the
// recorder asks lock-step, or none.
static int answerUpdates(Recording &recording) {
    uint8_t request[kUpdateRequestSize];
    benchUpdateRequest(request, recording.framebuffer.width, recording.framebuffer.height, true);
    for (; recording.unanswered > 0; recording.unanswered--)
        if (!benchSendAll(recording.fd, request, sizeof request))
            return 0;
    return 1;
}

// One message: a FramebufferUpdate is decoded and kept, and waits for its answer, the next
// request. Returns 1 for a kept update, 0 for anything else, -1 when it does not decode.
static int takeMessage(Recording &recording, const uint8_t *message, size_t length,
                       const std::vector<BenchFramedRect> &rectangles) {
    if (message[0] != kMsgFramebufferUpdate) {
        recording.otherMessages++;
        return 0;
    }
    recording.unanswered++;
    if (rectangles.empty()) {
        recording.emptyUpdates++;
        return 0;
    }
    if (!benchApplyUpdate(recording.reference, recording.framebuffer, message, length))
        return -1;
    const int width = recording.framebuffer.width;
    for (const BenchFramedRect &rectangle : rectangles) {
        recording.stream.pixels += uint64_t(rectangle.area.w) * uint64_t(rectangle.area.h);
        BenchRect r = benchClip(rectangle.area, width, recording.framebuffer.height);
        for (int y = r.y; y < r.y + r.h; y++)
            std::fill_n(&recording.lossy[size_t(y) * size_t(width) + size_t(r.x)], r.w, rectangle.jpeg);
    }
    recording.stream.frames.emplace_back(message, message + length);
    recording.stream.rectangles += rectangles.size();
    return 1;
}

// Receives what arrives within timeoutMs and takes every whole message. Returns the number
// of updates kept, or -1 when the connection ended or a message did not decode.
static int pump(Recording &recording, int timeoutMs) {
    pollfd entry = {recording.fd, POLLIN, 0};
    int ready = poll(&entry, 1, timeoutMs);
    if (ready < 0 && errno == EINTR)
        return 0;
    if (ready <= 0)
        return ready;
    size_t used = recording.pending.size();
    recording.pending.resize(used + kReceiveBytes);
    ssize_t got = recv(recording.fd, recording.pending.data() + used, kReceiveBytes, 0);
    recording.pending.resize(used + size_t(got > 0 ? got : 0));
    if (got <= 0) {
        fprintf(stderr, "bench-record: the server closed the connection\n");
        return -1;
    }
    if (recording.pending.size() > kMaxPendingBytes) {
        fprintf(stderr, "bench-record: no whole message in %zu bytes\n", recording.pending.size());
        return -1;
    }
    int kept = 0;
    std::vector<BenchFramedRect> rectangles;
    for (;;) {
        const uint8_t *start = recording.pending.data() + recording.pendingStart;
        size_t left = recording.pending.size() - recording.pendingStart;
        long length = benchMessageLength(start, left, &rectangles);
        if (length < 0)
            return -1;
        if (length == 0)
            break;
        int taken = takeMessage(recording, start, size_t(length), rectangles);
        if (taken < 0)
            return -1;
        kept += taken;
        recording.pendingStart += size_t(length);
    }
    recording.pending.erase(recording.pending.begin(),
                            recording.pending.begin() + long(recording.pendingStart));
    recording.pendingStart = 0;
    return kept;
}

// How far the picture is from a screenshot: outside the JPEG pixels it must equal it.
struct Difference {
    uint64_t exactDiffering = 0;   // pixels outside the JPEG ones that differ
    uint64_t lossy = 0;            // JPEG pixels
    uint64_t lossyDiffering = 0;   // JPEG pixels that differ
    int largest = 0;               // the largest difference of one channel of a JPEG pixel
    double psnr = INFINITY;        // of all JPEG pixels, in dB
    double worstBlock = INFINITY;  // of the JPEG pixels of the worst block, in dB

    bool close() const { return exactDiffering == 0 && worstBlock >= kMinJpegBlockPsnr; }
};

static double psnr(double squares, uint64_t channels) {
    return squares > 0 ? 10 * std::log10(255.0 * 255.0 * double(channels) / squares) : INFINITY;
}

static Difference compare(const Recording &recording, const RgbImage &shot) {
    Difference d;
    const int width = shot.width, columns = (width + kJpegBlockSize - 1) / kJpegBlockSize;
    const int rows = (shot.height + kJpegBlockSize - 1) / kJpegBlockSize;
    std::vector<double> blockSquares(size_t(columns) * size_t(rows), 0);
    std::vector<uint64_t> blockPixels(blockSquares.size(), 0);
    double squares = 0;
    for (size_t i = 0; i < shot.pixels.size(); i++) {
        uint32_t p = recording.framebuffer.pixels[i], s = shot.pixels[i];
        const int deltas[3] = {std::abs(benchRed(p) - int(s >> 16 & 0xFF)),
                               std::abs(benchGreen(p) - int(s >> 8 & 0xFF)),
                               std::abs(benchBlue(p) - int(s & 0xFF))};
        bool differs = deltas[0] != 0 || deltas[1] != 0 || deltas[2] != 0;
        if (!recording.lossy[i]) {
            d.exactDiffering += differs;
            continue;
        }
        size_t block =
            (i / size_t(width) / kJpegBlockSize) * size_t(columns) + i % size_t(width) / kJpegBlockSize;
        d.lossy++;
        d.lossyDiffering += differs;
        blockPixels[block]++;
        for (int delta : deltas) {
            d.largest = std::max(d.largest, delta);
            squares += double(delta) * delta;
            blockSquares[block] += double(delta) * delta;
        }
    }
    d.psnr = psnr(squares, 3 * d.lossy);
    for (size_t b = 0; b < blockSquares.size(); b++)
        d.worstBlock = std::min(d.worstBlock, psnr(blockSquares[b], 3 * blockPixels[b]));
    return d;
}

// After the last step: takes updates until the picture equals a screenshot of the resting
// desktop (is close to it for JPEG) and a second screenshot shows that the desktop did not
// change meanwhile. 1 when it did within timeoutSeconds.
static int settle(Recording &recording, const std::string &display, int timeoutSeconds, Difference &result) {
    double deadline = benchWallSeconds() + timeoutSeconds;
    RgbImage shot;
    double shotAt = 0;
    size_t framesAtShot = 0;
    bool haveShot = false;
    while (!stopRequested && benchWallSeconds() < deadline) {
        // A new screenshot when nothing came for a while: the desktop may have changed after it.
        if (!haveShot ||
            (recording.stream.frames.size() == framesAtShot && benchWallSeconds() - shotAt > 0.5)) {
            if (!captureRoot(display, shot) || shot.width != recording.framebuffer.width ||
                shot.height != recording.framebuffer.height) {
                fprintf(stderr, "bench-record: no screenshot of the desktop (%dx%d)\n", shot.width,
                        shot.height);
                return 0;
            }
            haveShot = true;
            shotAt = benchWallSeconds();
            framesAtShot = recording.stream.frames.size();
        }
        if (pump(recording, 100) < 0 || !answerUpdates(recording))
            return 0;
        Difference d = compare(recording, shot);
        if (!d.close())
            continue;
        RgbImage again;
        if (!captureRoot(display, again))
            return 0;
        if (again.pixels == shot.pixels) {
            result = d;
            return 1;
        }
        shot = again;
        shotAt = benchWallSeconds();
        framesAtShot = recording.stream.frames.size();
    }
    Difference d = compare(recording, shot);
    fprintf(stderr,
            "bench-record: the picture did not come to the desktop's within %d s: %" PRIu64
            " pixels differ, and the worst block of JPEG pixels is at %.1f dB\n",
            timeoutSeconds, d.exactDiffering, d.worstBlock);
    return 0;
}

int main(int argc, char **argv) {
    int encoding = -1, frames = 300, width = 1024, height = 768, timeout = 60;
    uint64_t seed = 1;
    std::string out, picture;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        const char *value = argv[i + 1];
        if (option == "--encoding")
            encoding = benchEncodingByName(value);
        else if (option == "--out")
            out = value;
        else if (option == "--ppm")
            picture = value;
        else if (option == "--frames")
            frames = atoi(value);
        else if (option == "--size") {
            if (sscanf(value, "%dx%d", &width, &height) != 2)
                usage();
        } else if (option == "--seed")
            seed = strtoull(value, nullptr, 10);
        else if (option == "--timeout")
            timeout = atoi(value);
        else
            usage();
    }
    if (argc % 2 == 0 || encoding < 0 || out.empty() || frames < 1 || width < 640 || height < 480 ||
        width > 4096 || height > 4096 || timeout < 1)
        usage();
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Desktop desktop;
    if (!startDesktop(desktop, width, height, seed))
        return 1;
    Recording recording;
    recording.encoding = encoding;
    recording.reference = benchNewReference();
    recording.fd = tcpConnect("127.0.0.1", desktop.server->port);
    int serverWidth = 0, serverHeight = 0;
    std::string name;
    if (recording.fd < 0 ||
        !benchClientHandshake(recording.fd, encoding, kIoTimeoutMs, serverWidth, serverHeight, name) ||
        serverWidth != width || serverHeight != height) {
        fprintf(stderr, "bench-record: no session with Xtigervnc at 127.0.0.1:%d\n", desktop.server->port);
        return 1;
    }
    benchMakeImage(recording.framebuffer, width, height);
    recording.lossy.assign(size_t(width) * size_t(height), 0);

    // The desktop moves one step after each update, and the next request follows the step:
    // when it comes, the server has the step's changes to send (else Xtigervnc takes the
    // idle moment for a lossless refresh of what it sent as JPEG).
    int step = 0;
    double quietSince = benchWallSeconds();
    while (!stopRequested && int(recording.stream.frames.size()) < frames) {
        int kept = pump(recording, 100);
        if (kept < 0)
            return 1;
        if (kept == 0 && benchWallSeconds() - quietSince > kIoTimeoutMs / 1000) {
            fprintf(stderr, "bench-record: no update for %d s\n", kIoTimeoutMs / 1000);
            return 1;
        }
        if (kept > 0)
            quietSince = benchWallSeconds();
        for (; step < int(recording.stream.frames.size()) && step < frames; step++)
            if (!stepDesktop(desktop, step)) {
                fprintf(stderr, "bench-record: the desktop's step %d failed\n", step);
                return 1;
            }
        if (!answerUpdates(recording))
            return 1;
    }
    size_t changing = recording.stream.frames.size();
    Difference difference;
    if (stopRequested || !settle(recording, desktop.server->display, timeout, difference))
        return 1;

    BenchStream &stream = recording.stream;
    stream.width = width;
    stream.height = height;
    stream.encoding = encoding;
    stream.seed = seed;
    stream.expectedHash = benchHashPixels(recording.framebuffer.pixels.data(), width, height, width * 4);
    if (!benchSaveStream(stream, out) || (!picture.empty() && !benchWritePpm(recording.framebuffer, picture)))
        return 1;
    printf("encoding=%s\n", benchEncodingName(encoding));
    printf("frames=%zu\n", stream.frames.size());
    printf("changing_frames=%zu\n", changing);
    printf("rectangles=%" PRIu64 "\n", stream.rectangles);
    printf("pixels=%" PRIu64 "\n", stream.pixels);
    printf("bytes=%" PRIu64 "\n", benchStreamBytes(stream));
    printf("first_frame_bytes=%zu\n", stream.frames[0].size());
    printf("empty_updates=%" PRIu64 "\n", recording.emptyUpdates);
    printf("other_messages=%" PRIu64 "\n", recording.otherMessages);
    printf("screenshot=%s\n", difference.lossyDiffering == 0 ? "equal" : "close");
    printf("jpeg_pixels=%" PRIu64 "\n", difference.lossy);
    printf("jpeg_differing_pixels=%" PRIu64 "\n", difference.lossyDiffering);
    printf("jpeg_largest_difference=%d\n", difference.largest);
    printf("jpeg_psnr=%.1f\n", difference.psnr);
    printf("jpeg_worst_block_psnr=%.1f\n", difference.worstBlock);
    printf("expected_hash=%016" PRIx64 "\n", stream.expectedHash);
    return 0;
}
