// The helper's side of text recognition (pdf/recognition/process.h): it serves the pages the program asks
// for, one thread per connection, every thread sharing one engine pool and the Chinese variant choice of the
// paper being read, so a page reads exactly as recognizePdfPage reads it in one process.
#pragma once

namespace quorvel::pdf {

// Announces itself on `control` and serves the connections the program hands across it. Ends the process
// (without unwinding: the threads reading pages simply stop with it) when the program closes `control`,
// with status 0, or sends on it what no program of this version sends, with status 2.
[[noreturn]] void serveRecognition(int control);

}  // namespace quorvel::pdf
