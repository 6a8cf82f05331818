// Returning memory the program has freed to the system. After a large import or a run of text recognition
// the heap keeps its high-water mark of free pages; handing them back lets an idle program shrink again.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstddef>

#include "common/processors.h"

namespace quorvel {

// Gives every whole free page of the heap back to the system (glibc's malloc_trim). Safe from any thread;
// costs a walk over the free lists, so call it when work has ended, not per task.
inline void returnFreedMemory() {
  malloc_trim(0);
}

// glibc gives each thread that allocates at once an arena of its own, up to eight per processor. Once many
// threads have worked at once, every arena keeps pages that hold a few live blocks among freed ones, which
// no trim gives back. Text recognition ran in the program at first: after recognising 69 scanned papers on
// 15 processors, an idle program stayed 310 MB above where it started with the default arenas, 150 MB with
// four, 70-100 MB with two. It now runs in a helper whose heap ends with it, with an arena for each of its
// reading threads (below). What the program's own threads leave is the import's: after importing 868
// papers (27,856 pages) on 15 processors, it stayed 59-73 MB above with two arenas and 46 MB with one,
// which made the import 3-10% slower (33-35 s against 32-33 s). Call first thing in main, before any
// thread starts.
inline constexpr int kProgramHeapArenas = 1;
inline constexpr int kRecognitionHeapArenas = 2;
// The helper reads a page on each processor at once: with two arenas for fifteen reading threads, eight
// of them were found waiting on one arena's lock, and 30 pages took 4.3 times as long as tesseract run
// 15 at a time. So it keeps one arena per processor it may use (at least two); its heap ends with it.
inline int recognitionHeapArenas() {
  return static_cast<int>(std::max<std::size_t>(kRecognitionHeapArenas, usableProcessors()));
}
inline void limitHeapArenas(int arenas) {
  mallopt(M_ARENA_MAX, arenas);
}

}  // namespace quorvel
