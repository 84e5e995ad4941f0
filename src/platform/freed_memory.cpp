#include "platform/freed_memory.h"

#include <malloc.h>

namespace reelwright::platform {

void releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace reelwright::platform
