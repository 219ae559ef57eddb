// The start-up settings and what fills them: the command line and the servers file (one
// table of options serves both), the prompts (server, password, and the trust question of an
// unknown certificate) and the server text. Every refusal writes its message and ends the
// process with status 1.
#pragma once

#include "via.h"
#include "vnc.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct Option;

// One line of the servers file that sets something, kept from the reading to the choice.
struct ServerLine {
    int number;            // its line number, from 1
    int block;             // its Host block, an index of ServersFile::hosts; -1: before the first
    const Option *option;  // the option it sets; null: Server
    std::string value;     // its value, with ~/ expanded; wiped once the server is chosen
};

// The servers file as read: checked whole, applied once the server is chosen.
struct ServersFile {
    std::string path;                // the file read; empty: none
    std::vector<std::string> hosts;  // the names of its Host blocks, in order
    std::vector<ServerLine> lines;   // its settings, in order
};

struct Settings {
    int width;               // screen width for the video mode only
    int height;              // screen height for the video mode only
    int bpp;                 // bits per pixel; 0 = the display's depth
    uint32_t videoFlags;     // SDL video-mode flags; SDL_DOUBLEBUF is added at mode setting
    std::string server;      // server text as given; after resolveServer the dotted quad
    std::string host;        // after resolveServer: the host as typed, before resolution
    bool serverGiven;        // a server argument was given, even an empty one
    int port;                // TCP port; the display number is added to it
    int display;             // number after the server text's last ':'
    std::string methodList;  // encodings, most preferred first
    bool methodGiven;        // -method was given
    std::string password;    // empty: asked for at the prompt; wiped (wipeSecret) once used
    std::string security;    // -security words, checked; empty: the default order
    std::string caFile;      // -x509ca: CA certificates (PEM); empty: trust on first use
    std::string knownHosts;  // the known-hosts file; -knownhosts, else the XDG state folder's
    std::string user;        // Plain's user name: -user, else the login name
    int frameRate;           // update requests and redraws per second, 1..100
    bool updatesView;        // -updates view: requests cover the view only, not the whole desktop
    bool reconnect;          // -reconnect: a lost link is opened again by itself
    int threads;             // Tight decode workers, 0..4; -1: as the CPUs allow
    VncPace pace;            // -pace: the frame clock, or live (input at once, updates as they come)
    bool frameRateGiven;     // -framerate, or the servers file's line, set frameRate: live pace keeps it
    int resizeWidth;         // -resize: the desktop size to ask the server for; 0: none
    int resizeHeight;
    int zoom;  // -zoom: desktop pixels a window pixel spans each way at the start, 1 or 2

    // Saved servers, password files and gateways.
    std::string passwordFile;     // the vncpasswd file the password is read from; empty: none
    bool passwordRead;            // the password came from passwordFile: there is no prompt
    Via via;                      // -via: the gateway; an empty via.text: straight to the server
    std::string configFile;       // -config: the servers file, or "none"; empty: the default one
    std::set<std::string> given;  // the settings the command line set, which the file leaves alone
    ServersFile servers;          // the servers file, read before any prompt
};

// One option of the command line and, unless commandLineOnly, a keyword of the servers file:
// its name without the dash, in any case, whose value goes through the same apply.
struct Option {
    const char *name;  // as on the command line, "-width": matched whole, case counts
    bool takesValue;   // the next argument (the rest of the file's line) is its value
    // Checks the value (null for an option without one) and sets it; a refused value writes
    // the option's own text and ends the process with status 1.
    void (*apply)(Settings *settings, const Option *option, char *value);
    // The test once all values are in, where a later option's error comes first (the frame
    // rate's); the same texts and exit. Null: none.
    void (*check)(const Settings *settings);
    const char *setting;   // what it sets, when another option sets that too; null: its own name
    bool commandLineOnly;  // -help and -config, which the servers file does not take
};
extern const Option kOptions[];
extern const int kOptionCount;

// The name of what an option sets, as Settings::given counts it.
std::string settingOf(const Option *option);

// The settings before the command line is read.
Settings defaultSettings();

// The banner line and an empty line on standard error.
void printBanner();

// The usage text on standard error.
void printUsage();

// Reads the options after the program name into settings and notes what they set in given,
// then runs the tests of the given options that wait for the end of the scan (the frame
// rate's). The text of -password in argv is blanked once copied, so process listings do not
// show it. Exits with 0 after -help.
void scanOptions(int argc, char **argv, Settings *settings);

// The defaults of what neither the command line nor the servers file set (the method list).
void finishSettings(Settings *settings);

// Asks on standard input for a missing server (before the servers file's settings for it are
// chosen: the answer may be a saved server's name).
void promptServer(Settings *settings);

// Once the server's settings are chosen: asks for an empty password unless a password file
// gave it, then refuses an empty server text.
void promptPassword(Settings *settings);

// Splits the server text at its last ':' into host and display, adds the display to the
// port and replaces the server text by the host's first IPv4 address. Through a gateway the
// host stays a name for the gateway to resolve, and must be one it may be given.
void resolveServer(Settings *settings);

// The server as the status lines name it once resolved: "ADDRESS:PORT", or through a gateway
// "HOST:PORT via GATEWAY".
std::string serverPlace(const Settings *settings);

// The user's home folder: HOME when it is an absolute path, else the password database's;
// empty when neither gives one.
std::string homeFolder();

// A file of fernview's in an XDG base folder: $VARIABLE/fernview/NAME, with the home
// folder's ~/FALLBACK/fernview/NAME for an unset, empty or relative VARIABLE. Empty when
// there is no home folder either.
std::string xdgFile(const char *variable, const char *fallback, const char *name);

// The known-hosts file when -knownhosts is not given: $XDG_STATE_HOME/fernview/
// x509_known_hosts, with ~/.local/state for an unset, empty or relative XDG_STATE_HOME.
// Empty when there is no home folder either.
std::string defaultKnownHostsFile();

// What the open needs of the settings; the texts point into settings, which must outlive
// the open. The trust question is askTrust's. Through a gateway the host is the tunnel's
// loopback end, whose port the caller sets once the tunnel is up.
VncConnectSettings connectSettings(const Settings *settings);

// Clears a secret's storage (all of it, not only its characters) and leaves it empty.
void wipeSecret(std::string *secret);

// A text from a server as the terminal may be shown it: printable ASCII and valid UTF-8 of
// printable characters as they are; each C0 or C1 control, each character that turns the
// text's direction, and each byte of no valid UTF-8 sequence as '?'.
std::string printableText(const char *text);

// The trust question: shows the certificate's subject, issuer, validity and fingerprint on
// standard output (and "It names NAMES, not HOST." for a certificate of other hosts), asks
// "Trust this certificate for HOST:PORT? (yes/no) " there (HOST:PORT via GATEWAY through a
// gateway) and reads one line of standard input; 1 only for the answer "yes". context, when
// not null, is a std::string that then keeps the certificate's fingerprint.
int askTrust(const VncCertificateInfo *certificate, void *context);

// The trust question of a reconnect, which asks nothing: 1 only for the certificate whose
// fingerprint askTrust kept in context (a std::string) when the user trusted it.
int trustAgain(const VncCertificateInfo *certificate, void *context);
