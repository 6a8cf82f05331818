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

}  // namespace quorvel
