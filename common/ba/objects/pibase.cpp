/*
 * Gives derived plug-in wrappers their common ground: a search of the global plug-in table, a
 * nested lock, an item list and the callback object. A caller first sets the task status and
 * routine, then calls prepareCallBack to get a tasklet, runs queryForPIType to collect candidates,
 * and passes one to setPIType, which binds it through the derived class's init. The list calls
 * refuse to work until init has set the initialised flag. The same lock covers the binding, the
 * callback settings and the list, and it has to be re-entrant because these calls nest.
 */
#include "common/ba/objects/pibase.h"

#include <cstring>
#include <new>

#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// The boolean session attribute that marks a plug-in's own session.
constexpr unsigned char kSessAttrPluginSession = 58;

// Holds the wrapper's re-entrant lock for a scope.
class WrapperLock {
 public:
  // held_ records whether lock() answered 0. Without a mutex lock() answers -1, so the scope runs
  // unlocked and the destructor has nothing to give back.
  explicit WrapperLock(DccPIBase* w) : w_(w), held_(w->lock() == 0) {}
  ~WrapperLock() {
    if (held_) w_->unlock();
  }
  // A copy would unlock a second time for a single lock.
  WrapperLock(const WrapperLock&) = delete;
  WrapperLock& operator=(const WrapperLock&) = delete;

 private:
  DccPIBase* w_;
  bool held_;
};

}  // namespace

// ---- DccPICallBack ----

int DccPICallBack::setupCallBack(Sess_o* parent) {
  if (parent == nullptr) return RC_INVALID_PARM;
  return SetupCallBackTaskletAndSession(parent);
}

int DccPICallBack::SetupCallBackTaskletAndSession(Sess_o* parent) {
  // The task status must already be set through setCallBackTaskStatus, because the tasklet is
  // taken from it.
  if (taskStatus == nullptr || parent == nullptr) {
    TRACE(TR_SNAPSHOT, "SetupCallBackTaskletAndSession(): taskStatus/parentSessP is NULL!\n");
    return RC_INVALID_PARM;
  }
  if (!TEST_CREATEPLUGINSESSION.set) {
    tasklet = taskStatus->ccAddTasklet(parent, 0);
    return tasklet != nullptr ? 0 : RC_NO_MEMORY;
  }
  // A repeated call keeps the session and tasklet of the first one instead of creating a second
  // pair.
  if (ownSessP != nullptr) {
    TRACE(TR_SNAPSHOT, "SetupCallBackTaskletAndSession(): Session is already init for %p.\n",
          static_cast<void*>(this));
    return 0;
  }
  // From here on everything is built in locals, and the members are assigned only after the last
  // step has succeeded. Each failure path therefore undoes just its own locals and leaves the
  // object as it was.
  Sess_o* own = new_SessionObject(optGetThreadOptionP(), 0);
  if (own == nullptr) {
    TRACE(TR_SNAPSHOT,
          "SetupCallBackTaskletAndSession(): Unable to create new session for %p - RC_NO_MEMORY.\n",
          static_cast<void*>(this));
    return RC_NO_MEMORY;
  }
  sessCloneData* clone = sessExtractCloneData(parent);
  if (clone == nullptr) {
    TRACE(TR_SNAPSHOT, "SetupCallBackTaskletAndSession(): Cloning session failed for %p.\n",
          static_cast<void*>(this));
    delete_SessionObject(own);
    return RC_NO_MEMORY;
  }
  sessCopyCloneData(own, clone);
  sessSetBool(own, kSessAttrPluginSession, 1);
  const int rc = CheckSession(own, SESS_CHECK_ONLY);
  if (rc != 0) {
    TRACE(TR_SNAPSHOT, "SetupCallBackTaskletAndSession(): CheckSession for new session failed for %p.\n",
          static_cast<void*>(this));
    // The clone data carries a password, so it is cleared before the memory goes back to the
    // allocator.
    sessClearCloneDataPwd(clone);
    rvqFree(clone, trSrcFile, __LINE__);
    delete_SessionObject(own);
    return rc;
  }
  DccTaskletStatus* t = taskStatus->ccAddTasklet(own, 0);
  if (t == nullptr) {
    TRACE(TR_SNAPSHOT, "SetupCallBackTaskletAndSession(): ccAddTasklet() for failed for %p.\n",
          static_cast<void*>(this));
    sessClearCloneDataPwd(clone);
    rvqFree(clone, trSrcFile, __LINE__);
    delete_SessionObject(own);
    return RC_NO_MEMORY;
  }
  tasklet = t;
  cloneData = clone;
  ownSessP = own;
  sessP = own;
  TRACE(TR_SNAPSHOT, "SetupCallBackTaskletAndSession(): Session and Tasklet() ready for %p.\n",
        static_cast<void*>(this));
  return 0;
}

