// The VNC authentication response: the server's challenge encrypted under the password.
#include "des.h"

#include "../vnc.h"

#include <cstring>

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
