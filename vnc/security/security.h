// The security table: the rows of the types this client speaks (security/type.h says what a
// row is) and their lookups. For the table itself, the choice (security/choice.h), the
// security phase (security/negotiate.h) and the tests that read the table; a type's file
// needs security/type.h only.
#pragma once

#include "security/type.h"

#include <cstddef>
#include <cstdint>

extern const VncSecurityType kVncSecurityTypes[];
extern const int kVncSecurityTypeCount;

// The row of a -security word of length bytes (case aside), or null.
const VncSecurityType *vncFindSecurityWord(const char *word, size_t length);

// The row of a type of its own (not one that a carrier's step chooses) by its number; null
// for a carrier or an unknown number.
const VncSecurityType *vncSecurityTypeOfItsOwn(uint32_t number);

// A type of its own that talks in the clear: None or VNC authentication.
inline bool vncInTheClear(const VncSecurityType *row) {
    return row->secure == nullptr && row->carry == nullptr;
}
