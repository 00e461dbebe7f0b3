/*
 * Drives a snapshot plug-in for the backup and keeps one snapControl record per volume in the
 * inherited list. A record moves from initialised through prestarted, started and poststarted to
 * ended and terminated, and each step checks the state, calls the plug-in through its function
 * slot and maps the answer to a client code. With snapshotSet on, setState follows the same path
 * for all volumes together. Starting a volume can also start a thread that polls the plug-in's
 * status and reports failures; it shares the record with the wrapper through atomic fields and a
 * hold count. Shutdown ends and terminates what is still open, and the destructor joins the
 * remaining threads before the plug-in object goes.
 */
#include "common/ba/objects/pisnapshot.h"

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/ba/pipeline/txnitemops.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psjoin.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

// snapBindProvider passes a snapPICriteria_t through a void pointer and matchPluginCriteria reads
// it as a piSnapInfo_t, so the two layouts have to agree.
static_assert(sizeof(snapPICriteria_t) == sizeof(piSnapInfo_t) &&
                  offsetof(snapPICriteria_t, stackPos) == offsetof(piSnapInfo_t, stackPos) &&
                  offsetof(snapPICriteria_t, fsMap) == offsetof(piSnapInfo_t, fsMap),
              "the walk's criteria are the plug-in's type-specific information");

namespace {

constexpr uint32_t kDefaultRetryDelay = 30;
constexpr uint8_t kDefaultRetryLimit = 3;
constexpr int kReplaceWaitMs = 1000;  // before a terminated record is replaced
constexpr int kTerminatePollMs = 20;
// Between two status reads of a callback thread: the plug-in is expected to
// block in its status entry, and one that does not must not spin a processor.
constexpr int kCallBackPauseMs = 50;
constexpr unsigned kSetBlockLen = 48;
// A pointer of eight bytes copied here fills bytes 40 to 47, which is exactly the end of the
// 48-byte block.
constexpr unsigned kSetRequestorAt = 40;
constexpr int kMsgStatus = 83;

// The callback thread reads and writes these record fields without the wrapper's lock, hence the
// atomic access. It could not take the lock instead: StopSnapshot holds it while terminateSnapshot
// waits for that very thread.
uint8_t loadState(const snapControl* c) { return __atomic_load_n(&c->snapState, __ATOMIC_ACQUIRE); }
void storeState(snapControl* c, uint8_t s) { __atomic_store_n(&c->snapState, s, __ATOMIC_RELEASE); }
uint32_t loadActive(const snapControl* c) {
  return __atomic_load_n(&c->cbThreadActive, __ATOMIC_ACQUIRE);
}
void storeActive(snapControl* c, uint32_t v) { __atomic_store_n(&c->cbThreadActive, v, __ATOMIC_RELEASE); }
int loadCbRc(const snapControl* c) { return __atomic_load_n(&c->snapRc, __ATOMIC_ACQUIRE); }
void storeCbRc(snapControl* c, int v) { __atomic_store_n(&c->snapRc, v, __ATOMIC_RELEASE); }

// Gives up one hold on c; the last one frees it.
void releaseHold(snapControl* c) {
  // The count starts at 0 for the list's own hold and counts only the extra ones. With one thread
  // it is 1; when the list lets go it drops to 0 and the record stays, and when the thread is
  // joined it reaches -1 and the record is freed.
  if (__atomic_sub_fetch(&c->holds, 1, __ATOMIC_ACQ_REL) < 0) baFreeSnapControl(c);
}

char* dupText(const char* s) {
  if (s == nullptr) return nullptr;
  const size_t n = strlen(s) + 1;
  char* p = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (p != nullptr) memcpy(p, s, n);
  return p;
}

// A deep copy of the options with their three texts; null when memory runs out.
kvrSnapshotOptions_t* copyOptions(const kvrSnapshotOptions_t* o) {
  auto* c = static_cast<kvrSnapshotOptions_t*>(rvqCalloc(1, sizeof(kvrSnapshotOptions_t), trSrcFile, __LINE__));
  if (c == nullptr) return nullptr;
  *c = *o;
  // The structure copy above left pointers to the caller's texts here. All three are replaced
  // before the check, so that baFreeSnapOptions on the failure path cannot free a text of the
  // caller's.
  c->cacheLocation = dupText(o->cacheLocation);
  c->preSnapshotCmd = dupText(o->preSnapshotCmd);
  c->postSnapshotCmd = dupText(o->postSnapshotCmd);
  if ((o->cacheLocation != nullptr && c->cacheLocation == nullptr) ||
      (o->preSnapshotCmd != nullptr && c->preSnapshotCmd == nullptr) ||
      (o->postSnapshotCmd != nullptr && c->postSnapshotCmd == nullptr)) {
    baFreeSnapOptions(c);
    return nullptr;
  }
  return c;
}

const char* providerName(uint8_t code) {
  switch (code) {
    case 1: return "KIPO";
    case 2: return "LINUX LVM";
    case 3: return "VSS";
    case 6: return "UXO WLF2";
    case 11: return "NONE";
    default: return "Unknown";
  }
}

// Answers an empty string, not null, for a record without a name, so the results can go straight
// into strcmp, strlen and a trace.
const char* srcName(const snapControl* c) {
  return c->volList != nullptr && c->volList->srcVolName != nullptr ? c->volList->srcVolName : "";
}

struct PluginCodeRow {
  int snapRc;
  int clientRc;
};
constexpr PluginCodeRow kCodeMap[] = {
    {-1, -1},  {0, 0},     {9, 0},     {1, 102},   {2, 109},   {3, 651},   {4, 652},
    {5, 653},  {6, 654},   {7, 659},   {8, 660},   {10, 163},  {11, 162},  {12, 114},
    {13, 661}, {14, 656},  {15, 657},  {16, 658},  {17, 655},  {18, 662},  {19, 663},
    {21, 671}, {22, 673},  {26, 675},  {27, 676},  {28, 677},  {30, 268},  {32, 650},
};

DccPISnapshotHandleCompare gHandleCmp;
DccPISnapshotVolNameCompare gVolNameCmp;
DccPISnapshotVMPVolNameCompare gVmpCmp;
DFccAbstractCompare gPointerCmp;  // the same record

}  // namespace

