// The input queue's message bytes and room rule, and the update hand-off's clipping.
#include "core/internal.h"
#include "core/pixels.h"
#include "rfbproto.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A record as an open session has it, for the queue and the hand-off; the framebuffer is
// fbWidth x 40 and every pixel holds a value unique to its position.
struct HandOffSession {
    // Value-initialised, so vncBuildSession starts from an all-zero record. The record belongs to
    // this fixture, whose destructor closes it, so a test that takes a pointer out of it must put
    // it back first.
    VncSession s{};
    explicit HandOffSession(int fbWidth = 64) {
        EXPECT_EQ(vncBuildSession(&s, fbWidth, 40, 12), 1);
        for (int y = 0; y < s.framebuffer->h; y++)
            for (int x = 0; x < s.framebuffer->w; x++)
                *pixel(s.framebuffer, x, y) = fbPixel(x, y);
    }
    ~HandOffSession() { vncCloseSession(&s); }
    // A copy of the first outLength bytes; whatever lies beyond them in outBuffer is not part of
    // the queue.
    Bytes queued() const { return Bytes(s.outBuffer, s.outBuffer + s.outLength); }

    // Unique while x stays below 4096, as y counts in steps of 4096: (3, 2) gives 0x102003. The
    // widest framebuffer used here is 2048 x 40, so the largest value is 0x1277FF, which can't be
    // mistaken for kUntouched.
    static uint32_t fbPixel(int x, int y) { return uint32_t(0x100000 + y * 4096 + x); }
    static uint32_t *pixel(SDL_Surface *surface, int x, int y) {
        // pitch counts bytes, so the row offset is added to a byte pointer, and x is added only
        // after the cast, in steps of four bytes. This holds for surfaces with 32 bits per pixel
        // only.
        return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(surface->pixels) + y * surface->pitch) + x;
    }
};

constexpr uint32_t kUntouched = 0x00ABCDEF;

// The caller owns the surface and frees it with SDL_FreeSurface. The fill lets expectCopiedOnly
// tell a copied pixel from one left alone.
SDL_Surface *makeTarget(const VncSession &s, int width, int height) {
    SDL_Surface *target = vncCreateSurface(&s, width, height, 0);
    SDL_FillRect(target, nullptr, kUntouched);
    return target;
}

// Every target pixel inside rect holds the framebuffer's pixel, every other one is untouched.
void expectCopiedOnly(SDL_Surface *target, const SDL_Rect &rect) {
    // Counts every mismatch, but only the first five are printed, so a wholly wrong copy does not
    // flood the log with thousands of lines.
    int wrong = 0;
    for (int y = 0; y < target->h; y++)
        for (int x = 0; x < target->w; x++) {
            // The right and bottom edges are exclusive. A rectangle with no width or height holds
            // no pixel, so passing {0, 0, 0, 0} demands that the whole target is untouched.
            bool inside = x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
            // The same x and y serve both surfaces: an update has to land in the target at its
            // framebuffer position, not at the target's origin.
            uint32_t want = inside ? HandOffSession::fbPixel(x, y) : kUntouched;
            if (*HandOffSession::pixel(target, x, y) != want && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                              << *HandOffSession::pixel(target, x, y) << ", want " << want;
        }
    EXPECT_EQ(wrong, 0);
}

// A failure is reported at these lines and not at the caller's, so callers that loop over cases
// set a SCOPED_TRACE.
void expectRect(const SDL_Rect &r, int x, int y, int w, int h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.w, w);
    EXPECT_EQ(r.h, h);
}

struct MessageCase {
    const char *name;
    std::function<int(VncSession *)> queue;
    // The whole queue expected after this one call on an empty queue, so a stray extra byte fails
    // as well.
    Bytes wire;
};

// Values of several bytes go high byte first: 300 is 0x012C and is sent as 01 2C. Button n is bit
// n - 1 of the mask, so buttons 1 and 3 give 1 + 4 = 5.
const MessageCase kMessages[] = {
    {"pointer with buttons 1 and 3",
     [](VncSession *s) { return vncQueuePointerEvent(s, 5, 300, 200); },
     {5,             // PointerEvent
      5,             // button mask
      0x01, 0x2C,    // x 300
      0x00, 0xC8}},  // y 200
    {"pointer sends the low bits only",
     [](VncSession *s) { return vncQueuePointerEvent(s, 0x101, 70000, -1); },
     {5,
      0x01,          // mask 0x101 cut to 8 bits
      0x11, 0x70,    // x 70,000 cut to 16 bits: 4,464
      0xFF, 0xFF}},  // y -1 cut to 16 bits
    {"key press of Return",
     [](VncSession *s) { return vncQueueKeyEvent(s, 1, 0xFF0D); },
     {4,                         // KeyEvent
      1,                         // down
      0, 0,                      // padding
      0x00, 0x00, 0xFF, 0x0D}},  // keysym
    {"key release of Return",
     [](VncSession *s) { return vncQueueKeyEvent(s, 0, 0xFF0D); },
     {4, 0, 0, 0, 0x00, 0x00, 0xFF, 0x0D}},
    {"key sends the whole keysym",
     [](VncSession *s) { return vncQueueKeyEvent(s, 1, 0x1234ABCD); },
     {4, 1, 0, 0, 0x12, 0x34, 0xAB, 0xCD}},
};

