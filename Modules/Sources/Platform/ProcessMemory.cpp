#include "Platform/ProcessMemory.h"

#include <malloc.h>

namespace Platform {

void tuneMemoryAllocator() {
    // Freed memory up to the pad stays with the process, so it is kept
    // modest: 8 MiB gains as much as larger pads at 100,000 entries.
    mallopt(M_TOP_PAD, 8 * 1024 * 1024);
    // Setting any of these options stops the C library from raising its
    // mmap threshold as large blocks are freed. Left at its 128 KiB start,
    // the I/O buffers the archive library allocates and frees in a loop
    // become an mmap and munmap pair each (saving a 100,000-entry zip took
    // twice as long). Above them, at 1 MiB, big one-off tables still go back
    // to the system when freed rather than staying in the heap.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

void returnFreedMemory() { malloc_trim(0); }

}  // namespace Platform
