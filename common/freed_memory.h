// Returning memory the program has freed to the system. After a large import or a run of text recognition
// the heap keeps its high-water mark of free pages; handing them back lets an idle program shrink again.
#pragma once

#include <malloc.h>

namespace quorvel {

// Gives every whole free page of the heap back to the system (glibc's malloc_trim). Safe from any thread;
// costs a walk over the free lists, so call it when work has ended, not per task.
inline void returnFreedMemory() {
  malloc_trim(0);
}

// glibc gives each thread that allocates at once an arena of its own, up to eight per processor. Once text
// recognition has run on many threads, every arena keeps pages that hold a few live blocks among freed
// ones, which no trim gives back: measured after recognising 69 scanned papers on 15 processors, an idle
// program stayed 310 MB above where it started with the default arenas, 150 MB with four, 70-100 MB with
// two, at the same recognition speed. Call first thing in main, before any thread starts.
inline constexpr int kHeapArenas = 2;
inline void limitHeapArenas() {
  mallopt(M_ARENA_MAX, kHeapArenas);
}

}  // namespace quorvel
