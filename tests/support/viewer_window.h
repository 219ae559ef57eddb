// fernview's real window for tests: the program on an Xvfb display of its own, its window
// found and captured, the banner waited for on it, X commands run on a display, and the
// pointer of a desktop read. Every process is started through the real-peer fixtures and
// ended by its PID.
#pragma once

#include "banner_picture.h"
#include "real_server.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A whole file's bytes; "" when it cannot be read.
std::string readFile(const std::string &path);

// Runs an X client command to completion on display; its standard output, or "" on failure
// (status, when given, gets its exit status).
std::string onDisplay(const std::string &display, const std::vector<std::string> &argv,
                      int *status = nullptr);

// xdotool with these arguments on display; true when it succeeded.
bool xdotool(const std::string &display, const std::vector<std::string> &args);

// Where the pointer of an X display is.
bool displayPointer(const std::string &display, int *x, int *y);

// Waits until an X display's pointer is at (x, y).
bool displayPointerAt(const std::string &display, int x, int y);

// A window of this name shows on display (bounded wait).
bool windowShows(const std::string &display, const std::string &name);

// The size of an X display's screen, as xdpyinfo reports it; false when it cannot be read.
bool displaySize(const std::string &display, int *width, int *height);

// A photo-like picture of width x height (ImageMagick's plasma, the same for the same seed)
// shown at the origin of desktop, and an invisible root cursor: the server would draw a
// visible one into its picture, where a dump of its root leaves it out. Its files go into
// dir; waits until the picture's window shows. A step that fails is a fatal failure.
void paintPhoto(XDesktop &desktop, const std::string &dir, int width, int height, int seed);

// What fernview needs beside its arguments to show its window on display, at the display's
// origin and on a TrueColor visual.
std::vector<std::string> viewerEnvironment(const std::string &display);

// Waits until fernview's window shows on display, its id then in *window, or until ended()
// (when given: the viewer has ended, say) holds; false when neither comes within timeoutMs.
bool waitForViewerWindow(const std::string &display, unsigned long *window, int timeoutMs = 10000,
                         const std::function<bool()> &ended = nullptr);

// Waits until the bottom rows of the view in window show the banner's picture (its prefix,
// unless wholeBar); the first difference when they never do, "" when they do.
std::string waitForBanner(const std::string &display, unsigned long window,
                          const char *const picture[kBannerRows], bool wholeBar, int timeoutMs = 30000);

struct ViewerWindow {
    std::unique_ptr<XvfbServer> display;    // the viewer's own X display, larger than the window
    std::unique_ptr<ChildProcess> process;  // fernview
    unsigned long window = 0;               // its window's id
    TempDir dir;                            // its log

    // Starts the display (once) and fernview on 127.0.0.1:port with its frame rate at 50 and
    // these options, its prompts given input, and waits for its window at the display's
    // origin. False when none shows.
    bool start(const std::vector<std::string> &options, int port, const std::string &input = "\n");
    // The window's own dump.
    bool capture(RgbImage &view) const;
    // What fernview wrote on standard output and standard error.
    std::string log() const;
    // xdotool on the viewer's display.
    bool xdotool(const std::vector<std::string> &args) const;
};
