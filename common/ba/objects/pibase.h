// DccPIBase: what every object-style plug-in wrapper shares (the snapshot
// wrapper is one): the choice of a plug-in table entry by type and
// type-specific criteria, a re-entrant lock, the item list the wrapper keeps
// under that lock, and DccPICallBack, which gives the plug-in's reports a
// tasklet of the caller's task status and the backup status callback.
// Every list operation, the binding and the callback settings take the lock.
#pragma once

#include <cstdint>

#include "common/ut/dfcglist.h"
#include "common/ut/piblocks.h"

struct Sess_o;
struct MutexDesc;
struct TxnBlock;
struct sessCloneData;
class DccTaskStatus;
class DccTaskletStatus;

// The backup status callback: (message code, item, the callback's tasklet).
typedef int (*piBackCallBack_t)(int code, TxnBlock* item, void* data);

// One candidate that queryForPIType found; owned by the caller's list.
struct pluginInfo {
  uint8_t piType;
  uint16_t piHandle;
  void* criteria;  // the wrapper's copy of the entry's type-specific information
};

class DccPICallBack {
 public:
  DccPICallBack() = default;
  ~DccPICallBack() { ReleaseResources(); }
  DccPICallBack(const DccPICallBack&) = delete;
  DccPICallBack& operator=(const DccPICallBack&) = delete;

  // 109 for a null parent, else SetupCallBackTaskletAndSession.
  int setupCallBack(Sess_o* parent);
  // Takes a tasklet of the task status for parent (102 when none is given):
  // 0, or 109 without a task status or parent. Under the test flag
  // CREATEPLUGINSESSION the reports get a signed-on session of their own.
  int SetupCallBackTaskletAndSession(Sess_o* parent);
  // Frees the clone data (password cleared), hands the tasklet back and
  // deletes the session of its own; the caller's session is only forgotten.
  void ReleaseResources();

  Sess_o* sessP = nullptr;  // the session the reports go through (borrowed)
  piBackCallBack_t callBackRoutine = nullptr;
  sessCloneData* cloneData = nullptr;  // only under the test flag
  DccTaskStatus* taskStatus = nullptr;  // borrowed
  DccTaskletStatus* tasklet = nullptr;
  Sess_o* ownSessP = nullptr;  // the test flag's session; deleted with this object
};

class DccPIBase {
 public:
  DccPIBase();
  virtual ~DccPIBase();
  DccPIBase(const DccPIBase&) = delete;
  DccPIBase& operator=(const DccPIBase&) = delete;

  // Binds the wrapper to the entry handle; sets the initialised flag.
  virtual int init(uint16_t handle, void* criteria, uint16_t flags) = 0;
  // 1 when an entry's type-specific information meets the wanted criteria.
  virtual int matchPluginCriteria(void* wanted, void* available);
  // A copy of an entry's type-specific information owned by the caller.
  virtual void* copyPluginCriteria(void* available);

  int isInit() const { return initialised; }
  void setInit(int value) { initialised = value; }
  uint8_t getPIType() const { return piType; }
  int isPISupported() const { return piSupported; }
  static int IsPISupported();

  // The lock's code; -1 without a lock.
  int lock();
  int unlock();
  int returnUnlocked(int rc) {
    unlock();
    return rc;
  }

  // Appends a pluginInfo for each entry of the type that meets criteria (any
  // entry when criteria is null) to found, in table order. 0 also when none
  // matched; 4004 without table or entry of the type, 109, 102. Virtual,
  // with setPIType, so that a caller's tests can bind a scripted wrapper.
  virtual int queryForPIType(uint8_t type, void* criteria, DFcgLinkedList* found);
  // Binds through init when not yet initialised; an initialised wrapper
  // keeps its binding and answers 0. 109 for a null info.
  virtual int setPIType(pluginInfo* info, void* criteria);
  int prepareCallBack(Sess_o* session);
  int setCallBackRoutine(piBackCallBack_t routine);
  int setCallBackTaskStatus(DccTaskStatus* taskStatus);

  // 109 for a null item, -1 when not initialised, 102 when the list cannot
  // take it, else 0.
  int addListItem(void* item);
  // Deletes the first item cmp matches with key (the list's destructor frees
  // it): 0 whether or not one matched; -1 for a null argument, when not
  // initialised or when the delete fails.
  int delListItem(void* key, DFccAbstractCompare* cmp);
  void* findListItem(void* key, DFccAbstractCompare* cmp);
  void* getListItem(unsigned index);

  DccPICallBack* getCallBack() { return callBack; }

 protected:
  // Destroys the plug-in object, the list, the lock and the callback object.
  void ReleaseResources();

  int piSupported;
  MutexDesc* mutex;
  uint8_t piType = 0;
  uint16_t piHandle = 0;
  int initialised = 0;
  Plugin_t* pluginObj = nullptr;  // owned
  DFcgLinkedList* itemList = nullptr;  // owned; made by the derived class
  DccPICallBack* callBack;  // owned
};
