// The bench clients' handshake: version, security None, ServerInit, format, encodings.
#include "client.h"

#include "net.h"
#include "rfbproto.h"
#include "stream.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Plays the client's side of an RFB connection from the server's version line to the first update
// request, one blocking step after another on fd. A short read, a failed send or a refusal ends it
// at once with 0, and fd stays open for the caller. The replies share one buffer, so width and
// height are taken out of ServerInit before the name is read over it. The setup messages and the
// first request leave in a single send, after which the caller reads updates.
int benchClientHandshake(int fd, int encoding, int timeoutMs, int &width, int &height, std::string &name) {
    uint8_t buffer[1024];
    // The server's version line is sent back unchanged. The next byte counts the security types,
    // at most 255, so the list fits behind it.
    if (benchReadExact(fd, buffer, kProtocolVersionSize, timeoutMs) != kProtocolVersionSize ||
        !benchSendAll(fd, buffer, kProtocolVersionSize) || benchReadExact(fd, buffer, 1, timeoutMs) != 1 ||
        benchReadExact(fd, buffer + 1, buffer[0], timeoutMs) != buffer[0])
        return 0;
    const uint8_t choice = kSecurityNone, shared = 1;
    if (!benchSendAll(fd, &choice, 1) || benchReadExact(fd, buffer, 4, timeoutMs) != 4 || buffer[3] != 0 ||
        !benchSendAll(fd, &shared, 1) ||
        benchReadExact(fd, buffer, kServerInitHeaderSize, timeoutMs) != kServerInitHeaderSize)
        return 0;
    width = buffer[0] << 8 | buffer[1];
    height = buffer[2] << 8 | buffer[3];
    size_t length = size_t(buffer[22]) << 8 | buffer[23];
    // The name's length is 32 bits wide. Its upper half must be 0 and the rest below 1024, or the
    // name would overrun the buffer.
    if (buffer[20] != 0 || buffer[21] != 0 || length >= sizeof buffer ||
        benchReadExact(fd, buffer, length, timeoutMs) != long(length))
        return 0;
    name.assign(reinterpret_cast<char *>(buffer), length);
    uint8_t depth = benchNeedsCompactPixels(encoding) ? kCompactPixelDepth : 32;
    int32_t numbers[2];
    int count = benchRequiredEncodings(encoding, numbers);
    // clang-format off
    uint8_t setup[] = {
        kMsgSetPixelFormat, 0, 0, 0, 32, depth, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0,
        kMsgSetEncodings, 0, 0, uint8_t(count),
    };
    // clang-format on
    std::vector<uint8_t> message(setup, setup + sizeof setup);
    // Encoding numbers are signed, so the cast keeps the two's complement bits: -239 goes out as
    // FF FF FF 11.
    for (int i = 0; i < count; i++)
        for (int shift = 24; shift >= 0; shift -= 8)
            message.push_back(uint8_t(uint32_t(numbers[i]) >> shift));
    uint8_t request[kUpdateRequestSize];
    benchUpdateRequest(request, width, height, false);  // the first asks for the whole picture
    message.insert(message.end(), request, request + sizeof request);
    return benchSendAll(fd, message.data(), message.size());
}

// Sizes go out high byte first: a width of 320 becomes 01 40.
void benchUpdateRequest(uint8_t *message, int width, int height, bool incremental) {
    // clang-format off
    const uint8_t request[kUpdateRequestSize] = {
        kMsgFramebufferUpdateRequest, uint8_t(incremental),
        0, 0, 0, 0,                                       // x, y
        uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height),
    };
    // clang-format on
    memcpy(message, request, sizeof request);
}
