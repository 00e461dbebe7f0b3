/*
 * Shares one call table pointer across the whole process.
 */
#include "common/ba/walk/bagroupcalls.h"

#include <atomic>

namespace {
// Atomic, so threads can set and read it unlocked.
std::atomic<const baGroupCalls*> gCalls{nullptr};
}  // namespace

void baSetGroupCalls(const baGroupCalls* calls) { gCalls.store(calls); }
const baGroupCalls* baGetGroupCalls() { return gCalls.load(); }
