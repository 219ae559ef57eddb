// Start-up: banner, options, prompts and server text, then the session, the window, the
// viewer loop and the close.
#include "options.h"
#include "viewer.h"
#include "vnc.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    // Status lines must show while a slow connect or handshake is still under way.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printBanner();
    Settings settings = defaultSettings();
    scanOptions(argc, argv, &settings);
    promptMissing(&settings);
    resolveServer(&settings);

    // The handshake runs before any window exists: an unreachable server ends the run
    // without one.
    static VncSession session{};
    VncConnectSettings connect = connectSettings(&settings);
    if (!vncOpenSession(&session, &connect)) {
        printf("No connection to %s:%d\n", settings.server.c_str(), settings.port);
        exit(1);
    }

    settings.videoFlags |= SDL_DOUBLEBUF;
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "Couldn't initialize SDL: %s\n", SDL_GetError());
        exit(1);
    }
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

    int shown = runViewer(screen, &session, settings.updatesView);
    vncCloseSession(&session);
    return shown ? 0 : 1;
}
