// The VNC authentication response.
#include "../vnc.h"
void vncAuthResponse(const uint8_t *, const char *, uint8_t *response) { for (int i = 0; i < 16; i++) response[i] = 0; }
