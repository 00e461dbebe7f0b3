// The abstract table of host services handed to every plug-in: string
// functions for both text widths, tagged memory, trace and log output,
// catalogue messages, commands, mutexes and plug-in objects, plus a snapshot of
// the host's trace and test flags. The virtual operations' order and the flag
// arrays' layout are shared with separately built plug-ins: never reorder,
// insert or remove an operation. The host's implementation is ClientUtil.
#pragma once

#include <cstdio>
#include <cwchar>

constexpr int SU_TRACE_FLAGS = 50;
constexpr int SU_TEST_FLAGS = 50;

// Trace flag indices copied from the host's classes; every other index is 0.
enum suTraceIndex : int {
  SU_TR_DISKMAP = 1,
  SU_TR_DISKMAP_DETAIL = 2,
  SU_TR_HCI = 3,
  SU_TR_HCI_DETAIL = 4,
  SU_TR_SNAPSHOT = 5,
  SU_TR_SNAPSHOT_DETAIL = 6,
  SU_TR_SNAPSHOT_DRIVER = 7,
  SU_TR_SNAPSHOT_DRIVER_DETAIL = 8,
  SU_TR_ZEL = 9,
  SU_TR_ZEL_DETAIL = 10,
  SU_TR_MVX = 11,
  SU_TR_QD9 = 13,
  SU_TR_VSS = 15,
};

// Test flag indices copied from the host's flags; every other set byte is 0.
enum suTestIndex : int {
  SU_TEST_SNAP_KIPO_DEBUG = 1,
  SU_TEST_SNAP_KIPO_TEST1 = 2,
  SU_TEST_SNAP_KIPO_TEST2 = 3,
  SU_TEST_SNAP_KIPO_TEST3 = 4,
  SU_TEST_SNAP_KIPO_CACHESIZE = 5,
  SU_TEST_SNAP_USER_INTERACT = 7,
  SU_TEST_SNAP_VSS_QUERY = 9,
};

// No loaded snapshot plug-in serves the provider.
constexpr int RC_SU_NO_SNAPSHOT_PROVIDER = 665;

struct suTestFlag {
  unsigned char set;
  int value;
};

