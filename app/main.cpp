// Start-up: banner, options, the servers file, prompts and server text, then the tunnel of
// -via, the session, the window, the viewer loop with -reconnect's tries, and the close.
#include "options.h"
#include "pace.h"
#include "reconnect.h"
#include "servers.h"
#include "via.h"
#include "viewer.h"
#include "vnc.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// How long a quit waits for the server to give the desktop its size back.
constexpr int kRestoreWaitMs = 1000;

int main(int argc, char **argv) {
    // Status lines must show while a slow connect or handshake is still under way. The
    // password typed at its prompt must not stay behind in a buffer of standard input's.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stdin, nullptr, _IONBF, 0);
    printBanner();
    Settings settings = defaultSettings();
    scanOptions(argc, argv, &settings);
    readServers(&settings);
    promptServer(&settings);
    chooseServer(&settings);
    promptPassword(&settings);
    resolveServer(&settings);

    // The handshake runs before any window exists: an unreachable server ends the run
    // without one.
    VncConnectSettings connect = connectSettings(&settings);
    // Live pace: every session tells the loop of its updates, which then sleeps until told.
    static LiveWait live = {-1, -1, nullptr};
    if (settings.pace == kVncPaceLive) {
        if (!openLiveWait(&live))
            exit(1);
        connect.notifyEvent = kSessionNewsEvent;
        connect.notifyFd = live.newsFd;
    }
    static std::string trusted;  // the certificate the user trusted at the question, if any
    connect.askTrustContext = &trusted;
    const std::string where = serverPlace(&settings);
    // Through a gateway the session connects to ssh's forward, which lives as long as that
    // ssh: it is stopped however the run ends, and a reconnect that finds it gone starts
    // another. The SSH link encrypts what the session itself sends in the clear.
    static Tunnel tunnel;
    const bool tunnelled = !settings.via.text.empty();
    if (tunnelled) {
        tunnel.via = settings.via;
        tunnel.host = settings.host;
        tunnel.remotePort = settings.port;
        atexit([] { stopTunnel(&tunnel); });
        // A signal runs no atexit step: until SDL takes SIGINT and SIGTERM as a quit, a
        // handler stops the command on those and SIGHUP (which it keeps to the end).
        stopTunnelOnSignals();
        if (!startTunnel(&tunnel)) {
            wipeSecret(&settings.password);
            printf("No connection to %s\n", where.c_str());
            exit(1);
        }
        connect.port = tunnel.localPort;
    }
    VncSession *session = newSession();
    if (session == nullptr || !vncOpenSession(session, &connect)) {
        wipeSecret(&settings.password);
        printf("No connection to %s\n", where.c_str());
        exit(1);
    }
    // Every reconnect opens with the same settings and the password already given; it asks
    // no question, trusts only the certificate the user trusted (or the known-hosts file) and
    // takes only this session's security type or a stronger one. Without -reconnect the
    // password has served its purpose.
    static Reconnect reconnect;
    if (settings.reconnect) {
        VncConnectSettings again = connect;
        again.askTrust = trustAgain;
        prepareReconnect(&reconnect, &again, &kRetryRules, session);
        reconnect.where = where;
        reconnect.tunnel = tunnelled ? &tunnel : nullptr;
    } else {
        wipeSecret(&settings.password);
    }

    settings.videoFlags |= SDL_DOUBLEBUF;
    sigset_t unblocked;
    if (tunnelled)
        leaveQuitSignalsToSdl(&unblocked);
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "Couldn't initialize SDL: %s\n", SDL_GetError());
        exit(1);
    }
    if (tunnelled)
        pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
    atexit(SDL_Quit);
    SDL_Surface *screen =
        SDL_SetVideoMode(settings.width, settings.height, settings.bpp, settings.videoFlags);
    if (screen == nullptr) {
        fprintf(stderr, "Couldn't set %dx%dx%d video mode: %s\n", settings.width, settings.height,
                settings.bpp, SDL_GetError());
        exit(1);
    }
    if ((screen->flags & SDL_DOUBLEBUF) != 0)
        printf("Double-buffering enabled - good!\n");
    SDL_WM_SetCaption("fernview", "fernview");

    int shown = runViewer(screen, &session, settings.reconnect ? &reconnect : nullptr, settings.updatesView,
                          settings.pace == kVncPaceLive ? &live : nullptr,
                          settings.zoom == 2 ? kViewHalf : kViewActual);
    // A try in progress is aborted first, so that the quit does not wait for it.
    if (settings.reconnect)
        stopReconnect(&reconnect);
    // A desktop that -resize changed gets its own size back; a server that does not answer
    // holds the quit no longer than this.
    vncRestoreDesktopSize(session, kRestoreWaitMs);
    releaseSession(session);
    wipeSecret(&settings.password);
    closeLiveWait(&live);
    return shown ? 0 : 1;
}
