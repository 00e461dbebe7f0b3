// The statistics of one operation and the plain record they are copied to.
// Callers hold the task status's mutex (see statusblock.h).
#include "common/ba/status/statusblock.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/ba/status/ministat.h"
#include "common/ba/status/taskletstatus.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/string/dstringutils.h"
#include "common/string/strutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/dstimer.h"
#include "common/ut/numfmt.h"

namespace {

// The gauges reach their end at this rate (kilobytes per second).
constexpr unsigned RATE_GAUGE_FULL = 5000;

// Failures that are not objects the user must look at: a file that changed
// while it was sent (reported on its own), a wrong key, an excluded directory.
bool isUnrecordedFailure(uint32_t rc) {
  return rc == RC_FILE_CHANGING || rc == RC_KEY_FOR_ALL || rc == RC_EXCLUDED_DIR;
}

// Operations on whole file systems name a failed object by its file space.
bool namesWholeFs(cliFuncState_t funcState) {
  return funcState == 14 || funcState == 15 || funcState == 21 || funcState == 22;
}

// Consulted only by the constructor. ccCalcGeneralStats does not ask it, so the first calculation
// replaces the marker with a number for these operations too.
bool ratioNotApplicable(cliFuncState_t funcState) {
  switch (funcState) {
    case 4: case 5: case 6: case 8: case 22: case 36: case 41:
      return true;
    default:
      return false;
  }
}

// Building or appending to a std::string from a null pointer is undefined, so the name parts pass
// through here first. The result is the caller's own pointer or a literal, never a copy, and must
// not be freed.
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Appends a copy of each failed object of from to to; one that cannot be
// copied is skipped.
void appendCopies(DFcgLinkedList* from, DFcgLinkedList* to) {
  // Each list owns its entries and deletes them through FailedObjDestructor, so sharing one object
  // between two lists would free it twice.
  DFcgLinkedListIterator it(from);
  for (it.First(); !it.IsDone(); it.Next()) {
    auto* fo = static_cast<DccFailedObj*>(it.GetCurrentDataItem());
    auto* copy = new (std::nothrow) DccFailedObj(fo->rc, fo->msgNum, fo->msgText, fo->objName);
    if (copy == nullptr) continue;
    // A copy that did not get into the list has no owner yet. One whose texts could not be
    // duplicated is still inserted, so readers of a copied list must allow for a null objName or
    // msgText.
    if (to->InsertAtBottom(copy) == nullptr) delete copy;
  }
}

}  // namespace

DccFailedObj::DccFailedObj(uint32_t code, uint32_t num, const char* text, const char* name)
    : rc(code), msgNum(num), objName(name != nullptr ? StrDup(name) : nullptr),
      msgText(text != nullptr ? StrDup(text) : nullptr) {}

DccFailedObj::~DccFailedObj() {
  if (objName != nullptr) dsFree(objName);
  if (msgText != nullptr) dsFree(msgText);
}

// The list holds plain void pointers. The cast back to the real type is what makes delete run the
// record's destructor.
void DccStatusBlock::MiniStatDestructor(void* data) { delete static_cast<DccMiniStat*>(data); }

void DccStatusBlock::FailedObjDestructor(void* data) { delete static_cast<DccFailedObj*>(data); }

DccStatusBlock::DccStatusBlock(cliFuncState_t funcState, const char* statArg)
    : funcType(funcState), scheduleName(nullptr), objectsAssigned(0), objectsExamined(0),
      objectsCompleted(0), objectsFailed(0), objectsDeleted(0), elapTime(), elapsedUsec(0),
      dataXferUsec(0), transferRate(0), aggrTransferRate(0), aggrRateProgress(0),
      networkRateProgress(0), totalBytes(0), lastErrMsg(), statusMsg(), validFlag(0),
      lanfreeEnabled(0), VsAgntBytesSent(0), VsAgntBytesRecv(0), VsAgntDataBytesSent(0),
      VsAgntDataBytesRecv(0), srvfreeEnabled(0), srvfreeBytes(0), objectsAssignedBytes(0),
      objectsExpired(0), objectsRebound(0), objectsUpdated(0), journalObjects(0),
      postCompressBytes(0), preCompressBytes(0), compressRatio(0), subfileSupported(0),
      subfileBaseBytes(0), objectsSubfile(0), subfileRatio(0), statsShown(0), usingJournal(0),
      journaledFs(), objectsAddedToCache(0), objectsExaminedFromCache(0),
      addingToCache(dsTriFirst), examiningFromCache(dsTriFirst), promptWaitUsec(0), lastMsgID(0),
      miniStatList(MiniStatDestructor), failedList(FailedObjDestructor), startTime(),
      currentTime() {
  // Both conditions are needed: an operation of type 0 or 1 on a platform without delta
  // compression keeps the flag at 0.
  if ((funcState == 0 || funcState == 1) && psDeltaCompressSupported()) subfileSupported = 1;
  if (ratioNotApplicable(funcState)) compressRatio = SB_RATIO_NOT_APPLICABLE;
  if (statArg != nullptr && statArg[0] != '\0') scheduleName = StrDup(statArg);
  // The clock is read once and copied, so start and current time are equal until the first
  // calculation.
  GetTod(&startTime);
  currentTime = startTime;
}

