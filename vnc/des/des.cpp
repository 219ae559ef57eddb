// The DES cipher: the FIPS 46-3 tables, the combined S-box and P tables built from them
// at compile time, the key schedule and the block function.
#include "des.h"

#include "io/bytes.h"

namespace {

// S-boxes: kSBox[k][row][column], row from the outer input bits (first, last), column
// from the inner four.
// clang-format off
constexpr uint8_t kSBox[8][4][16] = {
    {
        {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7},
        { 0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8},
        { 4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0},
        {15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    },
    {
        {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10},
        { 3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5},
        { 0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15},
        {13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    },
    {
        {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8},
        {13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1},
        {13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7},
        { 1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    },
    {
        { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15},
        {13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9},
        {10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4},
        { 3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    },
    {
        { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9},
        {14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6},
        { 4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14},
        {11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    },
    {
        {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11},
        {10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8},
        { 9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6},
        { 4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    },
    {
        { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1},
        {13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6},
        { 1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2},
        { 6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    },
    {
        {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7},
        { 1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2},
        { 7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8},
        { 2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11},
    },
};
// clang-format on

// Bit tables number bits from 1 = most significant, as the standard does.
// P: output bit i is input bit kP[i - 1].
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// PC-1: key bits into C (first 28) and D (last 28).
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// PC-2: bits of the rotated C and D (1..56) into the 48-bit round key.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotation of the PC-1 halves for each round: the standard's shifts summed, so each
// round starts from the halves PC-1 gave.
constexpr uint8_t kRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

constexpr uint32_t rotateLeft(uint32_t v, int n) { return v << n | v >> (32 - n); }
constexpr uint32_t rotateRight(uint32_t v, int n) { return v >> n | v << (32 - n); }

constexpr uint32_t permuteP(uint32_t v) {
    uint32_t out = 0;
    for (int i = 0; i < 32; i++)
        out |= (v >> (32 - kP[i]) & 1u) << (31 - i);
    return out;
}

struct SpTables {
    uint32_t entry[8][64];  // entry[k][x]: S-box k+1 of input x through P, rotated left by 1
};

// The halves are held rotated left by one bit, so the f output is too: that rotation is
// part of every entry.
constexpr SpTables makeSpTables() {
    SpTables sp{};
    for (int k = 0; k < 8; k++)
        for (int x = 0; x < 64; x++) {
            int row = (x >> 4 & 2) | (x & 1);
            int column = x >> 1 & 0xF;
            uint32_t output = uint32_t(kSBox[k][row][column]) << (28 - 4 * k);
            sp.entry[k][x] = rotateLeft(permuteP(output), 1);
        }
    return sp;
}

constexpr SpTables kSp = makeSpTables();

// Key bit n (1..64) with each byte's bits mirrored: bit 1 is the low bit of byte 0.
uint32_t keyBit(const uint8_t key[8], int n) { return key[(n - 1) / 8] >> ((n - 1) % 8) & 1u; }

uint32_t rotate28(uint32_t v, int n) { return (v << n | v >> (28 - n)) & 0x0FFFFFFFu; }

// One round function on a half held rotated left by one bit: the two shifts line each
// S-box's six expanded input bits up with one byte of a schedule word.
inline uint32_t roundF(uint32_t half, uint32_t first, uint32_t second) {
    uint32_t a = rotateRight(half, 4) ^ first;
    uint32_t b = half ^ second;
    return kSp.entry[0][a >> 24 & 0x3F] | kSp.entry[2][a >> 16 & 0x3F] | kSp.entry[4][a >> 8 & 0x3F] |
           kSp.entry[6][a & 0x3F] | kSp.entry[1][b >> 24 & 0x3F] | kSp.entry[3][b >> 16 & 0x3F] |
           kSp.entry[5][b >> 8 & 0x3F] | kSp.entry[7][b & 0x3F];
}

}  // namespace

void vncDesKey(const uint8_t key[8], int direction, VncDesSchedule *schedule) {
    uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; i++) {
        c = c << 1 | keyBit(key, kPC1[i]);
        d = d << 1 | keyBit(key, kPC1[i + 28]);
    }
    uint32_t *words = schedule->words;
    for (int round = 0; round < 16; round++) {
        // C and D side by side: bit n (1..56) at position 56 - n.
        uint64_t cd = uint64_t(rotate28(c, kRotations[round])) << 28 | rotate28(d, kRotations[round]);
        uint64_t subkey = 0;
        for (int i = 0; i < 48; i++)
            subkey = subkey << 1 | (cd >> (56 - kPC2[i]) & 1u);
        // Group g (1..8): the six subkey bits that meet the input of S-box g.
        auto group = [subkey](int g) { return uint32_t(subkey >> (48 - 6 * g)) & 0x3Fu; };
        int place = direction == kDesDecrypt ? 15 - round : round;
        words[2 * place] = group(1) << 24 | group(3) << 16 | group(5) << 8 | group(7);
        words[2 * place + 1] = group(2) << 24 | group(4) << 16 | group(6) << 8 | group(8);
    }
}

void vncDesBlock(const VncDesSchedule *schedule, const uint8_t in[8], uint8_t out[8]) {
    uint32_t left = getU32(in);
    uint32_t right = getU32(in + 4);
    uint32_t t;

    // Initial permutation by exchanging bit groups between the halves; both end rotated
    // left by one bit.
    t = ((left >> 4) ^ right) & 0x0F0F0F0Fu;
    right ^= t;
    left ^= t << 4;
    t = ((left >> 16) ^ right) & 0x0000FFFFu;
    right ^= t;
    left ^= t << 16;
    t = ((right >> 2) ^ left) & 0x33333333u;
    left ^= t;
    right ^= t << 2;
    t = ((right >> 8) ^ left) & 0x00FF00FFu;
    left ^= t;
    right ^= t << 8;
    right = rotateLeft(right, 1);
    t = (left ^ right) & 0xAAAAAAAAu;
    left ^= t;
    right ^= t;
    left = rotateLeft(left, 1);

    // Two rounds per pass; the halves change roles in place instead of being swapped.
    const uint32_t *k = schedule->words;
    for (int pass = 0; pass < 8; pass++, k += 4) {
        left ^= roundF(right, k[0], k[1]);
        right ^= roundF(left, k[2], k[3]);
    }

    // Final permutation: the initial one undone, with the halves' roles exchanged.
    right = rotateRight(right, 1);
    t = (left ^ right) & 0xAAAAAAAAu;
    left ^= t;
    right ^= t;
    left = rotateRight(left, 1);
    t = ((left >> 8) ^ right) & 0x00FF00FFu;
    right ^= t;
    left ^= t << 8;
    t = ((left >> 2) ^ right) & 0x33333333u;
    right ^= t;
    left ^= t << 2;
    t = ((right >> 16) ^ left) & 0x0000FFFFu;
    left ^= t;
    right ^= t << 16;
    t = ((right >> 4) ^ left) & 0x0F0F0F0Fu;
    left ^= t;
    right ^= t << 4;

    putU32(out, right);
    putU32(out + 4, left);
}
