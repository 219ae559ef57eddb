// The DES block cipher of VNC authentication: a key schedule and single-block ECB.
#pragma once

#include <cstdint>

// Directions for vncDesKey.
constexpr int kDesEncrypt = 0;
constexpr int kDesDecrypt = 1;

// Builds the 16-round schedule for key and makes it the process's active schedule.
// Each key byte enters with its bits mirrored (its least significant bit is the first
// DES key bit), as VNC authentication wants; the most significant bit of every byte is
// a parity bit and has no effect. direction kDesDecrypt builds the decryption schedule,
// any other value the encryption schedule. The active schedule is one unguarded table:
// a vncDesKey and the vncDesBlock calls that use it must not interleave with another
// thread's.
void vncDesKey(const uint8_t key[8], int direction);

// Encrypts (or, under a decryption schedule, decrypts) one 8-byte block with the active
// schedule. Bytes 0-3 are the left half, 4-7 the right, each big-endian. in and out may
// be the same block.
void vncDesBlock(const uint8_t in[8], uint8_t out[8]);
