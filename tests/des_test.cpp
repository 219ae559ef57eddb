// The DES cipher against published known answers, and the VNC authentication response,
// also from two threads at once.
#include "des/des.h"
#include "vnc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Block = std::vector<uint8_t>;

Block fromHex(const std::string &hex) {
    Block bytes;
    // Comparing i + 1 with the size, not i with size - 1, keeps an empty string from wrapping
    // around; it gives an empty block. An odd last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The cipher takes each key byte with its bits mirrored, so a standard DES key enters
// mirrored byte by byte.
Block mirrored(const Block &key) {
    Block out;
    for (uint8_t b : key) {
        // Bit 0 moves to bit 7, bit 1 to bit 6 and so on: 0x01 becomes 0x80 and 0x13 becomes 0xC8.
        // Mirroring twice gives the original byte.
        uint8_t m = 0;
        for (int bit = 0; bit < 8; bit++)
            if (b & (1 << bit))
                m |= uint8_t(0x80 >> bit);
        out.push_back(m);
    }
    return out;
}

// Handles a single block: key and input must hold at least 8 bytes, since only their pointers are
// passed on. Despite the name it decrypts when given kDesDecrypt. The schedule is rebuilt on each
// call, so no state passes from one call to the next.
Block encrypt(const Block &key, const Block &in, int direction = kDesEncrypt) {
    Block out(8);
    VncDesSchedule schedule;
    vncDesKey(key.data(), direction, &schedule);
    vncDesBlock(&schedule, in.data(), out.data());
    return out;
}

// The strings are 16 hex digits, one 8-byte block each. Keys are stored unmirrored, as published,
// and the tests mirror them before use.
struct KnownAnswer {
    const char *key;  // standard DES key
    const char *plaintext;
    const char *ciphertext;
};

// NIST SP 800-17 appendix A (variable plaintext, variable key, permutation and
// substitution tables) and the ECB example of FIPS 81.
const KnownAnswer kKnownAnswers[] = {
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"10316E028C8F3B4A", "0000000000000000", "82DCBAFBDEAB6602"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},
    {"0123456789ABCDEF", "666F7220616C6C20", "893D51EC4B563B53"},
};

TEST(Des, PassesTheKnownAnswersWithMirroredKeys) {
    for (const KnownAnswer &v : kKnownAnswers) {
        SCOPED_TRACE(std::string("key ") + v.key + " plaintext " + v.plaintext);
        EXPECT_EQ(encrypt(mirrored(fromHex(v.key)), fromHex(v.plaintext)), fromHex(v.ciphertext));
    }
}

TEST(Des, DecryptionScheduleUndoesEncryption) {
    for (const KnownAnswer &v : kKnownAnswers) {
        SCOPED_TRACE(std::string("key ") + v.key);
        Block key = mirrored(fromHex(v.key));
        // The key 0101010101010101 is a weak DES key, for which encryption and decryption are the
        // same operation. The rows using it would pass with either schedule; the other rows are
        // what tells the two apart.
        EXPECT_EQ(encrypt(key, fromHex(v.ciphertext), kDesDecrypt), fromHex(v.plaintext));
        // The round trip runs decryption first, so it checks that the two schedules are inverses
        // without relying on the plaintext column.
        EXPECT_EQ(encrypt(key, encrypt(key, fromHex(v.ciphertext), kDesDecrypt)), fromHex(v.ciphertext));
    }
}

TEST(Des, AnyDirectionButDecryptEncrypts) {
    // This needs a key that is not weak: with one of the first five rows, decrypting would give
    // the same result and the test could not fail.
    const KnownAnswer &v = kKnownAnswers[13];
    EXPECT_EQ(encrypt(mirrored(fromHex(v.key)), fromHex(v.plaintext), 2), fromHex(v.ciphertext));
    EXPECT_EQ(encrypt(mirrored(fromHex(v.key)), fromHex(v.plaintext), -1), fromHex(v.ciphertext));
}

TEST(Des, EncryptsInPlace) {
    const KnownAnswer &v = kKnownAnswers[14];
    Block block = fromHex(v.plaintext);
    VncDesSchedule schedule;
    // The mirrored key is a temporary that is gone after this statement, so the schedule must hold
    // all it needs by the time vncDesKey returns.
    vncDesKey(mirrored(fromHex(v.key)).data(), kDesEncrypt, &schedule);
    // Input and output are the same 8 bytes, so the cipher has to read the whole block before it
    // writes any of it.
    vncDesBlock(&schedule, block.data(), block.data());
    EXPECT_EQ(block, fromHex(v.ciphertext));
}

