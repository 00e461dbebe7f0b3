// The host service object handed to every plug-in: string functions for both
// text widths, tagged memory, trace and log output, catalogue messages,
// commands, mutexes and plug-in objects, plus a snapshot of the host's trace and
// test flags. One ClientUtil per process (ClientUtilP), made by the common
// start-up. The virtual operations' order and the flag arrays' layout are shared
// with separately built plug-ins: never reorder, insert or remove an operation.
#pragma once

#include <cstdio>
#include <cwchar>

#include "common/ut/sharedutil.h"

// The host's implementation; appends operations 71-78.
class ClientUtil : public SharedUtil {
 public:
  // Takes the flag snapshot (suSetTraceArray).
  ClientUtil();
  ~ClientUtil() override;
  ClientUtil(const ClientUtil&) = delete;
  ClientUtil& operator=(const ClientUtil&) = delete;

  wchar_t* suStrCpy(wchar_t* dst, const wchar_t* src) override;
  wchar_t* suStrCpy(wchar_t* dst, const char* src) override;
  char* suStrCpy(char* dst, const wchar_t* src) override;
  char* suStrCpy(char* dst, const char* src) override;
  wchar_t* suStrnCpy(wchar_t* dst, const wchar_t* src, unsigned n) override;
  wchar_t* suStrnCpy(wchar_t* dst, const char* src, unsigned n) override;
  char* suStrnCpy(char* dst, const wchar_t* src, unsigned n) override;
  char* suStrnCpy(char* dst, const char* src, unsigned n) override;
  wchar_t* suStrCat(wchar_t* dst, const wchar_t* src) override;
  wchar_t* suStrCat(wchar_t* dst, const char* src) override;
  char* suStrCat(char* dst, const wchar_t* src) override;
  char* suStrCat(char* dst, const char* src) override;
  wchar_t* suStrChr(const wchar_t* s, int c) override;
  char* suStrChr(const char* s, int c) override;
  wchar_t* suStrrChr(const wchar_t* s, int c) override;
  char* suStrrChr(const char* s, int c) override;
  int suStrCmp(const wchar_t* a, const wchar_t* b) override;
  int suStrCmp(const wchar_t* a, const char* b) override;
  int suStrCmp(const char* a, const wchar_t* b) override;
  int suStrCmp(const char* a, const char* b) override;
  int suStriCmp(const wchar_t* a, const wchar_t* b) override;
  int suStriCmp(const wchar_t* a, const char* b) override;
  int suStriCmp(const char* a, const wchar_t* b) override;
  int suStriCmp(const char* a, const char* b) override;
  int suStrnCmp(const wchar_t* a, const wchar_t* b, int n) override;
  int suStrnCmp(const wchar_t* a, const char* b, int n) override;
  int suStrnCmp(const char* a, const char* b, int n) override;
  wchar_t* suStrStr(const wchar_t* s, const wchar_t* find) override;
  char* suStrStr(const char* s, const char* find) override;
  char* suStrDup(char* sel, const char* src) override;
  char* suStrDup(char* sel, const wchar_t* src) override;
  wchar_t* suStrDup(wchar_t* sel, const char* src) override;
  wchar_t* suStrDup(wchar_t* sel, const wchar_t* src) override;
  unsigned suStrLen(wchar_t* s) override;
  unsigned suStrLen(char* s) override;
  unsigned suStrLenInByte(const wchar_t* s) override;
  unsigned suStrLenInByte(const char* s) override;
  int suStrToL(const wchar_t* s, wchar_t** end, int base) override;
  int suStrToL(const char* s, char** end, int base) override;
  unsigned suStrToUl(const wchar_t* s, wchar_t** end, int base) override;
  unsigned suStrToUl(const char* s, char** end, int base) override;
  long long suStrToLL(const wchar_t* s, wchar_t** end, int base) override;
  long long suStrToLL(const char* s, char** end, int base) override;
  unsigned long long suStrToUll(const wchar_t* s, wchar_t** end, int base) override;
  unsigned long long suStrToUll(const char* s, char** end, int base) override;
  double suStrToD(const wchar_t* s, wchar_t** end) override;
  double suStrToD(const char* s, char** end) override;
  wchar_t* suStrTok(wchar_t* s, const wchar_t* delims) override;
  char* suStrTok(char* s, const char* delims) override;
  // Null for a size of 0 or less (a wrong size for the allocator).
  void* suMemAlloc(int size) override;
  void suMemFree(void* p) override;
  void* suMemCalloc(int count, int size) override;
  // Clears both arrays and copies the listed trace classes and test flags; 0.
  int suSetTraceArray() override;
  // "%s:%d: %s\n" to standard error; the result of the write.
  int suTrPuts(char* file, unsigned line, wchar_t* text) override;
  int suTrPuts(char* file, unsigned line, char* text) override;
  int suTrPrintf(char* file, unsigned line, wchar_t* format, ...) override;
  int suTrPrintf(char* file, unsigned line, char* format, ...) override;
  int suLogMsg(char* text) override;
  int suLogMsg(wchar_t* text) override;
  // out must hold the longest catalogue message.
  int suNlsprintf(char* out, int msgNum, ...) override;
  int suNlsprintf(wchar_t* out, int msgNum, ...) override;
  int suNlprintf(int msgNum, ...) override;
  int suNlfprintf(FILE* stream, int msgNum, ...) override;
  int suCmdExecute(char* command, int mode) override;
  int suMutexInit(void* mutex, void* attributes) override;
  int suMutexDestroy(void* mutex) override;
  int suMutexLock(void* mutex) override;
  int suMutexUnlock(void* mutex) override;
  // An object of the first loaded plug-in of the type; null without rc or
  // without such a plug-in (rc untouched), else *rc from its creation.
  void* suCreatePluginObj(unsigned char type, int* rc) override;
  void suDestroyPluginObj(void* obj) override;

  virtual int suIsPluginAvailable(unsigned char type);  // 71: 0
  virtual void* suNewHdwPluginObj(int* rc);             // 72: null
  virtual void suDeleteHdwPluginObj(void* obj);         // 73
  virtual int suOpenHdwPluginObj(void* obj);            // 74: 0
  virtual int suCloseHdwPluginObj(void* obj);           // 75: 0
  virtual int suPerformActionHdwObj(void* obj);         // 76: 0
  // An object of the first loaded snapshot plug-in serving the provider; null
  // without rc or without snapshot plug-ins, null with *rc 665 when none serves it.
  virtual void* suCreateSnapshotPluginObj(int* rc, unsigned char provider);  // 77
  virtual int suIsThisPluginAvailable(unsigned char provider);               // 78
};

// The process's host service object; null outside start-up and shut-down.
extern ClientUtil* ClientUtilP;