// What a callback thread is handed; it frees the block first.
struct SnapCallBackThread {
  // The thread works from these copies and does not touch the wrapper. The plug-in object is still
  // shared, which is why the wrapper's destructor joins the threads before releasing it.
  Plugin_t* plugin;
  snapControl* record;
  piBackCallBack_t routine;
  void* tasklet;
  Sess_o* sess;
  uint32_t handle;

  static void* run(void* arg);
  void report(int rc);
};

// ---- Compare classes ----

dsCompare_t DccPISnapshotHandleCompare::ccCompare(void* record, void* key) {
  // Set volumes that are not initialised yet carry handle 0, so a search for 0 can hit one of
  // them.
  const uint32_t mine = static_cast<snapControl*>(record)->snapHandle;
  const uint32_t wanted = *static_cast<uint32_t*>(key);
  return mine == wanted ? dsEqual : mine < wanted ? dsLess : dsGreater;
}

dsCompare_t DccPISnapshotVolNameCompare::ccCompare(void* record, void* key) {
  const char* name = key != nullptr ? static_cast<const char*>(key) : "";
  // Names are tested for equality only; dsLess merely means "not this one" and gives no order to
  // sort by.
  return strcmp(srcName(static_cast<snapControl*>(record)), name) == 0 ? dsEqual : dsLess;
}

dsCompare_t DccPISnapshotVMPVolNameCompare::ccCompare(void* record, void* key) {
  const auto* c = static_cast<snapControl*>(record);
  const char* name = key != nullptr ? static_cast<const char*>(key) : "";
  const char* vmp = c->volList != nullptr ? c->volList->vmpName : nullptr;
  // A record without a vmpName is found under its source volume name instead.
  return strcmp(vmp != nullptr ? vmp : srcName(c), name) == 0 ? dsEqual : dsLess;
}

void CleanSnapControl(void* c) {
  // This is the list's item destructor, so deleting an item gives up the list's hold. A record
  // whose callback thread has not been joined outlives its place in the list.
  if (c != nullptr) releaseHold(static_cast<snapControl*>(c));
}

// ---- Construction and binding ----

DccPISnapshot::DccPISnapshot()
    : retryDelay(TEST_SETVSSDELAY.set ? TEST_SETVSSDELAY.value : kDefaultRetryDelay),
      retryLimit(TEST_SETVSSMAXRETRY.set ? static_cast<uint8_t>(TEST_SETVSSMAXRETRY.value)
                                         : kDefaultRetryLimit) {
  // A failed allocation leaves the list null; init tries again and reports RC_NO_MEMORY if that
  // fails too.
  itemList = new (std::nothrow) DFcgLinkedList(CleanSnapControl);
}

// Runs before the base destructor, while the list, the lock and the plug-in object that the
// shutdown needs still exist.
DccPISnapshot::~DccPISnapshot() { ReleaseResources(); }

void DccPISnapshot::ReleaseResources() {
  // Handle 0 stands for every volume and the set, and the force flag overrides use counts above
  // zero.
  shutdownSnapshot(0, 1);
  // A callback thread may still be inside the plug-in: it ends before the
  // plug-in object, its record and its tasklet are freed.
  joinEndedThreads(true);
}

int DccPISnapshot::init(uint16_t pluginId, void* initData, uint16_t) {
  // setPIType arrives here with the lock already held, so this is often the second level of the
  // nesting.
  lock();
  if (initialised) return returnUnlocked(0);
  piType = PI_TYPE_SNAPSHOT;
  if (!isPISupported()) return returnUnlocked(RC_PI_NOT_SUPPORTED);
  // Makes up for a list the constructor could not allocate.
  if (itemList == nullptr) {
    itemList = new (std::nothrow) DFcgLinkedList(CleanSnapControl);
    if (itemList == nullptr) return returnUnlocked(RC_NO_MEMORY);
  }
  if (pluginObj == nullptr) {
    piSnapInitIn_t in{};
    in.stVersion = 1;
    in.hostUtil = piGetHostUtil();
    in.initData = initData;
    piSnapInitOut_t out{};
    out.stVersion = 1;
    int rc = 0;
    pluginObj = new_PiObj(getPiGlobalTableHandle(), pluginId, reinterpret_cast<piInitIn_t*>(&in),
                          reinterpret_cast<piInitOut_t*>(&out), &rc);
    if (pluginObj == nullptr) return returnUnlocked(rc != 0 ? rc : RC_NO_MEMORY);
    if (rc != 0) return returnUnlocked(rc);
  }
  // The flag is set last, because the list and snapshot calls take it as proof that the list and
  // the plug-in object exist.
  piHandle = pluginId;
  initialised = 1;
  return returnUnlocked(0);
}

int DccPISnapshot::matchPluginCriteria(void* wanted, void* available) {
  const auto* w = static_cast<const piSnapInfo_t*>(wanted);
  const auto* a = static_cast<const piSnapInfo_t*>(available);
  if (w == nullptr || a == nullptr) return 0;
  TRACE(TR_SNAPSHOT,
        "matchPluginCriteria(): wanted v%u stack %u provider %u funcs %#x fs %#x; "
        "available v%u stack %u provider %u funcs %#x fs %#x\n",
        w->stVersion, w->stackPos, w->provider, w->snapFuncMap, w->fsMap, a->stVersion,
        a->stackPos, a->provider, a->snapFuncMap, a->fsMap);
  // Zero in stackPos or provider accepts any value, while the version must be equal. The two maps
  // need every wanted bit: wanted 0x3 meets available 0x7, since 7 & 3 is 3, but not available
  // 0x5, since 5 & 3 is 1. Extra bits on the plug-in's side do no harm.
  return w->stVersion == a->stVersion && (w->stackPos == 0 || w->stackPos == a->stackPos) &&
                 (w->provider == 0 || w->provider == a->provider) &&
                 (a->snapFuncMap & w->snapFuncMap) == w->snapFuncMap &&
                 (a->fsMap & w->fsMap) == w->fsMap
             ? 1
             : 0;
}

// The copy belongs to the pluginInfo that queryForPIType builds and is freed by cleanUpPluginInfo.
void* DccPISnapshot::copyPluginCriteria(void* criteria) {
  if (criteria == nullptr) return nullptr;
  void* copy = rvqMalloc(sizeof(piSnapInfo_t), trSrcFile, __LINE__);
  if (copy != nullptr) memcpy(copy, criteria, sizeof(piSnapInfo_t));
  return copy;
}

