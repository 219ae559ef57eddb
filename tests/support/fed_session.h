// The stream fixture of the decoder tests and the fuzz targets: a session record made by the
// session builder without a handshake, as vncConnectSession leaves one, joined by a socket
// pair to a stream feeder that plays the server's side into it. Header-only, so that it is
// built against the library of the program that uses it (the tests' build on each inflate
// backend, the fuzz targets' instrumented one); StreamSession (stream_session.h) is the
// tests' face over it, feed.h the fuzz targets'.
#pragma once

#include "core/internal.h"
#include "core/pool.h"
#include "feeder.h"
#include "rfbproto.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

struct FedSession {
    VncSession session{};            // the record under test
    int serverFd = -1;               // the other end of the socket pair: the server's side, the feeder's
    StreamFeeder *feeder = nullptr;  // plays the server's side; the caller's

    // 1 when the record is open; 0 when a resource (the framebuffer above all, whose size
    // is the caller's) could not be made. Release it either way. compactPixelBytes: ZRLE's
    // and Tight's compact pixel size, 3 as after a method list that names them (depth 24), 4
    // as at depth 32. workers: the threads that decode Tight beside the reading one.
    int open(StreamFeeder *streamFeeder, int width, int height, int compactPixelBytes, int workers) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            return 0;
        session.socketFd = pair[0];
        serverFd = pair[1];
        feeder = streamFeeder;
        feeder->begin(serverFd, session.socketFd);
        session.versionMajor = 3;
        session.versionMinor = 8;
        session.securityType = kSecurityNone;
        if (!vncBuildSession(&session, width, height, 12))
            return 0;
        session.internals->compactPixelBytes = compactPixelBytes;
        session.internals->decodeThreads = workers;
        return 1;
    }

    // Plays the server's bytes; the stream ends after them.
    void play(const uint8_t *data, size_t size) {
        feeder->send(data, size);
        feeder->close();
    }

    // The same, in pieces of at most maxPiece bytes (see StreamFeeder::sendInDrawnPieces).
    void playInPieces(const uint8_t *data, size_t size, int maxPiece, uint32_t seed) {
        feeder->sendInDrawnPieces(data, size, size_t(maxPiece), seed);
        feeder->close();
    }

    // One message, then what its decode workers still decode: a failure among them ends the
    // message, as the receiving thread's next step would. 1 when both went well.
    int processMessage() { return vncProcessMessage(&session) && vncPoolFinish(&session); }

    // Handles messages until one cannot be handled (the end of the stream at the latest).
    // Returns the number of messages handled.
    int processAll() {
        int handled = 0;
        while (processMessage())
            handled++;
        return handled;
    }

    // Ends the feeder's stream (which closes the server's end), then closes the record.
    void release() {
        if (feeder != nullptr)
            feeder->end();
        vncCloseSession(&session);
        serverFd = -1;
    }
};
