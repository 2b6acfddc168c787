#pragma once

namespace platform {

// On X11, serves large clipboard data of ours to other programs in chunks
// (the INCR protocol), as clipboard tools do, so that the reader takes one
// chunk while the next is written. Qt sends data below the server's request
// limit as one property, which is far slower for megabytes. Small data,
// TARGETS and everything else stay with Qt. Does nothing on other platforms;
// safe to call more than once.
void serveLargeSelectionsInChunks();

} // namespace platform
