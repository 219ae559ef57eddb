// The DES block cipher of VNC authentication: a key schedule and single-block ECB. For
// des/auth.cpp, which makes the response, and the cipher's tests.
#pragma once

#include <cstdint>

// Directions for vncDesKey.
constexpr int kDesEncrypt = 0;
constexpr int kDesDecrypt = 1;

// A 16-round key schedule. The caller owns it; nothing of the cipher is shared between
// schedules, so threads that each use their own never meet, and one schedule that no
// vncDesKey is rewriting may be read by several vncDesBlock calls at once.
struct VncDesSchedule {
    uint32_t words[32];  // two per round, in the order vncDesBlock uses them; written by vncDesKey
};

// Fills schedule with the 16 round keys of key. Each key byte enters with its bits
// mirrored (its least significant bit is the first DES key bit), as VNC authentication
// wants; the most significant bit of every byte is a parity bit and has no effect.
// direction kDesDecrypt builds the decryption schedule, any other value the encryption
// schedule.
void vncDesKey(const uint8_t key[8], int direction, VncDesSchedule *schedule);

// Encrypts (or, under a decryption schedule, decrypts) one 8-byte block with schedule.
// Bytes 0-3 are the left half, 4-7 the right, each big-endian. in and out may be the
// same block.
void vncDesBlock(const VncDesSchedule *schedule, const uint8_t in[8], uint8_t out[8]);
