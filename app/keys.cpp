// The key tables and the key path: which keysym each SDL key sends under each layer.
#include "keys.h"

#include "vnc.h"

namespace {

struct KeyEntry {
    int sym;          // SDL key code
    uint32_t keysym;  // X keysym sent for it; 0 = nothing
};

// Keys whose keysym is not their own code. Every other code is sent as itself, which
// covers printable ASCII (its Latin-1 keysym) and the keypad (its SDL code).
// clang-format off
constexpr KeyEntry kBaseKeys[] = {
    {SDLK_BACKSPACE, 0xFF08}, {SDLK_TAB, 0xFF09},      {SDLK_RETURN, 0xFF0D},
    {SDLK_ESCAPE, 0xFF1B},    {SDLK_DELETE, 0xFFFF},   {SDLK_WORLD_74, 0},
    {SDLK_UP, 0xFF52},        {SDLK_DOWN, 0xFF54},     {SDLK_RIGHT, 0xFF53},
    {SDLK_LEFT, 0xFF51},      {SDLK_INSERT, 0xFF63},   {SDLK_HOME, 0xFF50},
    {SDLK_END, 0xFF57},       {SDLK_PAGEUP, 0xFF55},   {SDLK_PAGEDOWN, 0xFF56},
    {SDLK_RSHIFT, 0xFFE2},    {SDLK_LSHIFT, 0xFFE1},   {SDLK_RCTRL, 0xFFE4},
    {SDLK_LCTRL, 0xFFE3},     {SDLK_RALT, 0},          {SDLK_LALT, 0},
    {SDLK_RMETA, 0xFFE8},     {SDLK_LMETA, 0xFFE7},
};
// clang-format on

// Alt: the top letter row gives the digits, the rest of the letters the punctuation a
// compact keyboard lacks; the navigation pairs trade places.
// clang-format off
constexpr KeyEntry kAltKeys[] = {
    {'q', '1'},  {'w', '2'},  {'e', '3'},  {'r', '4'},  {'t', '5'},  {'y', '6'},  {'u', '7'},
    {'i', '8'},  {'o', '9'},  {'p', '0'},  {'a', '$'},  {'s', '#'},  {'d', '&'},  {'f', '@'},
    {'g', '"'},  {'h', '\''}, {'j', '['},  {'k', ']'},  {'l', '-'},  {'z', '!'},  {'x', '/'},
    {'c', '+'},  {'v', '*'},  {'b', '='},  {'n', '_'},  {'m', '?'},  {';', ':'},  {',', '<'},
    {'.', '>'},  {SDLK_ESCAPE, '|'},       {SDLK_BACKSPACE, 0xFFFF}, {SDLK_TAB, 0xFF63},
    {SDLK_RETURN, 0xFF0D},    {SDLK_HOME, 0xFF55},     {SDLK_END, 0xFF56},
    {SDLK_PAGEUP, 0xFF50},    {SDLK_PAGEDOWN, 0xFF57},
};
// clang-format on

// clang-format off
constexpr KeyEntry kShiftAltKeys[] = {
    {'.', '}'}, {';', '^'}, {',', '{'}, {'k', '`'}, {'l', '|'}, {'m', '%'}, {'x', '\\'},
};
// clang-format on

// clang-format off
constexpr KeyEntry kShiftKeys[] = {
    {'.', ')'}, {';', '~'}, {',', '('},
};
// clang-format on

// Left Ctrl and this world key arm panning while held; a tap of either shows the overview.
constexpr int kPanKeyWorld = SDLK_WORLD_71;

template <size_t N> bool lookUp(const KeyEntry (&table)[N], int sym, uint32_t *keysym) {
    for (const KeyEntry &entry : table)
        if (entry.sym == sym) {
            *keysym = entry.keysym;
            return true;
        }
    return false;
}

}  // namespace

uint32_t translateKey(int sym, int mod) {
    uint32_t keysym = uint32_t(sym);
    if (sym >= SDLK_F1 && sym <= SDLK_F12)
        keysym = uint32_t(sym - SDLK_F1) + 0xFFBE;
    else
        lookUp(kBaseKeys, sym, &keysym);
    bool shift = (mod & KMOD_SHIFT) != 0;
    bool alt = (mod & KMOD_ALT) != 0;
    if (shift && !alt) {
        lookUp(kShiftKeys, sym, &keysym);
        if (keysym >= 'a' && keysym <= 'z')
            keysym -= 'a' - 'A';
    } else if (shift && alt) {
        lookUp(kShiftAltKeys, sym, &keysym);
    } else if (alt) {
        lookUp(kAltKeys, sym, &keysym);
    }
    return keysym;
}

KeyAction handleKey(const SDL_KeyboardEvent *event, int tapKey, VncSession *session) {
    int sym = event->keysym.sym;
    int mod = event->keysym.mod;
    int down = event->type == SDL_KEYDOWN ? 1 : 0;
    KeyAction action = kKeyNothing;
    if (sym == SDLK_LCTRL || sym == kPanKeyWorld)
        action = down ? kKeyPanArmed : sym == tapKey ? kKeyTap : kKeyPanReleased;
    // The quit chord is still sent, so the server sees Escape released as well as pressed.
    if (sym == SDLK_ESCAPE && (mod & KMOD_CTRL) != 0)
        action = kKeyQuit;
    uint32_t keysym = translateKey(sym, mod);
    if (sym != kPanKeyWorld && keysym != 0)
        vncQueueKeyEvent(session, down, keysym);
    return action;
}
