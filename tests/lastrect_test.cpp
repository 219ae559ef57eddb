// LastRect: an update of 65535 rectangles ends at the LastRect rectangle, and one of a real
// count ends there too; what follows it is the next message. Unlisted, it is an unknown
// encoding's rectangle (tests/dispatch_test.cpp).
#include "core/internal.h"
#include "stream_session.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kLastRect = -224;

Builder &raw1x1(Builder &b, uint16_t x, uint16_t y, uint32_t colour) {
    return b.rect(x, y, 1, 1, 0).pixel(colour);
}

}  // namespace

TEST(LastRect, EndsAnUpdateOf65535Rectangles) {
    StreamSession s(64, 48);
    s.listEncodings("raw,lastrect");
    Builder b = updateHeader(65535);
    raw1x1(b, 0, 0, 0x111111);
    raw1x1(b, 1, 0, 0x222222);
    raw1x1(b, 2, 0, 0x333333);
    b.rect(0, 0, 0, 0, kLastRect);  // no data
    b.u8(2);                        // a Bell: the next message
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 1u);
    EXPECT_EQ(s.pixel(2, 0), 0x333333u);
    EXPECT_EQ(s.session.updateRect.w, 3);
    EXPECT_EQ(s.session.internals->framebufferUpdates, 1u);
    EXPECT_EQ(s.process(), 1);  // the Bell
    EXPECT_EQ(s.unread(), 0u);
}

// Whatever the count said, the update ends at LastRect: what the count would have taken as its
// third rectangle is the next message, here a FramebufferUpdate of its own.
TEST(LastRect, EndsACountedUpdateWhereItStands) {
    for (int32_t x : {0, 7}) {  // its header's other fields mean nothing
        SCOPED_TRACE(x);
        StreamSession s(64, 48);
        s.listEncodings("raw,lastrect");
        Builder b = updateHeader(3);
        raw1x1(b, 5, 5, 0x444444);
        b.rect(uint16_t(x), 9, 300, 300, kLastRect);
        Builder next = updateHeader(1);
        raw1x1(next, 6, 5, 0x555555);
        b.append(next.bytes);
        s.send(b.bytes);
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), next.bytes.size());
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 0u);
        EXPECT_EQ(s.pixel(5, 5), 0x444444u);
        EXPECT_EQ(s.pixel(6, 5), 0x555555u);
        EXPECT_EQ(s.session.internals->framebufferUpdates, 2u);
    }
}