DccStatusBlock::~DccStatusBlock() {
  // The lists are members, so their own destructors run after this body, on lists that are already
  // empty.
  miniStatList.DeleteAllItems();
  failedList.DeleteAllItems();
  if (scheduleName != nullptr) dsFree(scheduleName);
}

// The tasklet's lock is held from the first read to the clearing, so a count the worker adds
// meanwhile is neither lost nor added twice. If a tasklet examines 10 objects, is folded, then
// examines 5 more, the folds add 10 and 5. Without the clearing the second would add 15 and the
// total would be 25.
void DccStatusBlock::ccAddDeltaStats(DccTaskletStatus* tasklet) {
  tasklet->ccLock();
  objectsAssigned += static_cast<uint32_t>(tasklet->objectsAssigned);
  objectsExamined += static_cast<uint32_t>(tasklet->objectsExamined);
  objectsCompleted += static_cast<uint32_t>(tasklet->objectsCompleted);
  objectsFailed += static_cast<uint32_t>(tasklet->objectsFailed);
  objectsDeleted += static_cast<uint32_t>(tasklet->objectsDeleted);
  journalObjects += static_cast<uint32_t>(tasklet->journalObjects);
  objectsExpired += static_cast<uint32_t>(tasklet->objectsExpired);
  objectsRebound += static_cast<uint32_t>(tasklet->objectsRebound);
  objectsUpdated += static_cast<uint32_t>(tasklet->objectsUpdated);
  objectsSubfile += static_cast<uint32_t>(tasklet->objectsSubfile);
  objectsAddedToCache += static_cast<uint32_t>(tasklet->objectsAddedToCache);
  objectsExaminedFromCache += static_cast<uint32_t>(tasklet->objectsExaminedFromCache);
  // Times are summed over the tasklets, so they can exceed the clock time: two workers that each
  // transfer for 4 seconds during the same 5 seconds add 8 seconds here.
  dataXferUsec += tasklet->dataXferTime;
  promptWaitUsec += tasklet->promptWaitTime;
  totalBytes += tasklet->totalBytes;
  objectsAssignedBytes += tasklet->assignedBytes;
  postCompressBytes += tasklet->postCompressBytes;
  preCompressBytes += tasklet->preCompressBytes;
  subfileBaseBytes += tasklet->subfileBaseBytes;
  VsAgntBytesSent += tasklet->vsAgntBytesSent;
  VsAgntBytesRecv += tasklet->vsAgntBytesRecv;
  VsAgntDataBytesSent += tasklet->vsAgntDataBytesSent;
  VsAgntDataBytesRecv += tasklet->vsAgntDataBytesRecv;
  srvfreeBytes += tasklet->srvfreeBytes;
  // States, not sums: the last tasklet folded gives them.
  addingToCache = tasklet->addingToCache;
  examiningFromCache = tasklet->examiningFromCache;
  tasklet->ccClearDeltas();
  tasklet->ccUnlock();
}

