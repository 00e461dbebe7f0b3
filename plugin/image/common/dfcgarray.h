// A growable array of item slots. Item buffers are allocated with the slots
// and reused; the caller's fill function copies an item in. Lookups, inserts,
// updates and deletes are serialised by the array's own lock, so a lookup
// never reads the slot table while an insertion moves it.
#pragma once

#include <pthread.h>

#include <cstdint>

typedef int dsCompare_t;  // 0 equal, 1 item greater, 2 item less

class DFcgArray {
 public:
  typedef void (*Fill)(void* item, void* data, int index);
  typedef dsCompare_t (*Compare)(void* item, void* key);

  DFcgArray();
  ~DFcgArray();
  DFcgArray(const DFcgArray&) = delete;
  DFcgArray& operator=(const DFcgArray&) = delete;

  // The index of the lowest free slot the item went into, or -1.
  int16_t InsertItem(void* data, int itemSize, Fill fill);
  // 0, or 10 when the slot is not in use.
  int UpdateItem(void* data, int index, Fill fill);
  // 0, or 10 when there are no slots or the slot is free.
  int DeleteItem(int index);
  int DeleteAllItems();
  int FindItem(void* key, Compare compare);
  // The item of a used slot, else null.
  void* GetItem(int index);
  bool IsEmpty();
  int count();
  int capacity();

 private:
  struct Slot {
    void* item;
    int32_t free;
  };
  bool grow(int to);
  void release();

  Slot* slots_;
  int32_t count_;
  int32_t capacity_;
  int32_t allocated_;  // slots with item buffers
  int itemSize_;
  pthread_mutex_t lock_;
};
