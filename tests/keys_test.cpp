// Key translation: the base table and its layers, and the key path's pan keys, taps, quit
// chord and the keys it never sends, checked in what it returns and the bytes it queues.
#include "core/internal.h"
#include "keys.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests key translation at two levels. Rows of key symbol, modifier mask and expected keysym go
// straight through translateKey, with no session. The key path rows instead become SDL keyboard
// events, handed to handleKey in order on one built session. Each step's returned action is
// checked at once, and the bytes left in the session's output buffer are compared after the row's
// last step. Each row gets a session of its own, so rows can be added or reordered freely.
constexpr int kNone = 0;
constexpr int kLShift = KMOD_LSHIFT;  // 0x0001
constexpr int kRShift = KMOD_RSHIFT;  // 0x0002
constexpr int kLCtrl = KMOD_LCTRL;    // 0x0040
constexpr int kRCtrl = KMOD_RCTRL;    // 0x0080
constexpr int kLAlt = KMOD_LALT;      // 0x0100
constexpr int kRAlt = KMOD_RALT;      // 0x0200

// An expected keysym of 0 means the key has no translation, as for 234, 307 and 308; the key path
// test below expects those keys to queue nothing.
struct TranslateCase {
    int sym;
    int mod;
    uint32_t keysym;
};

// A failure is reported at the line in this helper, so the message has to identify the row: sym
// prints in decimal and mod in hex, since std::hex is streamed after sym. EXPECT lets the
// remaining rows run.
void expectTranslations(const std::vector<TranslateCase> &cases) {
    for (const TranslateCase &c : cases)
        EXPECT_EQ(translateKey(c.sym, c.mod), c.keysym) << "sym " << c.sym << " mod 0x" << std::hex << c.mod;
}

}  // namespace

// Rows sit on both sides of the table's edges, so a range that is off by one shows: 272 stays 272
// while 273 becomes 0xFF52, and 293 is 0xFFC9 while 294 stays 294. The function keys run in step:
// 282 + 5 = 287 gives 0xFFBE + 5 = 0xFFC3.
TEST(TranslateKey, BaseTable) {
    // clang-format off
    expectTranslations({
        {8, kNone, 0xFF08},   {9, kNone, 0xFF09},   {13, kNone, 0xFF0D},  {27, kNone, 0xFF1B},
        {127, kNone, 0xFFFF}, {234, kNone, 0},      {273, kNone, 0xFF52}, {274, kNone, 0xFF54},
        {275, kNone, 0xFF53}, {276, kNone, 0xFF51}, {277, kNone, 0xFF63}, {278, kNone, 0xFF50},
        {279, kNone, 0xFF57}, {280, kNone, 0xFF55}, {281, kNone, 0xFF56}, {282, kNone, 0xFFBE},  // F1
        {287, kNone, 0xFFC3}, {293, kNone, 0xFFC9},                                              // F6, F12
        {303, kNone, 0xFFE2}, {304, kNone, 0xFFE1}, {305, kNone, 0xFFE4}, {306, kNone, 0xFFE3},
        {307, kNone, 0},      {308, kNone, 0},      {309, kNone, 0xFFE8}, {310, kNone, 0xFFE7},
        // Everything else is its own code.
        {0, kNone, 0},        {' ', kNone, 0x20},   {'a', kNone, 0x61},   {'z', kNone, 0x7A},
        {'1', kNone, 0x31},   {'~', kNone, 0x7E},   {126, kNone, 126},    {160, kNone, 160},
        {231, kNone, 231},    {255, kNone, 255},    {256, kNone, 256},    {272, kNone, 272},  // keypad 0, keypad =
        {294, kNone, 294},    {296, kNone, 296},    {300, kNone, 300},    {302, kNone, 302},  // F13, F15, locks
        {311, kNone, 311},    {322, kNone, 322},
    });
    // clang-format on
}

