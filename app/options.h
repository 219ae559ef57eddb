// The start-up settings and what fills them: the command line, the prompts (server,
// password, and the trust question of an unknown certificate) and the server text. Every
// refusal writes its message and ends the process with status 1.
#pragma once

#include "vnc.h"

#include <cstdint>
#include <string>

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
};

// The settings before the command line is read.
Settings defaultSettings();

// The banner line and an empty line on standard error.
void printBanner();

// The usage text on standard error.
void printUsage();

// Reads the options after the program name into settings, then applies the defaults and
// the frame-rate test. The text of -password in argv is blanked once copied, so process
// listings do not show it. Exits with 0 after -help.
void scanOptions(int argc, char **argv, Settings *settings);

// Asks on standard input for a missing server and an empty password, then refuses an
// empty server text.
void promptMissing(Settings *settings);

// Splits the server text at its last ':' into host and display, adds the display to the
// port and replaces the server text by the host's first IPv4 address.
void resolveServer(Settings *settings);

// The known-hosts file when -knownhosts is not given: $XDG_STATE_HOME/fernview/
// x509_known_hosts, with ~/.local/state for an unset, empty or relative XDG_STATE_HOME.
// Empty when there is no home folder either.
std::string defaultKnownHostsFile();

// What the open needs of the settings; the texts point into settings, which must outlive
// the open. The trust question is askTrust's.
VncConnectSettings connectSettings(const Settings *settings);

// Clears a secret's storage (all of it, not only its characters) and leaves it empty.
void wipeSecret(std::string *secret);

// A text from a server as the terminal may be shown it: printable ASCII and valid UTF-8 of
// printable characters as they are; each C0 or C1 control, each character that turns the
// text's direction, and each byte of no valid UTF-8 sequence as '?'.
std::string printableText(const char *text);

// The trust question: shows the certificate's subject, issuer, validity and fingerprint on
// standard output (and "It names NAMES, not HOST." for a certificate of other hosts), asks
// "Trust this certificate for HOST:PORT? (yes/no) " there and reads one line of standard
// input; 1 only for the answer "yes". context, when not null, is a std::string that then
// keeps the certificate's fingerprint.
int askTrust(const VncCertificateInfo *certificate, void *context);

// The trust question of a reconnect, which asks nothing: 1 only for the certificate whose
// fingerprint askTrust kept in context (a std::string) when the user trusted it.
int trustAgain(const VncCertificateInfo *certificate, void *context);
