// The command line, the prompts and the server text, with their exact messages.
#include "options.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;
constexpr int kDefaultPort = 5900;
constexpr int kDefaultFrameRate = 12;
constexpr int kMinFrameRate = 1;
constexpr int kMaxFrameRate = 100;
constexpr const char *kDefaultMethods = "hextile,rre,copyrect,raw";
// One answer is at most this many bytes with its terminator; the rest of a longer line
// stays in the input for the next prompt.
constexpr int kAnswerSize = 128;

// The login name of the user who runs the program; empty when it has none.
static std::string loginName() {
    const passwd *entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

Settings defaultSettings() {
    Settings settings{};
    settings.width = kDefaultWidth;
    settings.height = kDefaultHeight;
    settings.port = kDefaultPort;
    settings.frameRate = kDefaultFrameRate;
    settings.knownHosts = defaultKnownHostsFile();
    settings.user = loginName();
    settings.threads = kVncDefaultThreads;
    settings.zoom = 1;
    return settings;
}

std::string defaultKnownHostsFile() {
    // Paths from the environment are data: an absolute folder, used as it is.
    const char *state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/fernview/x509_known_hosts";
    const char *home = getenv("HOME");
    std::string folder = home != nullptr && home[0] == '/' ? home : "";
    if (folder.empty()) {
        const passwd *entry = getpwuid(getuid());
        if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
            folder = entry->pw_dir;
    }
    return folder.empty() ? "" : folder + "/.local/state/fernview/x509_known_hosts";
}

void printBanner() {
    fprintf(stderr, "fernview " FERNVIEW_VERSION " - a pocket-sized viewer for remote desktops\n\n");
}

void printUsage() {
    fprintf(stderr, "Usage: fernview [SDL options] server:display [VNC opts]\n");
    fprintf(stderr, " SDL parameters:\n");
    fprintf(stderr, "  -width [i]      Set screen width (default: %i)\n", kDefaultWidth);
    fprintf(stderr, "  -height [i]     Set_screen height (default: %i)\n", kDefaultHeight);
    fprintf(stderr, "  -bpp [i]        Set [i] bits per pixel\n");
    fprintf(stderr, "  -warp           Use hardware palette\n");
    fprintf(stderr, "  -hw\t\t    Use hardware surface\n");
    fprintf(stderr, "  -fullscreen\t    Go into fullscreen mode\n");
    fprintf(stderr, " VNC parameters:\n");
    fprintf(stderr, "  -server [s]     VNC server to connect to\n");
    fprintf(stderr, "  -port [i]       VNC port to connect to\n");
    fprintf(stderr, "                  (default: 5900)\n");
    fprintf(stderr, "  -method [s]     Method to use, first to last.\n");
    fprintf(stderr, "                  Encodings: raw,copyrect,rre,corre,hextile,zrle,tight\n");
    fprintf(stderr, "                  Pseudo-encodings: cursor,desktop,extdesktop,lastrect\n");
    fprintf(stderr, "                  Levels: quality0 to quality9, compress0 to compress9\n");
    fprintf(stderr, "                  (default: hextile,rre,copyrect,raw)\n");
    fprintf(stderr, "  -password [s]   VNC password to use\n");
    fprintf(stderr, "                  (default: none)\n");
    fprintf(stderr, "  -security [s]   Security types to accept, first to last.\n");
    fprintf(stderr, "                  x509vnc,x509plain,x509none,tlsvnc,tlsnone,\n");
    fprintf(stderr, "                  anontls,tlsplain,vncauth,none\n");
    fprintf(stderr, "                  (default: TLS as offered, then the clear)\n");
    fprintf(stderr, "  -x509ca [f]     CA certificates (PEM) for the x509 types\n");
    fprintf(stderr, "                  (default: trust on first use)\n");
    fprintf(stderr, "  -knownhosts [f] Certificates trusted on first use\n");
    fprintf(stderr, "                  (default: ~/.local/state/fernview/x509_known_hosts)\n");
    fprintf(stderr, "  -user [s]       User name for the Plain types\n");
    fprintf(stderr, "                  (default: your login name)\n");
    fprintf(stderr, "  -framerate [i]  Target framerate for RFB requests, redraws\n");
    fprintf(stderr, "                  (default: 12)\n");
    fprintf(stderr, "  -updates [s]    Updates for: all (the whole desktop),\n");
    fprintf(stderr, "                  or view (what is in view only)\n");
    fprintf(stderr, "                  (default: all)\n");
    fprintf(stderr, "  -reconnect      Reconnect by itself when the link is lost\n");
    fprintf(stderr, "                  (default: say so on the screen, and stay)\n");
    fprintf(stderr, "  -threads [i]    Threads that decode Tight beside the receiving one, 0 to %i\n",
            kVncMostThreads);
    fprintf(stderr, "                  (default: one fewer than the CPUs, at most %i)\n", kVncMostThreads);
    fprintf(stderr, "  -resize [WxH]   Ask the server to make the desktop this size\n");
    fprintf(stderr, "                  (default: keep the server's size)\n");
    fprintf(stderr, "  -zoom [i]       Desktop pixels a window pixel shows, each way:\n");
    fprintf(stderr, "                  1 (1:1), or 2 (640 x 480 at half size)\n");
    fprintf(stderr, "                  (default: 1)\n");
    fprintf(stderr, " Keys:\n");
    fprintf(stderr, "  Left Ctrl, 231  Hold and move the pointer to pan;\n");
    fprintf(stderr, "                  tap for the overview, then click to go\n");
    fprintf(stderr, "                  (a right click: there at half size)\n");
    fprintf(stderr, "  Ctrl+Escape     Quit\n");
}

static void refuseOption(const char *name) {
    fprintf(stderr, "The %s option requires an argument\n", name);
    exit(1);
}

// -resize's WxH: two numbers of 1 to kVncMostDesktopSide, digits only, and an x between.
static bool parseSize(const char *text, int *width, int *height) {
    int sides[2] = {0, 0};
    const char *c = text;
    for (int side = 0; side < 2; side++) {
        if (*c < '0' || *c > '9')
            return false;
        for (; *c >= '0' && *c <= '9'; c++) {
            sides[side] = sides[side] * 10 + (*c - '0');
            if (sides[side] > kVncMostDesktopSide)
                return false;
        }
        if (side == 0 && *c++ != 'x')
            return false;
    }
    if (*c != '\0' || sides[0] < 1 || sides[1] < 1)
        return false;
    *width = sides[0];
    *height = sides[1];
    return true;
}

// The value after option i; a missing value ends the process with the option's text.
static char *optionValue(int argc, char **argv, int i) {
    if (i + 1 >= argc)
        refuseOption(argv[i]);
    return argv[i + 1];
}

void scanOptions(int argc, char **argv, Settings *settings) {
    bool threadsGiven = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "-help") == 0) {
            printUsage();
            exit(0);
        } else if (strcmp(arg, "-width") == 0) {
            settings->width = atoi(optionValue(argc, argv, i++));
            if (settings->width <= 0)
                refuseOption(arg);
        } else if (strcmp(arg, "-height") == 0) {
            settings->height = atoi(optionValue(argc, argv, i++));
            if (settings->height <= 0)
                refuseOption(arg);
        } else if (strcmp(arg, "-bpp") == 0) {
            settings->bpp = atoi(optionValue(argc, argv, i++));
        } else if (strcmp(arg, "-warp") == 0) {
            settings->videoFlags |= SDL_HWPALETTE;
        } else if (strcmp(arg, "-hw") == 0) {
            settings->videoFlags |= SDL_HWSURFACE;
        } else if (strcmp(arg, "-fullscreen") == 0) {
            settings->videoFlags |= SDL_FULLSCREEN;
        } else if (strcmp(arg, "-port") == 0) {
            settings->port = atoi(optionValue(argc, argv, i++));
        } else if (strcmp(arg, "-method") == 0) {
            settings->methodList = optionValue(argc, argv, i++);
            settings->methodGiven = true;
        } else if (strcmp(arg, "-password") == 0) {
            char *value = optionValue(argc, argv, i++);
            settings->password = value;
            memset(value, 0, strlen(value));
        } else if (strcmp(arg, "-security") == 0) {
            settings->security = optionValue(argc, argv, i++);
            char unknown[64];
            if (!vncCheckSecurityList(settings->security.c_str(), unknown, sizeof unknown)) {
                fprintf(stderr, "Unknown security type \"%s\" in -security\n", unknown);
                exit(1);
            }
        } else if (strcmp(arg, "-x509ca") == 0) {
            settings->caFile = optionValue(argc, argv, i++);
        } else if (strcmp(arg, "-knownhosts") == 0) {
            settings->knownHosts = optionValue(argc, argv, i++);
        } else if (strcmp(arg, "-user") == 0) {
            settings->user = optionValue(argc, argv, i++);
        } else if (strcmp(arg, "-framerate") == 0) {
            settings->frameRate = atoi(optionValue(argc, argv, i++));
        } else if (strcmp(arg, "-updates") == 0) {
            const char *value = optionValue(argc, argv, i++);
            if (strcmp(value, "view") != 0 && strcmp(value, "all") != 0) {
                fprintf(stderr, "Bad updates (%s). Use view or all.\n", value);
                printUsage();
                exit(1);
            }
            settings->updatesView = strcmp(value, "view") == 0;
        } else if (strcmp(arg, "-reconnect") == 0) {
            settings->reconnect = true;
        } else if (strcmp(arg, "-threads") == 0) {
            settings->threads = atoi(optionValue(argc, argv, i++));
            threadsGiven = true;
        } else if (strcmp(arg, "-resize") == 0) {
            const char *value = optionValue(argc, argv, i++);
            if (!parseSize(value, &settings->resizeWidth, &settings->resizeHeight)) {
                fprintf(stderr, "Bad resize (%s). Use WxH, each from 1 to %i.\n", value, kVncMostDesktopSide);
                printUsage();
                exit(1);
            }
        } else if (strcmp(arg, "-zoom") == 0) {
            const char *value = optionValue(argc, argv, i++);
            if (strcmp(value, "1") != 0 && strcmp(value, "2") != 0) {
                fprintf(stderr, "Bad zoom (%s). Use 1 or 2.\n", value);
                printUsage();
                exit(1);
            }
            settings->zoom = atoi(value);
        } else {
            settings->server = arg;
            settings->serverGiven = true;
        }
    }
    if (!settings->methodGiven)
        settings->methodList = kDefaultMethods;
    if (settings->frameRate < kMinFrameRate || settings->frameRate > kMaxFrameRate) {
        fprintf(stderr, "Bad framerate (%i). Use a value from 1 to 100.\n", settings->frameRate);
        printUsage();
        exit(1);
    }
    if (threadsGiven && (settings->threads < 0 || settings->threads > kVncMostThreads)) {
        fprintf(stderr, "Bad thread count (%i). Use a value from 0 to %i.\n", settings->threads,
                kVncMostThreads);
        printUsage();
        exit(1);
    }
}

