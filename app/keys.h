// Key translation: SDL 1.2 key codes and modifiers to X keysyms, and the key path that
// sends them and carries the pan keys and the quit chord.
#pragma once

#include <SDL.h>

#include <cstdint>

struct VncSession;

// The X keysym for one key event: the base table, then the one layer that Shift and Alt
// select (Ctrl selects none). 0 means nothing is to be sent. No side effects.
uint32_t translateKey(int sym, int mod);

// Runs one SDL_KEYDOWN or SDL_KEYUP event through the key path: Left Ctrl and key 231
// set *panState to 1 on press and 0 on release, Escape with Ctrl clears *keepRunning,
// and the translated keysym is queued (key 231 and keysym 0 never are). Viewer thread.
void handleKey(const SDL_KeyboardEvent *event, int *panState, int *keepRunning, VncSession *session);