// Item destructor for lists of candidates; it frees the criteria copy before the block that points
// to it.
void DccPISnapshot::cleanUpPluginInfo(void* item) {
  auto* info = static_cast<pluginInfo*>(item);
  if (info == nullptr) return;
  if (info->criteria != nullptr) rvqFree(info->criteria, trSrcFile, __LINE__);
  rvqFree(info, trSrcFile, __LINE__);
}

int DccPISnapshot::mapSnapshotRc(int snapRc) {
  // A code without a row keeps this default: 20 is not listed and becomes 653. Code 9 maps to 0,
  // so callers see it as success.
  int rc = 653;
  for (const PluginCodeRow& r : kCodeMap)
    if (r.snapRc == snapRc) rc = r.clientRc;
  TRACE(TR_SNAPSHOT_DETAIL, "mapSnapshotRc(): plug-in code %d is %d\n", snapRc, rc);
  return rc;
}

// ---- The list as the walk sees it ----

snapControl* DccPISnapshot::findByVolume(const char* name) {
  // The cast only satisfies the untyped key parameter; the comparison does not write to the name.
  // A null name searches as an empty one and so finds a record that has no source name.
  return static_cast<snapControl*>(findListItem(const_cast<char*>(name != nullptr ? name : ""),
                                                &gVolNameCmp));
}

snapControl* DccPISnapshot::findByVmp(const char* name) {
  return static_cast<snapControl*>(findListItem(const_cast<char*>(name != nullptr ? name : ""),
                                                &gVmpCmp));
}

snapControl* DccPISnapshot::findByHandle(uint32_t handle) {
  return static_cast<snapControl*>(findListItem(&handle, &gHandleCmp));
}

int DccPISnapshot::addListItem(snapControl* c) { return DccPIBase::addListItem(c); }

void DccPISnapshot::delListItem(snapControl* c) {
  // The key is the record itself, so exactly this one is removed even if another has the same name
  // or handle. Unless a callback thread holds it, the record is freed and c must not be used
  // afterwards.
  if (c != nullptr) DccPIBase::delListItem(c, &gPointerCmp);
}

size_t DccPISnapshot::numItems() {
  lock();
  const size_t n = itemList != nullptr ? itemList->GetNumItems() : 0;
  unlock();
  return n;
}

int DccPISnapshot::cbThreadChangeNumReturn(int delta) {
  lock();
  // The new count is read under the same lock as the change, so a delta of 0 gives a consistent
  // reading.
  cbThreadCount += delta;
  return returnUnlocked(cbThreadCount);
}

// ---- Messages and retries ----

void DccPISnapshot::postStatus(uint32_t kind, uint32_t value, char* text) {
  if (callBack == nullptr || callBack->callBackRoutine == nullptr) return;
  // The record lives on this stack and the text stays the caller's, so both are valid only during
  // the routine's call. The routine has to tell from the message code that the block is a status
  // record and not a real TxnBlock.
  TxnStatusRec rec{};
  rec.statusKind = kind;
  rec.value = value;
  rec.text3 = text;
  callBack->callBackRoutine(kMsgStatus, reinterpret_cast<TxnBlock*>(&rec), callBack->tasklet);
}

// Repeats a plug-in call while it answers busy and maps only the final code. With the defaults of
// 3 retries and 30 seconds there are at most 4 calls and 90 seconds of waiting, each wait
// announced by a retry status. The test on the raw code must come before the mapping, which loses
// the distinction.
template <typename Call>
int DccPISnapshot::withRetries(Call call) {
  int rc = call();
  for (uint8_t tries = 0; rc == SNAP_PI_BUSY && tries < retryLimit; ++tries) {
    postStatus(SNAP_STATUS_RETRY, retryDelay, nullptr);
    psThreadDelay(static_cast<int>(retryDelay * 1000));
    rc = call();
  }
  return mapSnapshotRc(rc);
}

// ---- One volume ----

int DccPISnapshot::initializeSnapshot(kvrSnapVolumeList_t* vol, kvrSnapshotOptions_t* opts,
                                      uint32_t* handle) {
  if (vol == nullptr || opts == nullptr || handle == nullptr) return RC_INVALID_PARM;
  auto initEntry = slot<kvrInitializeSnapshot_t>(SNAP_SLOT_INITIALIZE);
  if (!initialised || pluginObj == nullptr || initEntry == nullptr) return RC_SNAP_NOT_IN_TABLE;
  auto* c = static_cast<snapControl*>(rvqCalloc(1, sizeof(snapControl), trSrcFile, __LINE__));
  if (c == nullptr) return RC_NO_MEMORY;
  // The record keeps copies of the volume entry and of the options.
  int rc = CopySnapList(vol, &c->volList, 0);
  if (rc == 0) {
    c->snapOptions = copyOptions(opts);
    if (c->snapOptions == nullptr) rc = RC_NO_MEMORY;
  }
  // The record is not in the list yet, so it is freed directly and not through delListItem.
  if (rc != 0) {
    baFreeSnapControl(c);
    return rc;
  }
  lock();
  // A volume may have one live record. A second request for it answers -1, while a terminated
  // record is removed after a pause and replaced.
  if (snapControl* old = findByVolume(srcName(c)); old != nullptr) {
    if (loadState(old) != SNAP_STATE_TERMINATED) {
      baFreeSnapControl(c);
      return returnUnlocked(-1);
    }
    psThreadDelay(kReplaceWaitMs);
    delListItem(old);
  }
  // The record is listed before the plug-in is called; from here on a failure removes it through
  // the list, which then frees it.
  if ((rc = addListItem(c)) != 0) {
    baFreeSnapControl(c);
    return returnUnlocked(rc);
  }
  rc = mapSnapshotRc(initEntry(c->volList, c->snapOptions, 0, handle, 0));
  if (rc == 0) {
    storeState(c, SNAP_STATE_INIT);
    // The handle chosen by the plug-in is the key for all later steps on this volume.
    c->snapHandle = *handle;
    // Kept for cancelSnapshot, which has to pass the type along with the handle.
    snapshotType = opts->snapshotType;
  } else {
    delListItem(c);
  }
  return returnUnlocked(rc);
}

