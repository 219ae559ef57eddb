// The option table of the command line and the servers file, the prompts and the server
// text, with their exact messages.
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
constexpr int kDefaultLiveFrameRate = 30;  // live pace draws at most this often
constexpr int kMinFrameRate = 1;
constexpr int kMaxFrameRate = 100;
constexpr const char *kDefaultMethods = "hextile,rre,copyrect,raw";
// One answer is at most this many bytes with its terminator; the rest of a longer line
// stays in the input for the next prompt.
constexpr int kAnswerSize = 128;
// Where an option's explanation starts in the usage text, and where its lines of words end.
constexpr int kUsageIndent = 18;
constexpr size_t kUsageWidth = 64;

// The login name of the user who runs the program; empty when it has none.
static std::string loginName() {
    // getpwuid may return null, for a user id without a passwd entry. Its result lives in static
    // storage, so the name is copied into the returned string.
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

std::string homeFolder() {
    const char *home = getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd *entry = getpwuid(getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    return "";
}

std::string xdgFile(const char *variable, const char *fallback, const char *name) {
    // Paths from the environment are data: an absolute folder, used as it is.
    const char *base = getenv(variable);
    if (base != nullptr && base[0] == '/')
        return std::string(base) + "/fernview/" + name;
    std::string home = homeFolder();
    return home.empty() ? "" : home + "/" + fallback + "/fernview/" + name;
}

std::string defaultKnownHostsFile() { return xdgFile("XDG_STATE_HOME", ".local/state", "x509_known_hosts"); }

void printBanner() {
    // The version is joined to the text by literal concatenation, so FERNVIEW_VERSION must expand
    // to a string literal.
    fprintf(stderr, "fernview " FERNVIEW_VERSION " - a pocket-sized viewer for remote desktops\n\n");
}

// The words of a list the library keeps, comma after comma, in lines of the usage text's
// values that are at most kUsageWidth columns wide.
static void printWordLines(const char *(*word)(int)) {
    std::string line;
    for (int i = 0; word(i) != nullptr; i++) {
        std::string next = std::string(word(i)) + (word(i + 1) != nullptr ? "," : "");
        if (!line.empty() && kUsageIndent + line.size() + next.size() > kUsageWidth) {
            fprintf(stderr, "%*s%s\n", kUsageIndent, "", line.c_str());
            line.clear();
        }
        line += next;
    }
    if (!line.empty())
        fprintf(stderr, "%*s%s\n", kUsageIndent, "", line.c_str());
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
    fprintf(stderr, "  -via [s]        Through SSH: [user@]gateway[:port]\n");
    fprintf(stderr, "                  (default: straight to the server)\n");
    fprintf(stderr, "  -method [s]     Method to use, first to last.\n");
    // The method words come from the library's table, so that a new encoding shows here by itself.
    char words[256];
    fprintf(stderr, "                  Encodings: %s\n",
            vncMethodWords(kVncMethodEncodings, words, sizeof words));
    fprintf(stderr, "                  Pseudo-encodings: %s\n",
            vncMethodWords(kVncMethodPseudo, words, sizeof words));
    fprintf(stderr, "                  Levels: %s\n", vncMethodWords(kVncMethodLevels, words, sizeof words));
    fprintf(stderr, "                  Extensions: %s\n",
            vncMethodWords(kVncMethodExtensions, words, sizeof words));
    fprintf(stderr, "                  (default: hextile,rre,copyrect,raw)\n");
    fprintf(stderr, "  -password [s]   VNC password to use\n");
    fprintf(stderr, "                  (default: none)\n");
    fprintf(stderr, "  -passwordfile [f]\n");
    fprintf(stderr, "                  The password from a file vncpasswd wrote\n");
    fprintf(stderr, "  -security [s]   Security types to accept, first to last.\n");
    printWordLines(vncSecurityWord);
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
    fprintf(stderr, "  -pace [s]       Pace: frame (input, requests and redraws by the\n");
    fprintf(stderr, "                  framerate), or live (input at once, updates as\n");
    fprintf(stderr, "                  the server sends them; framerate %i unless given)\n",
            kDefaultLiveFrameRate);
    fprintf(stderr, "                  (default: frame)\n");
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
    fprintf(stderr, "  -config [f]     Saved servers, or none\n");
    fprintf(stderr, "                  (default: ~/.config/fernview/servers)\n");
    fprintf(stderr, " Keys:\n");
    fprintf(stderr, "  Left Ctrl, 231  Hold and move the pointer to pan;\n");
    fprintf(stderr, "                  tap for the overview, then click to go\n");
    fprintf(stderr, "                  (a right click: there at half size)\n");
    fprintf(stderr, "  Ctrl+Escape     Quit\n");
}

// Does not return, so callers go on without testing again. It also serves a width or height that
// is not positive, with the same message.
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

void wipeSecret(std::string *secret) {
    // All the storage the text has, not only its characters: what a longer text left there.
    secret->resize(secret->capacity());
    explicit_bzero(&(*secret)[0], secret->size());
    secret->clear();
}

// The options, in the order of the usage text. Each apply checks where the value stands;
// the frame rate and the thread count are tested once every value is in.

static void applyHelp(Settings *, const Option *, char *) {
    printUsage();
    exit(0);
}

static void applyWidth(Settings *settings, const Option *option, char *value) {
    settings->width = atoi(value);
    if (settings->width <= 0)
        refuseOption(option->name);
}

static void applyHeight(Settings *settings, const Option *option, char *value) {
    settings->height = atoi(value);
    if (settings->height <= 0)
        refuseOption(option->name);
}

static void applyBpp(Settings *settings, const Option *, char *value) { settings->bpp = atoi(value); }

static void applyWarp(Settings *settings, const Option *, char *) { settings->videoFlags |= SDL_HWPALETTE; }

static void applyHw(Settings *settings, const Option *, char *) { settings->videoFlags |= SDL_HWSURFACE; }

static void applyFullscreen(Settings *settings, const Option *, char *) {
    settings->videoFlags |= SDL_FULLSCREEN;
}

static void applyPort(Settings *settings, const Option *, char *value) { settings->port = atoi(value); }

static void applyVia(Settings *settings, const Option *, char *value) {
    if (!parseVia(value, &settings->via)) {
        fprintf(stderr, "Bad gateway (%s). Use [USER@]GATEWAY[:PORT].\n", value);
        printUsage();
        exit(1);
    }
}

static void applyMethod(Settings *settings, const Option *, char *value) {
    settings->methodList = value;
    settings->methodGiven = true;
}

// The password and the password file set one thing, the password: the later one counts.
static void applyPassword(Settings *settings, const Option *, char *value) {
    wipeSecret(&settings->password);
    settings->password = value;
    explicit_bzero(value, strlen(value));
    settings->passwordFile.clear();
}

static void applyPasswordFile(Settings *settings, const Option *, char *value) {
    settings->passwordFile = value;
    wipeSecret(&settings->password);
}

static void applySecurity(Settings *settings, const Option *, char *value) {
    settings->security = value;
    char unknown[64];
    if (!vncCheckSecurityList(settings->security.c_str(), unknown, sizeof unknown)) {
        fprintf(stderr, "Unknown security type \"%s\" in -security\n", unknown);
        exit(1);
    }
}

static void applyCaFile(Settings *settings, const Option *, char *value) { settings->caFile = value; }

static void applyKnownHosts(Settings *settings, const Option *, char *value) { settings->knownHosts = value; }

static void applyUser(Settings *settings, const Option *, char *value) { settings->user = value; }

static void applyFrameRate(Settings *settings, const Option *, char *value) {
    settings->frameRate = atoi(value);
    settings->frameRateGiven = true;
}

static void checkFrameRate(const Settings *settings) {
    if (settings->frameRate < kMinFrameRate || settings->frameRate > kMaxFrameRate) {
        fprintf(stderr, "Bad framerate (%i). Use a value from 1 to 100.\n", settings->frameRate);
        printUsage();
        exit(1);
    }
}

static void applyUpdates(Settings *settings, const Option *, char *value) {
    if (strcmp(value, "view") != 0 && strcmp(value, "all") != 0) {
        fprintf(stderr, "Bad updates (%s). Use view or all.\n", value);
        printUsage();
        exit(1);
    }
    settings->updatesView = strcmp(value, "view") == 0;
}

static void applyPace(Settings *settings, const Option *, char *value) {
    if (strcmp(value, "frame") != 0 && strcmp(value, "live") != 0) {
        fprintf(stderr, "Bad pace (%s). Use frame or live.\n", value);
        printUsage();
        exit(1);
    }
    settings->pace = strcmp(value, "live") == 0 ? kVncPaceLive : kVncPaceFrame;
}

static void applyReconnect(Settings *settings, const Option *, char *) { settings->reconnect = true; }

static void applyThreads(Settings *settings, const Option *, char *value) { settings->threads = atoi(value); }

static void checkThreads(const Settings *settings) {
    if (settings->threads < 0 || settings->threads > kVncMostThreads) {
        fprintf(stderr, "Bad thread count (%i). Use a value from 0 to %i.\n", settings->threads,
                kVncMostThreads);
        printUsage();
        exit(1);
    }
}

static void applyResize(Settings *settings, const Option *, char *value) {
    if (!parseSize(value, &settings->resizeWidth, &settings->resizeHeight)) {
        fprintf(stderr, "Bad resize (%s). Use WxH, each from 1 to %i.\n", value, kVncMostDesktopSide);
        printUsage();
        exit(1);
    }
}

static void applyZoom(Settings *settings, const Option *, char *value) {
    if (strcmp(value, "1") != 0 && strcmp(value, "2") != 0) {
        fprintf(stderr, "Bad zoom (%s). Use 1 or 2.\n", value);
        printUsage();
        exit(1);
    }
    settings->zoom = atoi(value);
}

static void applyConfig(Settings *settings, const Option *, char *value) { settings->configFile = value; }

const Option kOptions[] = {
    {"-help", false, applyHelp, nullptr, nullptr, true},
    {"-width", true, applyWidth, nullptr, nullptr, false},
    {"-height", true, applyHeight, nullptr, nullptr, false},
    {"-bpp", true, applyBpp, nullptr, nullptr, false},
    {"-warp", false, applyWarp, nullptr, nullptr, false},
    {"-hw", false, applyHw, nullptr, nullptr, false},
    {"-fullscreen", false, applyFullscreen, nullptr, nullptr, false},
    {"-port", true, applyPort, nullptr, nullptr, false},
    {"-via", true, applyVia, nullptr, nullptr, false},
    {"-method", true, applyMethod, nullptr, nullptr, false},
    {"-password", true, applyPassword, nullptr, nullptr, false},
    {"-passwordfile", true, applyPasswordFile, nullptr, "-password", false},
    {"-security", true, applySecurity, nullptr, nullptr, false},
    {"-x509ca", true, applyCaFile, nullptr, nullptr, false},
    {"-knownhosts", true, applyKnownHosts, nullptr, nullptr, false},
    {"-user", true, applyUser, nullptr, nullptr, false},
    {"-framerate", true, applyFrameRate, checkFrameRate, nullptr, false},
    {"-updates", true, applyUpdates, nullptr, nullptr, false},
    {"-pace", true, applyPace, nullptr, nullptr, false},
    {"-reconnect", false, applyReconnect, nullptr, nullptr, false},
    {"-threads", true, applyThreads, checkThreads, nullptr, false},
    {"-resize", true, applyResize, nullptr, nullptr, false},
    {"-zoom", true, applyZoom, nullptr, nullptr, false},
    {"-config", true, applyConfig, nullptr, nullptr, true},
};
const int kOptionCount = int(sizeof kOptions / sizeof kOptions[0]);

void finishSettings(Settings *settings) {
    if (!settings->methodGiven)
        settings->methodList = kDefaultMethods;
    if (settings->pace == kVncPaceLive && !settings->frameRateGiven)
        settings->frameRate = kDefaultLiveFrameRate;
}

std::string settingOf(const Option *option) {
    return option->setting != nullptr ? option->setting : option->name;
}

static const Option *findOption(const char *word) {
    for (const Option &option : kOptions)
        if (strcmp(option.name, word) == 0)
            return &option;
    return nullptr;
}

void scanOptions(int argc, char **argv, Settings *settings) {
    for (int i = 1; i < argc; i++) {
        const Option *option = findOption(argv[i]);
        if (option == nullptr) {
            settings->server = argv[i];
            settings->serverGiven = true;
            continue;
        }
        char *value = nullptr;
        if (option->takesValue) {
            if (i + 1 >= argc)
                refuseOption(option->name);
            value = argv[++i];
        }
        option->apply(settings, option, value);
        settings->given.insert(settingOf(option));
    }
    for (const Option &option : kOptions)
        if (option.check != nullptr && settings->given.count(settingOf(&option)) != 0)
            option.check(settings);
}

// One line of standard input into answer (kAnswerSize bytes), cut at its first CR or LF;
// empty at end of input. Standard input is unbuffered (main), so nothing of the line stays
// behind in a buffer of the C library's.
static void readLine(char *answer) {
    if (fgets(answer, kAnswerSize, stdin) == nullptr)
        answer[0] = '\0';
    answer[strcspn(answer, "\r\n")] = '\0';
}

static std::string readAnswer() {
    char answer[kAnswerSize] = {};
    readLine(answer);
    return answer;
}

// A secret answer into secret, and the line it was read into wiped.
static void readSecretLine(std::string *secret) {
    char answer[kAnswerSize] = {};
    readLine(answer);
    wipeSecret(secret);
    *secret = answer;
    explicit_bzero(answer, sizeof answer);
}

// The terminal's settings while echo is off, so that an interrupt can give echo back.
static struct termios savedTerminal;

static void restoreTerminal() { tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal); }

// Gives echo back, then raises the same signal under its default action, so the process still ends
// by that signal and its parent sees so. The handler receives only a number, which is why the
// saved settings are a file-level variable.
static void restoreTerminalAndDie(int signalNumber) {
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

static void showPrompt(const char *prompt) {
    fputs(prompt, stdout);
    // The prompt has no line end, so a line-buffered stdout would hold it back without the flush.
    fflush(stdout);
}

// A password typed at a terminal is not shown; from a pipe it is read like any answer.
// Echo goes off before the prompt shows, so nothing typed after it can appear.
static void readSecretAnswer(const char *prompt, std::string *secret) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        showPrompt(prompt);
        readSecretLine(secret);
        return;
    }
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    void (*previousInt)(int) = signal(SIGINT, restoreTerminalAndDie);
    void (*previousTerm)(int) = signal(SIGTERM, restoreTerminalAndDie);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    showPrompt(prompt);
    readSecretLine(secret);
    restoreTerminal();
    signal(SIGINT, previousInt);
    signal(SIGTERM, previousTerm);
    // The typed line end was not echoed either.
    if (isatty(STDOUT_FILENO))
        fputs("\n", stdout);
}

