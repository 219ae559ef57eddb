// bench-latency: how soon a typed key shows on fernview's screen, and how often the screen
// moves, over a link with a round trip. A real desktop (Xtigervnc, or x11vnc on Xvfb) shows a
// terminal that echoes what is typed and a terminal that can print a line every 10 ms; the
// real fernview window runs on an Xvfb of its own and reaches the desktop through a delay
// relay. Keys are typed into the window with xdotool; the window's pixels are read every 2 ms.
// One line of figures per case on standard output.
#include "delay_relay.h"
#include "real_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void usage() {
    fprintf(stderr,
            "usage: bench-latency --fernview PATH [--server tigervnc|x11vnc] --case MODE:RTT[:BYTES/S]...\n"
            "                     [--keys N] [--idle SECONDS] [--scroll SECONDS]\n"
            "  --case      fernview's -pace (frame or live), the round trip in ms, a byte-rate cap\n"
            "  --keys N    keys typed with the desktop still and again while it scrolls (default 20)\n"
            "  --idle S    how long the idle CPU is measured on the still desktop (default 20)\n"
            "  --scroll S  how long the screen's changes are counted while it scrolls (default 15)\n");
    exit(2);
}

// Where the terminals are on the desktop, all inside fernview's 320 x 240 view at its origin:
// the one typed into at the top left, the scrolling one below it. Pixels of the window.
constexpr int kTypedX = 0, kTypedY = 0, kTypedW = 200, kTypedH = 90;
constexpr int kScrollX = 0, kScrollY = 120, kScrollW = 64, kScrollH = 110;
constexpr int kPollMs = 2;
constexpr int kEchoLimitMs = 3000;  // a key not echoed by then counts as lost

struct Case {
    std::string mode;  // -pace
    int rtt = 0;       // ms
    size_t cap = 0;    // bytes a second each way; 0: none
};

struct Figures {
    std::vector<double> still;    // key to echo, ms, on the still desktop
    std::vector<double> busy;     // the same while the terminal scrolls
    int lost = 0;                 // keys not echoed within kEchoLimitMs
    double updatesPerSecond = 0;  // changes of the scrolling terminal on fernview's screen
    double cpuPerUpdateMs = 0;    // fernview's CPU time per such change
    double idlePercent = 0;       // fernview's CPU on the still desktop, % of a core
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of a process, all its threads, in seconds: what the scheduler ran them for.
double processCpu(pid_t pid) {
    double total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *tasks = opendir(dir.c_str())) {
        while (dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(dir + "/" + entry->d_name + "/schedstat");
            double ran = 0;
            if (stat >> ran)
                total += ran / 1e9;
        }
        closedir(tasks);
    }
    return total;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    double at = share * double(values.size() - 1);
    size_t low = size_t(at);
    size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

// The viewer's X display: the window's pixels read from the root at the window's place (the
// window sits at the origin), and the key presses it gets.
class ViewerScreen {
  public:
    explicit ViewerScreen(const std::string &display) { display_ = XOpenDisplay(display.c_str()); }
    ~ViewerScreen() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // The pixels of a rectangle of the window, as the X server holds them.
    std::string grab(int x, int y, int w, int h) {
        XImage *image = XGetImage(display_, DefaultRootWindow(display_), x, y, unsigned(w), unsigned(h),
                                  AllPlanes, ZPixmap);
        if (image == nullptr)
            return "";
        std::string pixels(image->data, size_t(image->bytes_per_line) * size_t(h));
        XDestroyImage(image);
        return pixels;
    }

    // Asks for the key presses of the window named name. Only there: SDL takes them where
    // they arrive after going up from the window inside it, and a client that selects them on
    // that inner window would stop them on their way.
    bool watchKeys(const char *name) {
        Window found = find(DefaultRootWindow(display_), name);
        if (found == 0)
            return false;
        XSelectInput(display_, found, KeyPressMask);
        XSync(display_, False);
        return true;
    }

    // Waits up to ms for X to send something; true when a key press came (its time in *when).
    bool keyPressed(int ms, Clock::time_point *when) {
        bool pressed = false;
        if (XPending(display_) == 0) {
            pollfd entry = {ConnectionNumber(display_), POLLIN, 0};
            poll(&entry, 1, ms);
        }
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress && !pressed) {
                pressed = true;
                *when = Clock::now();
            }
        }
        return pressed;
    }

  private:
    Window find(Window window, const char *name) {
        char *text = nullptr;
        if (XFetchName(display_, window, &text) && text != nullptr) {
            bool same = strcmp(text, name) == 0;
            XFree(text);
            if (same)
                return window;
        }
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && found == 0; i++)
                found = find(children[i], name);
            if (children != nullptr)
                XFree(children);
        }
        return found;
    }
    Display *display_ = nullptr;
};

