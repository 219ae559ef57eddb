// Scaling a surface down to fit an area by box averages: the fit, the mapping between
// source and area coordinates both ways, and the redraw of the part a source change covers.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

// How a source of W x H pixels lies in an area. The picture's columns part the source's
// columns into boxes of floor(W / w) or that plus one, its rows the same way, so every source
// pixel belongs to exactly one picture pixel's box.
struct ScaleFit {
    int sourceWidth;               // W: the source's width, in source pixels
    int sourceHeight;              // H
    SDL_Rect picture;              // the w x h scaled picture in the area, centred
    std::vector<int> columnStart;  // first source column of each picture column; W after the last
    std::vector<int> rowStart;     // first source row of each picture row; H after the last
    bool smallBoxes;               // no box holds over 256 pixels: the fast path may run
    // The fast path's divisors for each picture column and each of the rows' two heights
    // (the shorter first): its box's area and floor(65535 / area), repeated for a pixel's
    // four bytes.
    std::vector<uint16_t> areas[2];
    std::vector<uint16_t> inverses[2];
    std::vector<uint16_t> runningSums;  // scratch of the fast path: one row of boxes' column sums
};

// Fits a source of width x height (both at least 1) into an area of areaWidth x areaHeight:
// 1:1 when it fits, otherwise scaled down with its aspect kept (each side at least one
// pixel); centred either way.
void fitScale(ScaleFit *fit, int width, int height, int areaWidth, int areaHeight);

// The part of the area whose boxes hold any of source rectangle rect (x and y at least 0;
// it may reach past the source, where the boxes carry on at the picture's rate). Empty
// (w or h 0) when rect is.
SDL_Rect scaledRect(const ScaleFit *fit, const SDL_Rect *rect);

// The source point that a point of the area picks: the nearest point of the picture, mapped
// back as x = (px - picture.x) * W / w and y = (py - picture.y) * H / h, rounded down: the
// first source pixel of the box under it.
void unscalePoint(const ScaleFit *fit, int px, int py, int *x, int *y);

// Redraws the picture pixels whose boxes hold any of source rectangle rect (clipped to the
// source): each becomes the average of its box, channel by channel, rounded to the nearest.
// source holds the W x H at its origin; target is the area; both have one pixel format.
// Surfaces whose pixels are neither 4 bytes with byte-wide channels nor 2 bytes with three
// fields take a slower path, as do boxes of more than 256 pixels; a palette format takes each
// box's first pixel.
void scaleRect(ScaleFit *fit, const SDL_Surface *source, SDL_Surface *target, const SDL_Rect *rect);