int DccPISnapshot::preStartSnapshot(uint32_t handle, kvrSnapshotData_t* data) {
  if (data == nullptr) return RC_INVALID_PARM;
  auto entry = slot<kvrSnapshotStep_t>(SNAP_SLOT_PRE_START);
  if (!initialised || entry == nullptr) return RC_SNAP_NOT_IN_TABLE;
  // In set mode the handle is ignored and one call takes all listed volumes forward.
  if (snapshotSet) {
    lock();
    // The set is prestarted once; further calls, for instance one per volume, answer 0 without
    // reaching the plug-in.
    if (setState >= SNAP_STATE_PRESTARTED) return returnUnlocked(0);
    if (getListItem(0) == nullptr) return returnUnlocked(RC_SNAP_SET_EMPTY);
    // All records are checked before the first plug-in call, so a volume in the wrong state stops
    // the step before anything has changed.
    for (unsigned i = 0; snapControl* c = static_cast<snapControl*>(getListItem(i)); ++i)
      if (loadState(c) != SNAP_STATE_INIT) return returnUnlocked(RC_SNAP_NOT_IN_TABLE);
    for (unsigned i = 0; snapControl* c = static_cast<snapControl*>(getListItem(i)); ++i) {
      const int rc = mapSnapshotRc(entry(c->snapHandle, data));
      if (rc != 0) return returnUnlocked(rc);
      storeState(c, SNAP_STATE_PRESTARTED);
    }
    setState = SNAP_STATE_PRESTARTED;
    return returnUnlocked(0);
  }
  snapControl* c = findByHandle(handle);
  if (c == nullptr || loadState(c) != SNAP_STATE_INIT) return RC_SNAP_NOT_IN_TABLE;
  const int rc = mapSnapshotRc(entry(handle, data));
  if (rc == 0) storeState(c, SNAP_STATE_PRESTARTED);
  return rc;
}

int DccPISnapshot::startSnapshot(uint32_t handle, kvrSnapshotData_t* data) {
  if (data == nullptr) return RC_INVALID_PARM;
  auto entry = slot<kvrSnapshotStep_t>(SNAP_SLOT_START);
  if (!initialised || entry == nullptr) return RC_SNAP_NOT_IN_TABLE;
  snapControl* c = findByHandle(handle);
  if (c == nullptr) return RC_SNAP_NOT_IN_TABLE;
  const uint8_t state = loadState(c);
  // A set's volumes were already moved to started by startSnapshotSet, and this call then follows
  // for the single volume. Without a set, this call is the start itself and accepts an initialised
  // or prestarted record.
  const bool allowed = snapshotSet ? state >= SNAP_STATE_STARTED
                                   : state == SNAP_STATE_INIT || state == SNAP_STATE_PRESTARTED;
  if (!allowed) return RC_SNAP_NOT_IN_TABLE;
  if (psValidOsLevel()) {
    // The status thread is started ahead of the plug-in's start entry, so that it can already
    // watch while the start runs.
    const int trc = startSnapshotCB(handle, c);
    if (trc != 0) return trc;
  }
  const int rc = mapSnapshotRc(entry(handle, data));
  if (rc != 0) return rc;
  lock();
  // A record of a set may be further along already; the test keeps its state from being moved
  // back.
  if (loadState(c) < SNAP_STATE_STARTED) storeState(c, SNAP_STATE_STARTED);
  // Counts the users of this snapshot. StopSnapshot takes one off and does the real work when the
  // last is gone.
  ++c->numInUse;
  const char* name = data->volData.virtualVolName;
  // The name sits in a fixed array; strnlen stops at its end even if the plug-in filled it without
  // a terminator.
  const size_t len = strnlen(name, sizeof data->volData.virtualVolName);
  if (len > 0) {
    char* copy = static_cast<char*>(rvqMalloc(len + 1, trSrcFile, __LINE__));
    if (copy == nullptr) {
      shutdownSnapshot(handle, 1);
      delListItem(c);
      return returnUnlocked(RC_NO_MEMORY);
    }
    memcpy(copy, name, len);
    copy[len] = '\0';
    // A second start of the same volume replaces the name stored by the first.
    if (c->virtualVolName != nullptr) rvqFree(c->virtualVolName, trSrcFile, __LINE__);
    c->virtualVolName = copy;
  }
  return returnUnlocked(0);
}

int DccPISnapshot::postStartSnapshot(uint32_t handle, kvrSnapshotData_t* data) {
  if (data == nullptr) return RC_INVALID_PARM;
  auto entry = slot<kvrSnapshotStep_t>(SNAP_SLOT_POST_START);
  if (!initialised || entry == nullptr) return RC_SNAP_NOT_IN_TABLE;
  if (snapshotSet) {
    lock();
    // As in preStartSnapshot, repeated calls for a set that is already through this step answer 0.
    if (setState >= SNAP_STATE_POSTSTARTED) return returnUnlocked(0);
    if (getListItem(0) == nullptr) return returnUnlocked(RC_SNAP_SET_EMPTY);
    for (unsigned i = 0; snapControl* c = static_cast<snapControl*>(getListItem(i)); ++i) {
      if (loadState(c) != SNAP_STATE_STARTED) return returnUnlocked(RC_SNAP_NOT_IN_TABLE);
      const int rc = mapSnapshotRc(entry(c->snapHandle, data));
      // With startFailed set, the entry runs for the first record only, and neither its state nor
      // setState moves on.
      if (rc != 0 || data->startFailed) return returnUnlocked(rc);
      storeState(c, SNAP_STATE_POSTSTARTED);
    }
    setState = SNAP_STATE_POSTSTARTED;
    return returnUnlocked(0);
  }
  snapControl* c = findByHandle(handle);
  if (c == nullptr) return RC_SNAP_NOT_IN_TABLE;
  // After a failed start the plug-in still runs its post-snapshot command.
  if (!data->startFailed && loadState(c) != SNAP_STATE_STARTED) return RC_SNAP_NOT_IN_TABLE;
  const int rc = mapSnapshotRc(entry(handle, data));
  // After a failed start the record keeps its state, so that a later stop still sees how far it
  // really came.
  if (!data->startFailed && rc == 0) storeState(c, SNAP_STATE_POSTSTARTED);
  return rc;
}

// ---- The set ----