// The abstract table of host services, in its fixed order (the comment number
// is the operation's place after the destructor).
class SharedUtil {
 public:
  virtual ~SharedUtil() {}
  virtual wchar_t* suStrCpy(wchar_t* dst, const wchar_t* src) = 0;                       // 1
  virtual wchar_t* suStrCpy(wchar_t* dst, const char* src) = 0;                          // 2
  virtual char* suStrCpy(char* dst, const wchar_t* src) = 0;                             // 3
  virtual char* suStrCpy(char* dst, const char* src) = 0;                                // 4
  virtual wchar_t* suStrnCpy(wchar_t* dst, const wchar_t* src, unsigned n) = 0;          // 5
  virtual wchar_t* suStrnCpy(wchar_t* dst, const char* src, unsigned n) = 0;             // 6
  virtual char* suStrnCpy(char* dst, const wchar_t* src, unsigned n) = 0;                // 7
  virtual char* suStrnCpy(char* dst, const char* src, unsigned n) = 0;                   // 8
  virtual wchar_t* suStrCat(wchar_t* dst, const wchar_t* src) = 0;                       // 9
  virtual wchar_t* suStrCat(wchar_t* dst, const char* src) = 0;                          // 10
  virtual char* suStrCat(char* dst, const wchar_t* src) = 0;                             // 11
  virtual char* suStrCat(char* dst, const char* src) = 0;                                // 12
  virtual wchar_t* suStrChr(const wchar_t* s, int c) = 0;                                // 13
  virtual char* suStrChr(const char* s, int c) = 0;                                      // 14
  virtual wchar_t* suStrrChr(const wchar_t* s, int c) = 0;                               // 15
  virtual char* suStrrChr(const char* s, int c) = 0;                                     // 16
  virtual int suStrCmp(const wchar_t* a, const wchar_t* b) = 0;                          // 17
  virtual int suStrCmp(const wchar_t* a, const char* b) = 0;                             // 18
  virtual int suStrCmp(const char* a, const wchar_t* b) = 0;                             // 19
  virtual int suStrCmp(const char* a, const char* b) = 0;                                // 20
  virtual int suStriCmp(const wchar_t* a, const wchar_t* b) = 0;                         // 21
  virtual int suStriCmp(const wchar_t* a, const char* b) = 0;                            // 22
  virtual int suStriCmp(const char* a, const wchar_t* b) = 0;                            // 23
  virtual int suStriCmp(const char* a, const char* b) = 0;                               // 24
  virtual int suStrnCmp(const wchar_t* a, const wchar_t* b, int n) = 0;                  // 25
  virtual int suStrnCmp(const wchar_t* a, const char* b, int n) = 0;                     // 26
  virtual int suStrnCmp(const char* a, const char* b, int n) = 0;                        // 27
  virtual wchar_t* suStrStr(const wchar_t* s, const wchar_t* find) = 0;                  // 28
  virtual char* suStrStr(const char* s, const char* find) = 0;                           // 29
  virtual char* suStrDup(char* sel, const char* src) = 0;                                // 30
  virtual char* suStrDup(char* sel, const wchar_t* src) = 0;                             // 31
  virtual wchar_t* suStrDup(wchar_t* sel, const char* src) = 0;                          // 32
  virtual wchar_t* suStrDup(wchar_t* sel, const wchar_t* src) = 0;                       // 33
  virtual unsigned suStrLen(wchar_t* s) = 0;                                             // 34
  virtual unsigned suStrLen(char* s) = 0;                                                // 35
  virtual unsigned suStrLenInByte(const wchar_t* s) = 0;                                 // 36
  virtual unsigned suStrLenInByte(const char* s) = 0;                                    // 37
  virtual int suStrToL(const wchar_t* s, wchar_t** end, int base) = 0;                   // 38
  virtual int suStrToL(const char* s, char** end, int base) = 0;                         // 39
  virtual unsigned suStrToUl(const wchar_t* s, wchar_t** end, int base) = 0;             // 40
  virtual unsigned suStrToUl(const char* s, char** end, int base) = 0;                   // 41
  virtual long long suStrToLL(const wchar_t* s, wchar_t** end, int base) = 0;            // 42
  virtual long long suStrToLL(const char* s, char** end, int base) = 0;                  // 43
  virtual unsigned long long suStrToUll(const wchar_t* s, wchar_t** end, int base) = 0;  // 44
  virtual unsigned long long suStrToUll(const char* s, char** end, int base) = 0;        // 45
  virtual double suStrToD(const wchar_t* s, wchar_t** end) = 0;                          // 46
  virtual double suStrToD(const char* s, char** end) = 0;                                // 47
  virtual wchar_t* suStrTok(wchar_t* s, const wchar_t* delims) = 0;                      // 48
  virtual char* suStrTok(char* s, const char* delims) = 0;                               // 49
  virtual void* suMemAlloc(int size) = 0;                                                // 50
  virtual void suMemFree(void* p) = 0;                                                   // 51
  virtual void* suMemCalloc(int count, int size) = 0;                                    // 52
  virtual int suSetTraceArray() = 0;                                                     // 53
  virtual int suTrPuts(char* file, unsigned line, wchar_t* text) = 0;                    // 54
  virtual int suTrPuts(char* file, unsigned line, char* text) = 0;                       // 55
  virtual int suTrPrintf(char* file, unsigned line, wchar_t* format, ...) = 0;           // 56
  virtual int suTrPrintf(char* file, unsigned line, char* format, ...) = 0;              // 57
  virtual int suLogMsg(char* text) = 0;                                                  // 58
  virtual int suLogMsg(wchar_t* text) = 0;                                               // 59
  virtual int suNlsprintf(char* out, int msgNum, ...) = 0;                               // 60
  virtual int suNlsprintf(wchar_t* out, int msgNum, ...) = 0;                            // 61
  virtual int suNlprintf(int msgNum, ...) = 0;                                           // 62
  virtual int suNlfprintf(FILE* stream, int msgNum, ...) = 0;                            // 63
  virtual int suCmdExecute(char* command, int mode) = 0;                                 // 64
  virtual int suMutexInit(void* mutex, void* attributes) = 0;                            // 65
  virtual int suMutexDestroy(void* mutex) = 0;                                           // 66
  virtual int suMutexLock(void* mutex) = 0;                                              // 67
  virtual int suMutexUnlock(void* mutex) = 0;                                            // 68
  virtual void* suCreatePluginObj(unsigned char type, int* rc) = 0;                      // 69
  virtual void suDestroyPluginObj(void* obj) = 0;                                        // 70

  // The snapshot of the host's flags (see suSetTraceArray).
  unsigned char traceFlags[SU_TRACE_FLAGS];
  suTestFlag testFlags[SU_TEST_FLAGS];
};