void promptServer(Settings *settings) {
    if (!settings->serverGiven) {
        showPrompt("Server:Display = ");
        settings->server = readAnswer();
    }
}

void promptPassword(Settings *settings) {
    if (settings->password.empty() && !settings->passwordRead) {
        readSecretAnswer("password = ", &settings->password);
    }
    if (settings->server.empty()) {
        fprintf(stderr, "Need Servername.\n");
        printUsage();
        exit(1);
    }
}

void resolveServer(Settings *settings) {
    const bool gateway = !settings->via.text.empty();
    if (gateway)
        printf("Address: %s via %s\n", settings->server.c_str(), settings->via.text.c_str());
    else
        printf("Address: %s\n", settings->server.c_str());
    std::string host = settings->server;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        settings->display = atoi(host.c_str() + colon + 1);
        host.erase(colon);
    }
    settings->port += settings->display;
    settings->host = host;
    // The gateway resolves the name, which may mean another machine there than here.
    if (gateway) {
        if (!viaHostAllowed(host.c_str())) {
            fprintf(stderr, "Via %s: bad host %s.\n", settings->via.text.c_str(), host.c_str());
            exit(1);
        }
        printf("Server = %s\n", serverPlace(settings).c_str());
        return;
    }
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

std::string serverPlace(const Settings *settings) {
    if (settings->via.text.empty())
        return settings->server + ":" + std::to_string(settings->port);
    return settings->host + ":" + std::to_string(settings->port) + " via " + settings->via.text;
}