// One line of standard input, cut at its first CR or LF; empty at end of input.
static std::string readAnswer() {
    char answer[kAnswerSize] = {};
    if (fgets(answer, sizeof answer, stdin) == nullptr)
        answer[0] = '\0';
    answer[strcspn(answer, "\r\n")] = '\0';
    return answer;
}

// The terminal's settings while echo is off, so that an interrupt can give echo back.
static struct termios savedTerminal;

static void restoreTerminal() { tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal); }

static void restoreTerminalAndDie(int signalNumber) {
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

static void showPrompt(const char *prompt) {
    fputs(prompt, stdout);
    fflush(stdout);
}

// A password typed at a terminal is not shown; from a pipe it is read like any answer.
// Echo goes off before the prompt shows, so nothing typed after it can appear.
static std::string readSecretAnswer(const char *prompt) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        showPrompt(prompt);
        return readAnswer();
    }
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    void (*previousInt)(int) = signal(SIGINT, restoreTerminalAndDie);
    void (*previousTerm)(int) = signal(SIGTERM, restoreTerminalAndDie);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    showPrompt(prompt);
    std::string answer = readAnswer();
    restoreTerminal();
    signal(SIGINT, previousInt);
    signal(SIGTERM, previousTerm);
    // The typed line end was not echoed either.
    if (isatty(STDOUT_FILENO))
        fputs("\n", stdout);
    return answer;
}