int DccPISnapshot::initPass(snapControl* c, uint16_t pass, uint32_t* setHandleP) {
  auto entry = slot<kvrInitializeSnapshot_t>(SNAP_SLOT_INITIALIZE);
  // The record's present handle goes in and the plug-in may replace it. The local copy keeps the
  // record unchanged until the result is known.
  uint32_t handle = c->snapHandle;
  unsigned tries = 0;
  const int rc = withRetries([&] {
    ++tries;
    return static_cast<int>(entry(c->volList, c->snapOptions, pass, &handle, *setHandleP));
  });
  TRACE(TR_SNAPSHOT, "initializeSnapshotSet(): pass %u for '%s' after %u tries: %d\n", pass,
        srcName(c), tries, rc);
  // The outcome is stored on the record as well as returned. This lets the second loop of
  // initializeSnapshotSet pass over volumes that failed, and getSnapshotCBRc reads the code from
  // the same field.
  if (rc == 0) {
    storeState(c, SNAP_STATE_INIT);
    c->snapHandle = handle;
    c->setInitialised = 1;
  } else {
    storeState(c, SNAP_STATE_NONE);
    c->snapHandle = 0;
    storeCbRc(c, rc);
    c->setInitialised = 0;
  }
  return rc;
}

// Runs a fixed sequence: with a set, the set entry with phase 0; then pass 1 for every listed
// volume; then pass 2 for those that came through; and last, with a set, the set entry with phase
// 1. Without a set only the two volume passes take place. The lock is held throughout, including
// the waits between retries.
int DccPISnapshot::initializeSnapshotSet(void* requestor, uint32_t* setHandleP) {
  if (!initialised || pluginObj == nullptr) return RC_SNAP_SET_EMPTY;
  auto setEntry = slot<kvrInitializeSnapshotSet_t>(SNAP_SLOT_INITIALIZE_SET);
  auto initEntry = slot<kvrInitializeSnapshot_t>(SNAP_SLOT_INITIALIZE);
  if (initEntry == nullptr || (snapshotSet && setEntry == nullptr)) return RC_SNAP_NOT_IN_TABLE;
  uint32_t ownHandle = 0;
  // Gives the entries a place to write to, so the code below can use the pointer without testing
  // it.
  if (setHandleP == nullptr) setHandleP = &ownHandle;
  lock();
  if (setState == SNAP_STATE_INIT) return returnUnlocked(0);
  if (getListItem(0) == nullptr) {
    TRACE(TR_SNAPSHOT, "initializeSnapshotSet(): no volume listed\n");
    return returnUnlocked(RC_SNAP_SET_EMPTY);
  }
  char* text = static_cast<char*>(rvqCalloc(1, SNAP_TEXT_LEN, trSrcFile, __LINE__));
  if (text == nullptr) return returnUnlocked(RC_NO_MEMORY);
  // Frees the text buffer on each of the returns that follow.
  struct TextGuard {
    char* p;
    ~TextGuard() { rvqFree(p, trSrcFile, __LINE__); }
  } textGuard{text};
  unsigned char block[kSetBlockLen] = {};
  // The value of the requestor pointer itself is stored in the block, not what it points to.
  memcpy(block + kSetRequestorAt, &requestor, sizeof requestor);
  int rc = 0;
  if (snapshotSet) {
    rc = withRetries([&] { return static_cast<int>(setEntry(text, block, 0, setHandleP)); });
    if (rc != 0) return returnUnlocked(rc);
  }
  for (unsigned i = 0; snapControl* c = static_cast<snapControl*>(getListItem(i)); ++i) {
    rc = initPass(c, 1, setHandleP);
    // One failed volume ends the whole set. Without a set the others go on, and the failed one is
    // remembered through its snapRc.
    if (rc != 0 && snapshotSet) return returnUnlocked(rc);
  }
  for (unsigned i = 0; snapControl* c = static_cast<snapControl*>(getListItem(i)); ++i) {
    // Leaves out volumes whose first pass failed; initPass gave those a non-zero code and state
    // none.
    if (loadCbRc(c) != 0 || loadState(c) != SNAP_STATE_INIT) continue;
    char* msg = nullptr;
    if (!snapshotSet) {
      const char* type = providerName(c->snapProviderId);
      // The fixed part of the message takes 21 characters and the terminator one more, so 32 extra
      // bytes are enough.
      const size_t n = strlen(type) + strlen(srcName(c)) + 32;
      msg = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
      // The message is optional: if its buffer cannot be had, the pass still runs without it.
      if (msg != nullptr) {
        snprintf(msg, n, "%s snapshot for volume %s", type, srcName(c));
        postStatus(SNAP_STATUS_TEXT, 0, msg);
      }
    }
    initPass(c, 2, setHandleP);
    // Freed only after the pass, so the text outlives the status call that showed it.
    if (msg != nullptr) rvqFree(msg, trSrcFile, __LINE__);
  }
  setState = SNAP_STATE_INIT;
  if (snapshotSet) {
    postStatus(SNAP_STATUS_SET_START, 0, nullptr);
    rc = withRetries([&] { return static_cast<int>(setEntry(text, block, 1, setHandleP)); });
    if (rc != 0) return returnUnlocked(rc);
  }
  return returnUnlocked(0);
}

int DccPISnapshot::startSnapshotSet(uint32_t setHandleValue) {
  if (!snapshotSet) return 0;
  if (setState >= SNAP_STATE_STARTED) return 0;
  auto entry = slot<kvrSnapshotStep_t>(SNAP_SLOT_START);
  if (!initialised || entry == nullptr) return RC_SNAP_NOT_IN_TABLE;
  auto* data = static_cast<kvrSnapshotData_t*>(rvqCalloc(1, sizeof(kvrSnapshotData_t), trSrcFile, __LINE__));
  if (data == nullptr) return RC_NO_MEMORY;
  // The plug-in is told which layout of the data block it gets; the rest stays zero from
  // rvqCalloc.
  data->stVersion = 2;
  data->volData.stVersion = 1;
  // One call with the set's handle starts all volumes together. The returned data is dropped here,
  // and startSnapshot asks for each volume's own data afterwards.
  int rc = withRetries([&] { return static_cast<int>(entry(setHandleValue, data)); });
  rvqFree(data, trSrcFile, __LINE__);
  if (rc != 0) return rc;
  lock();
  // First every record is checked, then every record is changed, so the volumes do not end up in
  // mixed states when one was not prestarted.
  for (unsigned i = 0; snapControl* c = static_cast<snapControl*>(getListItem(i)); ++i)
    if (loadState(c) != SNAP_STATE_PRESTARTED) return returnUnlocked(RC_SNAP_NOT_IN_TABLE);
  for (unsigned i = 0; snapControl* c = static_cast<snapControl*>(getListItem(i)); ++i)
    storeState(c, SNAP_STATE_STARTED);
  setState = SNAP_STATE_STARTED;
  return returnUnlocked(0);
}

