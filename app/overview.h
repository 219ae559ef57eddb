// The overview: the whole framebuffer scaled to fit the view, kept up to date one update at
// a time, the frame that marks the viewport in it, and the viewport that a press picks.
#pragma once

#include "scale.h"

#include <SDL.h>

struct Overview {
    SDL_Surface *picture;  // the view's area in the backdrop's format: the scaled framebuffer on
                           // the backdrop colour; null while the overview is not shown
    ScaleFit fit;          // where the framebuffer lies in the picture
};

// Shows the overview of the framebuffer's width x height that backdrop mirrors at its
// origin: a picture of areaWidth x areaHeight, the backdrop colour around the framebuffer
// scaled to fit it. A picture already shown is made anew (the framebuffer's size may have
// changed). 1 when shown; 0 when no picture could be made or the framebuffer has no pixels
// (width or height 0), with none shown.
int showOverview(Overview *overview, SDL_Surface *backdrop, int width, int height, int areaWidth,
                 int areaHeight, Uint32 backdropColour);

// Redraws the part of the picture that a region of the backdrop, just updated, covers.
void updateOverview(Overview *overview, const SDL_Surface *backdrop, const SDL_Rect *updated);

// Ends the overview and gives its memory back. Safe when none is shown.
void hideOverview(Overview *overview);

// Draws the picture at the screen's origin and, on it, a one-pixel frame around the part
// that viewport covers, clipped to the picture.
void drawOverview(const Overview *overview, SDL_Surface *screen, const SDL_Rect *viewport);

// Moves viewport so that the framebuffer point under (px, py) is at its centre, or as near
// as the framebuffer's edges let it be: its origin stays at 0 or more, and within the
// framebuffer's size less its own where the framebuffer is the larger. A point outside the
// scaled framebuffer picks the nearest one on its edge.
void pickViewport(const Overview *overview, int px, int py, SDL_Rect *viewport);