void DccPICallBack::ReleaseResources() {
  if (cloneData != nullptr) {
    sessClearCloneDataPwd(cloneData);
    rvqFree(cloneData, trSrcFile, __LINE__);
    cloneData = nullptr;
  }
  // The tasklet was made for the session freed below, so it is handed back first.
  if (tasklet != nullptr && taskStatus != nullptr) taskStatus->ccDeleteTasklet(tasklet);
  tasklet = nullptr;
  // Only a session created here is deleted. Without the test flag ownSessP stays null and the
  // caller's session is merely forgotten.
  if (ownSessP != nullptr) delete_SessionObject(ownSessP);
  ownSessP = nullptr;
  sessP = nullptr;
}

// ---- DccPIBase ----

DccPIBase::DccPIBase()
    : piSupported(IsPISupported()),
      mutex(pkCreateMutex()),
      callBack(new (std::nothrow) DccPICallBack()) {}

DccPIBase::~DccPIBase() { ReleaseResources(); }

int DccPIBase::IsPISupported() { return psPluginSupported(); }

// These defaults suit a wrapper without criteria: nothing matches a wanted criterion, and the null
// copy makes queryForPIType answer RC_NO_MEMORY for the first entry it accepts. A derived class
// that wants to be searchable overrides both.
int DccPIBase::matchPluginCriteria(void*, void*) { return 0; }
void* DccPIBase::copyPluginCriteria(void*) { return nullptr; }

int DccPIBase::lock() { return mutex != nullptr ? pkAcquireMutexNested(mutex) : -1; }
int DccPIBase::unlock() { return mutex != nullptr ? pkReleaseMutexNested(mutex) : -1; }

int DccPIBase::queryForPIType(uint8_t type, void* criteria, DFcgLinkedList* found) {
  piTable* table = getPiGlobalTableHandle();
  if (table == nullptr) return RC_PI_NO_ENTRY;
  if (found == nullptr || type == 0) return RC_INVALID_PARM;
  unsigned short handles[255];
  // At most 255 handles are collected. They serve only as a membership filter, while the walk over
  // the table below decides the order of the results.
  const unsigned n = IsPluginAvailable(type) ? piGetPluginEntries(table, 0, type, handles, 255) : 0;
  if (n == 0) return RC_PI_NO_ENTRY;
  for (piTableEntry* e = table->first; e != nullptr; e = e->next) {
    bool listed = false;
    for (unsigned i = 0; i < n && !listed; ++i) listed = handles[i] == e->handle;
    if (!listed || e->info == nullptr) continue;
    if (criteria != nullptr && !matchPluginCriteria(criteria, e->info->specific)) continue;
    void* copy = copyPluginCriteria(e->info->specific);
    // An error return leaves the candidates appended so far in found, so the caller's list must
    // free them.
    if (copy == nullptr) return RC_NO_MEMORY;
    auto* info = static_cast<pluginInfo*>(rvqCalloc(1, sizeof(pluginInfo), trSrcFile, __LINE__));
    if (info == nullptr) {
      rvqFree(copy, trSrcFile, __LINE__);
      return RC_NO_MEMORY;
    }
    info->piType = type;
    info->piHandle = e->handle;
    info->criteria = copy;
    // The list takes ownership of info and its criteria copy only when the insert succeeds; until
    // then both are freed here.
    if (found->InsertAtBottom(info) == nullptr) {
      rvqFree(copy, trSrcFile, __LINE__);
      rvqFree(info, trSrcFile, __LINE__);
      return RC_NO_MEMORY;
    }
  }
  return 0;
}

