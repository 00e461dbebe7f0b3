#include "plugin/nas/common/nasctrl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

piNasGlobalObj* piNasglobalObjP = nullptr;

piNasGlobalObj::piNasGlobalObj() {
  apiVer_.stVersion = kvrApiVersionExVersion;
  rvqQueryApiVersionEx(&apiVer_);
  mutex_ = new (std::nothrow) MutexObj();
  array_ = new (std::nothrow) DFcgArray();
}

piNasGlobalObj::piNasGlobalObj(const piNasGlobalObj& o)
    : funcMap_(o.funcMap_),
      version_(o.version_),
      apiVer_(o.apiVer_),
      array_(o.array_),
      ownsArray_(false) {
  memcpy(msgFile_, o.msgFile_, sizeof msgFile_);
  mutex_ = new (std::nothrow) MutexObj();
}

piNasGlobalObj::~piNasGlobalObj() {
  if (ownsArray_) delete array_;
  delete mutex_;
}

void piNasGlobalObj::UpdpiNasMsgFile(const char* name) {
  snprintf(msgFile_, sizeof msgFile_, "%s", name ? name : "");
}

int piNasGlobalObj::CmppiNasLibVer(piVersion_t c) const {
  const int mine = version_.version * 100 + version_.release * 10 + version_.level;
  const int theirs = c.version * 100 + c.release * 10 + c.level;
  return theirs > mine ? NAS_RC_CALLER_NEWER : 0;
}

int piNasGlobalObj::LockMutex() {
  if (!mutex_ || mutex_->psMutexLock() != 0) {
    nasTrace(0, nasRCMsg(NAS_RC_DEADLOCK));
    return NAS_RC_INTERNAL;
  }
  return 0;
}

void piNasGlobalObj::UnLockMutex() {
  if (mutex_) mutex_->psMutexUnlock();
}

void AddCtrlObj(void* item, void* data, int index) {
  auto* to = static_cast<CtrlObject*>(item);
  const auto* from = static_cast<const CtrlObject*>(data);
  memset(to, 0, sizeof *to);
  to->kvrHandle = from->kvrHandle;
  to->state = from->state;
  to->queryType = from->queryType;
  to->nasHandle = uint32_t(index);
}

void UpdCtrlObj(void* item, void* data, int) {
  auto* to = static_cast<CtrlObject*>(item);
  const auto* from = static_cast<const CtrlObject*>(data);
  if (from->kvrHandle != NAS_KEEP) to->kvrHandle = from->kvrHandle;
  if (from->queryType != NAS_KEEP) to->queryType = from->queryType;
  to->state = from->state;
}

dsCompare_t SearchOnHandle(void* item, void* handle) {
  uint32_t a = static_cast<CtrlObject*>(item)->kvrHandle, b = *static_cast<uint32_t*>(handle);
  return a == b ? 0 : a > b ? 1 : 2;
}

int nasCtrlOf(uint32_t handle, CtrlObject* out) {
  if (!piNasglobalObjP || handle == 0 || handle > 0x7FFF) return NAS_RC_BAD_HANDLE;
  if (piNasglobalObjP->LockMutex()) return NAS_RC_INTERNAL;
  auto* c = static_cast<CtrlObject*>(piNasglobalObjP->AccessctrlObj()->GetItem(int(handle)));
  if (c) *out = *c;
  piNasglobalObjP->UnLockMutex();
  return c ? 0 : NAS_RC_BAD_HANDLE;
}

int nasUpdCtrl(uint32_t handle, uint32_t kvrHandle, uint16_t state, uint32_t queryType) {
  if (!piNasglobalObjP) return NAS_RC_BAD_HANDLE;
  if (piNasglobalObjP->LockMutex()) return NAS_RC_INTERNAL;
  CtrlObject c{};
  c.kvrHandle = kvrHandle;
  c.state = state;
  c.queryType = queryType;
  int rc = piNasglobalObjP->AccessctrlObj()->UpdateItem(&c, int(handle), UpdCtrlObj);
  piNasglobalObjP->UnLockMutex();
  return rc ? NAS_RC_BAD_HANDLE : 0;
}

int nasAddCtrl(uint32_t kvrHandle, uint16_t state, uint32_t queryType) {
  if (!piNasglobalObjP) return -NAS_RC_INTERNAL;
  if (piNasglobalObjP->LockMutex()) return -NAS_RC_INTERNAL;
  CtrlObject c{};
  c.kvrHandle = kvrHandle;
  c.state = state;
  c.queryType = queryType;
  int index = piNasglobalObjP->AccessctrlObj()->InsertItem(&c, sizeof c, AddCtrlObj);
  piNasglobalObjP->UnLockMutex();
  return index < 0 ? -NAS_RC_NO_MEMORY : index;
}

