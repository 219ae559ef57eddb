// The receiving thread.
#include "internal.h"
int vncClientThread(void *) { return 0; }
