#pragma once

#include <QByteArray>

namespace platform::backend {

// How long another program that has just listed what its clipboard holds
// may take to send a picture: a program encoding a large picture on its GUI
// thread sends nothing until it is done, for many seconds.
inline constexpr qint64 kSlowOwnerMs = 30'000;

// On X11, serves the clipboard data of ours that Qt would serve slowly or
// not at all: large text in chunks (the INCR protocol), as clipboard tools
// do, so that the reader takes one chunk while the next is written; every
// format of a picture, from bytes made off the GUI thread, and answered
// when they are ready; and, when the program ends, the hand-over of the
// clipboard to a clipboard manager. Small text, TIMESTAMP and everything
// else stay with Qt. Does nothing on other platforms; safe to call more
// than once.
void serveLargeSelectionsInChunks();

// Another program's clipboard data in `target`, read over a connection of
// its own to the X server, chunked transfers included, whatever size they
// announce. Meant for an owner that has just answered TARGETS: its first
// answer may take up to kSlowOwnerMs, each chunk after it as long as Qt
// would wait. Empty when the owner refuses, sends more than `limit` bytes,
// or leaves a step unanswered for longer. The window keeps painting and
// answering other programs meanwhile; keys and clicks wait until the read
// is over. Does nothing (returns empty) on other platforms.
QByteArray readClipboardPatiently(const QByteArray &target, qsizetype limit);

} // namespace platform::backend
