// What the redraw benchmarks (bench-overview, bench-zoom) share: their arguments, the painted
// desktop they scale from, and the figures they print.
#pragma once

#include <SDL.h>

#include <cstdint>

// Reads "full|small UPDATES [32|16]" into *small, *updates and *bits (32 when not given);
// prints name's usage and returns 0 when the arguments are not that.
int benchRedrawArguments(int argc, char **argv, const char *name, bool *small, int *updates, int *bits);

// A backdrop of width x height at bits (32: the format of a 24-bit X screen; 16: 5:6:5, as
// many small screens are), painted as a desktop that is neither flat nor noise: a gradient
// with text-like stripes, so the sums see every channel value. Null when none could be made.
SDL_Surface *benchRedrawBackdrop(int width, int height, int bits);

// Prints the run's figures, one "name=value" a line, with the sum of what picture holds, so
// that the redraws cannot be left out.
void benchRedrawReport(int bits, int updates, uint64_t pixels, double wallSeconds, double cpuSeconds,
                       const SDL_Surface *picture);
