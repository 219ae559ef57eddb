// Draws the compact keyboard's layers as an SVG picture, asking translateKey what every key
// sends alone and with Alt, Shift+Alt and Shift, so the picture cannot drift from the code.
// Usage: keymap [output.svg]   (standard output without an argument)
#include "keys.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct KeyCap {
    int sym;            // SDL key code
    double width;       // in key units
    const char *label;  // drawn instead of the keysym's name; null = the name
    const char *note;   // small text under the label; null = none
};

struct Layer {
    const char *name;    // as the legend shows it
    int mod;             // SDL modifier state that selects it
    const char *colour;  // legend colour
};

// One of the first three rows: a key, the letter and punctuation keys (one unit each), a key.
std::vector<KeyCap> row(KeyCap first, const char *keys, KeyCap last) {
    std::vector<KeyCap> caps = {first};
    for (const char *c = keys; *c != '\0'; c++)
        caps.push_back({*c, 1, nullptr, nullptr});
    caps.push_back(last);
    return caps;
}

// A 12-column compact keyboard; only keys that the layers or the viewer give a meaning.
const std::vector<std::vector<KeyCap>> kRows = {
    row({SDLK_ESCAPE, 1, nullptr, nullptr}, "qwertyuiop", {SDLK_BACKSPACE, 1.5, nullptr, nullptr}),
    row({SDLK_TAB, 1.25, nullptr, nullptr}, "asdfghjkl;", {SDLK_RETURN, 1.25, nullptr, nullptr}),
    row({SDLK_LSHIFT, 1.5, "Shift", nullptr}, "zxcvbnm,.", {SDLK_RSHIFT, 1.5, "Shift", nullptr}),
    {{SDLK_LCTRL, 1.5, "Ctrl", "hold: pan"},
     {SDLK_LALT, 1.25, "Alt", "not sent"},
     {' ', 4.25, "", nullptr},
     {SDLK_HOME, 1, nullptr, nullptr},
     {SDLK_END, 1, nullptr, nullptr},
     {SDLK_PAGEUP, 1, nullptr, nullptr},
     {SDLK_PAGEDOWN, 1, nullptr, nullptr}},
};

const Layer kAlt = {"Alt", KMOD_LALT, "#1f5fbf"};
const Layer kShiftAlt = {"Shift+Alt", KMOD_LSHIFT | KMOD_LALT, "#b03a2e"};
const Layer kShift = {"Shift", KMOD_LSHIFT, "#1e8449"};

constexpr double kUnit = 58;  // pixels per key unit
constexpr double kGap = 6;    // pixels between keys
constexpr double kMargin = 16;

struct KeysymName {
    uint32_t keysym;   // X keysym
    const char *name;  // as a key cap shows it
};

// Short names of the keysyms that a key cap can show.
constexpr KeysymName kKeysymNames[] = {
    {0xFF08, "Bksp"},  {0xFF09, "Tab"},   {0xFF0D, "Return"}, {0xFF1B, "Esc"},  {0xFF50, "Home"},
    {0xFF55, "PgUp"},  {0xFF56, "PgDn"},  {0xFF57, "End"},    {0xFF63, "Ins"},  {0xFFFF, "Del"},
    {0xFFE1, "Shift"}, {0xFFE2, "Shift"}, {0xFFE3, "Ctrl"},   {0xFFE4, "Ctrl"},
};

const char *keysymName(uint32_t keysym) {
    for (const KeysymName &entry : kKeysymNames)
        if (entry.keysym == keysym)
            return entry.name;
    return nullptr;
}