int DccPIBase::setPIType(pluginInfo* info, void* criteria) {
  if (info == nullptr) return RC_INVALID_PARM;
  WrapperLock g(this);
  // The check is made under the lock, so of two threads binding at once the second finds the flag
  // set and keeps the first binding.
  if (initialised) return 0;
  piType = info->piType;
  piHandle = info->piHandle;
  // init runs with the lock held and may take it again, as the snapshot wrapper's does.
  return init(piHandle, criteria, 0);
}

int DccPIBase::prepareCallBack(Sess_o* session) {
  if (session == nullptr) return RC_INVALID_PARM;
  if (callBack == nullptr) return RC_NO_MEMORY;
  WrapperLock g(this);
  const int rc = callBack->setupCallBack(session);
  callBack->sessP = session;
  return rc;
}

int DccPIBase::setCallBackRoutine(piBackCallBack_t routine) {
  if (routine == nullptr) return RC_INVALID_PARM;
  if (callBack == nullptr) return RC_NO_MEMORY;
  WrapperLock g(this);
  callBack->callBackRoutine = routine;
  return 0;
}

int DccPIBase::setCallBackTaskStatus(DccTaskStatus* taskStatus) {
  if (taskStatus == nullptr) return RC_INVALID_PARM;
  if (callBack == nullptr) return RC_NO_MEMORY;
  WrapperLock g(this);
  callBack->taskStatus = taskStatus;
  return 0;
}

int DccPIBase::addListItem(void* item) {
  if (item == nullptr) return RC_INVALID_PARM;
  if (!initialised) return -1;
  WrapperLock g(this);
  if (itemList == nullptr || itemList->InsertAtBottom(item) == nullptr) return RC_NO_MEMORY;
  return 0;
}

int DccPIBase::delListItem(void* key, DFccAbstractCompare* cmp) {
  if (key == nullptr || cmp == nullptr || !initialised) return -1;
  WrapperLock g(this);
  if (itemList == nullptr) return 0;
  DFcgAbstractListItem* item = itemList->FindItem(key, cmp);
  // A missing item counts as success, so deleting twice is harmless to the caller.
  if (item == nullptr) return 0;
  return itemList->DeleteItem(item) == 1 ? 0 : -1;
}

void* DccPIBase::findListItem(void* key, DFccAbstractCompare* cmp) {
  if (!initialised || cmp == nullptr) return nullptr;
  WrapperLock g(this);
  if (itemList == nullptr) return nullptr;
  // The lock covers the search only. A caller that must act on the result before the list changes
  // holds the lock around both, which the nesting allows.
  DFcgAbstractListItem* item = itemList->FindItem(key, cmp);
  return item != nullptr ? item->data : nullptr;
}

void* DccPIBase::getListItem(unsigned index) {
  if (!initialised) return nullptr;
  WrapperLock g(this);
  if (itemList == nullptr) return nullptr;
  DFcgAbstractListItem* item = itemList->GetItemAt(index);
  // Null past the last item is what ends the callers' index loops.
  return item != nullptr ? item->data : nullptr;
}

void DccPIBase::ReleaseResources() {
  // The order matters: the list's destructor frees the items while the lock still exists, and the
  // callback object goes last. Pointers are nulled as they are released, so a later list call
  // finds no list and answers accordingly.
  destroy_PiObj(pluginObj);
  pluginObj = nullptr;
  delete itemList;
  itemList = nullptr;
  if (mutex != nullptr) pkDestroyMutex(mutex);
  mutex = nullptr;
  if (callBack != nullptr) {
    callBack->sessP = nullptr;  // the caller's: never deleted here
    delete callBack;
    callBack = nullptr;
  }
}