bool runQuiet(const std::vector<std::string> &argv, const std::string &display) {
    return runCommand(argv, nullptr, {"DISPLAY=" + display}, 10000) == 0;
}

// Types keys into the window and times each one from its press (the window's key event) to
// the first change of the typed terminal on the screen. Gaps between keys vary, so that no key
// falls on the same place of a frame period as the one before.
void typeKeys(ViewerScreen &screen, const std::string &display, int keys, std::vector<double> *out,
              int *lost) {
    for (int i = 0; i < keys; i++) {
        std::string key(1, char('a' + i % 26));
        usleep(useconds_t(150000 + (i * 37 % 100) * 1000));
        std::string before = screen.grab(kTypedX, kTypedY, kTypedW, kTypedH);
        Clock::time_point pressed{};
        bool seen = false;
        ChildProcess xdotool({"xdotool", "keydown", key}, {"DISPLAY=" + display});
        const Clock::time_point start = Clock::now();
        while (!seen && Clock::now() - start < std::chrono::milliseconds(kEchoLimitMs))
            seen = screen.keyPressed(kPollMs, &pressed);
        xdotool.waitExit();
        bool echoed = false;
        while (seen && Clock::now() - pressed < std::chrono::milliseconds(kEchoLimitMs)) {
            if (screen.grab(kTypedX, kTypedY, kTypedW, kTypedH) != before) {
                out->push_back(seconds(Clock::now() - pressed) * 1000);
                echoed = true;
                break;
            }
            Clock::time_point ignored;
            screen.keyPressed(kPollMs, &ignored);
        }
        if (!echoed)
            ++*lost;
        runQuiet({"xdotool", "keyup", key}, display);
    }
}

