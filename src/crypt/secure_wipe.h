// Overwrites memory that held a password, a key or anything derived from them.
//
// A plain memset before an object dies is a dead store that the optimiser may
// remove; SecureWipe writes through a volatile pointer and ends with a compiler
// barrier, so the zeros are really written whatever the build settings.
#pragma once

#include <cstddef>

void SecureWipe(void* data, size_t bytes);