VncConnectSettings connectSettings(const Settings *settings) {
    VncConnectSettings connect{};
    connect.host = settings->server.c_str();
    connect.typedHost = settings->host.c_str();
    connect.port = settings->port;
    if (!settings->via.text.empty()) {
        connect.host = "127.0.0.1";
        connect.port = 0;
        connect.serverPort = settings->port;
        connect.via = settings->via.text.c_str();
    }
    connect.methodList = settings->methodList.c_str();
    connect.password = settings->password.c_str();
    connect.userName = settings->user.c_str();
    connect.frameRate = settings->frameRate;
    connect.threads = settings->threads;
    connect.pace = settings->pace;
    connect.securityList = settings->security.c_str();
    connect.caFile = settings->caFile.empty() ? nullptr : settings->caFile.c_str();
    connect.knownHostsFile = settings->knownHosts.empty() ? nullptr : settings->knownHosts.c_str();
    connect.askTrust = askTrust;
    connect.resizeWidth = settings->resizeWidth;
    connect.resizeHeight = settings->resizeHeight;
    return connect;
}

// Whether a code point shows as text: not a C0 or C1 control, nor one that turns the
// direction of the text around it (which could show a name as another), nor a line or
// paragraph separator.
static bool printableCodePoint(uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return false;
    return !(c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
             (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029);
}

// The length of the valid UTF-8 sequence at text (1 to 4 bytes) with its code point, or 0
// when the bytes there are no valid sequence: a stray continuation byte, one cut short, an
// overlong form, a surrogate or a value past U+10FFFF.
static int decodeUtf8(const unsigned char *text, uint32_t *code) {
    int length = 0;
    if (text[0] < 0x80)
        length = 1;
    else if ((text[0] & 0xE0) == 0xC0)
        length = 2;
    else if ((text[0] & 0xF0) == 0xE0)
        length = 3;
    else if ((text[0] & 0xF8) == 0xF0)
        length = 4;
    else
        return 0;
    static const uint32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t value = text[0] & kLeadMask[length];
    for (int i = 1; i < length; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (text[i] & 0x3F);
    }
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

std::string printableText(const char *text) {
    std::string shown;
    const auto *at = reinterpret_cast<const unsigned char *>(text);
    while (*at != '\0') {
        uint32_t code = 0;
        int length = decodeUtf8(at, &code);
        if (length == 0 || !printableCodePoint(code)) {
            shown += '?';
            at += length == 0 ? 1 : length;
            continue;
        }
        shown.append(reinterpret_cast<const char *>(at), size_t(length));
        at += length;
    }
    return shown;
}

// A server's text shown as printableText makes it: a certificate's names come from the
// server, and must not move the terminal's cursor, change its colours or turn its text.
static void printVisible(const char *label, const char *text) {
    printf("%s%s\n", label, printableText(text).c_str());
}

int askTrust(const VncCertificateInfo *certificate, void *context) {
    std::string place = std::string(certificate->host) + ":" + std::to_string(certificate->port);
    if (certificate->via != nullptr)
        place += std::string(" via ") + certificate->via;
    printf("The certificate of %s is not known yet:\n", place.c_str());
    printVisible("  Subject:     ", certificate->subject);
    printVisible("  Issuer:      ", certificate->issuer);
    printf("  Valid from:  %s\n", certificate->notBefore);
    printf("  Valid until: %s\n", certificate->notAfter);
    printf("  SHA-256:     %s\n", certificate->fingerprint);
    // A certificate for another host may be a mistake or a man in the middle's; the user
    // decides, but knowing it.
    if (!certificate->forHost) {
        const char *names = certificate->names != nullptr ? certificate->names : "";
        printf("It names %s, not %s.\n", names[0] != '\0' ? printableText(names).c_str() : "no host",
               certificate->host);
    }
    printf("Trust this certificate for %s? (yes/no) ", place.c_str());
    fflush(stdout);
    if (readAnswer() != "yes")
        return 0;
    if (context != nullptr)
        *static_cast<std::string *>(context) = certificate->fingerprint;
    return 1;
}

int trustAgain(const VncCertificateInfo *certificate, void *context) {
    // A null context refuses before it is dereferenced. The comparison is of the whole fingerprint
    // text, so a server that presents another certificate on reconnect is refused.
    return context != nullptr && *static_cast<const std::string *>(context) == certificate->fingerprint;
}