// ---- The end ----

int DccPISnapshot::endSnapshot(uint32_t handle) {
  auto entry = slot<kvrSnapshotHandle_t>(SNAP_SLOT_END);
  if (!initialised || entry == nullptr) return RC_SNAP_NOT_IN_TABLE;
  snapControl* c = findByHandle(handle);
  if (c == nullptr) return RC_SNAP_NOT_IN_TABLE;
  const uint8_t state = loadState(c);
  // Before the prestart there is nothing to end. A prestarted record passes, although it was not
  // started.
  if (state == SNAP_STATE_NONE || state == SNAP_STATE_INIT) return RC_SNAP_NOT_IN_TABLE;
  if (state == SNAP_STATE_ENDED) return 0;
  const int rc = mapSnapshotRc(entry(handle));
  // The state moves on even when the plug-in reports an error, so the end is not asked for twice
  // and a terminate can follow. It also tells the callback thread to leave its loop.
  storeState(c, SNAP_STATE_ENDED);
  return rc;
}

int DccPISnapshot::endSnapshotSet(uint32_t setHandleValue) {
  auto entry = slot<kvrSnapshotHandle_t>(SNAP_SLOT_END);
  if (!initialised || entry == nullptr || setState < SNAP_STATE_PRESTARTED) return RC_SNAP_NOT_IN_TABLE;
  if (setState == SNAP_STATE_ENDED) return 0;
  const int rc = mapSnapshotRc(entry(setHandleValue));
  // As for a single volume, the set counts as ended whatever the plug-in answered.
  setState = SNAP_STATE_ENDED;
  return rc;
}

int DccPISnapshot::cancelSnapshot(uint32_t handle) {
  auto entry = slot<kvrCancelSnapshot_t>(SNAP_SLOT_CANCEL);
  snapControl* c = initialised && entry != nullptr ? findByHandle(handle) : nullptr;
  if (c == nullptr) return RC_SNAP_NOT_IN_TABLE;
  const uint8_t state = loadState(c);
  // Accepts every state from initialised up to and including ended; a terminated record is
  // refused.
  if (state < SNAP_STATE_INIT || state > SNAP_STATE_ENDED) return RC_SNAP_NOT_IN_TABLE;
  const int rc = mapSnapshotRc(entry(handle, snapshotType));
  // A cancelled record is ended, not terminated, so terminateSnapshot still has its work to do on
  // it.
  storeState(c, SNAP_STATE_ENDED);
  return rc;
}

int DccPISnapshot::terminateSnapshot(uint32_t handle) {
  auto entry = slot<kvrSnapshotHandle_t>(SNAP_SLOT_TERMINATE_SNAPSHOT);
  if (!initialised || entry == nullptr) return RC_SNAP_NOT_IN_TABLE;
  snapControl* c = findByHandle(handle);
  if (c == nullptr) return RC_SNAP_NOT_IN_TABLE;
  const uint8_t state = loadState(c);
  if (state == SNAP_STATE_NONE) return RC_SNAP_NOT_IN_TABLE;
  if (state == SNAP_STATE_TERMINATED) return 0;
  const int rc = mapSnapshotRc(entry(handle));
  // Must come before the wait below: the callback thread leaves its loop only when it sees a state
  // past poststarted.
  storeState(c, SNAP_STATE_TERMINATED);
  lock();
  bool watched = false;
  // A record without a listed thread needs no wait and must not lower the thread count.
  for (const CbThread& t : cbThreads) watched = watched || t.record == c;
  unlock();
  if (watched) {
    unsigned waited = 0;
    // Polls until the thread has left the plug-in, but only up to the limit, since a plug-in that
    // blocks would otherwise hold up the caller for good. A limit of 1000 would allow 50 polls of
    // 20 ms.
    while (loadActive(c) == 1 && waited < cbWaitLimitMs) {
      psThreadDelay(kTerminatePollMs);
      waited += kTerminatePollMs;
    }
    if (loadActive(c) == 1)
      TRACE(TR_SNAPSHOT, "terminateSnapshot(): callback thread of handle %u did not return in time\n",
            handle);
    // The count drops even after a timeout, while the thread stays in cbThreads to be joined
    // later. The early return for a terminated record keeps it from dropping twice.
    cbThreadChangeNumReturn(-1);
  }
  joinEndedThreads(false);
  return rc;
}

int DccPISnapshot::terminateSnapshotSet(uint32_t setHandleValue) {
  auto entry = slot<kvrSnapshotHandle_t>(SNAP_SLOT_TERMINATE_SNAPSHOT);
  if (!initialised || entry == nullptr || setState == SNAP_STATE_NONE) return RC_SNAP_NOT_IN_TABLE;
  if (setState == SNAP_STATE_TERMINATED) return 0;
  const int rc = mapSnapshotRc(entry(setHandleValue));
  setState = SNAP_STATE_TERMINATED;
  return rc;
}

int DccPISnapshot::StopSnapshot(uint32_t handle, int forceStop) {
  lock();
  snapControl* c = findByHandle(handle);
  if (c == nullptr) return returnUnlocked(0);
  // After two starts the count is 2: the first stop lowers it to 1 and returns, the second reaches
  // 0 and goes on to end and terminate. With forceStop the first one already goes on. A count of
  // 0, for a volume that was not started, does not hold anything back.
  if (c->numInUse != 0) {
    --c->numInUse;
    if (c->numInUse != 0 && !forceStop) return returnUnlocked(0);
  }
  const uint8_t state = loadState(c);
  if (state == SNAP_STATE_NONE || state == SNAP_STATE_TERMINATED) return returnUnlocked(0);
  int endRc = 0;
  // A record that is only initialised or prestarted goes straight to the terminate step.
  if (state == SNAP_STATE_STARTED || state == SNAP_STATE_POSTSTARTED) endRc = endSnapshot(handle);
  const int termRc = terminateSnapshot(handle);
  // Terminate runs even when the end failed; the caller then gets the error of the end, as the
  // earlier one.
  return returnUnlocked(endRc != 0 ? endRc : termRc);
}

