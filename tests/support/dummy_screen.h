// The viewer's screen in tests: SDL's dummy video driver with a 320 x 240 mode of 32 bits, a
// fixture around it, and a pixel of a surface read as 0xRRGGBB.
#pragma once

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdint>

// Starts SDL's video on the dummy driver and sets the mode; null (with the test failed) when
// it cannot. closeDummyScreen ends SDL again.
SDL_Surface *openDummyScreen();
void closeDummyScreen();

// The pixel at (x, y) of a surface of 32 bits per pixel, as 0xRRGGBB.
uint32_t surfaceRgb(const SDL_Surface *surface, int x, int y);

// The screen for a suite of tests, each of which starts with no SDL event waiting.
class DummyScreenTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { screen = openDummyScreen(); }
    static void TearDownTestSuite() { closeDummyScreen(); }
    void SetUp() override {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
    }
    static uint32_t screenRgb(int x, int y) { return surfaceRgb(screen, x, y); }
    static SDL_Surface *screen;
};
