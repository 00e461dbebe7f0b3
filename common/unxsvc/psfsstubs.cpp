// Special-file handles and the fixed file-system answers on Linux.
#include "common/unxsvc/psfsstubs.h"

#include <atomic>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"

namespace {

// The special handle: allocated so that open and close pair up as on the
// platforms that fill it.
struct SpecialRecord {
  uintptr_t word;
};

std::atomic<psSpecialSlotFunc> gSpecialSlot{nullptr};

}  // namespace

void psSetSpecialSlotFunc(psSpecialSlotFunc func) {
  gSpecialSlot.store(func, std::memory_order_release);
}

int psIsSpecialFile(fileSpec_t*, long, psSpecialFileFlags_t*) { return 0; }

void* psSpecialOpen(FileHandle*, long, fileSpec_t*) { return dsCalloc(1, sizeof(SpecialRecord)); }

int psSpecialRead(FileHandle*, void*, unsigned len, unsigned* done) {
  if (done) *done = len;
  return RC_OK;
}

int psSpecialWrite(FileHandle*, void*, unsigned len, unsigned* done) {
  if (done) *done = len;
  return RC_OK;
}

void psSpecialClose(FileHandle* fh) {
  psSpecialSlotFunc slotOf = gSpecialSlot.load(std::memory_order_acquire);
  if (!fh || !slotOf) return;
  void** slot = slotOf(fh);
  if (!slot) return;
  if (*slot) dsFree(*slot);
  *slot = nullptr;
}

void psParseBrackets(const char* in, char* out) {
  if (in && out && in != out) memmove(out, in, strlen(in) + 1);
}

int setExtendedAttributes(const char*, int, int, uint16_t, uint16_t) { return RC_OK; }
int psSetSystemObjectSpec(fileSpec_t*, void*) { return RC_OK; }
int psSetVolStatusBits(fileSpec_t*) { return RC_OK; }
int psIsNSSVolume(fileSpec_t*) { return 0; }
void psConstructDRFSName(char*) {}
int psIsDRSupported() { return 0; }
int psImageRebootMachine() { return RC_OK; }
void psInitCliCrashHandler() {}
void psEndCliCrashHandler() {}
unsigned long psPwrMgmtGetTotalTimeSlept() { return 0; }
int psPowerThread(void*) { return RC_OK; }
int psSetTimeToWakeUp(unsigned long) { return RC_OK; }
int psSupportsPowerMgmt() { return 0; }
int psCuUtConvertFromHFS(char*, unsigned char) { return RC_OK; }
int psCuUtConvertFromHFS(wchar_t*, unsigned char) { return RC_OK; }
int psCuUtConvertToHFS(char*, unsigned char) { return RC_OK; }
int psCuUtConvertToHFS(wchar_t*, unsigned char) { return RC_OK; }
void psIcTestMainMenu(C2C*, long, Sess_o*) {}