// Everything is derived afresh from the totals, so it can be called repeatedly. Fold the tasklets
// first, or the results lag behind their counts.
void DccStatusBlock::ccCalcGeneralStats() {
  dsTimerCalcElapsedTime(&elapTime, &currentTime, &startTime);
  // SubTod gets a local copy, so currentTime keeps its value whatever the subtraction does to its
  // first argument.
  timeval now = currentTime;
  // Only this figure leaves out the prompts: 60 seconds after the start, with 15 spent waiting, it
  // is 45,000,000, while elapTime still covers the full 60 seconds.
  elapsedUsec = SubTod(&now, &startTime) - promptWaitUsec;
  // The ratio is the share saved: 150 bytes left of 200 is 75 percent, giving 25. Data that grew
  // to 240 bytes gives -20, which is why the field is signed.
  compressRatio = 100 - static_cast<int32_t>(Percent64(postCompressBytes, preCompressBytes));
  subfileRatio = 100 - static_cast<int32_t>(Percent64(preCompressBytes, subfileBaseBytes));
  // Both gauges use the same bytes but divide by different times. For 100,000 kilobytes with 20
  // seconds of transfer in 40 seconds elapsed, the rates are 5000 and 2500, so the network gauge
  // is at its end and the aggregate one is not.
  networkRateProgress =
      numCalcXferPercentage(numCalcOnlyXferRate(totalBytes, dataXferUsec), RATE_GAUGE_FULL);
  aggrRateProgress =
      numCalcXferPercentage(numCalcOnlyXferRate(totalBytes, elapsedUsec), RATE_GAUGE_FULL);
}

// The list owns the record that is returned. Callers give it up through ccDeleteMiniStat and must
// not delete it themselves.
DccMiniStat* DccStatusBlock::ccAddMiniStat() {
  auto* ms = new (std::nothrow) DccMiniStat();
  if (ms == nullptr) return nullptr;
  if (miniStatList.InsertAtBottom(ms) == nullptr) {
    delete ms;
    return nullptr;
  }
  return ms;
}

void DccStatusBlock::ccDeleteMiniStat(DccMiniStat* ms) {
  DFccAbstractCompare identity;  // compares the pointer values
  DFcgAbstractListItem* item = miniStatList.FindItem(ms, &identity);
  // A pointer that is not in the list finds no entry and is left alone. After a successful call
  // the caller's pointer is dangling.
  if (item != nullptr) miniStatList.DeleteItem(item);
}

// Only the list is changed here. The objectsFailed count comes from the tasklets through
// ccAddDeltaStats, so it need not equal the length of the list.
void DccStatusBlock::ccAddFailure(cliFuncState_t funcState, uint32_t rc, uint32_t msgNum, char* fs,
                                  char* hl, char* ll) {
  if (isUnrecordedFailure(rc)) return;
  // The file space as adjusted by strCheckRoot goes into the joined name and the message, while a
  // whole file system is named by fs as passed.
  const char* rootFs = orEmpty(strCheckRoot(fs, hl));
  std::string name;
  // Unlike the nothrow allocations below, std::string reports exhausted memory by throwing, and
  // this keeps the exception from reaching the caller.
  try {
    if (namesWholeFs(funcState)) {
      name = orEmpty(fs);
    } else {
      name = std::string(rootFs) + orEmpty(hl) + orEmpty(ll);
    }
  } catch (const std::bad_alloc&) {
    return;  // out of memory: nothing is recorded
  }
  if (name.size() > SB_FAILED_NAME_MAX) {
    // A name of 2400 characters is cut to 2299 and ends at 2302 with the dots; one of exactly 2302
    // stays whole. The string was longer before the cut, so appending the dots needs no new memory
    // outside the try block.
    name.resize(SB_FAILED_NAME_MAX - 3);
    name += "...";
  }
  char* text = nullptr;
  nlMessage(text, static_cast<int>(msgNum), rootFs, orEmpty(hl), orEmpty(ll));
  if (text == nullptr) return;
  auto* fo = new (std::nothrow) DccFailedObj(rc, msgNum, text, name.c_str());
  // The failed object made its own copy of the text, so the formatted message is released whether
  // or not the object was created.
  dsFree(text);
  if (fo == nullptr) return;
  // The insertion is tried only when both copies exist. On any of the three failures no list owns
  // the object, so it is deleted here, and entries made by this method have both texts.
  if (fo->objName == nullptr || fo->msgText == nullptr || failedList.InsertAtBottom(fo) == nullptr)
    delete fo;
}

