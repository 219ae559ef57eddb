// The ExtendedDesktopSize pseudo-encoding: the framebuffer's size and the screens in it, as
// a change on the server's side or as the answer to this client's SetDesktopSize. What the
// session does with the layout is core/resize.cpp's.
#include "core/log.h"
#include "core/resize.h"
#include "encodings/decoder.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "rfbproto.h"

// The body: a U8 count, 3 bytes padding, then the screens, 16 bytes each: U32 id, U16 x, y,
// width and height, U32 flags. Every screen must lie inside the framebuffer the rectangle
// gives: a layout that does not cannot be asked for again, nor stood for by one screen.
int vncDecodeExtendedDesktopSize(VncSession *session, VncReader *reader, const SDL_Rect *rect,
                                 SDL_Surface *) {
    uint8_t header[kLayoutHeaderSize];
    if (!vncReadOrLog(reader, header, kLayoutHeaderSize, "Error on desktop layout. Got %i of %i bytes.\n"))
        return 0;
    VncDesktopLayout layout;
    layout.width = rect->w;
    layout.height = rect->h;
    layout.screenCount = header[0];
    uint8_t body[kVncMostScreens * kScreenSize];
    if (!vncReadOrLog(reader, body, layout.screenCount * kScreenSize,
                      "Error on desktop layout. Got %i of %i bytes.\n"))
        return 0;
    for (int i = 0; i < layout.screenCount; i++) {
        const uint8_t *field = body + i * kScreenSize;
        VncScreen &screen = layout.screens[i];
        screen = {getU32(field),     getU16(field + 4),  getU16(field + 6),
                  getU16(field + 8), getU16(field + 10), getU32(field + 12)};
        if (screen.x + screen.width > layout.width || screen.y + screen.height > layout.height) {
            vncLogSessionError(
                session, "Screen %i of the desktop layout (%ix%i at %i,%i) lies outside its %ix%i.\n", i + 1,
                screen.width, screen.height, screen.x, screen.y, layout.width, layout.height);
            return 0;
        }
    }
    return vncFollowDesktopLayout(session, &layout, uint16_t(rect->x), uint16_t(rect->y));
}
