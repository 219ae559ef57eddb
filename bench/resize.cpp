// bench-resize: how long -resize makes the first picture wait. It starts Xtigervnc at 1024 x
// 768 with a photo over its desktop and opens sessions on it as fernview does (the library's
// receiving thread, fernview's default method list and frame rate): with -resize 640x480, the
// time from the open's start until the framebuffer holds the whole 640 x 480 picture the
// server shows; without it, until it holds the whole 1024 x 768 one. After each resized
// session its quit gives the desktop its size back, and the next run waits for that.
#include "net.h"
#include "real_server.h"
#include "vnc.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kResizedWidth = 640, kResizedHeight = 480;
constexpr int kFrameRate = 12;                                // fernview's default
constexpr const char *kMethods = "hextile,rre,copyrect,raw";  // fernview's default
constexpr double kRunLimitSeconds = 20;
constexpr int kCursorReach = 32;  // a cursor covers at most this on any side of its hotspot

// Runs a command on the desktop's display; 1 when it succeeded.
int onDesktop(const VncServer &server, const std::vector<std::string> &argv, std::string *out = nullptr) {
    return runCommand(argv, out, {"DISPLAY=" + server.display}) == 0;
}

int desktopWidth(const VncServer &server) {
    std::string info;
    if (!onDesktop(server, {"xdpyinfo"}, &info))
        return 0;
    size_t at = info.find("dimensions:");
    int width = 0, height = 0;
    return at != std::string::npos && sscanf(info.c_str() + at, "dimensions: %dx%d", &width, &height) == 2
               ? width
               : 0;
}

// Whether the session's framebuffer is width x height and holds the screenshot's picture, but
// for where the server may draw its pointer's cursor (a dump of its root leaves it out).
bool framebufferShows(VncSession *session, const RgbImage &shot, int pointerX, int pointerY) {
    SDL_mutexP(session->mutex);
    bool same =
        session->framebuffer != nullptr && session->fbWidth == shot.width && session->fbHeight == shot.height;
    for (int y = 0; same && y < shot.height; y++) {
        const auto *row = reinterpret_cast<const uint32_t *>(
            static_cast<const uint8_t *>(session->framebuffer->pixels) + y * session->framebuffer->pitch);
        for (int x = 0; same && x < shot.width; x++) {
            uint8_t r, g, b;
            SDL_GetRGB(row[x], session->framebuffer->format, &r, &g, &b);
            same = (uint32_t(r) << 16 | uint32_t(g) << 8 | b) == shot.at(x, y) ||
                   (abs(x - pointerX) < kCursorReach && abs(y - pointerY) < kCursorReach);
        }
    }
    SDL_mutexV(session->mutex);
    return same;
}

// One session: seconds from the open's start to the picture, or -1.
double firstPicture(const VncServer &server, const RgbImage &shot, bool resize) {
    std::string where;
    int pointerX = -100, pointerY = -100;
    if (onDesktop(server, {"xdotool", "getmouselocation"}, &where))
        sscanf(where.c_str(), "x:%d y:%d", &pointerX, &pointerY);
    // A resize keeps the pointer inside the new size.
    pointerX = std::min(pointerX, shot.width - 1);
    pointerY = std::min(pointerY, shot.height - 1);
    VncConnectSettings settings{};
    settings.host = "127.0.0.1";
    settings.port = server.port;
    settings.methodList = kMethods;
    settings.password = "";
    settings.frameRate = kFrameRate;
    settings.threads = kVncDefaultThreads;
    settings.resizeWidth = resize ? kResizedWidth : 0;
    settings.resizeHeight = resize ? kResizedHeight : 0;
    VncSession *session = new VncSession{};
    const double start = benchWallSeconds();
    double seconds = -1;
    if (vncOpenSession(session, &settings)) {
        while (benchWallSeconds() - start < kRunLimitSeconds) {
            if (framebufferShows(session, shot, pointerX, pointerY)) {
                seconds = benchWallSeconds() - start;
                break;
            }
            SDL_Delay(1);
        }
        vncRestoreDesktopSize(session, 1000);
    }
    vncCloseSession(session);
    delete session;
    return seconds;
}

// A screenshot of the desktop once it has stopped changing: two in a row the same.
bool settledShot(const VncServer &server, RgbImage *shot) {
    RgbImage last;
    return waitFor([&] {
        RgbImage now;
        if (!captureRoot(server.display, now))
            return false;
        const bool same = now.width == last.width && now.pixels == last.pixels;
        last = now;
        if (same)
            *shot = now;
        return same;
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc == 2 ? atoi(argv[1]) : 5;
    if (argc > 2 || runs <= 0) {
        fprintf(stderr, "usage: bench-resize [RUNS]\n");
        return 2;
    }
    auto server = VncServer::start(std::to_string(kWidth) + "x" + std::to_string(kHeight));
    if (server == nullptr) {
        fprintf(stderr, "bench-resize: Xtigervnc did not start\n");
        return 1;
    }
    // A photo over the whole desktop and an invisible cursor, so that every pixel counts and
    // the server draws nothing of its own into the picture.
    TempDir dir;
    const std::string photo = dir.path + "/photo.xwd", blank = dir.path + "/blank.xbm";
    std::ofstream(blank) << "#define blank_width 8\n#define blank_height 1\n"
                            "#define blank_x_hot 0\n#define blank_y_hot 0\n"
                            "static char blank_bits[] = {\n   0x00};\n";
    if (runCommand({"convert", "-seed", "3", "-size", "1024x768", "plasma:fractal", photo}) != 0 ||
        !onDesktop(*server, {"xsetroot", "-cursor", blank, blank})) {
        fprintf(stderr, "bench-resize: no photo\n");
        return 1;
    }
    server->run({"xwud", "-in", photo, "-geometry", "+0+0"});
    if (!waitFor([&] {
            std::string out;
            return onDesktop(*server, {"xdotool", "search", "--onlyvisible", "--class", "xwud"}, &out) &&
                   !out.empty();
        })) {
        fprintf(stderr, "bench-resize: the photo does not show\n");
        return 1;
    }
    // The pictures to wait for: the desktop as it is, and as a resize leaves it.
    RgbImage whole, resized;
    settledShot(*server, &whole);
    onDesktop(*server, {"xrandr", "-s", "640x480"});
    waitFor([&] { return desktopWidth(*server) == kResizedWidth; });
    settledShot(*server, &resized);
    onDesktop(*server, {"xrandr", "-s", "1024x768"});
    waitFor([&] { return desktopWidth(*server) == kWidth; });
    if (whole.width != kWidth || resized.width != kResizedWidth) {
        fprintf(stderr, "bench-resize: no screenshots\n");
        return 1;
    }
    std::vector<double> plain, resizing;
    int failed = 0;
    for (int i = 0; i < runs; i++) {
        const double without = firstPicture(*server, whole, false);
        const double with = firstPicture(*server, resized, true);
        // The quit gave the size back; the next run starts from it.
        if (!waitFor([&] { return desktopWidth(*server) == kWidth; }))
            failed++;
        if (without < 0 || with < 0) {
            failed++;
            continue;
        }
        plain.push_back(without * 1000);
        resizing.push_back(with * 1000);
    }
    printf("runs=%d\n", runs);
    printf("failed=%d\n", failed);
    printf("plain_ms=%.1f\n", median(plain));
    printf("resize_ms=%.1f\n", median(resizing));
    printf("resize_max_ms=%.1f\n",
           resizing.empty() ? -1 : *std::max_element(resizing.begin(), resizing.end()));
    return failed == 0 ? 0 : 1;
}
