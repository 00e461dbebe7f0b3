// The host service object: each string operation forwards to the text family
// of the same name; memory, trace, log, message, command and mutex operations
// forward to the host's own units; plug-in objects come from the plug-in table.
#include "common/startup/clientutil.h"

#include <pthread.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/string/dstringutils.h"
#include "common/thrd/psthread.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/errlog.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "clientutil.cpp";

ClientUtil* ClientUtilP = nullptr;

namespace {

// A formatted message's text into out (emptied when there is none); the
// text's heap copy is freed.
template <typename Ch>
void takeMessage(Ch* out, Ch* text) {
  if (out != nullptr) {
    out[0] = Ch();
    if (text != nullptr)
      std::char_traits<Ch>::copy(out, text, std::char_traits<Ch>::length(text) + 1);
  }
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

struct TraceRow {
  int index;
  const TrFlag* flag;
};
const TraceRow kTraceRows[] = {
    {SU_TR_DISKMAP, &TR_DISKMAP},
    {SU_TR_DISKMAP_DETAIL, &TR_DISKMAP_DETAIL},
    {SU_TR_HCI, &TR_HCI},
    {SU_TR_HCI_DETAIL, &TR_HCI_DETAIL},
    {SU_TR_SNAPSHOT, &TR_SNAPSHOT},
    {SU_TR_SNAPSHOT_DETAIL, &TR_SNAPSHOT_DETAIL},
    {SU_TR_SNAPSHOT_DRIVER, &TR_SNAPSHOT_DRIVER},
    {SU_TR_SNAPSHOT_DRIVER_DETAIL, &TR_SNAPSHOT_DRIVER_DETAIL},
    {SU_TR_ZEL, &TR_ZEL},
    {SU_TR_ZEL_DETAIL, &TR_ZEL_DETAIL},
    {SU_TR_MVX, &TR_MVX},
    {SU_TR_QD9, &TR_QD9},
    {SU_TR_VSS, &TR_VSS},
};

struct TestRow {
  int index;
  const TestFlag* flag;
};
const TestRow kTestRows[] = {
    {SU_TEST_SNAP_KIPO_DEBUG, &TEST_SNAP_KIPO_DEBUG},
    {SU_TEST_SNAP_KIPO_TEST1, &TEST_SNAP_KIPO_TEST1},
    {SU_TEST_SNAP_KIPO_TEST2, &TEST_SNAP_KIPO_TEST2},
    {SU_TEST_SNAP_KIPO_TEST3, &TEST_SNAP_KIPO_TEST3},
    {SU_TEST_SNAP_KIPO_CACHESIZE, &TEST_SNAP_KIPO_CACHESIZE},
    {SU_TEST_SNAP_USER_INTERACT, &TEST_SNAP_USER_INTERACT},
    {SU_TEST_SNAP_VSS_QUERY, &TEST_SNAP_VSS_QUERY},
};

// Room for every handle the table can report (its count is one byte).
constexpr int kMaxHandles = 256;

// The identity of a snapshot plug-in serving the provider: file-system kind.
bool servesProvider(piTable* table, unsigned short handle, unsigned char provider) {
  piInfoBlock info;
  if (!piGetPluginInfo(table, handle, &info) || info.specific == nullptr) return false;
  return info.specific->stackPos == 1 && info.specific->provider == provider;
}

void* makeObject(piTable* table, unsigned short handle, unsigned char type, SharedUtil* host,
                 int* rc) {
  piInitIn_t in;
  piInitOut_t out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  if (type == PI_TYPE_SNAPSHOT) {
    in.stVersion = 1;
    in.hostUtil = host;
    out.stVersion = 1;
  }
  return new_PiObj(table, handle, &in, &out, rc);
}
}  // namespace

ClientUtil::ClientUtil() { suSetTraceArray(); }
ClientUtil::~ClientUtil() {}

wchar_t* ClientUtil::suStrCpy(wchar_t* d, const wchar_t* s) { return StrCpy(d, s); }
wchar_t* ClientUtil::suStrCpy(wchar_t* d, const char* s) { return StrCpy(d, s); }
char* ClientUtil::suStrCpy(char* d, const wchar_t* s) { return StrCpy(d, s); }
char* ClientUtil::suStrCpy(char* d, const char* s) { return StrCpy(d, s); }
wchar_t* ClientUtil::suStrnCpy(wchar_t* d, const wchar_t* s, unsigned n) {
  return StrnCpy(d, s, n);
}
wchar_t* ClientUtil::suStrnCpy(wchar_t* d, const char* s, unsigned n) { return StrnCpy(d, s, n); }
char* ClientUtil::suStrnCpy(char* d, const wchar_t* s, unsigned n) { return StrnCpy(d, s, n); }
char* ClientUtil::suStrnCpy(char* d, const char* s, unsigned n) { return StrnCpy(d, s, n); }
wchar_t* ClientUtil::suStrCat(wchar_t* d, const wchar_t* s) { return StrCat(d, s); }
wchar_t* ClientUtil::suStrCat(wchar_t* d, const char* s) { return StrCat(d, s); }
char* ClientUtil::suStrCat(char* d, const wchar_t* s) { return StrCat(d, s); }
char* ClientUtil::suStrCat(char* d, const char* s) { return StrCat(d, s); }
wchar_t* ClientUtil::suStrChr(const wchar_t* s, int c) {
  return StrChr(s, static_cast<wchar_t>(c));
}
char* ClientUtil::suStrChr(const char* s, int c) { return StrChr(s, c); }
wchar_t* ClientUtil::suStrrChr(const wchar_t* s, int c) {
  return StrrChr(s, static_cast<wchar_t>(c));
}
char* ClientUtil::suStrrChr(const char* s, int c) { return StrrChr(s, c); }
int ClientUtil::suStrCmp(const wchar_t* a, const wchar_t* b) { return StrCmp(a, b); }
int ClientUtil::suStrCmp(const wchar_t* a, const char* b) { return StrCmp(a, b); }
int ClientUtil::suStrCmp(const char* a, const wchar_t* b) { return StrCmp(a, b); }
int ClientUtil::suStrCmp(const char* a, const char* b) { return StrCmp(a, b); }
int ClientUtil::suStriCmp(const wchar_t* a, const wchar_t* b) { return StriCmp(a, b); }
int ClientUtil::suStriCmp(const wchar_t* a, const char* b) { return StriCmp(a, b); }
int ClientUtil::suStriCmp(const char* a, const wchar_t* b) { return StriCmp(a, b); }
int ClientUtil::suStriCmp(const char* a, const char* b) { return StriCmp(a, b); }
int ClientUtil::suStrnCmp(const wchar_t* a, const wchar_t* b, int n) {
  return StrnCmp(a, b, n < 0 ? 0 : static_cast<size_t>(n));
}
int ClientUtil::suStrnCmp(const wchar_t* a, const char* b, int n) {
  return StrnCmp(a, b, n < 0 ? 0 : static_cast<size_t>(n));
}
int ClientUtil::suStrnCmp(const char* a, const char* b, int n) {
  return StrnCmp(a, b, n < 0 ? 0 : static_cast<size_t>(n));
}
wchar_t* ClientUtil::suStrStr(const wchar_t* s, const wchar_t* f) { return StrStr(s, f); }
char* ClientUtil::suStrStr(const char* s, const char* f) { return StrStr(s, f); }
char* ClientUtil::suStrDup(char* sel, const char* s) { return StrDup(sel, s); }
char* ClientUtil::suStrDup(char* sel, const wchar_t* s) { return StrDup(sel, s); }
wchar_t* ClientUtil::suStrDup(wchar_t* sel, const char* s) { return StrDup(sel, s); }
wchar_t* ClientUtil::suStrDup(wchar_t* sel, const wchar_t* s) { return StrDup(sel, s); }
unsigned ClientUtil::suStrLen(wchar_t* s) { return static_cast<unsigned>(StrLen(s)); }
unsigned ClientUtil::suStrLen(char* s) { return static_cast<unsigned>(StrLen(s)); }
unsigned ClientUtil::suStrLenInByte(const wchar_t* s) {
  return static_cast<unsigned>(StrLenInByte(s));
}
unsigned ClientUtil::suStrLenInByte(const char* s) {
  return static_cast<unsigned>(StrLenInByte(s));
}
int ClientUtil::suStrToL(const wchar_t* s, wchar_t** e, int b) {
  return static_cast<int>(StrToL(s, e, b));
}
int ClientUtil::suStrToL(const char* s, char** e, int b) {
  return static_cast<int>(StrToL(s, e, b));
}
unsigned ClientUtil::suStrToUl(const wchar_t* s, wchar_t** e, int b) {
  return static_cast<unsigned>(StrToUl(s, e, b));
}
unsigned ClientUtil::suStrToUl(const char* s, char** e, int b) {
  return static_cast<unsigned>(StrToUl(s, e, b));
}
long long ClientUtil::suStrToLL(const wchar_t* s, wchar_t** e, int b) { return StrToLL(s, e, b); }
long long ClientUtil::suStrToLL(const char* s, char** e, int b) { return StrToLL(s, e, b); }
unsigned long long ClientUtil::suStrToUll(const wchar_t* s, wchar_t** e, int b) {
  return StrToUll(s, e, b);
}
unsigned long long ClientUtil::suStrToUll(const char* s, char** e, int b) {
  return StrToUll(s, e, b);
}
double ClientUtil::suStrToD(const wchar_t* s, wchar_t** e) { return StrToD(s, e); }
double ClientUtil::suStrToD(const char* s, char** e) { return StrToD(s, e); }
wchar_t* ClientUtil::suStrTok(wchar_t* s, const wchar_t* d) { return StrTok(s, d); }
char* ClientUtil::suStrTok(char* s, const char* d) { return StrTok(s, d); }

void* ClientUtil::suMemAlloc(int size) {
  // A negative size would become a huge unsigned request.
  if (size <= 0) return nullptr;
  return rvqMalloc(static_cast<size_t>(size), trSrcFile, __LINE__);
}

void ClientUtil::suMemFree(void* p) {
  if (p != nullptr) rvqFree(p, trSrcFile, __LINE__);
}

void* ClientUtil::suMemCalloc(int count, int size) {
  if (count <= 0 || size <= 0) return nullptr;
  return rvqCalloc(static_cast<size_t>(count), static_cast<size_t>(size), trSrcFile, __LINE__);
}

int ClientUtil::suSetTraceArray() {
  memset(traceFlags, 0, sizeof traceFlags);
  for (suTestFlag& f : testFlags) f.set = 0;
  for (const TraceRow& r : kTraceRows) traceFlags[r.index] = *r.flag ? 1 : 0;
  for (const TestRow& r : kTestRows) {
    testFlags[r.index].set = r.flag->set;
    testFlags[r.index].value = static_cast<int>(r.flag->value);
  }
  return 0;
}

int ClientUtil::suTrPuts(char* file, unsigned line, wchar_t* text) {
  if (text == nullptr) return suTrPuts(file, line, static_cast<char*>(nullptr));
  size_t room = wcslen(text) * MB_LEN_MAX + 1;
  char* narrow = static_cast<char*>(rvqMalloc(room, trSrcFile, __LINE__));
  if (narrow == nullptr) return -1;
  narrow[0] = '\0';
  suStrCpy(narrow, static_cast<const wchar_t*>(text));
  int rc = suTrPuts(file, line, narrow);
  rvqFree(narrow, trSrcFile, __LINE__);
  return rc;
}

int ClientUtil::suTrPuts(char* file, unsigned line, char* text) {
  return fprintf(stderr, "%s:%d: %s\n", file ? file : "", static_cast<int>(line), text ? text : "");
}

int ClientUtil::suTrPrintf(char* file, unsigned line, wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = trVPrintf(file, line, format, ap);
  va_end(ap);
  return rc;
}

int ClientUtil::suTrPrintf(char* file, unsigned line, char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = trVPrintf(file, line, format, ap);
  va_end(ap);
  return rc;
}

int ClientUtil::suLogMsg(char* text) { return LogMsg(text); }
int ClientUtil::suLogMsg(wchar_t* text) { return LogMsg(text); }

int ClientUtil::suNlsprintf(char* out, int msgNum, ...) {
  char* text = nullptr;
  va_list ap;
  va_start(ap, msgNum);
  int rc = nlLogvsprintf(text, msgNum, ap);
  va_end(ap);
  takeMessage(out, text);
  return rc;
}

int ClientUtil::suNlsprintf(wchar_t* out, int msgNum, ...) {
  wchar_t* text = nullptr;
  va_list ap;
  va_start(ap, msgNum);
  int rc = nlLogvsprintf(text, msgNum, ap);
  va_end(ap);
  takeMessage(out, text);
  return rc;
}

int ClientUtil::suNlprintf(int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int rc = nlvfprintf(stdout, msgNum, ap);
  va_end(ap);
  return rc;
}

int ClientUtil::suNlfprintf(FILE* stream, int msgNum, ...) {
  // Formatting raises the return code and copies warnings and worse to the
  // error log, as every issued message does; the text then goes to the stream.
  char* text = nullptr;
  va_list ap;
  va_start(ap, msgNum);
  nlLogvsprintf(text, msgNum, ap);
  va_end(ap);
  if (text == nullptr) return 0;
  if (stream != nullptr) fputs(text, stream);
  rvqFree(text, trSrcFile, __LINE__);
  return 0;
}

int ClientUtil::suCmdExecute(char* command, int mode) { return psCmdExecute(command, mode); }

int ClientUtil::suMutexInit(void* m, void* attr) {
  return psMutexInit(static_cast<pthread_mutex_t*>(m),
                     static_cast<const pthread_mutexattr_t*>(attr));
}
int ClientUtil::suMutexDestroy(void* m) { return psMutexDestroy(static_cast<pthread_mutex_t*>(m)); }
int ClientUtil::suMutexLock(void* m) { return psMutexLock(static_cast<pthread_mutex_t*>(m)); }
int ClientUtil::suMutexUnlock(void* m) { return psMutexUnlock(static_cast<pthread_mutex_t*>(m)); }

void* ClientUtil::suCreatePluginObj(unsigned char type, int* rc) {
  if (rc == nullptr) return nullptr;
  piTable* table = getPiGlobalTableHandle();
  unsigned short handles[kMaxHandles];
  if (piGetPluginEntries(table, 0, type, handles, kMaxHandles) == 0) return nullptr;
  return makeObject(table, handles[0], type, this, rc);
}

void ClientUtil::suDestroyPluginObj(void* obj) {
  if (obj != nullptr) destroy_PiObj(static_cast<Plugin_t*>(obj));
}

int ClientUtil::suIsPluginAvailable(unsigned char) { return 0; }
void* ClientUtil::suNewHdwPluginObj(int*) { return nullptr; }
void ClientUtil::suDeleteHdwPluginObj(void*) {}
int ClientUtil::suOpenHdwPluginObj(void*) { return 0; }
int ClientUtil::suCloseHdwPluginObj(void*) { return 0; }
int ClientUtil::suPerformActionHdwObj(void*) { return 0; }

void* ClientUtil::suCreateSnapshotPluginObj(int* rc, unsigned char provider) {
  if (rc == nullptr) return nullptr;
  piTable* table = getPiGlobalTableHandle();
  unsigned short handles[kMaxHandles];
  unsigned char n = piGetPluginEntries(table, 0, PI_TYPE_SNAPSHOT, handles, kMaxHandles);
  if (n == 0) return nullptr;
  for (unsigned i = 0; i < n; ++i)
    if (servesProvider(table, handles[i], provider))
      return makeObject(table, handles[i], PI_TYPE_SNAPSHOT, this, rc);
  *rc = RC_SU_NO_SNAPSHOT_PROVIDER;
  return nullptr;
}

int ClientUtil::suIsThisPluginAvailable(unsigned char provider) {
  piTable* table = getPiGlobalTableHandle();
  unsigned short handles[kMaxHandles];
  unsigned char n = piGetPluginEntries(table, 0, PI_TYPE_SNAPSHOT, handles, kMaxHandles);
  for (unsigned i = 0; i < n; ++i)
    if (servesProvider(table, handles[i], provider)) return 1;
  return 0;
}
