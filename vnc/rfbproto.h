// Wire constants of the RFB protocol as this client speaks it: message types, encodings,
// Hextile bits and the sizes of fixed headers. For the library's files, and the tests,
// fuzzers and bench that build or parse server bytes.
#pragma once

#include <cstdint>

// Server-to-client message types.
constexpr uint8_t kMsgFramebufferUpdate = 0;
constexpr uint8_t kMsgSetColourMapEntries = 1;
constexpr uint8_t kMsgBell = 2;
constexpr uint8_t kMsgServerCutText = 3;
constexpr uint8_t kMsgEndOfContinuousUpdates = 150;  // one byte: the server has them, and they are off
constexpr uint8_t kMsgServerFence = 248;

// Client-to-server message types.
constexpr uint8_t kMsgSetPixelFormat = 0;
constexpr uint8_t kMsgSetEncodings = 2;
constexpr uint8_t kMsgFramebufferUpdateRequest = 3;
constexpr uint8_t kMsgKeyEvent = 4;
constexpr uint8_t kMsgPointerEvent = 5;
constexpr uint8_t kMsgEnableContinuousUpdates = 150;
constexpr uint8_t kMsgClientFence = 248;
constexpr uint8_t kMsgSetDesktopSize = 251;

// Security types.
constexpr int kSecurityInvalid = 0;  // 3.3: the server refuses, a reason follows
constexpr int kSecurityNone = 1;
constexpr int kSecurityVncAuth = 2;
constexpr int kSecurityTls = 18;       // anonymous TLS, then a list of types inside it
constexpr int kSecurityVeNCrypt = 19;  // VeNCrypt: a version, subtypes, TLS or X509 for most
constexpr uint32_t kSecurityResultFailed = 1;

// VeNCrypt: version 0.2 both ways and the server's ack (0 accepts), the subtype list (U8
// count, U32 each), the client's U32 choice and, for TLS and X509 subtypes, the server's go
// ahead (1) before the TLS handshake.
constexpr uint8_t kVeNCryptMajor = 0;
constexpr uint8_t kVeNCryptMinor = 2;
constexpr uint8_t kVeNCryptVersionAccepted = 0;
constexpr uint8_t kVeNCryptGoAhead = 1;
constexpr uint32_t kVeNCryptNone = 1;     // the subtypes of the clear: the numbers of the types
constexpr uint32_t kVeNCryptVncAuth = 2;  // None and VNC authentication
constexpr uint32_t kVeNCryptPlain = 256;  // user and password in the clear: never chosen
constexpr uint32_t kVeNCryptTlsNone = 257;
constexpr uint32_t kVeNCryptTlsVnc = 258;
constexpr uint32_t kVeNCryptTlsPlain = 259;
constexpr uint32_t kVeNCryptX509None = 260;
constexpr uint32_t kVeNCryptX509Vnc = 261;
constexpr uint32_t kVeNCryptX509Plain = 262;
constexpr int kVeNCryptSubtypeSize = 4;
constexpr int kPlainHeaderSize = 8;  // U32 user length, U32 password length

// Encodings and pseudo-encodings.
constexpr int32_t kEncodingRaw = 0;
constexpr int32_t kEncodingCopyRect = 1;
constexpr int32_t kEncodingRRE = 2;
constexpr int32_t kEncodingCoRRE = 4;
constexpr int32_t kEncodingHextile = 5;
constexpr int32_t kEncodingTight = 7;
constexpr int32_t kEncodingZRLE = 16;
constexpr int32_t kEncodingCursor = -239;
constexpr int32_t kEncodingDesktopSize = -223;
constexpr int32_t kEncodingLastRect = -224;
constexpr int32_t kEncodingExtendedDesktopSize = -308;
constexpr int32_t kEncodingQualityLevel0 = -32;  // JPEG quality levels 0..9: -32..-23
constexpr int32_t kEncodingQualityLevel9 = -23;
constexpr int32_t kEncodingCompressLevel0 = -256;  // zlib compression levels 0..9: -256..-247
constexpr int32_t kEncodingContinuousUpdates = -313;
constexpr int32_t kEncodingFence = -312;