void promptMissing(Settings *settings) {
    if (!settings->serverGiven) {
        showPrompt("Server:Display = ");
        settings->server = readAnswer();
    }
    if (settings->password.empty()) {
        settings->password = readSecretAnswer("password = ");
    }
    if (settings->server.empty()) {
        fprintf(stderr, "Need Servername.\n");
        printUsage();
        exit(1);
    }
}

void resolveServer(Settings *settings) {
    printf("Address: %s\n", settings->server.c_str());
    std::string host = settings->server;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        settings->display = atoi(host.c_str() + colon + 1);
        host.erase(colon);
    }
    settings->port += settings->display;
    settings->host = host;
    const struct hostent *entry = gethostbyname(host.c_str());
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        fprintf(stderr, "Unknown host %s\n", host.c_str());
        exit(1);
    }
    struct in_addr address;
    memcpy(&address, entry->h_addr_list[0], sizeof address);
    settings->server = inet_ntoa(address);
    printf("Server = %s:%d\n", settings->server.c_str(), settings->port);
}

VncConnectSettings connectSettings(const Settings *settings) {
    VncConnectSettings connect{};
    connect.host = settings->server.c_str();
    connect.typedHost = settings->host.c_str();
    connect.port = settings->port;
    connect.methodList = settings->methodList.c_str();
    connect.password = settings->password.c_str();
    connect.userName = settings->user.c_str();
    connect.frameRate = settings->frameRate;
    connect.threads = settings->threads;
    connect.securityList = settings->security.c_str();
    connect.caFile = settings->caFile.empty() ? nullptr : settings->caFile.c_str();
    connect.knownHostsFile = settings->knownHosts.empty() ? nullptr : settings->knownHosts.c_str();
    connect.askTrust = askTrust;
    connect.resizeWidth = settings->resizeWidth;
    connect.resizeHeight = settings->resizeHeight;
    return connect;
}

