#pragma once
// How the application's process asks the C library for memory.

namespace Platform {

// Call first thing in main, before any thread starts. Listing a large archive
// makes hundreds of thousands of small items on several threads at once;
// with the C library's defaults each thread's heap grows a few pages at a
// time, and every growth takes the process-wide memory-map lock that the
// other threads' page faults wait on. A larger pad makes each heap grow in
// big steps; untouched pad is address space, not resident memory.
void tuneMemoryAllocator();

// Hands the free pages of every thread's heap back to the system. For after
// a large structure made on one thread is freed while other threads go on
// allocating: they never reuse that thread's free memory, which would
// otherwise stay resident for the life of the process.
void returnFreedMemory();

}  // namespace Platform
