/*
 * Maps addresses to small numbers through one fixed table under a mutex. A released slot is given
 * out again, so a handle kept after its release may later name another address.
 */
#include "common/cu/cuhandle.h"

#include <mutex>

namespace {

// slots[h - 1] holds the address of handle h, null when free.
struct Registry {
  std::mutex lock;
  const void* slots[CU_HANDLE_MAX] = {};
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

unsigned cuHandleRegister(const void* p) {
  if (p == nullptr) return CU_HANDLE_NONE;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  // The whole table is searched before the free slot is used. With slots A, null, B, registering B
  // must give 3 again, not 2.
  unsigned freeSlot = CU_HANDLE_MAX;
  for (unsigned i = 0; i < CU_HANDLE_MAX; ++i) {
    if (r.slots[i] == p) return i + 1;
    if (r.slots[i] == nullptr && freeSlot == CU_HANDLE_MAX) freeSlot = i;
  }
  if (freeSlot == CU_HANDLE_MAX) return CU_HANDLE_NONE;
  r.slots[freeSlot] = p;
  return freeSlot + 1;
}

void* cuHandleLookup(unsigned handle) {
  if (handle == CU_HANDLE_NONE || handle > CU_HANDLE_MAX) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return const_cast<void*>(r.slots[handle - 1]);
}

void cuHandleRelease(unsigned handle) {
  if (handle == CU_HANDLE_NONE || handle > CU_HANDLE_MAX) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.slots[handle - 1] = nullptr;
}
