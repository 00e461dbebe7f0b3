/*
 * Publishes one process-wide call table through an atomic pointer.
 */
#include "common/ba/walk/bapipecalls.h"

#include <atomic>

namespace {
std::atomic<const baPipelineCalls_t*> gCalls{nullptr};
}  // namespace

void baSetPipelineCalls(const baPipelineCalls_t* calls) {
  // Pairs with the acquire load, so readers see slots filled beforehand.
  gCalls.store(calls, std::memory_order_release);
}
const baPipelineCalls_t* baGetPipelineCalls() { return gCalls.load(std::memory_order_acquire); }
