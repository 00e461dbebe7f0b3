// A scripted snapshot plug-in (type 9) for the wrapper tests: its entries
// live in the test program and stand in a plug-in table of their own, put
// in place of the process's; the platform's "no snapshots" answer is
// replaced while a FakeSnapPlugin exists.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include "common/ba/objects/pisnapshot.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"
#include "common/ut/picommon.h"

namespace fakesnap {

// What the fake plug-in answers and saw; one at a time per process.
struct Script {
  std::atomic<int> initCalls{0};
  std::deque<int> setAnswers;   // kvrInitializeSnapshotSet, then 0 when empty
  int setAnswerForever = -100;  // when not -100: the answer of every call
  std::atomic<int> setCalls{0};
  std::atomic<int> initVolumeCalls{0};
  std::atomic<int> startCalls{0};
  std::atomic<int> endCalls{0};
  std::atomic<int> terminateCalls{0};
  std::atomic<int> statusCalls{0};
  std::atomic<uint32_t> nextHandle{1};
  // The status entry: blocks while holdStatus is set, then answers
  // statusSnapRc with status statusDone.
  std::atomic<bool> holdStatus{false};
  std::atomic<bool> statusReturned{false};
  int statusSnapRc = 0;
  int statusDone = 0;
};
inline Script* gScript = nullptr;

extern "C" {
inline int16_t fakeSnapInit(void*, void*) {
  ++gScript->initCalls;
  return 0;
}
inline int16_t fakeSnapInitVolume(kvrSnapVolumeList_t*, kvrSnapshotOptions_t*, uint16_t, uint32_t* h,
                              uint32_t) {
  ++gScript->initVolumeCalls;
  if (*h == 0) *h = gScript->nextHandle++;
  return 0;
}
inline int16_t fakeSnapInitSet(char*, void*, uint16_t, uint32_t* setHandle) {
  ++gScript->setCalls;
  *setHandle = 77;
  if (gScript->setAnswerForever != -100) return static_cast<int16_t>(gScript->setAnswerForever);
  if (gScript->setAnswers.empty()) return 0;
  const int a = gScript->setAnswers.front();
  gScript->setAnswers.pop_front();
  return static_cast<int16_t>(a);
}
inline int16_t fakeSnapStep(uint32_t, kvrSnapshotData_t*) { return 0; }
inline int16_t fakeSnapStart(uint32_t h, kvrSnapshotData_t* d) {
  ++gScript->startCalls;
  snprintf(d->volData.virtualVolName, sizeof d->volData.virtualVolName, "/snap%u", h);
  return 0;
}
inline int16_t fakeSnapEnd(uint32_t) {
  ++gScript->endCalls;
  return 0;
}
inline int16_t fakeSnapTerminate(uint32_t) {
  ++gScript->terminateCalls;
  return 0;
}
inline int16_t fakeSnapCancel(uint32_t, uint32_t) { return 0; }
inline int16_t fakeSnapStatus(uint32_t, kvrSnapshotStatus_t* st) {
  ++gScript->statusCalls;
  while (gScript->holdStatus) psThreadDelay(5);
  st->snapRc = gScript->statusSnapRc;
  st->snapStatus = gScript->statusDone;
  gScript->statusReturned = true;
  return 0;
}
}

inline int yes() { return 1; }

// The plug-in table with one or more fake snapshot plug-ins of the given
// type-specific information, handles from 1313 on.
class FakeSnapPlugin {
 public:
  explicit FakeSnapPlugin(std::vector<piSnapInfo_t> specifics = {{1, 0, 2, 3, 0x2008, 0}}) {
    gScript = &script;
    specific = specifics;
    infos.resize(specific.size());
    entries.resize(specific.size());
    funcs.slot[SNAP_SLOT_INIT] = reinterpret_cast<void*>(fakeSnapInit);
    funcs.slot[SNAP_SLOT_INITIALIZE] = reinterpret_cast<void*>(fakeSnapInitVolume);
    funcs.slot[SNAP_SLOT_INITIALIZE_SET] = reinterpret_cast<void*>(fakeSnapInitSet);
    funcs.slot[SNAP_SLOT_PRE_START] = reinterpret_cast<void*>(fakeSnapStep);
    funcs.slot[SNAP_SLOT_START] = reinterpret_cast<void*>(fakeSnapStart);
    funcs.slot[SNAP_SLOT_POST_START] = reinterpret_cast<void*>(fakeSnapStep);
    funcs.slot[SNAP_SLOT_END] = reinterpret_cast<void*>(fakeSnapEnd);
    funcs.slot[SNAP_SLOT_TERMINATE_SNAPSHOT] = reinterpret_cast<void*>(fakeSnapTerminate);
    funcs.slot[SNAP_SLOT_CANCEL] = reinterpret_cast<void*>(fakeSnapCancel);
    funcs.slot[SNAP_SLOT_STATUS_CALLBACK] = reinterpret_cast<void*>(fakeSnapStatus);
    for (size_t i = 0; i < specific.size(); ++i) {
      infos[i].type = PI_TYPE_SNAPSHOT;
      infos[i].specific = &specific[i];
      entries[i].handle = static_cast<unsigned short>(PI_FIRST_HANDLE + i);
      entries[i].info = &infos[i];
      entries[i].funcs = &funcs;
      entries[i].next = i + 1 < specific.size() ? &entries[i + 1] : nullptr;
    }
    table.magic = PI_TABLE_MAGIC;
    table.state = 1;
    table.first = &entries[0];
    saved = piReplaceGlobalTable(&table);
    piSetSnapshotSupport(yes);
  }
  ~FakeSnapPlugin() {
    piSetSnapshotSupport(nullptr);
    piReplaceGlobalTable(saved);
    gScript = nullptr;
  }
  FakeSnapPlugin(const FakeSnapPlugin&) = delete;
  FakeSnapPlugin& operator=(const FakeSnapPlugin&) = delete;

  Script script;

 private:
  std::vector<piSnapInfo_t> specific;
  std::vector<piInfoBlock> infos;
  std::vector<piTableEntry> entries;
  piFunctions_t funcs{};
  piTable table{};
  piTable* saved = nullptr;
};

// A control record of the walk's making for one volume, ready for the list.
inline snapControl* newRecord(const char* volume) {
  auto* c = static_cast<snapControl*>(rvqCalloc(1, sizeof(snapControl), __FILE__, __LINE__));
  kvrSnapVolumeList_t el{};
  el.stVersion = 1;
  el.srcVolName = const_cast<char*>(volume);
  copyOneSnapElement(&el, &c->volList);
  c->snapOptions =
      static_cast<kvrSnapshotOptions_t*>(rvqCalloc(1, sizeof(kvrSnapshotOptions_t), __FILE__, __LINE__));
  return c;
}

}  // namespace fakesnap