TEST(Queue, MessagesHaveTheirWireLayout) {
    for (const MessageCase &c : kMessages) {
        SCOPED_TRACE(c.name);
        // A new session for each case, or the bytes of the earlier cases would still stand in
        // front.
        HandOffSession q;
        EXPECT_EQ(c.queue(&q.s), 1);
        EXPECT_EQ(q.queued(), c.wire);
    }
}

TEST(Queue, MessagesAppendInOrder) {
    HandOffSession q;
    ASSERT_EQ(vncQueueKeyEvent(&q.s, 1, 0x61), 1);
    ASSERT_EQ(vncQueuePointerEvent(&q.s, 1, 2, 3), 1);
    ASSERT_EQ(vncQueueKeyEvent(&q.s, 0, 0x61), 1);
    EXPECT_EQ(q.queued(), (Bytes{4, 1, 0, 0, 0, 0, 0, 0x61,  // press a
                                 5, 1, 0, 2, 0, 3,           // pointer
                                 4, 0, 0, 0, 0, 0, 0, 0x61}));
}

// A message is queued only while the buffer then stays below 1024 bytes.
TEST(Queue, RoomRuleAtTheEdgeOfTheBuffer) {
    struct Case {
        bool key;
        int before;
        int result;
        int after;
    };
    // A pointer message takes 6 bytes and a key message 8. So 1017 + 6 = 1023 and 1015 + 8 = 1023
    // still fit, while one byte further on both would reach 1024 and are refused.
    const Case cases[] = {
        {false, 1017, 1, 1023},
        {false, 1018, 0, 1018},
        {true, 1015, 1, 1023},
        {true, 1016, 0, 1016},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.key ? "key at " : "pointer at ") + std::to_string(c.before));
        HandOffSession q;
        // Setting the length stands in for queueing that many bytes; their content plays no part
        // in the room rule.
        q.s.outLength = c.before;
        // A marker that is neither message type, 4 or 5, so that a write by a refused message
        // would show.
        q.s.outBuffer[c.before] = 0xEE;
        int result = c.key ? vncQueueKeyEvent(&q.s, 1, 0xFF0D) : vncQueuePointerEvent(&q.s, 5, 300, 200);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(q.s.outLength, c.after);
        if (c.result)
            EXPECT_EQ(q.s.outBuffer[c.before], c.key ? kMsgKeyEvent : kMsgPointerEvent);
        else
            EXPECT_EQ(q.s.outBuffer[c.before], 0xEE);  // a refused message writes nothing
    }
}

// 170 pointer messages make 1020 bytes and one more would make 1026; 127 key messages make 1016
// and one more exactly 1024. The 6 bytes of a pointer message still fit after those 1016, giving
// 1022.
TEST(Queue, FromEmpty170PointerOr127KeyMessagesFit) {
    HandOffSession pointers;
    for (int i = 0; i < 170; i++)
        ASSERT_EQ(vncQueuePointerEvent(&pointers.s, 0, i, i), 1) << "pointer message " << i + 1;
    EXPECT_EQ(vncQueuePointerEvent(&pointers.s, 0, 0, 0), 0);
    EXPECT_EQ(pointers.s.outLength, 1020);

    HandOffSession keys;
    for (int i = 0; i < 127; i++)
        ASSERT_EQ(vncQueueKeyEvent(&keys.s, 1, uint32_t(i)), 1) << "key message " << i + 1;
    EXPECT_EQ(vncQueueKeyEvent(&keys.s, 1, 0), 0);
    EXPECT_EQ(keys.s.outLength, 1016);
    // A full queue still takes a message that fits the remaining room.
    EXPECT_EQ(vncQueuePointerEvent(&keys.s, 0, 0, 0), 1);
}

TEST(Queue, BlankOrClosedRecordQueuesNothing) {
    VncSession blank{};
    EXPECT_EQ(vncQueuePointerEvent(&blank, 1, 2, 3), 0);
    EXPECT_EQ(vncQueueKeyEvent(&blank, 1, 0xFF0D), 0);

    HandOffSession q;
    // The destructor closes this record again at the end of the test, so vncCloseSession has to
    // accept a record that is already closed.
    vncCloseSession(&q.s);
    EXPECT_EQ(vncQueuePointerEvent(&q.s, 1, 2, 3), 0);
    EXPECT_EQ(vncQueueKeyEvent(&q.s, 1, 0xFF0D), 0);
    EXPECT_EQ(q.s.outLength, 0);
}

