// JPEG images for the tests, through TurboJPEG's compressor.
#include "jpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

// Compresses rows packed without padding (a pitch of w * 3 bytes) into a buffer that TurboJPEG
// allocates, since out starts null, and copies it before tjFree releases it.
std::vector<uint8_t> jpegOfRgb(const std::vector<uint8_t> &rgb, int w, int h, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, quality, 0), 0);
    std::vector<uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}
