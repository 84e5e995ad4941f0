#include "platform/freed_memory.h"

#include <malloc.h>

namespace reelwright::platform {

void releaseFreedMemory() {
    // Under AddressSanitizer its own allocator serves every allocation: the C library's arenas are
    // never set up, and trimming them reads through a null pointer.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

}  // namespace reelwright::platform