const char* nasRCMsg(int rc) {
  switch (rc) {
    case 0: return "Image Utility OK.";
    case -1: return "Image Utility failed.";
    case 4103: return "Image Utility internal error.";
    case 4104: return "Caller's Image Library version is higher than current version.";
    case 4105: return "Caller Struct version is higher than compiler time struct version.";
    case 4106: return "Invalid nasHandle.";
    case 4107: return "Run time API level is lower than compilie time API level.";
    case 4120: return "piNasGetQueryResp() is called before piNasBeginQuery().";
    case 4121: return "piNasEndQuery() is called before piNasBeginQuery().";
    case 4124: return "rvqBeginTxn() failed.";
    case 4125: return "rvqBindMC() failed.";
    case 4126: return "rvqSendObj() failed.";
    case 4127: return "rvqEndSendObj() failed.";
    case 4128: return "prepareSend() failed.";
    case 4130: return "Image restore successfuly but mount failed.";
    case 4131: return "Image TOC backup failed.";
    case 4135:
      return "Image backup for the raw device OK.  TOC backup of raw device is not supported";
    case 4136: return "There is no previously backup TOC for this file system.";
    case 4150: return "Caller's callback struct version is high.";
    case 4151: return "User aborted the operation.";
    case 4156: return "A deadlock was detected";
    case 4157: return "An OS System call failed.  Check previous error messages.";
    case 4158: return "Spceified device is not local or doesn't exist.";
    case 4160: return "psInitForSend() failed.";
    case 4161: return "psGetBuffer()  read system call failed.";
    case 4162: return "psPutBuffer()  write system call failed.";
    case 4164: return "psInitForRcv() failed.";
    case 4165: return "mount() system call failed.";
    case 4169: return "new or malloc failed.  Not enough space .";
    case 4185: return "Source and destination fs type don't match.";
    default: return "Invalid return code.";
  }
}

void nasApiMsg(uint32_t kvrHandle, int rc, char* out, unsigned size) {
  char text[1024] = {};
  kvrRCMsg(kvrHandle, int16_t(rc), text);
  snprintf(out, size, "%s", text);
}

void nasTrace(unsigned, const char* text) {
  if (text) kvrTrace(0, const_cast<char*>(text));
}

void nasTracef(const char* fmt, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  nasTrace(0, line);
}

void LogEvent(uint32_t kvrHandle, rvqLogType type, const char* text) {
  // The server's logs need a session; the local one never does.
  if ((type == logServer || type == logBoth) && kvrHandle == 0) return;
  char now[20];
  getCurTime(now);
  char message[1015];
  snprintf(message, sizeof message, "%s =>%s", now, text ? text : "");
  kvrLogExIn_t in{};
  in.stVersion = kvrLogExInVersion;
  in.severity = 0;
  memcpy(in.appMsgID, "NAS0001", 8);
  in.logType = uint32_t(type);
  in.message = message;
  kvrLogExOut_t out{};
  kvrLogEventEx(kvrHandle, &in, &out);
}

void nasFail(const char* fmt, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  nasTrace(0, line);
  LogEvent(0, logLocal, line);
}

void psNasLocalTime(const time_t* t, struct tm* out) { localtime_r(t, out); }

void getCurTime(char* out) {
  if (!out) return;
  time_t now = time(nullptr);
  tm t{};
  psNasLocalTime(&now, &t);
  char text[64];
  snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday,
           (t.tm_year + 1900) % 10000, t.tm_hour, t.tm_min, t.tm_sec);
  memcpy(out, text, 19);
  out[19] = '\0';
}

namespace {

void withSlash(char* dst, size_t size, const char* part) {
  if (!part) part = "";
  snprintf(dst, size, "%s%s", part[0] == '/' ? "" : "/", part);
}

}  // namespace

void fillObjName(const char* fs, const char* hl, const char* ll, uint8_t objType, kvrObjName* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  snprintf(out->fs, sizeof out->fs, "%s", fs ? fs : "");
  withSlash(out->hl, sizeof out->hl, hl);
  withSlash(out->ll, sizeof out->ll, ll);
  out->objType = objType;
  out->dirDelimiter = '/';
}

void parseObjName(char* fs, char* hl, char* ll, uint8_t* objType, const kvrObjName& name) {
  if (fs) snprintf(fs, KVR_MAX_FSNAME + 1, "%s", name.fs);
  if (hl) snprintf(hl, KVR_MAX_HLNAME + 1, "%s", name.hl);
  if (ll) snprintf(ll, KVR_MAX_LLNAME + 1, "%s", name.ll);
  if (objType) *objType = name.objType;
}

int Check_API_Level() {
  kvrApiVersionEx v{};
  v.stVersion = kvrApiVersionExVersion;
  rvqQueryApiVersionEx(&v);
  return v.version * 100 + v.release * 10 + v.level < 554 ? NAS_RC_API_LEVEL : 0;
}