// The layer is small and follows no usual keyboard: '.' gives ')', yet '1' and '[' stay as they
// are. Code 224 stays too, because the upper-casing covers plain a to z and no accented letters.
TEST(TranslateKey, ShiftLayerAndUpperCasing) {
    // clang-format off
    expectTranslations({
        {'a', kLShift, 'A'},      {'z', kRShift, 'Z'},      {'m', kLShift | kRShift, 'M'},
        {'.', kLShift, ')'},      {';', kLShift, '~'},      {',', kRShift, '('},
        // Outside the layer the base keysym stands; only a to z are upper-cased.
        {'1', kLShift, '1'},      {'[', kLShift, '['},      {'`', kLShift, '`'},
        {'{', kLShift, '{'},      {224, kLShift, 224},      {8, kLShift, 0xFF08},
        {282, kLShift, 0xFFBE},   {306, kLShift, 0xFFE3},   {308, kLShift, 0},
        // Ctrl selects no layer and does not stop the upper-casing.
        {'a', kLShift | kLCtrl, 'A'}, {'.', kRShift | kRCtrl, ')'},
    });
    // clang-format on
}

// Some keys take over another key's base keysym here. Alt with 278 gives 0xFF55, the base value of
// 280, and Alt with 280 gives 0xFF50, the base value of 278; 279 and 281 trade places the same
// way.
TEST(TranslateKey, AltLayer) {
    // clang-format off
    expectTranslations({
        {'q', kLAlt, '1'},  {'w', kLAlt, '2'},  {'e', kLAlt, '3'},  {'r', kLAlt, '4'},  {'t', kLAlt, '5'},
        {'y', kLAlt, '6'},  {'u', kLAlt, '7'},  {'i', kLAlt, '8'},  {'o', kLAlt, '9'},  {'p', kLAlt, '0'},
        {'a', kLAlt, '$'},  {'s', kLAlt, '#'},  {'d', kLAlt, '&'},  {'f', kLAlt, '@'},  {'g', kLAlt, '"'},
        {'h', kLAlt, '\''}, {'j', kLAlt, '['},  {'k', kLAlt, ']'},  {'l', kLAlt, '-'},  {'z', kLAlt, '!'},
        {'x', kLAlt, '/'},  {'c', kLAlt, '+'},  {'v', kLAlt, '*'},  {'b', kLAlt, '='},  {'n', kLAlt, '_'},
        {'m', kLAlt, '?'},  {';', kLAlt, ':'},  {',', kLAlt, '<'},  {'.', kLAlt, '>'},
        {27, kLAlt, '|'},   {8, kLAlt, 0xFFFF}, {9, kLAlt, 0xFF63}, {13, kLAlt, 0xFF0D},
        {278, kLAlt, 0xFF55}, {279, kLAlt, 0xFF56}, {280, kLAlt, 0xFF50}, {281, kLAlt, 0xFF57},
        // Right Alt is the same group; keys outside the layer keep the base keysym.
        {'q', kRAlt, '1'},  {'1', kLAlt, '1'},  {273, kLAlt, 0xFF52}, {282, kLAlt, 0xFFBE},
        {127, kLAlt, 0xFFFF}, {304, kLAlt, 0xFFE1},
        // Ctrl changes nothing.
        {27, kLAlt | kLCtrl, '|'}, {'p', kRAlt | kRCtrl, '0'},
    });
    // clang-format on
}

// Both modifiers together select a third layer, not a mix of the other two: '.' gives '}', neither
// ')' nor '>'. A key missing from it falls back to the base table, so 'a' stays 'a' instead of
// becoming 'A' or '$'.
TEST(TranslateKey, ShiftAltLayerDoesNotUpperCase) {
    // clang-format off
    expectTranslations({
        {'.', kLShift | kLAlt, '}'}, {';', kLShift | kLAlt, '^'}, {',', kLShift | kLAlt, '{'},
        {'k', kLShift | kLAlt, '`'}, {'l', kLShift | kLAlt, '|'}, {'m', kLShift | kLAlt, '%'},
        {'x', kRShift | kRAlt, '\\'},
        // Neither the Alt layer nor the upper-casing applies outside the layer.
        {'a', kLShift | kLAlt, 'a'}, {'q', kLShift | kLAlt, 'q'}, {27, kLShift | kLAlt, 0xFF1B},
        {278, kLShift | kLAlt, 0xFF50},
    });
    // clang-format on
}

