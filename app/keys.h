// Key translation: SDL 1.2 key codes and modifiers to X keysyms, and the key path that
// sends them and carries the pan keys and the quit chord.
#pragma once

#include <SDL.h>

#include <cstdint>

struct VncSession;

// The X keysym for one key event: the base table, then the one layer that Shift and Alt
// select (Ctrl selects none). 0 means nothing is to be sent. No side effects.
uint32_t translateKey(int sym, int mod);

// What a key event asks of the viewer loop, beyond the key it sends.
enum KeyAction {
    kKeyNothing,      // nothing more
    kKeyPanArmed,     // a pan key went down: while it is held the pointer pans
    kKeyPanReleased,  // a pan key came up
    kKeyTap,          // a pan key came up right after it went down: the overview starts or
                      // ends, and panning is released as well
    kKeyQuit,         // Escape with Ctrl: the loop ends after this pass
};

// Runs one SDL_KEYDOWN or SDL_KEYUP event through the key path and says what the loop is to
// do: Left Ctrl and key 231 arm panning when they go down and release it when they come up,
// and their release is a tap when tapKey names them: the pan key whose press was the last
// key or pointer event that the loop handled (0 for none). Escape with Ctrl quits. The
// translated keysym is queued; key 231 and keysym 0 never are. Viewer thread.
KeyAction handleKey(const SDL_KeyboardEvent *event, int tapKey, VncSession *session);
