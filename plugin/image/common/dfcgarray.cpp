#include "plugin/image/common/dfcgarray.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Guard {
  explicit Guard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Guard() { pthread_mutex_unlock(m_); }
  pthread_mutex_t* m_;
};

}  // namespace

DFcgArray::DFcgArray() : slots_(nullptr), count_(0), capacity_(10), allocated_(0), itemSize_(0) {
  pthread_mutex_init(&lock_, nullptr);
}

DFcgArray::~DFcgArray() {
  release();
  pthread_mutex_destroy(&lock_);
}

void DFcgArray::release() {
  if (slots_) {
    for (int i = 0; i < allocated_; ++i) free(slots_[i].item);
    free(slots_);
  }
  slots_ = nullptr;
  allocated_ = 0;
  count_ = 0;
  capacity_ = 10;
}

bool DFcgArray::grow(int to) {
  auto* s = static_cast<Slot*>(realloc(slots_, sizeof(Slot) * size_t(to)));
  if (!s) return false;
  slots_ = s;
  for (int i = allocated_; i < to; ++i) {
    s[i].item = calloc(1, size_t(itemSize_));
    if (!s[i].item) return false;
    s[i].free = 1;
    allocated_ = i + 1;
  }
  capacity_ = to;
  return true;
}

int16_t DFcgArray::InsertItem(void* data, int itemSize, Fill fill) {
  Guard g(&lock_);
  if (itemSize <= 0 || !fill) return -1;
  if (count_ == 0 && !slots_) {
    itemSize_ = itemSize;
    if (!grow(10)) return -1;
  }
  if (count_ >= capacity_ && !grow(capacity_ + 5)) return -1;
  for (int i = 0; i < capacity_; ++i) {
    if (!slots_[i].free) continue;
    fill(slots_[i].item, data, i);
    slots_[i].free = 0;
    ++count_;
    return int16_t(i);
  }
  return -1;
}

int DFcgArray::UpdateItem(void* data, int index, Fill fill) {
  Guard g(&lock_);
  if (!slots_ || index < 0 || index >= capacity_ || slots_[index].free) return 10;
  if (fill) fill(slots_[index].item, data, index);
  return 0;
}

int DFcgArray::DeleteItem(int index) {
  Guard g(&lock_);
  if (!slots_ || index < 0 || index >= capacity_ || slots_[index].free) return 10;
  slots_[index].free = 1;
  memset(slots_[index].item, 0, size_t(itemSize_));
  return 0;
}

int DFcgArray::DeleteAllItems() {
  Guard g(&lock_);
  release();
  return 0;
}

int DFcgArray::FindItem(void* key, Compare compare) {
  Guard g(&lock_);
  if (!slots_ || !compare) return -1;
  for (int i = 0; i < count_ && i < capacity_; ++i)
    if (!slots_[i].free && compare(slots_[i].item, key) == 0) return i;
  return -1;
}

void* DFcgArray::GetItem(int index) {
  Guard g(&lock_);
  if (!slots_ || index < 0 || index >= capacity_ || slots_[index].free) return nullptr;
  return slots_[index].item;
}

bool DFcgArray::IsEmpty() {
  Guard g(&lock_);
  return count_ == 0;
}

int DFcgArray::count() {
  Guard g(&lock_);
  return count_;
}

int DFcgArray::capacity() {
  Guard g(&lock_);
  return capacity_;
}