// Modifiers have to be tested bit by bit, not by comparing the whole mask: Caps Lock alone leaves
// 'a' lower case, and Num Lock with Left Alt must still turn 'q' into '1'.
TEST(TranslateKey, OtherModifierBitsAreIgnored) {
    const int ignored[] = {KMOD_NUM, KMOD_CAPS, KMOD_LMETA, KMOD_RMETA, KMOD_MODE};
    for (int mod : ignored) {
        EXPECT_EQ(translateKey('a', mod), 'a') << std::hex << mod;
        EXPECT_EQ(translateKey('q', mod), 'q') << std::hex << mod;
        EXPECT_EQ(translateKey('a', mod | kLShift), 'A') << std::hex << mod;
        EXPECT_EQ(translateKey('q', mod | kLAlt), '1') << std::hex << mod;
    }
}

namespace {

struct KeyStep {
    int type;  // SDL_KEYDOWN or SDL_KEYUP
    int sym;
    int mod;
    // The row supplies this; it is not worked out from the earlier steps. Releasing 306 with 306
    // here is a tap, while the same release with 0 or 231 only disarms panning.
    int tapKey;        // the pan key the loop says was pressed last, 0 for none
    KeyAction action;  // what the key path asks of the loop
};

struct Sent {
    int down;
    uint32_t keysym;
};

struct KeyPathCase {
    const char *name;
    std::vector<KeyStep> steps;
    // Holds messages, not steps: a step that queues nothing has no entry, so this can be shorter
    // than steps, or empty.
    std::vector<Sent> sent;
};

// A built record whose queue the key path fills.
struct KeyQueue {
    VncSession session{};
    // ASSERT macros cannot be used in a constructor, so a failed build is recorded and the test
    // goes on.
    KeyQueue() { EXPECT_EQ(vncBuildSession(&session, 16, 16, 12), 1); }
    // The destructor closes the record, so a KeyQueue must not be copied: two copies would close
    // the same session.
    ~KeyQueue() { vncCloseSession(&session); }
    // Copies everything queued so far. Rows that expect no messages also rely on a new session
    // starting with an empty queue.
    Bytes queued() const { return Bytes(session.outBuffer, session.outBuffer + session.outLength); }
};

// Eight bytes a message: {1, 0xFFE3} becomes 4, 1, 0, 0, 0, 0, 0xFF, 0xE3.
Bytes keyEvents(const std::vector<Sent> &sent) {
    Builder b;
    for (const Sent &s : sent)
        b.u8(4).u8(uint8_t(s.down)).u16(0).u32(s.keysym);  // KeyEvent: type, down, padding, keysym
    return b.bytes;
}

SDL_KeyboardEvent keyEvent(int type, int sym, int mod) {
    SDL_KeyboardEvent event{};
    event.type = uint8_t(type);
    // SDL tells press from release in both type and state, so the two are kept in agreement.
    event.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.keysym.sym = SDLKey(sym);
    event.keysym.mod = SDLMod(mod);
    return event;
}

}  // namespace