// A server's text shown as it is, but for control characters: a certificate's names come
// from the server, and must not move the terminal's cursor or colours.
static void printVisible(const char *label, const char *text) {
    fputs(label, stdout);
    for (const char *c = text; *c != '\0'; c++)
        fputc((unsigned char)*c < ' ' || *c == 0x7F ? '?' : *c, stdout);
    fputc('\n', stdout);
}

int askTrust(const VncCertificateInfo *certificate, void *context) {
    printf("The certificate of %s:%d is not known yet:\n", certificate->host, certificate->port);
    printVisible("  Subject:     ", certificate->subject);
    printVisible("  Issuer:      ", certificate->issuer);
    printf("  Valid from:  %s\n", certificate->notBefore);
    printf("  Valid until: %s\n", certificate->notAfter);
    printf("  SHA-256:     %s\n", certificate->fingerprint);
    printf("Trust this certificate for %s:%d? (yes/no) ", certificate->host, certificate->port);
    fflush(stdout);
    if (readAnswer() != "yes")
        return 0;
    if (context != nullptr)
        *static_cast<std::string *>(context) = certificate->fingerprint;
    return 1;
}

int trustAgain(const VncCertificateInfo *certificate, void *context) {
    return context != nullptr && *static_cast<const std::string *>(context) == certificate->fingerprint;
}