int DccPISnapshot::StopSnapshotSet(uint32_t setHandleValue) {
  lock();
  // Handle 0 means that no set was made.
  if (setHandleValue == 0) return returnUnlocked(0);
  if (setState == SNAP_STATE_NONE || setState == SNAP_STATE_TERMINATED) return returnUnlocked(0);
  int endRc = 0;
  if (setState == SNAP_STATE_STARTED || setState == SNAP_STATE_POSTSTARTED)
    endRc = endSnapshotSet(setHandleValue);
  const int termRc = terminateSnapshotSet(setHandleValue);
  return returnUnlocked(endRc != 0 ? endRc : termRc);
}

int DccPISnapshot::shutdownSnapshot(uint32_t handle, int forceStop) {
  if (!initialised || itemList == nullptr) return 0;
  lock();
  if (getListItem(0) == nullptr) return returnUnlocked(0);
  // With a handle only that volume is stopped, and the set stays as it is.
  if (handle != 0) return returnUnlocked(StopSnapshot(handle, forceStop));
  // The handles are gathered first, so the stopping does not happen in the middle of the walk over
  // the list. Volumes with handle 0 were not initialised by the plug-in and are left out.
  std::vector<uint32_t> handles;
  for (unsigned i = 0; snapControl* c = static_cast<snapControl*>(getListItem(i)); ++i)
    if (c->snapHandle != 0) handles.push_back(c->snapHandle);
  for (uint32_t h : handles) StopSnapshot(h, forceStop);
  // The set goes after its volumes. Clearing the handle makes a second shutdown, such as the one
  // in the destructor, skip it.
  if (setHandle != 0) {
    StopSnapshotSet(setHandle);
    setHandle = 0;
  }
  return returnUnlocked(0);
}

int DccPISnapshot::getSnapshotErrorInfo(uint32_t handle, kvrSnapshotErrorInfo_t* info) {
  auto entry = slot<kvrSnapshotGetErrorInfo_t>(SNAP_SLOT_ERROR_INFO);
  if (!initialised || entry == nullptr) return RC_SNAP_NOT_IN_TABLE;
  return mapSnapshotRc(entry(handle, info));
}

int DccPISnapshot::getSnapshotCBRc(uint32_t handle, int* rc) {
  if (rc == nullptr) return RC_INVALID_PARM;
  // Gives the code left by the callback thread or by initPass, which is how a caller learns of a
  // failure that happened after the start had returned.
  snapControl* c = findByHandle(handle);
  if (c == nullptr) return -1;
  *rc = loadCbRc(c);
  return 0;
}

// ---- The callback thread ----

int DccPISnapshot::startSnapshotCB(uint32_t handle, snapControl* c) {
  auto* a = static_cast<SnapCallBackThread*>(
      rvqCalloc(1, sizeof(SnapCallBackThread), trSrcFile, __LINE__));
  if (a == nullptr) return RC_NO_MEMORY;
  // Held from before the thread is created until it is in cbThreads, so terminateSnapshot cannot
  // look in between and miss it.
  lock();
  a->plugin = pluginObj;
  a->record = c;
  a->routine = callBack != nullptr ? callBack->callBackRoutine : nullptr;
  a->tasklet = callBack != nullptr ? callBack->tasklet : nullptr;
  a->sess = callBack != nullptr ? callBack->sessP : nullptr;
  a->handle = handle;
  // The thread's hold keeps the record alive even once the list let it go.
  __atomic_add_fetch(&c->holds, 1, __ATOMIC_ACQ_REL);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // joinEndedThreads waits for these threads with a join, which a detached thread would not
  // permit.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  psThreadId_t tid{};
  ThreadCreate tc;
  tc.threadId = &tid;
  tc.attr = &attr;
  tc.startFunc = SnapCallBackThread::run;
  tc.arg = a;
  int rc = psThreadCreate(&tc);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    TRACE(TR_SNAPSHOT, "startSnapshotCB(): \"Snapshot CB Thread\" not started: %d\n", rc);
    // No thread came to life, so its hold and its argument block, which it would have freed
    // itself, are taken back here.
    releaseHold(c);
    rvqFree(a, trSrcFile, __LINE__);
    return returnUnlocked(RC_NO_MEMORY);
  }
  cbThreads.push_back(CbThread{tid, c});
  ++cbThreadCount;
  return returnUnlocked(0);
}

void DccPISnapshot::joinEndedThreads(bool all) {
  std::vector<CbThread> ended;
  lock();
  for (auto it = cbThreads.begin(); it != cbThreads.end();) {
    // A thread of a terminated record that is not inside the plug-in ends at
    // once; one still inside it is joined at the wrapper's end.
    const bool ending =
        loadState(it->record) == SNAP_STATE_TERMINATED && loadActive(it->record) != 1;
    if (all || ending) {
      // Entries are moved out under the lock, so no two calls can join the same thread.
      ended.push_back(*it);
      it = cbThreads.erase(it);
    } else {
      ++it;
    }
  }
  // This level of the lock is given up before the joins, which may take as long as the plug-in's
  // status entry blocks.
  unlock();
  for (CbThread& t : ended) {
    psThreadJoin(t.tid, nullptr);
    // The thread's hold is released only after the join, because until then the thread may still
    // use the record.
    releaseHold(t.record);
  }
}

