// -via: the gateway a session goes through, the command that forwards a loopback port to the
// server over SSH (the system's ssh, or FERNVIEW_VIA_CMD), and that command's process.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

// The gateway as -via gives it: [USER@]GATEWAY[:PORT].
struct Via {
    std::string text;     // as given; empty: no gateway, the connection goes straight to the server
    std::string user;     // before the last '@'; empty: ssh's own choice
    std::string gateway;  // the gateway's host name or address (an IPv6 address without brackets)
    std::string port;     // the gateway's SSH port, decimal digits; empty: ssh's own choice
};

// Reads text into via: 1 when it is [USER@]GATEWAY[:PORT] (an IPv6 address in brackets when
// a port follows it) with a port of 1 to 65535, and neither it nor GATEWAY begins with '-'
// nor holds a blank or a control character: ssh would read such a word as an option, and a
// command line would split it. 0 otherwise, via left as it was.
int parseVia(const char *text, Via *via);

// 1 when a server's host may be handed to the gateway: not empty, not beginning with '-', and
// without blanks or control characters.
int viaHostAllowed(const char *host);

// The command's words, to be run without a shell. Without a custom command (null, or only
// blanks): ssh -N -o ExitOnForwardFailure=yes -o ServerAliveInterval=10 -o
// ServerAliveCountMax=3 -L 127.0.0.1:LOCAL:HOST:REMOTE [-p PORT] [USER@]GATEWAY. A custom one
// (FERNVIEW_VIA_CMD) is split into words at blanks, and in each word %L becomes the local
// port, %H the host, %R the remote port, %G the gateway as ssh takes it ([USER@]GATEWAY, or
// ssh://[USER@]GATEWAY:PORT with a port) and %% a '%'; whatever the values hold, they stay
// inside their word.
std::vector<std::string> viaCommand(const Via *via, const char *host, int remotePort, int localPort,
                                    const char *custom);

// How long a start waits for the forward, in milliseconds (ssh may ask for a passphrase on
// the terminal meanwhile).
constexpr int kViaWaitMs = 30000;

// One gateway's tunnel to one server, started anew whenever its command has ended.
struct Tunnel {
    Via via;                    // the gateway
    std::string host;           // the server's host, as the gateway resolves it
    int remotePort = 0;         // the server's port there
    int waitMs = kViaWaitMs;    // how long a start waits for the forward
    pid_t pid = -1;             // the running command; -1: none
    int localPort = 0;          // the loopback port its forward listens on, once started
    std::atomic<int> abort{0};  // set by another thread: a start that waits gives up, silently
};

// Starts the tunnel's command (FERNVIEW_VIA_CMD, else the system's ssh found on PATH) on a
// free loopback port, its standard input /dev/null and its messages on standard error, and
// waits until its own forward listens there: a socket of the command, or of a process it
// started, and no other at that port (another program that took the port meanwhile never gets
// the session). 1 then. 0, with the command stopped, after one of
// "Via: PROGRAM not found.\n", "Via GATEWAY: PROGRAM ended with status N.\n" (128 + the
// signal for one that a signal ended) or "Via GATEWAY: no forward after S s.\n" on standard
// error, or silently at abort. Any one thread at a time.
int startTunnel(Tunnel *tunnel);

// 1 while the tunnel's command runs; one that has ended is reaped.
int tunnelRunning(Tunnel *tunnel);

// Stops the tunnel's command by its PID: SIGTERM, then SIGKILL after a bounded wait. Nothing
// when none runs.
void stopTunnel(Tunnel *tunnel);

// A signal that ends the program runs none of its atexit steps, stopTunnel among them. From
// this call on, SIGINT, SIGTERM and SIGHUP (those whose action is the default: an ignored
// one stays ignored) first send the running tunnel command SIGTERM by its PID, whichever
// thread started it, and the program then dies of the signal as before. For the start,
// before the tunnel's command first runs.
void stopTunnelOnSignals();

// Gives SIGINT and SIGTERM their default action back, for SDL, which makes them a quit (and
// the quit stops the tunnel) only where it finds that; SIGHUP, which SDL leaves alone, keeps
// its handler. Before SDL starts: both stay blocked on the calling thread, its mask before
// in *before, for the caller to set again once SDL has taken them, so that one that comes
// in between waits for SDL's quit.
void leaveQuitSignalsToSdl(sigset_t *before);
