// The process anchor; see anchor.h.
#include "common/unx/anchor.h"

DccAnchor* GAnchorP = nullptr;

DccAnchor::DccAnchor() : spare_(0) {
  for (PtrSlot& s : ptrs_) s = PtrSlot{nullptr, 0, nullptr};
  for (pid_t& p : pids_) p = -1;
  for (int& i : ints_) i = -1;
}

DccAnchor::~DccAnchor() {
  for (PtrSlot& s : ptrs_)
    if (s.ptr && s.owned == 1 && s.cleanUp) s.cleanUp(s.ptr);
}

void* DccAnchor::get(unsigned slot) { return slot < ANCHOR_PTR_SLOTS ? ptrs_[slot].ptr : nullptr; }

int DccAnchor::getInt(unsigned slot) { return slot < ANCHOR_INT_SLOTS ? ints_[slot] : -1; }

pid_t DccAnchor::getPid(unsigned slot) { return slot < ANCHOR_PID_SLOTS ? pids_[slot] : -1; }

int DccAnchor::store(unsigned slot, void* ptr) { return store(slot, ptr, 0, nullptr, 0); }

int DccAnchor::store(unsigned slot, void* ptr, int owned, anchorCleanUp_t cleanUp, int) {
  if (slot < ANCHOR_PTR_SLOTS) ptrs_[slot] = PtrSlot{ptr, owned, cleanUp};
  return -1;
}

int DccAnchor::storeInt(unsigned slot, int value) {
  if (slot >= ANCHOR_INT_SLOTS) return -1;
  ints_[slot] = value;
  return 0;
}

int DccAnchor::storePid(unsigned slot, pid_t pid) {
  if (slot >= ANCHOR_PID_SLOTS) return -1;
  pids_[slot] = pid;
  return 0;
}
