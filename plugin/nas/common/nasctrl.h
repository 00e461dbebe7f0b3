// The NAS plug-in's global object, its per-session control objects and the
// helpers every entry shares: return-code texts, object names, tracing and
// the local error log.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"
#include "common/ut/piblocks.h"
#include "plugin/image/common/dfcgarray.h"
#include "plugin/image/common/mutexobj.h"

constexpr int16_t NAS_RC_OK = 0;
constexpr int16_t NAS_RC_FAILED = -1;
constexpr int16_t NAS_RC_INTERNAL = 4103;
constexpr int16_t NAS_RC_CALLER_NEWER = 4104;
constexpr int16_t NAS_RC_STRUCT_VERSION = 4105;
constexpr int16_t NAS_RC_BAD_HANDLE = 4106;
constexpr int16_t NAS_RC_API_LEVEL = 4107;
constexpr int16_t NAS_RC_RESP_BEFORE_BEGIN = 4120;
constexpr int16_t NAS_RC_END_BEFORE_BEGIN = 4121;
constexpr int16_t NAS_RC_NO_MORE = 4122;
constexpr int16_t NAS_RC_MORE = 4123;
constexpr int16_t NAS_RC_DEADLOCK = 4156;
constexpr int16_t NAS_RC_NO_MEMORY = 4169;

// Session states of a control object.
constexpr uint16_t NAS_STATE_SIGNON = 2;  // administrator sign-on, not yet authenticated
constexpr uint16_t NAS_STATE_READY = 3;
constexpr uint16_t NAS_STATE_QUERY_BEGUN = 6;
constexpr uint16_t NAS_STATE_QUERY_READ = 7;
constexpr uint16_t NAS_STATE_QUERY_ENDED = 8;
// Remembered query types besides the running one.
constexpr uint32_t NAS_QRY_NONE_YET = 10;
constexpr uint32_t NAS_QRY_ENDED = 16;
constexpr uint32_t NAS_KEEP = 0xFFFFFFFFu;  // an update that keeps the field

struct CtrlObject {
  uint32_t nasHandle;  // the slot in the array
  uint32_t kvrHandle;  // the interface library's session
  uint16_t state;
  uint32_t queryType;
  uint8_t reserved[36];
};
static_assert(sizeof(CtrlObject) == 52);

class piNasGlobalObj {
 public:
  piNasGlobalObj();
  piNasGlobalObj(const piNasGlobalObj& o);
  ~piNasGlobalObj();
  piNasGlobalObj& operator=(const piNasGlobalObj&) = delete;
  bool valid() const { return array_ != nullptr && mutex_ != nullptr && mutex_->initRc() == 0; }

  uint32_t GetpiNasFuncMap() const { return funcMap_; }
  void UpdpiNasFuncMap(uint32_t bits) { funcMap_ |= bits; }
  const char* GetpiNasMsgFile() const { return msgFile_; }
  void UpdpiNasMsgFile(const char* name);
  piVersion_t GetpiNasLibVer() const { return version_; }
  kvrApiVersionEx GetapiLibVer() const { return apiVer_; }
  // 0, or 4104 when the caller expects a later plug-in.
  int CmppiNasLibVer(piVersion_t caller) const;
  void Updinitialize(uint32_t on) { initialized_ = on; }
  bool initialized() const { return initialized_ != 0; }
  DFcgArray* AccessctrlObj() { return array_; }
  // 0, or 4103 when the lock cannot be had (traced with 4156's text).
  int LockMutex();
  void UnLockMutex();

 private:
  uint32_t funcMap_ = 1;
  char msgFile_[1025] = {};
  piVersion_t version_{5, 5, 4};
  kvrApiVersionEx apiVer_{};
  MutexObj* mutex_ = nullptr;
  uint32_t initialized_ = 0;
  DFcgArray* array_ = nullptr;
  bool ownsArray_ = true;
};

extern "C" {
extern __attribute__((visibility("default"))) piNasGlobalObj* piNasglobalObjP;
}

// Fill functions of the array.
void AddCtrlObj(void* item, void* data, int index);
void UpdCtrlObj(void* item, void* data, int index);
dsCompare_t SearchOnHandle(void* item, void* handle);

// A copy of the control object of a handle (never slot 0), read under the
// global mutex: 0, 4106 for an unknown handle, 4103 when the lock fails.
int nasCtrlOf(uint32_t handle, CtrlObject* out);
// Updates a control object under the global mutex: 0, 4103 or 4106.
int nasUpdCtrl(uint32_t handle, uint32_t kvrHandle, uint16_t state, uint32_t queryType);
// Inserts a control object under the global mutex: its index, or -4103 or
// -4169.
int nasAddCtrl(uint32_t kvrHandle, uint16_t state, uint32_t queryType);

// The text of a plug-in code ("Invalid return code." for others).
const char* nasRCMsg(int rc);
// The interface library's text of a code.
void nasApiMsg(uint32_t kvrHandle, int rc, char* out, unsigned size);

void nasTrace(unsigned level, const char* text);
void nasTracef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes text to the log of the type: 0 and 2 only with a session.
void LogEvent(uint32_t kvrHandle, rvqLogType type, const char* text);
// Traces and logs to the local error log.
void nasFail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void getCurTime(char* out);  // MM/DD/YYYY HH:MM:SS, 20 bytes
void psNasLocalTime(const time_t* t, struct tm* out);

// Object names: "/" before the high- and low-level parts when missing.
void fillObjName(const char* fs, const char* hl, const char* ll, uint8_t objType, kvrObjName* out);
void parseObjName(char* fs, char* hl, char* ll, uint8_t* objType, const kvrObjName& name);

// 4107 when the interface library is older than 5.5.4, else 0.
int Check_API_Level();
