#pragma once

// Counts the bytes the heap holds, through malloc and its relatives, so that
// a test or benchmark can see how far one piece of work makes it rise. Link
// heapcounter.cpp into the program that uses it (it replaces malloc for the
// whole program); in the sanitizer builds it counts nothing.
#include <QtGlobal>
#include <functional>

namespace heapcounter {

// False where the sanitizers own malloc: nothing is counted there.
bool counting();

// How far above its level before `work` the heap stood at its highest
// while `work` ran, in bytes.
qint64 peakGrowth(const std::function<void()> &work);

} // namespace heapcounter
