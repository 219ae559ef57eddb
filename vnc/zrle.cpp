// The ZRLE decoder. This client does not decode ZRLE yet: its zlib stream cannot be
// skipped, so a ZRLE rectangle ends the session.
#include "internal.h"

int vncDecodeZRLE(VncSession *session, const SDL_Rect *) {
    vncLogSessionError(session, "ZRLE encoding - ignored.\n");
    return 0;
}
