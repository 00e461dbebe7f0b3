// The process anchor: the one store through which any part of a program finds
// the objects that exist once per process (pointer slot 0 the thread manager,
// slot 1 the options manager). Common start-up creates it and publishes it in
// GAnchorP; common shut-down reads the slots back and deletes it.
// No lock: slots are stored during start-up, before other threads run, and only
// read afterwards.
#pragma once

#include <sys/types.h>

constexpr unsigned ANCHOR_PTR_SLOTS = 64;
constexpr unsigned ANCHOR_PID_SLOTS = 10;
constexpr unsigned ANCHOR_INT_SLOTS = 10;

// The known pointer slots; every other slot is free for other uses.
constexpr unsigned ANCHOR_THREAD_MGR = 0;  // Thread_o, null when the program runs without it
constexpr unsigned ANCHOR_OPTION_MGR = 1;  // Optmgr_t

typedef void (*anchorCleanUp_t)(void*);

class DccAnchor {
 public:
  DccAnchor();
  // Calls the clean-up function of every slot holding a non-null pointer that
  // is owned (flag 1) and has one; frees nothing else.
  virtual ~DccAnchor();
  DccAnchor(const DccAnchor&) = delete;
  DccAnchor& operator=(const DccAnchor&) = delete;

  // The stored pointer; null for a slot of 64 or more.
  virtual void* get(unsigned slot);
  // The stored integer / process id; -1 for a slot of 10 or more or never stored.
  virtual int getInt(unsigned slot);
  virtual pid_t getPid(unsigned slot);
  // Stores the pointer, not owned, without clean-up. Returns -1 in every case
  // (a slot of 64 or more stores nothing); callers do not test it.
  virtual int store(unsigned slot, void* ptr);
  // Stores pointer, owned flag and clean-up function; the last argument is not
  // used. Returns -1 in every case, as the two-argument form.
  virtual int store(unsigned slot, void* ptr, int owned, anchorCleanUp_t cleanUp, int unused);
  // 0 when stored; -1 for a slot of 10 or more.
  virtual int storeInt(unsigned slot, int value);
  virtual int storePid(unsigned slot, pid_t pid);

 private:
  struct PtrSlot {
    void* ptr;
    int owned;  // 1: cleanUp(ptr) runs when the anchor goes
    anchorCleanUp_t cleanUp;
  };
  PtrSlot ptrs_[ANCHOR_PTR_SLOTS];
  pid_t pids_[ANCHOR_PID_SLOTS];
  int ints_[ANCHOR_INT_SLOTS];
  unsigned spare_;  // 0; kept so the record keeps its size
};

// The process-wide anchor; null before common start-up and after shut-down.
extern DccAnchor* GAnchorP;
