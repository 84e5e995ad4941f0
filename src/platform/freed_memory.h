#pragma once
// Memory a program has freed, handed back to the system. The C library keeps freed memory in the
// arena of the thread that used it; with a worker thread per job, a long dream left the studio at
// three times its live heap (40 MB live, 135 MB resident, 94 MB once handed back).
namespace reelwright::platform {

void releaseFreedMemory();

}  // namespace reelwright::platform
