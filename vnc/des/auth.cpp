// The VNC authentication response: the server's challenge encrypted under the password; and
// the password that a vncpasswd file holds, under that format's fixed key.
#include "des.h"

#include "../vnc.h"

#include <cstring>

// The key vncpasswd encrypts with, taken as VNC authentication takes a password: each byte
// mirrored (as a standard DES key: e8 4a d6 60 c4 72 1a e0).
constexpr uint8_t kPasswordFileKey[8] = {23, 82, 107, 6, 35, 78, 88, 7};

void vncAuthResponse(const uint8_t challenge[16], const char *password, uint8_t response[16]) {
    // Only the first 8 bytes of the password count; a shorter one is padded with zeros.
    uint8_t key[8] = {};
    for (int i = 0; password != nullptr && i < 8 && password[i] != '\0'; i++)
        key[i] = uint8_t(password[i]);
    // On this call's stack, so sessions that authenticate at once never share it.
    VncDesSchedule schedule;
    vncDesKey(key, kDesEncrypt, &schedule);
    // Each half on its own: electronic codebook, no chaining.
    vncDesBlock(&schedule, challenge, response);
    vncDesBlock(&schedule, challenge + 8, response + 8);
    // The password's bytes and what was made of them leave nothing on the stack.
    explicit_bzero(key, sizeof key);
    explicit_bzero(&schedule, sizeof schedule);
}

void vncPasswordFromFile(const uint8_t stored[8], char password[9]) {
    VncDesSchedule schedule;
    vncDesKey(kPasswordFileKey, kDesDecrypt, &schedule);
    uint8_t plain[8];
    vncDesBlock(&schedule, stored, plain);
    memcpy(password, plain, sizeof plain);
    password[8] = '\0';
    explicit_bzero(plain, sizeof plain);
    explicit_bzero(&schedule, sizeof schedule);
}
