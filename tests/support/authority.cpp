// The tests' certificate authority, made at its first use.
#include "authority.h"

#include <gtest/gtest.h>

TestAuthority::TestAuthority() { EXPECT_TRUE(writeTextFile(caFile, ca.certificate)); }

const TestAuthority &testAuthority() {
    static const TestAuthority made;
    return made;
}