struct AuthCase {
    const char *name;
    // Passed on as plain text, without mirrored(). The top bit of a character lands in the lowest
    // bit of the mirrored key byte, the parity bit that DES ignores; that is why 0xF0 counts as
    // 'p' (0x70) and the high-bit rows share the response of "password".
    const char *password;
    const char *challenge;  // 16 bytes, hex
    // The two halves are separate DES blocks under one key, with no chaining, so equal challenge
    // halves must give equal response halves.
    const char *response;   // 16 bytes, hex
};

// Responses made independently with
//   openssl enc -des-ecb -nopad -K <password bytes, each mirrored, zero-padded to 8>
// (OpenSSL 3 keeps DES in its legacy provider: add -provider legacy -provider default).
const AuthCase kAuthCases[] = {
    {"empty password is the zero key", "", "009e604a6e419cd6a010ed980eea3d8a",
     "491e890de9ace932838a49792f2213f3"},
    {"empty password, zero challenge", "", "00000000000000000000000000000000",
     "8ca64de9c1b123a78ca64de9c1b123a7"},
    {"short password padded with zeros", "abc", "009e604a6e419cd6a010ed980eea3d8a",
     "9c22b4f2088c3465a1562c4b9d6edb04"},
    {"eight characters", "password", "009e604a6e419cd6a010ed980eea3d8a", "b8fd0e4f3ef7d9a47130bc2e197f04e2"},
    {"eight characters, other challenge", "Pa55w0rd", "f0e1d2c3b4a5968778695a4b3c2d1e0f",
     "7a5c612d40448de3748104588e61a4ee"},
    {"equal challenge halves give equal response halves", "password", "6665726e766965776665726e76696577",
     "14fe8089cd85700e14fe8089cd85700e"},
    {"longer than eight: only the first eight count", "secretpassword", "009e604a6e419cd6a010ed980eea3d8a",
     "7fcb7ccc1bce0a0c617c957bb40e3cde"},
    {"nine characters", "fernview!", "009e604a6e419cd6a010ed980eea3d8a", "3245c4d32bcda54c5f96396629798e19"},
    {"high bits are ignored", "\xf0\xe1\xf3\xf3\xf7\xef\xf2\xe4", "009e604a6e419cd6a010ed980eea3d8a",
     "b8fd0e4f3ef7d9a47130bc2e197f04e2"},
    {"some high bits set", "p\xe1ss\xf7ord", "009e604a6e419cd6a010ed980eea3d8a",
     "b8fd0e4f3ef7d9a47130bc2e197f04e2"},
};

TEST(AuthResponse, MatchesKnownAnswers) {
    for (const AuthCase &c : kAuthCases) {
        SCOPED_TRACE(c.name);
        Block challenge = fromHex(c.challenge);
        // The filler makes a response byte that was never written show up as a mismatch.
        Block response(16, 0xEE);
        vncAuthResponse(challenge.data(), c.password, response.data());
        EXPECT_EQ(response, fromHex(c.response));
    }
}

TEST(AuthResponse, LeavesTheChallengeUnchanged) {
    Block challenge = fromHex("009e604a6e419cd6a010ed980eea3d8a");
    Block response(16);
    vncAuthResponse(challenge.data(), "password", response.data());
    EXPECT_EQ(challenge, fromHex("009e604a6e419cd6a010ed980eea3d8a"));
}

// Two sessions authenticating at the same moment: each thread's responses stay its own
// known answer through every round (run under ThreadSanitizer as well).
TEST(AuthResponse, TwoThreadsAtOnceEachGetTheirOwnAnswer) {
    // The rows differ in both password and challenge, so a key or a block leaking from one thread
    // to the other changes the response.
    const AuthCase *cases[2] = {&kAuthCases[3], &kAuthCases[4]};  // "password", "Pa55w0rd"
    constexpr int kRounds = 20000;
    // Each thread writes only its own element, and the totals are read after both joins, so the
    // counters need no lock or atomic.
    int wrong[2] = {0, 0};
    std::vector<std::thread> threads;
    // The captures bind to the table row and the counter themselves, not to t, which changes while
    // the first thread is already running. Both outlive the threads, which are joined below.
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&c = *cases[t], &count = wrong[t]] {
            Block challenge = fromHex(c.challenge);
            Block expected = fromHex(c.response);
            Block response(16);
            for (int round = 0; round < kRounds; round++) {
                vncAuthResponse(challenge.data(), c.password, response.data());
                // Mismatches are counted, not asserted on the spot, so a failure reports how many
                // of the 20000 rounds went wrong.
                count += response != expected;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong[0], 0) << cases[0]->name;
    EXPECT_EQ(wrong[1], 0) << cases[1]->name;
}

}  // namespace