void* SnapCallBackThread::run(void* arg) {
  // The block is copied to this stack before it is freed, so the thread has no further tie to the
  // allocation.
  SnapCallBackThread self = *static_cast<SnapCallBackThread*>(arg);
  rvqFree(arg, trSrcFile, __LINE__);
  snapControl* c = self.record;
  auto status = reinterpret_cast<kvrSnapshotStatusCallback_t>(
      self.plugin->funcs.slot[SNAP_SLOT_STATUS_CALLBACK]);
  storeCbRc(c, 0);
  for (;;) {
    // Active is raised before the state is read. If terminateSnapshot has already set its state,
    // the test below ends the thread without entering the plug-in; if not, the terminate sees the
    // thread as active and waits.
    storeActive(c, 1);
    if (loadState(c) > SNAP_STATE_POSTSTARTED || status == nullptr) break;
    kvrSnapshotStatus_t st{};
    st.stVersion = 1;
    const int callRc = DccPISnapshot::mapSnapshotRc(status(self.handle, &st));
    const int snapRc = DccPISnapshot::mapSnapshotRc(st.snapRc);
    // A failure of the status call itself takes precedence over the snapshot's code inside the
    // answer.
    const int rc = callRc != 0 ? callRc : snapRc;
    if (rc != 0) {
      self.report(rc);
      int expected = 0;
      // Stores the code only while the field is still 0, so an earlier code is not overwritten.
      __atomic_compare_exchange_n(&c->snapRc, &expected, rc, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE);
      // Lowered only after the report is done, so a terminate that waits for it does not proceed
      // in the middle of the callback.
      storeActive(c, 0);
      return nullptr;
    }
    // A non-zero status without an error means there is nothing more to watch, and the thread ends
    // normally with code 0.
    if (st.snapStatus != 0) break;
    psThreadDelay(kCallBackPauseMs);
  }
  storeCbRc(c, 0);
  storeActive(c, 0);
  return nullptr;
}

void SnapCallBackThread::report(int rc) {
  // The failure is reported as a rejected item, so the routine needs a file specification; it is
  // built from the volume name and belongs to this call.
  fileSpec_t* fs = fmNewFileSpec(srcName(record), "", "");
  TxnBlock item{};
  item.itemKind = 1;
  item.fileSpec = fs;
  item.itemRc = rc;
  if (sess != nullptr) {
    // The session stays locked across both the check and the routine, so the report is not mixed
    // with other use of that session.
    sessLock(sess, GETLOCK);
    CheckSession(sess, SESS_CHECK_ONLY);
  }
  if (routine != nullptr) routine(TXN_STATUS_REJECTED, &item, tasklet);
  if (sess != nullptr) sessLock(sess, FREELOCK);
  // The item and its file specification exist only for the duration of the call; the routine must
  // not keep pointers to them.
  fmDeleteFileSpec(fs);
}

// ---- The calls of the backup ----

namespace {
DccPISnapshot* snapCreate(DccTaskStatus* status, int (*routine)(int, TxnBlock*, void*),
                          int setMode) {
  auto* snap = new (std::nothrow) DccPISnapshot();
  if (snap == nullptr) return nullptr;
  // The task status is set here because a later prepareCallBack needs it for the tasklet.
  snap->setCallBackTaskStatus(status);
  snap->setCallBackRoutine(routine);
  snap->setMode = setMode;
  return snap;
}

int snapBindProvider(DccPISnapshot* snap, snapPICriteria_t* c) {
  // A bound wrapper keeps its provider and its snapshotSet setting, even if other criteria are
  // given now.
  if (snap->isInit()) return 0;
  // The candidates are freed when this list goes out of scope. That is soon enough, since
  // setPIType copies the type and handle it needs.
  DFcgLinkedList found(DccPISnapshot::cleanUpPluginInfo);
  int rc = snap->queryForPIType(SNAP_PI_TYPE, c, &found);
  if (rc != 0) return rc;
  // The first match in table order wins. An empty list with code 0 means that entries exist but
  // none meets the criteria.
  DFcgAbstractListItem* first = found.GetItemAt(0);
  if (first == nullptr) return RC_SNAP_NO_PROVIDER;
  rc = snap->setPIType(static_cast<pluginInfo*>(first->data), c);
  if (rc != 0) return rc;
  // Whether to work in sets follows from what was asked for; the match has already made sure that
  // the plug-in offers it.
  snap->snapshotSet = (c->funcMap & SNAP_FUNC_SETS) ? 1 : 0;
  return 0;
}

// Lambdas without captures convert to plain function pointers, so the backup can drive the wrapper
// through this table alone. The lock entries let it hold the re-entrant lock across several calls.
const baSnapshotCalls_t kBackupCalls = {
    .create = snapCreate,
    .destroy = [](DccPISnapshot* s) { delete s; },
    .setMode = [](const DccPISnapshot* s) { return s->setMode; },
    .takesSets = [](const DccPISnapshot* s) { return s->snapshotSet; },
    .setHandle = [](const DccPISnapshot* s) { return s->setHandle; },
    .lock = [](DccPISnapshot* s) { s->lock(); },
    .unlock = [](DccPISnapshot* s) { s->unlock(); },
    .prepareCallBack = [](DccPISnapshot* s, Sess_o* sess) { return s->prepareCallBack(sess); },
    .bindProvider = snapBindProvider,
    .findByVolume = [](DccPISnapshot* s, const char* n) { return s->findByVolume(n); },
    .findByVmp = [](DccPISnapshot* s, const char* n) { return s->findByVmp(n); },
    .addListItem = [](DccPISnapshot* s, snapControl* c) { return s->addListItem(c); },
    .delListItem = [](DccPISnapshot* s, snapControl* c) { s->delListItem(c); },
    .initializeSnapshot = [](DccPISnapshot* s, kvrSnapVolumeList_t* vol, kvrSnapshotOptions_t* o,
                             uint32_t* h) { return s->initializeSnapshot(vol, o, h); },
    .preStartSnapshot = [](DccPISnapshot* s, uint32_t h,
                           kvrSnapshotData_t* d) { return s->preStartSnapshot(h, d); },
    .startSnapshotSet = [](DccPISnapshot* s, uint32_t h) { return s->startSnapshotSet(h); },
    .startSnapshot = [](DccPISnapshot* s, uint32_t h,
                        kvrSnapshotData_t* d) { return s->startSnapshot(h, d); },
    .postStartSnapshot = [](DccPISnapshot* s, uint32_t h,
                            kvrSnapshotData_t* d) { return s->postStartSnapshot(h, d); },
    .shutdownSnapshot = [](DccPISnapshot* s, uint32_t h,
                           int force) { return s->shutdownSnapshot(h, force); },
    .cancelSnapshot = [](DccPISnapshot* s, uint32_t h) { return s->cancelSnapshot(h); },
    .getSnapshotCBRc = [](DccPISnapshot* s, uint32_t h,
                          int* rc) { return s->getSnapshotCBRc(h, rc); },
};
}  // namespace

// Has to run before the backup makes its first snapshot call; the table has static lifetime and
// stays valid afterwards.
void snapInstallBackupCalls() { baSetSnapshotCalls(&kBackupCalls); }