TEST(TakeUpdate, NothingCommittedLeavesTargetAndRectAlone) {
    HandOffSession q;
    SDL_Surface *target = makeTarget(q.s, 64, 40);
    q.s.updateRect = {1, 2, 3, 4};  // stale: only fbUpdated says whether it counts
    // Values that differ from updateRect in every field, so that any write to out on a refused
    // call is noticed.
    SDL_Rect out = {7, 7, 7, 7};
    EXPECT_EQ(vncTakeUpdate(&q.s, target, &out), 0);
    expectRect(out, 7, 7, 7, 7);
    expectCopiedOnly(target, {0, 0, 0, 0});
    SDL_FreeSurface(target);
}

TEST(TakeUpdate, MissingSessionMutexOrFramebufferHandsNothing) {
    VncSession blank{};
    SDL_Rect out = {7, 7, 7, 7};
    EXPECT_EQ(vncTakeUpdate(nullptr, nullptr, &out), 0);
    EXPECT_EQ(vncTakeUpdate(&blank, nullptr, &out), 0);

    HandOffSession q;
    SDL_Surface *target = makeTarget(q.s, 64, 40);
    // A valid update is pending, so the pointer taken away below is the only reason left for a
    // refusal. Each one is put back before the next step, so the two are tested separately and the
    // destructor finds the record complete.
    q.s.fbUpdated = 1;
    q.s.updateRect = {0, 0, 64, 40};
    SDL_Surface *framebuffer = q.s.framebuffer;
    q.s.framebuffer = nullptr;
    EXPECT_EQ(vncTakeUpdate(&q.s, target, &out), 0);
    q.s.framebuffer = framebuffer;
    SDL_mutex *mutex = q.s.mutex;
    q.s.mutex = nullptr;
    EXPECT_EQ(vncTakeUpdate(&q.s, target, &out), 0);
    q.s.mutex = mutex;
    // A refused call must leave the update pending, or its region would never reach the target.
    EXPECT_EQ(q.s.fbUpdated, 1);
    expectRect(out, 7, 7, 7, 7);
    expectCopiedOnly(target, {0, 0, 0, 0});
    SDL_FreeSurface(target);
}

// {10, 10, 5, 5} united with {0, 20, 3, 3} is {0, 10, 15, 13}.
TEST(TakeUpdate, CopiesOnlyTheUpdatedRegionOnce) {
    HandOffSession q;
    SDL_Surface *target = makeTarget(q.s, 64, 40);
    q.s.fbUpdated = 1;
    q.s.updateRect = {0, 10, 15, 13};
    SDL_Rect out = {};
    EXPECT_EQ(vncTakeUpdate(&q.s, target, &out), 1);
    expectRect(out, 0, 10, 15, 13);
    expectCopiedOnly(target, {0, 10, 15, 13});
    EXPECT_EQ(q.s.fbUpdated, 0);
    // The first call cleared fbUpdated, so the same region is not handed over twice.
    EXPECT_EQ(vncTakeUpdate(&q.s, target, &out), 0);
    SDL_FreeSurface(target);
}

TEST(TakeUpdate, NullOutRectIsAccepted) {
    HandOffSession q;
    SDL_Surface *target = makeTarget(q.s, 64, 40);
    q.s.fbUpdated = 1;
    q.s.updateRect = {5, 6, 7, 8};
    EXPECT_EQ(vncTakeUpdate(&q.s, target, nullptr), 1);
    expectCopiedOnly(target, {5, 6, 7, 8});
    SDL_FreeSurface(target);
}

// A 2048-wide framebuffer into the viewer's 2000-wide backdrop: the blit clips to the
// target and the clipped rectangle is what the viewer and updateRect get.
TEST(TakeUpdate, ClipsToTheTarget) {
    struct Case {
        SDL_Rect update;
        SDL_Rect clipped;
    };
    // In the first case 1990 + 40 = 2030 passes the target's width of 2000, which leaves 10
    // columns. When nothing is left, width and height become 0 but x and y stay as they were.
    const Case cases[] = {
        {{1990, 0, 40, 10}, {1990, 0, 10, 10}},  // straddles the target's right edge
        {{2010, 0, 20, 10}, {2010, 0, 0, 0}},    // wholly right of it: nothing copied
        {{2040, 35, 20, 20}, {2040, 35, 0, 0}},  // past the framebuffer's corner as well
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "update at x " << c.update.x << " width " << c.update.w);
        HandOffSession q(2048);
        SDL_Surface *target = makeTarget(q.s, 2000, 40);
        q.s.fbUpdated = 1;
        q.s.updateRect = c.update;
        SDL_Rect out = {};
        // The result is 1 even when clipping leaves nothing to copy: it says that an update was
        // taken, not that pixels changed. A caller has to look at the rectangle's size for that.
        EXPECT_EQ(vncTakeUpdate(&q.s, target, &out), 1);
        expectRect(out, c.clipped.x, c.clipped.y, c.clipped.w, c.clipped.h);
        expectRect(q.s.updateRect, c.clipped.x, c.clipped.y, c.clipped.w, c.clipped.h);
        EXPECT_EQ(q.s.fbUpdated, 0);
        expectCopiedOnly(target, c.clipped);
        SDL_FreeSurface(target);
    }
}

}  // namespace
