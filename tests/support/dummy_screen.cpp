// The dummy screen of the viewer's tests.
#include "dummy_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>

SDL_Surface *DummyScreenTest::screen = nullptr;

SDL_Surface *openDummyScreen() {
    // Must precede SDL_Init, which picks the video driver from the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        ADD_FAILURE() << SDL_GetError();
        return nullptr;
    }
    SDL_Surface *screen = SDL_SetVideoMode(320, 240, 32, SDL_SWSURFACE);
    if (screen == nullptr)
        ADD_FAILURE() << SDL_GetError();
    return screen;
}

void closeDummyScreen() { SDL_Quit(); }

uint32_t surfaceRgb(const SDL_Surface *surface, int x, int y) {
    // Rows are stepped in bytes by pitch, which may exceed width times 4 when rows are padded;
    // only then is x counted in whole 32-bit pixels.
    const auto *row = static_cast<const uint8_t *>(surface->pixels) + y * surface->pitch;
    uint8_t r, g, b;
    SDL_GetRGB(reinterpret_cast<const uint32_t *>(row)[x], surface->format, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}
