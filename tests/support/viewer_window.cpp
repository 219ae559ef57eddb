// fernview in an Xvfb window of its own, and the X commands the tests drive it and its peers
// with.
#include "viewer_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Output counts only when the command exits with 0: after a failure the caller gets "", whatever
// was printed. A caller that must tell failure from a silent success passes status.
std::string onDisplay(const std::string &display, const std::vector<std::string> &argv, int *status) {
    std::string out;
    int result = runCommand(argv, &out, {"DISPLAY=" + display}, 10000);
    if (status != nullptr)
        *status = result;
    return result == 0 ? out : "";
}

// Success is judged by the exit status alone, since many xdotool commands print nothing when they
// work.
bool xdotool(const std::string &display, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    onDisplay(display, argv, &status);
    return status == 0;
}

// The ASSERT macros return from this function only, so a caller that depends on the photo has to
// check for a fatal failure itself. The same seed and size ask for the same picture again.
void paintPhoto(XDesktop &desktop, const std::string &dir, int width, int height, int seed) {
    std::string photo = dir + "/photo.xwd", blank = dir + "/blank.xbm";
    // The temporary stream closes at the end of this statement, so the bitmap is complete on disk
    // before xsetroot reads it. Its bits are all zero, and it serves as both cursor and mask,
    // which leaves the root window's pointer invisible.
    std::ofstream(blank) << "#define blank_width 8\n#define blank_height 1\n"
                            "#define blank_x_hot 0\n#define blank_y_hot 0\n"
                            "static char blank_bits[] = {\n   0x00};\n";
    ASSERT_EQ(runCommand({"convert", "-seed", std::to_string(seed), "-size",
                          std::to_string(width) + "x" + std::to_string(height), "plasma:fractal", photo}),
              0);
    ASSERT_EQ(runCommand({"xsetroot", "-cursor", blank, blank}, nullptr, {"DISPLAY=" + desktop.display}), 0);
    desktop.run({"xwud", "-in", photo, "-geometry", "+0+0"});
    // The viewer maps its window some time after it is started, so wait until a visible one is
    // found.
    ASSERT_TRUE(waitFor([&] {
        return !onDisplay(desktop.display, {"xdotool", "search", "--onlyvisible", "--class", "xwud"}).empty();
    }));
}

// Both numbers must be parsed: "x:10 y:20 screen:0" gives 2 matches, while the empty text of a
// failed command gives none and leaves x and y alone.
bool displayPointer(const std::string &display, int *x, int *y) {
    std::string where = onDisplay(display, {"xdotool", "getmouselocation"});
    return sscanf(where.c_str(), "x:%d y:%d", x, y) == 2;
}

bool displayPointerAt(const std::string &display, int x, int y) {
    int atX = -1, atY = -1;
    return waitFor([&] { return displayPointer(display, &atX, &atY) && atX == x && atY == y; });
}

// The name is put into a regular expression, anchored so that longer titles do not match;
// characters special to one need escaping by the caller.
bool windowShows(const std::string &display, const std::string &name) {
    return waitFor([&] {
        return !onDisplay(display, {"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"})
                    .empty();
    });
}

bool displaySize(const std::string &display, int *width, int *height) {
    std::string info = onDisplay(display, {"xdpyinfo"});
    size_t at = info.find("dimensions:");
    // The blank in the format matches any run of spaces, so "dimensions:    800x600 pixels" gives
    // 800 and 600.
    return at != std::string::npos && sscanf(info.c_str() + at, "dimensions: %dx%d", width, height) == 2;
}

// SDL would pick Xvfb's DirectColor visual, whose pixels a dump shows only through its colour
// map; on TrueColor the window's dump is the picture itself.
std::vector<std::string> viewerEnvironment(const std::string &display) {
    return {"DISPLAY=" + display, "SDL_VIDEO_WINDOW_POS=0,0", "SDL_VIDEO_X11_NODIRECTCOLOR=1"};
}

// True means that a window was found or that ended() said to stop. With no id printed, *window
// keeps its old value, so set it to 0 beforehand to tell the two apart.
bool waitForViewerWindow(const std::string &display, unsigned long *window, int timeoutMs,
                         const std::function<bool()> &ended) {
    return waitFor(
        [&] {
            std::istringstream ids(
                onDisplay(display, {"xdotool", "search", "--onlyvisible", "--name", "^fernview$"}));
            return bool(ids >> *window) || (ended != nullptr && ended());
        },
        timeoutMs);
}

// Returns "" once the banner matches, else the difference seen in the last capture that worked, or
// "no capture" if none did, ready for a test's failure text.
std::string waitForBanner(const std::string &display, unsigned long window,
                          const char *const picture[kBannerRows], bool wholeBar, int timeoutMs) {
    std::string difference = "no capture";
    waitFor(
        [&] {
            RgbImage view;
            if (!captureWindow(display, std::to_string(window), view))
                return false;
            difference = bannerDifference([&](int x, int y) { return view.at(x, y); }, picture, wholeBar);
            return difference.empty();
        },
        timeoutMs);
    return difference;
}

bool ViewerWindow::start(const std::vector<std::string> &options, int port, const std::string &input) {
    // A display made by an earlier start, or set beforehand, is used again.
    if (display == nullptr)
        display = XvfbServer::start("800x600x24");
    if (display == nullptr)
        return false;
    std::vector<std::string> argv = {FERNVIEW_BINARY, "-framerate", "50"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-port", std::to_string(port), "127.0.0.1"});
    process = std::make_unique<ChildProcess>(argv, viewerEnvironment(display->display),
                                             dir.path + "/fernview.log", input);
    // Cleared so that an id from an earlier start is not taken for this viewer's when the wait
    // fails.
    window = 0;
    return waitForViewerWindow(display->display, &window);
}

bool ViewerWindow::capture(RgbImage &view) const {
    return captureWindow(display->display, std::to_string(window), view);
}

// Read afresh at each call, so while the viewer runs it holds only what has been written so far.
std::string ViewerWindow::log() const { return readFile(dir.path + "/fernview.log"); }

bool ViewerWindow::xdotool(const std::vector<std::string> &args) const {
    // The :: is needed: inside the class the plain name finds this member, which takes no display.
    return ::xdotool(display->display, args);
}