// Fence flags. The answer to a request keeps the flags this client honours and clears the
// rest, Request among them; its payload is the request's.
constexpr uint32_t kFenceBlockBefore = 1u << 0;  // what came before is committed before the answer
constexpr uint32_t kFenceBlockAfter = 1u << 1;   // nothing after it is handled before the answer
constexpr uint32_t kFenceSyncNext = 1u << 2;     // the next message takes effect with the answer
constexpr uint32_t kFenceRequest = 1u << 31;     // a question, to be answered
constexpr uint32_t kFenceKnown = kFenceBlockBefore | kFenceBlockAfter | kFenceSyncNext;
constexpr int kFenceHeaderSize = 8;  // after the type byte: padding 3, flags U32, length U8
constexpr int kFenceMostPayload = 64;
// EnableContinuousUpdates: type, enable (1 on, 0 off), x, y, width, height (U16 each).
constexpr int kEnableContinuousSize = 10;

// At depth 24 (32 bits per pixel, true colour, 8-bit channels, red shift 0) a ZRLE CPIXEL
// and a Tight TPIXEL are the first three bytes of the little-endian pixel: R G B.
constexpr int kCompactPixelDepth = 24;
constexpr int kCompactPixelSize = 3;

// ZRLE: a U32 length, then that many bytes of the connection's zlib stream, which inflate
// to 64 x 64 tiles, each led by a subencoding byte.
constexpr int kZrleTileSize = 64;
constexpr uint8_t kZrleRaw = 0;
constexpr uint8_t kZrleSolid = 1;
constexpr uint8_t kZrleLargestPackedPalette = 16;
constexpr uint8_t kZrlePlainRle = 128;
constexpr uint8_t kZrlePaletteRle = 130;  // 130..255: palette RLE with value - 128 colours
constexpr uint8_t kZrleRunFlag = 0x80;    // palette RLE: a run length follows the index
constexpr uint8_t kZrleRunContinues = 255;

// Tight: a compression-control byte. Its low four bits reset zlib streams 0..3; the high
// four give the type: 0..7 basic compression (bits 4-5 the stream, bit 6 a filter id
// follows), 8 fill, 9 JPEG; 10..15 are not used with this client.
constexpr int kTightStreams = 4;
constexpr uint8_t kTightResetBits = 0x0F;
constexpr int kTightTypeShift = 4;  // the type is the control byte's high four bits
constexpr uint8_t kTightReadFilter = 0x40;
constexpr uint8_t kTightFill = 8;
constexpr uint8_t kTightJpeg = 9;
constexpr uint8_t kTightFilterCopy = 0;
constexpr uint8_t kTightFilterPalette = 1;
constexpr uint8_t kTightFilterGradient = 2;
constexpr int kTightRawBelow = 12;  // filtered data shorter than this comes without zlib
// A compact length: 7 bits a byte, low bits first, the high bit of the first two bytes saying
// another follows; a third byte carries 8 bits.
constexpr int kTightLengthBytes = 3;

// ExtendedDesktopSize: the rectangle's x is the reason of the change, its y the status of an
// answer to this client's SetDesktopSize, its size the framebuffer's; its body a U8 count of
// screens, 3 bytes padding, then per screen U32 id, U16 x, y, width, height, U32 flags.
// SetDesktopSize: type, padding, U16 width and height, U8 count, padding, then the screens.
constexpr uint16_t kLayoutByServer = 0;      // a change on the server's side, or its current layout
constexpr uint16_t kLayoutByThisClient = 1;  // the answer to this client's SetDesktopSize
constexpr uint16_t kLayoutDone = 0;          // the status of an answer that did it
constexpr uint16_t kLayoutProhibited = 1;
constexpr uint16_t kLayoutOutOfResources = 2;
constexpr uint16_t kLayoutInvalid = 3;
constexpr uint16_t kLayoutForwarded = 4;  // it may still happen later
constexpr int kLayoutHeaderSize = 4;      // count and padding, in both directions' bodies
constexpr int kScreenSize = 16;
constexpr int kMostScreens = 255;  // the U8 count
constexpr int kSetDesktopSizeHeaderSize = 8;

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
