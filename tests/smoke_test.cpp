/*
 * Starts a ScriptedServer and checks that its port is above zero.
 */
#include "scripted_server.h"
#include "real_server.h"
TEST(Smoke, Builds) { ScriptedServer s; EXPECT_GT(s.port(), 0); }