// Action and sending are separate decisions: 306 arms panning and is sent, 231 arms it and is not,
// and Escape under Ctrl is sent as well as quitting. The quit chord goes by the key, not its
// keysym, so it still holds when Alt turns Escape into '|'.
TEST(KeyPath, PanKeysTapsQuitChordAndUnsentKeys) {
    const int down = SDL_KEYDOWN;
    const int up = SDL_KEYUP;
    const KeyAction none = kKeyNothing, armed = kKeyPanArmed, released = kKeyPanReleased, tap = kKeyTap,
                    quit = kKeyQuit;
    // clang-format off
    const KeyPathCase cases[] = {
        {"Left Ctrl arms and disarms panning and is sent",
         {{down, 306, kLCtrl, 0, armed}, {up, 306, kNone, 0, released}}, {{1, 0xFFE3}, {0, 0xFFE3}}},
        {"Right Ctrl is sent and leaves panning alone",
         {{down, 305, kRCtrl, 0, none}, {up, 305, kNone, 0, none}}, {{1, 0xFFE4}, {0, 0xFFE4}}},
        {"key 231 arms and disarms and is not sent", {{down, 231, kNone, 0, armed}, {up, 231, kNone, 0, released}}, {}},
        {"key 231 in any modifier state is not sent",
         {{down, 231, kLShift | kLAlt | kLCtrl, 0, armed}, {up, 231, kLShift, 0, released}}, {}},
        {"releasing 231 disarms while Left Ctrl is held",
         {{down, 306, kLCtrl, 0, armed}, {down, 231, kLCtrl, 0, armed}, {up, 231, kLCtrl, 0, released}}, {{1, 0xFFE3}}},
        {"a Left Ctrl release right after its press is a tap, and is sent",
         {{down, 306, kLCtrl, 0, armed}, {up, 306, kNone, 306, tap}}, {{1, 0xFFE3}, {0, 0xFFE3}}},
        {"a tap of key 231 sends nothing", {{down, 231, kNone, 0, armed}, {up, 231, kNone, 231, tap}}, {}},
        {"a release after the other pan key's press is no tap",
         {{up, 306, kNone, 231, released}, {up, 231, kNone, 306, released}}, {{0, 0xFFE3}}},
        {"Ctrl+Escape press quits and is sent", {{down, 306, kLCtrl, 0, armed}, {down, 27, kLCtrl, 306, quit}},
         {{1, 0xFFE3}, {1, 0xFF1B}}},
        {"Escape released under Right Ctrl quits", {{up, 27, kRCtrl, 0, quit}}, {{0, 0xFF1B}}},
        {"Ctrl+Alt+Escape sends the bar and quits", {{down, 27, kLCtrl | kLAlt, 0, quit}}, {{1, '|'}}},
        {"Escape alone goes on", {{down, 27, kNone, 0, none}, {up, 27, kNone, 0, none}}, {{1, 0xFF1B}, {0, 0xFF1B}}},
        {"Alt keys, 234 and code 0 send nothing",
         {{down, 308, kLAlt, 0, none}, {up, 308, kNone, 0, none}, {down, 307, kRAlt, 0, none},
          {down, 234, kNone, 0, none}, {down, 0, kNone, 0, none}}, {}},
        {"Shift and Meta keys are sent",
         {{down, 304, kLShift, 0, none}, {down, 303, kRShift, 0, none}, {down, 310, KMOD_LMETA, 0, none}},
         {{1, 0xFFE1}, {1, 0xFFE2}, {1, 0xFFE7}}},
        {"a release takes the modifiers of the moment", {{down, 'q', kLAlt, 0, none}, {up, 'q', kNone, 0, none}},
         {{1, '1'}, {0, 'q'}}},
        {"Shift capital", {{down, 'a', kLShift, 0, none}, {up, 'a', kLShift, 0, none}}, {{1, 'A'}, {0, 'A'}}},
        {"keypad keys send their SDL codes", {{down, 256, kNone, 0, none}, {down, 270, kNone, 0, none}},
         {{1, 256}, {1, 270}}},
    };
    // clang-format on
    for (const KeyPathCase &c : cases) {
        KeyQueue s;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const KeyStep &step = c.steps[i];
            SDL_KeyboardEvent event = keyEvent(step.type, step.sym, step.mod);
            // A wrong action does not stop the row, so the later steps still run and the queue is
            // compared as well.
            EXPECT_EQ(handleKey(&event, step.tapKey, &s.session), step.action) << c.name << ", step " << i;
        }
        // Compares the whole queue, so an extra, missing or misplaced message fails, though not
        // which step queued it.
        EXPECT_EQ(s.queued(), keyEvents(c.sent)) << c.name;
    }
}

// The key bytes exactly as the server receives them, written out once.
TEST(KeyPath, QueuesTheKeyEventBytes) {
    KeyQueue s;
    SDL_KeyboardEvent event = keyEvent(SDL_KEYDOWN, SDLK_RETURN, kNone);
    handleKey(&event, 0, &s.session);
    event = keyEvent(SDL_KEYUP, SDLK_RETURN, kNone);
    handleKey(&event, 0, &s.session);
    // Literal bytes, not keyEvents, so an encoding mistake in the test's own builder cannot hide
    // one in the key path.
    EXPECT_EQ(s.queued(), (Bytes{4, 1, 0, 0, 0x00, 0x00, 0xFF, 0x0D,     // Return pressed
                                 4, 0, 0, 0, 0x00, 0x00, 0xFF, 0x0D}));  // and released
}