// Text content needs only these three escaped; quotes stay as they are.
std::string escapeXml(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

std::string label(uint32_t keysym) {
    if (keysym == ' ')
        return "Space";
    if (keysym > ' ' && keysym < 0x7F)
        return std::string(1, char(keysym));
    const char *name = keysymName(keysym);
    if (name != nullptr)
        return name;
    char hex[16];
    snprintf(hex, sizeof hex, "0x%X", unsigned(keysym));
    return hex;
}

uint32_t upperCase(uint32_t keysym) { return keysym >= 'a' && keysym <= 'z' ? keysym - ('a' - 'A') : keysym; }

// What a layer adds: its keysym where it differs from the key alone (for Shift, from the
// key alone upper-cased, which every letter gets); 0 where it adds nothing.
uint32_t layerKeysym(int sym, const Layer &layer) {
    uint32_t alone = translateKey(sym, 0);
    uint32_t with = translateKey(sym, layer.mod);
    uint32_t expected = layer.mod == kShift.mod ? upperCase(alone) : alone;
    return with != expected ? with : 0;
}

void text(FILE *out, double x, double y, const char *anchor, int size, const char *colour,
          const std::string &content, const char *weight = "normal") {
    fprintf(out,
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\" font-size=\"%d\" font-weight=\"%s\" "
            "fill=\"%s\">%s</text>\n",
            x, y, anchor, size, weight, colour, escapeXml(content).c_str());
}

void drawKey(FILE *out, const KeyCap &key, double x, double y) {
    double w = key.width * kUnit - kGap;
    double h = kUnit - kGap;
    fprintf(out,
            "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" rx=\"6\" fill=\"#f7f7f4\" "
            "stroke=\"#8a8a84\"/>\n",
            x, y, w, h);
    uint32_t alone = translateKey(key.sym, 0);
    std::string name = key.label != nullptr ? key.label : label(alone);
    bool wide = name.size() > 1;
    text(out, x + 7, y + h - (key.note != nullptr ? 19 : 9), "start", wide ? 13 : 20, "#222", name, "bold");
    if (key.note != nullptr)
        text(out, x + 7, y + h - 7, "start", 10, "#666", key.note);
    if (uint32_t keysym = layerKeysym(key.sym, kAlt))
        text(out, x + 6, y + 16, "start", 13, kAlt.colour, label(keysym), "bold");
    if (uint32_t keysym = layerKeysym(key.sym, kShiftAlt))
        text(out, x + w - 6, y + 16, "end", 13, kShiftAlt.colour, label(keysym), "bold");
    if (uint32_t keysym = layerKeysym(key.sym, kShift))
        text(out, x + w - 6, y + h - 9, "end", 13, kShift.colour, label(keysym), "bold");
}

void drawLegend(FILE *out, double y) {
    struct Entry {
        const Layer *layer;
        const char *text;
    } entries[] = {
        {&kAlt, "Alt (top left)"},
        {&kShiftAlt, "Shift+Alt (top right)"},
        {&kShift, "Shift (bottom right; letters are upper-cased too)"},
    };
    double x = kMargin;
    for (const Entry &entry : entries) {
        fprintf(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"12\" height=\"12\" rx=\"2\" fill=\"%s\"/>\n", x,
                y - 11, entry.layer->colour);
        text(out, x + 17, y, "start", 13, "#222", entry.text);
        x += 17 + 7.2 * double(std::string(entry.text).size()) + 24;
    }
    text(out, kMargin, y + 22, "start", 13, "#222",
         "Ctrl+Esc quits. Hold Left Ctrl (or key 231) and move the pointer to pan the view.");
}

}  // namespace

int main(int argc, char **argv) {
    FILE *out = argc > 1 ? fopen(argv[1], "w") : stdout;
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    double widest = 0;
    for (const auto &row : kRows) {
        double units = 0;
        for (const KeyCap &key : row)
            units += key.width;
        widest = units > widest ? units : widest;
    }
    double width = 2 * kMargin + widest * kUnit - kGap;
    double keysTop = kMargin + 26;
    double legendTop = keysTop + double(kRows.size()) * kUnit + 20;
    double height = legendTop + 22 + kMargin;
    fprintf(out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
            "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n",
            width, height, width, height);
    fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    text(out, kMargin, kMargin + 12, "start", 15, "#222",
         "fernview: what each key sends with Alt, Shift+Alt and Shift", "bold");
    double y = keysTop;
    for (const auto &row : kRows) {
        double x = kMargin;
        for (const KeyCap &key : row) {
            drawKey(out, key, x, y);
            x += key.width * kUnit;
        }
        y += kUnit;
    }
    drawLegend(out, legendTop);
    fprintf(out, "</svg>\n");
    if (out != stdout && fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
