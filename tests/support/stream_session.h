// The decoder and dispatch tests' face over the stream fixture (fed_session.h): a session
// record made by the session builder around a W x H framebuffer and joined to the test by a
// socket pair: the test writes server bytes (Builder fixtures), may end or reset the stream,
// then calls vncProcessMessage on its own thread and checks pixels, the update rectangle,
// the cursor surface and what was logged.
#pragma once

#include "fed_session.h"
#include "feeder.h"
#include "scripted_server.h"
#include "vnc.h"

#include <string>

class StreamSession : private FedSession {
  public:
    // As an opened session is, without the handshake or the receiving thread.
    StreamSession(int width, int height);
    ~StreamSession();  // ends the feeder's stream, then vncCloseSession
    StreamSession(const StreamSession &) = delete;
    StreamSession &operator=(const StreamSession &) = delete;

    // Server side, played in order by the stream feeder (see feeder.h), so a fixture may
    // be larger than the socket buffer.
    void send(const Bytes &bytes) { feeder_.send(bytes.data(), bytes.size()); }
    // The same bytes written piece bytes at a time, so reads find them arriving.
    void sendInPieces(const Bytes &bytes, size_t piece) {
        feeder_.sendInPieces(bytes.data(), bytes.size(), piece);
    }
    // The same bytes once the session has taken everything sent before out of the socket
    // (bounded wait), so that its next receive starts with them: for a reader that runs on
    // another thread, to cut the stream at a chosen place.
    void sendAfterRead(const Bytes &bytes) { feeder_.sendAfterRead(bytes.data(), bytes.size()); }
    void close() { feeder_.close(); }  // orderly end after what was sent: reads then return 0
    void reset() { feeder_.reset(); }  // abortive end after what was sent: the next read fails with -1

    // vncProcessMessage, then what its decode workers still decode (vncPoolFinish): a
    // failure among them ends the message, as the receiving thread's next step would.
    int process();
    int process(std::string *log);  // the same, with what it logged

    // Server bytes not yet read by the session (buffered or still in the socket), once
    // everything sent so far has been written.
    size_t unread();

    // Pixels as the wire words they came as (a pixel's bytes in memory read little-endian),
    // on hosts of either byte order.
    uint32_t pixel(int x, int y) const;        // framebuffer pixel
    uint32_t cursorPixel(int x, int y) const;  // cursor surface pixel
    // A framebuffer pixel as the colour SDL reads from it through the surface's masks,
    // 0xRRGGBB: what a viewer shows.
    uint32_t rgb(int x, int y) const;
    // Fills the framebuffer with patternPixel, so untouched pixels are recognisable.
    void fillPattern();
    static uint32_t patternPixel(int x, int y) { return 0xA0000000u | uint32_t(y) << 12 | uint32_t(x); }
    void fillCursor(uint32_t value);  // every cursor surface pixel
    // Frees the receive buffer: every read is then its own receive, so decoders take
    // their field-by-field paths.
    void dropReceiveBuffer();
    // The pixel format a method list naming zrle or tight asks for (depth 24): ZRLE's and
    // Tight's compact pixels are 3 bytes. Without it they are 4, as at depth 32.
    void useDepth24();
    // Tight rectangles decoded by a pool of this many workers beside the reading thread
    // (0, as a session is made: all on the reading thread). Before the first Tight one.
    void useThreads(int workers);
    // As after a SetEncodings of this method list (and -resize's size, when given): its
    // encodings are the session's listed ones.
    void listEncodings(const char *methods, int wantedWidth = 0, int wantedHeight = 0);
    // What a hand-off does to the bookkeeping: the next commit starts a new updateRect.
    void clearUpdate() { session.fbUpdated = 0; }

    using FedSession::session;  // the record under test

  private:
    StreamFeeder feeder_;  // plays the server's side into the socket pair
};

// Plays bytes, then the server's close, into a session of width x height on a pattern,
// with 3-byte compact pixels (depth 24) and Tight decoded by that many workers, and checks
// that the message fails with exactly ">>> Error: " + text and that nothing of it reaches
// the framebuffer.
void expectStreamFails(int width, int height, const Bytes &bytes, const std::string &text, int workers = 0);

// Server bytes that open a FramebufferUpdate of count rectangles, type byte included.
Builder updateHeader(uint16_t count);
