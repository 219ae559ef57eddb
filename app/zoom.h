// The view at half size: a part of the backdrop twice the view's width and height, scaled to
// the view with each view pixel the average of a 2 x 2 box, kept up to date one update at a
// time.
#pragma once

#include "scale.h"

#include <SDL.h>

// Desktop pixels a view pixel spans each way at half size.
constexpr int kZoomFactor = 2;

struct ZoomView {
    SDL_Surface *picture;   // the view's area in the backdrop's format; null while not shown
    SDL_Surface *source;    // the backdrop's pixels from the shown part's origin on, a surface of
                            // the part's size that owns no memory; null while not shown
    SDL_Surface *backdrop;  // the backdrop source looks into
    ScaleFit fit;           // the part into the picture: boxes of exactly 2 x 2
    SDL_Rect shown;         // the part of the backdrop the picture shows
};

// Where a part of width x height (within the backdrop's size) may lie in the backdrop: its
// origin moved, as little as it takes, to 0 or more and so that it ends inside.
SDL_Rect zoomWithin(const SDL_Surface *backdrop, const SDL_Rect *part);

// Shows part of backdrop at half size in a picture of part's half width and height: the part
// moved within the backdrop first (zoomWithin), all of it drawn. A picture already shown
// is drawn anew there, and kept when its size and format still serve. 1 when shown; 0 when no
// picture could be made, with none shown.
int showZoom(ZoomView *zoom, SDL_Surface *backdrop, const SDL_Rect *part);

// Redraws the picture pixels whose boxes hold any of updated, a just updated region of the
// backdrop, in backdrop coordinates; nothing of it outside the shown part counts.
void updateZoom(ZoomView *zoom, const SDL_Rect *updated);

// Ends the half-size picture and gives its memory back. Safe when none is shown.
void hideZoom(ZoomView *zoom);

// Draws the picture at the screen's origin.
void drawZoom(const ZoomView *zoom, SDL_Surface *screen);
