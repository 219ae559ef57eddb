// The tests' certificate authority: one CA and the server certificate it signed, made once a
// test program, with its CA file.
#pragma once

#include "certificates.h"
#include "real_server.h"

#include <string>

// A test CA, a server certificate it signed for 127.0.0.1 and localhost, and the CA file.
struct TestAuthority {
    TestCertificate ca = makeAuthority("fernview test CA");  // the CA
    TestCertificate server = makeServerCertificate(ca);      // signed by ca
    TempDir dir;                                             // holds caFile
    std::string caFile = dir.path + "/ca.pem";               // ca's certificate, in PEM
    TestAuthority();
};

// The test program's one TestAuthority, made at the first call: making keys takes a while.
const TestAuthority &testAuthority();