// Counts the changes of the scrolling terminal on the screen over a time, with fernview's
// CPU time meanwhile.
void countUpdates(ViewerScreen &screen, pid_t viewer, int secondsLong, Figures *figures) {
    std::string last = screen.grab(kScrollX, kScrollY, kScrollW, kScrollH);
    int changes = 0;
    const double cpuBefore = processCpu(viewer);
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(secondsLong)) {
        usleep(kPollMs * 1000);
        std::string now = screen.grab(kScrollX, kScrollY, kScrollW, kScrollH);
        if (now != last) {
            changes++;
            last = now;
        }
    }
    const double elapsed = seconds(Clock::now() - start);
    const double cpu = processCpu(viewer) - cpuBefore;
    figures->updatesPerSecond = changes / elapsed;
    figures->cpuPerUpdateMs = changes > 0 ? cpu * 1000 / changes : -1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string fernview, serverKind = "tigervnc";
    std::vector<Case> cases;
    int keys = 20, idleSeconds = 20, scrollSeconds = 15;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        std::string value = argv[++i];
        if (arg == "--fernview") {
            fernview = value;
        } else if (arg == "--server") {
            serverKind = value;
        } else if (arg == "--case") {
            Case c;
            std::istringstream parts(value);
            std::string rtt, cap;
            std::getline(parts, c.mode, ':');
            std::getline(parts, rtt, ':');
            std::getline(parts, cap, ':');
            c.rtt = atoi(rtt.c_str());
            c.cap = size_t(atoll(cap.c_str()));
            cases.push_back(c);
        } else if (arg == "--keys") {
            keys = atoi(value.c_str());
        } else if (arg == "--idle") {
            idleSeconds = atoi(value.c_str());
        } else if (arg == "--scroll") {
            scrollSeconds = atoi(value.c_str());
        } else {
            usage();
        }
    }
    if (fernview.empty() || cases.empty() || (serverKind != "tigervnc" && serverKind != "x11vnc"))
        usage();

    // The desktop: 800 x 600, grey, the two terminals; the scrolling one prints while its flag
    // file exists.
    std::unique_ptr<VncServer> tigervnc;
    std::unique_ptr<X11vncServer> x11vnc;
    XDesktop *desktop = nullptr;
    int port = 0;
    if (serverKind == "tigervnc") {
        tigervnc = VncServer::start("800x600");
        desktop = tigervnc.get();
        port = tigervnc != nullptr ? tigervnc->port : 0;
    } else {
        x11vnc = X11vncServer::start("800x600");
        desktop = x11vnc.get();
        port = x11vnc != nullptr ? x11vnc->port : 0;
    }
    if (desktop == nullptr) {
        fprintf(stderr, "bench-latency: the %s desktop did not start\n", serverKind.c_str());
        return 1;
    }
    TempDir dir;
    const std::string flag = dir.path + "/scroll";
    runQuiet({"xsetroot", "-solid", "#808080"}, desktop->display);
    desktop->run({"xterm", "-title", "typed", "-geometry", "32x6+0+0", "-e", "cat"});
    desktop->run(
        {"xterm", "-title", "scrolling", "-geometry", "50x8+0+" + std::to_string(kScrollY), "-e", "sh", "-c",
         "i=0; while :; do if [ -e '" + flag + "' ]; then i=$((i+1)); echo line $i; fi; sleep 0.01; done"});
    for (const char *title : {"^typed$", "^scrolling$"})
        if (!waitFor([&] {
                return runQuiet({"xdotool", "search", "--onlyvisible", "--name", title}, desktop->display);
            })) {
            fprintf(stderr, "bench-latency: the terminal %s did not show\n", title);
            return 1;
        }
    std::unique_ptr<XvfbServer> local = XvfbServer::start("640x480x24");
    if (local == nullptr) {
        fprintf(stderr, "bench-latency: Xvfb did not start\n");
        return 1;
    }
    ViewerScreen screen(local->display);
    if (!screen.open()) {
        fprintf(stderr, "bench-latency: cannot open %s\n", local->display.c_str());
        return 1;
    }

    for (const Case &c : cases) {
        unlink(flag.c_str());
        DelayRelay relay(port, c.rtt / 2, c.cap);
        ChildProcess viewer(
            {fernview, "-pace", c.mode, "-password", "unused", "-port", std::to_string(relay.port()),
             "127.0.0.1"},
            {"DISPLAY=" + local->display, "SDL_VIDEO_WINDOW_POS=0,0", "SDL_VIDEO_X11_NODIRECTCOLOR=1"},
            dir.path + "/fernview.log", "\n");
        Figures figures;
        bool ready = waitFor(
                         [&] {
                             return runQuiet({"xdotool", "search", "--onlyvisible", "--name", "^fernview$"},
                                             local->display);
                         },
                         20000) &&
                     screen.watchKeys("fernview");
        // The pointer over the typed terminal: its place reaches the desktop, whose focus
        // follows it there. The picture has come once the terminal's white shows.
        ready = ready && runQuiet({"xdotool", "mousemove", "60", "40"}, local->display) &&
                waitFor(
                    [&] {
                        std::string pixels = screen.grab(kTypedX + 20, kTypedY + 20, 1, 1);
                        return pixels.size() >= 3 && uint8_t(pixels[0]) == 0xFF && uint8_t(pixels[1]) == 0xFF;
                    },
                    20000);
        if (!ready) {
            fprintf(stderr, "bench-latency: fernview did not show the desktop (%s %d ms)\n", c.mode.c_str(),
                    c.rtt);
            return 1;
        }
        usleep(1000000);
        const double idleBefore = processCpu(viewer.pid);
        const Clock::time_point idleStart = Clock::now();
        usleep(useconds_t(idleSeconds) * 1000000);
        figures.idlePercent = (processCpu(viewer.pid) - idleBefore) / seconds(Clock::now() - idleStart) * 100;
        typeKeys(screen, local->display, keys, &figures.still, &figures.lost);
        std::ofstream(flag) << "on\n";
        usleep(1500000);
        countUpdates(screen, viewer.pid, scrollSeconds, &figures);
        typeKeys(screen, local->display, keys, &figures.busy, &figures.lost);
        unlink(flag.c_str());
        viewer.stop();
        printf(
            "case server=%s mode=%s rtt=%d cap=%zu updates_per_s=%.1f key_median_ms=%.1f key_p90_ms=%.1f "
            "scroll_key_median_ms=%.1f scroll_key_p90_ms=%.1f cpu_ms_per_update=%.3f idle_cpu_percent=%.3f "
            "keys=%zu lost=%d\n",
            serverKind.c_str(), c.mode.c_str(), c.rtt, c.cap, figures.updatesPerSecond,
            percentile(figures.still, 0.5), percentile(figures.still, 0.9), percentile(figures.busy, 0.5),
            percentile(figures.busy, 0.9), figures.cpuPerUpdateMs, figures.idlePercent,
            figures.still.size() + figures.busy.size(), figures.lost);
        fflush(stdout);
    }
    return 0;
}
