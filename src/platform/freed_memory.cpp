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

void keepAllocatorCompact() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace reelwright::platform
