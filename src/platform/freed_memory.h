#pragma once
// Memory a program has freed, handed back to the system. The C library keeps freed memory in the
// arena of the thread that used it; with a worker thread per job, a long dream left the studio at
// three times its live heap (40 MB live, 135 MB resident, 94 MB once handed back).
namespace reelwright::platform {

void releaseFreedMemory();

// At the start of a program, before its threads: at most two arenas, and buffers of 256 KB and
// more mapped on their own, so a still or a clip goes back to the system when freed. With an arena
// per worker thread the offline runtime held 100 MB resident for 6 MB of live heap.
void keepAllocatorCompact();

}  // namespace reelwright::platform
