// Wire constants of the RFB protocol as this client speaks it: message types, encodings,
// Hextile bits and the sizes of fixed headers.
#pragma once

#include <cstdint>

// Server-to-client message types.
constexpr uint8_t kMsgFramebufferUpdate = 0;
constexpr uint8_t kMsgSetColourMapEntries = 1;
constexpr uint8_t kMsgBell = 2;
constexpr uint8_t kMsgServerCutText = 3;

// Client-to-server message types.
constexpr uint8_t kMsgSetPixelFormat = 0;
constexpr uint8_t kMsgSetEncodings = 2;
constexpr uint8_t kMsgFramebufferUpdateRequest = 3;
constexpr uint8_t kMsgKeyEvent = 4;
constexpr uint8_t kMsgPointerEvent = 5;

// Security types.
constexpr int kSecurityNone = 1;
constexpr int kSecurityVncAuth = 2;
constexpr uint32_t kSecurityResultFailed = 1;

// Encodings and pseudo-encodings.
constexpr int32_t kEncodingRaw = 0;
constexpr int32_t kEncodingCopyRect = 1;
constexpr int32_t kEncodingRRE = 2;
constexpr int32_t kEncodingCoRRE = 4;
constexpr int32_t kEncodingHextile = 5;
constexpr int32_t kEncodingZRLE = 16;
constexpr int32_t kEncodingCursor = -239;
constexpr int32_t kEncodingDesktopSize = -223;

// Hextile subencoding bits.
constexpr uint8_t kHextileRaw = 1;
constexpr uint8_t kHextileBackgroundSpecified = 2;
constexpr uint8_t kHextileForegroundSpecified = 4;
constexpr uint8_t kHextileAnySubrects = 8;
constexpr uint8_t kHextileSubrectsColoured = 16;
constexpr int kHextileTileSize = 16;

// Fixed sizes, in bytes.
constexpr int kProtocolVersionSize = 12;
constexpr int kVncAuthChallengeSize = 16;
constexpr int kServerInitHeaderSize = 24;
constexpr int kSecurityWordSize = 4;  // RFB 3.3: the server's chosen type as a U32
constexpr int kSecurityResultSize = 4;
constexpr int kSetEncodingsHeaderSize = 4;
constexpr uint8_t kSharedFlag = 1;  // ClientInit: other clients stay connected
constexpr int kSetPixelFormatSize = 20;
constexpr int kUpdateRequestSize = 10;
constexpr int kKeyEventSize = 8;
constexpr int kPointerEventSize = 6;
constexpr int kUpdateHeaderSize = 3;  // after the type byte
constexpr int kRectHeaderSize = 12;
constexpr int kColourMapHeaderSize = 5;  // after the type byte
constexpr int kColourMapEntrySize = 6;
constexpr int kCutTextHeaderSize = 7;  // after the type byte
constexpr int kCopyRectSize = 4;
constexpr int kRREHeaderSize = 8;
constexpr int kRRESubrectSize = 12;
constexpr int kCoRRESubrectSize = 8;
constexpr int kBytesPerPixel = 4;

// The session's two fixed buffers.
constexpr int kWorkBufferSize = 1024;
constexpr int kOutBufferSize = 1024;
constexpr int kMaxDesktopNameLength = 1023;
constexpr int kMaxEncodings = 255;  // the count byte of SetEncodings

// Hextile sub-rectangle sizes: x-and-y and width-and-height bytes, after a pixel value
// when the tile's sub-rectangles are coloured.
constexpr int kHextileSubrectSize = 2;
constexpr int kHextileColouredSubrectSize = 6;