// The caller must set out->failedObjs to null or to a valid list beforehand, since its value is
// tested and used. Calling twice with the same record replaces the figures but appends the failed
// objects again.
void DccStatusBlock::ccGetStat(StatusBlock* out) {
  out->objectsAssigned = objectsAssigned;
  out->objectsExamined = objectsExamined;
  out->objectsCompleted = objectsCompleted;
  out->objectsFailed = objectsFailed;
  out->objectsDeleted = objectsDeleted;
  out->elapHour = elapTime.hour;
  out->elapMin = elapTime.min;
  out->elapSec = elapTime.sec;
  out->elapsedUsec = elapsedUsec;
  out->dataXferUsec = dataXferUsec;
  out->totalBytes = totalBytes;
  std::memcpy(out->lastErrMsg, lastErrMsg, sizeof out->lastErrMsg);
  std::memcpy(out->statusMsg, statusMsg, sizeof out->statusMsg);
  out->VsAgntBytesSent = VsAgntBytesSent;
  out->VsAgntBytesRecv = VsAgntBytesRecv;
  out->VsAgntDataBytesSent = VsAgntDataBytesSent;
  out->VsAgntDataBytesRecv = VsAgntDataBytesRecv;
  out->srvfreeBytes = srvfreeBytes;
  out->objectsAssignedBytes = objectsAssignedBytes;
  out->objectsExpired = objectsExpired;
  out->objectsRebound = objectsRebound;
  out->objectsUpdated = objectsUpdated;
  out->journalObjects = journalObjects;
  out->postCompressBytes = postCompressBytes;
  out->preCompressBytes = preCompressBytes;
  out->subfileBaseBytes = subfileBaseBytes;
  out->objectsSubfile = objectsSubfile;
  out->objectsAddedToCache = objectsAddedToCache;
  out->objectsExaminedFromCache = objectsExaminedFromCache;
  out->addingToCache = addingToCache;
  out->examiningFromCache = examiningFromCache;
  out->promptWaitUsec = promptWaitUsec;
  if (out->failedObjs == nullptr) {
    out->failedObjs = new (std::nothrow) DFcgLinkedList(FailedObjDestructor);
    // The figures are already copied at this point; only the failed objects are missing from the
    // record.
    if (out->failedObjs == nullptr) return;
  }
  appendCopies(&failedList, out->failedObjs);
}

// Ratios, gauges and the start time are not in the record and keep this block's values. A later
// ccCalcGeneralStats therefore replaces the elapsed times set here with ones from this block's own
// clock.
void DccStatusBlock::ccSetStat(StatusBlock* in) {
  objectsAssigned = in->objectsAssigned;
  objectsExamined = in->objectsExamined;
  objectsCompleted = in->objectsCompleted;
  objectsFailed = in->objectsFailed;
  objectsDeleted = in->objectsDeleted;
  elapTime.hour = in->elapHour;
  elapTime.min = in->elapMin;
  elapTime.sec = in->elapSec;
  elapsedUsec = in->elapsedUsec;
  dataXferUsec = in->dataXferUsec;
  totalBytes = in->totalBytes;
  std::memcpy(lastErrMsg, in->lastErrMsg, sizeof lastErrMsg);
  // A record whose text fills the whole array would have no terminator, so the last byte is given
  // up to guarantee one.
  lastErrMsg[sizeof lastErrMsg - 1] = '\0';
  std::memcpy(statusMsg, in->statusMsg, sizeof statusMsg);
  statusMsg[sizeof statusMsg - 1] = '\0';
  VsAgntBytesSent = in->VsAgntBytesSent;
  VsAgntBytesRecv = in->VsAgntBytesRecv;
  VsAgntDataBytesSent = in->VsAgntDataBytesSent;
  VsAgntDataBytesRecv = in->VsAgntDataBytesRecv;
  srvfreeBytes = in->srvfreeBytes;
  objectsAssignedBytes = in->objectsAssignedBytes;
  objectsExpired = in->objectsExpired;
  objectsRebound = in->objectsRebound;
  objectsUpdated = in->objectsUpdated;
  journalObjects = in->journalObjects;
  postCompressBytes = in->postCompressBytes;
  preCompressBytes = in->preCompressBytes;
  subfileBaseBytes = in->subfileBaseBytes;
  objectsSubfile = in->objectsSubfile;
  objectsAddedToCache = in->objectsAddedToCache;
  objectsExaminedFromCache = in->objectsExaminedFromCache;
  addingToCache = in->addingToCache;
  examiningFromCache = in->examiningFromCache;
  promptWaitUsec = in->promptWaitUsec;
  if (in->failedObjs != nullptr) {
    appendCopies(in->failedObjs, &failedList);
    delete in->failedObjs;
    // With null here, the same record can be passed to ccGetStat again, which then makes a new
    // list instead of using the deleted one.
    in->failedObjs = nullptr;
  }
}
