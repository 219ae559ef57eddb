// The benchmark's desktop: a deterministic scene of windows, text, a gradient, a photo
// and a video area, rendered for any frame number, and the copies a server would send
// for what moved between two frames.
#pragma once

#include "image.h"

#include <cstdint>
#include <vector>

// Where the scene's parts sit; everything scales with the desktop's size, the font does not.
struct BenchScene {
    int width, height;              // desktop size
    uint64_t seed;                  // picks the glyph shapes and every text
    uint16_t glyphs[96][13];        // 7 x 13 glyph cells for characters 32..127, bit x of a row is column x
    BenchRect terminal;             // terminal window; its text scrolls one line per frame
    BenchRect terminalText;         // the terminal's text area inside the window
    BenchRect editor;               // editor window; one character is typed per frame
    BenchRect browser;              // browser window: anti-aliased text and a still photo
    BenchRect photo;                // the photo inside the browser
    BenchRect player;               // media player window: a video area and a progress bar
    BenchRect video;                // the video area, new content every frame
    BenchRect editorCode;           // the editor's text area
    BenchRect editorLine;           // the line being typed
    BenchRect progress;             // the player's progress bar
    BenchRect graph;                // the taskbar's load graph
    BenchRect clock;                // the taskbar's clock
    BenchRect desktopArea;          // between the top panel and the taskbar
    int dialogWidth, dialogHeight;  // the dialog that moves over everything
    bool pictures;                  // the photo and the video are drawn; else a blank page and a black screen
};

void benchInitScene(BenchScene &scene, int width, int height, uint64_t seed);  // with pictures
// A still picture of the scene's photographic kind, width x height, for a real desktop's
// picture viewer.
void benchPhoto(BenchImage &image, int width, int height, uint64_t seed);
void benchRenderFrame(const BenchScene &scene, int frame, BenchImage &image);
// Where the moving dialog is in a frame.
BenchRect benchDialogRect(const BenchScene &scene, int frame);

// A move between frame - 1 and frame: source is copied to (dx, dy).
struct BenchMove {
    BenchRect source;
    int dx, dy;
};
// The scroll of the terminal and the move of the dialog, in the order a server sends them.
std::vector<BenchMove> benchSceneMoves(const BenchScene &scene, int frame);

// What the applications repainted for a frame, as a server's damage tracking reports it
// (a scrolled terminal is repainted whole, blank cells included). withMoves: the
// repaints left once the moves have been sent as copies (the exposed parts).
std::vector<BenchRect> benchSceneDamage(const BenchScene &scene, int frame, bool withMoves);
