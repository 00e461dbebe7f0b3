// Runs each layer of the common library once and prints one line per check;
// exits 0 when all passed. The message check reads the catalogue the build made.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/string/ansutil.h"
#include "common/string/dstringutils.h"
#include "common/thrd/condbundle.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/globalrc.h"
#include "shared/util/crc32.h"
#include "shared/util/md5.h"

namespace {
// Counts failed checks; main turns any value above zero into exit status 1.
int failures = 0;
void check(const char* what, bool ok) {
  printf("%-44s %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) ++failures;
}

bool allocatorWorks() {
  char* small = static_cast<char*>(dsMalloc(100));
  char* large = static_cast<char*>(dsMalloc(200000));
  // Only the small block's alignment is looked at. Both blocks are then written to their last
  // byte, so the memory check after the frees would also see damage done by the fills.
  bool ok = small && large && (reinterpret_cast<uintptr_t>(small) % 16) == 0;
  if (ok) {
    memset(small, 'a', 100);
    memset(large, 'b', 200000);
  }
  dsFree(small);
  dsFree(large);
  return ok && rvqCheckMemory() == 0;
}

bool mutexAndBundleWork() {
  MutexDesc* m = pkCreateMutex();
  if (!m) return false;
  bool ok = pkAcquireMutex(m) == 0 && pkReleaseMutex(m) == 0;
  pkDestroyMutex(m);
  conditionBundle cb;
  if (pkInitCb(&cb, 0) != 0) return false;
  pkAcquireMutex(cb.mutex);
  // Nobody signals the condition, so running into the timeout is the expected result. The wait
  // needs the bundle's mutex held, and it is released afterwards even when an earlier failure
  // skipped the wait.
  ok = ok && pkTimedWaitCb(&cb, 10) == RC_TIMED_OUT;
  pkReleaseMutex(cb.mutex);
  pkDeleteCb(&cb);
  return ok;
}

bool digestsWork() {
  const unsigned char abc[] = {'a', 'b', 'c'};
  unsigned int v = 0;
  // The checksum continues from the value passed in, so v has to start at 0.
  kvr_crc_32(abc, 3, &v);
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, abc, 3);
  unsigned char d[16];
  MD5Final(d, &ctx);
  // Compares the whole checksum but just the first and last byte of the MD5 digest of "abc".
  return v == 0x2C17398CU && d[0] == 0x90 && d[15] == 0x72;
}

bool messagesWork() {
  // The global object has to exist before the message system starts, and the three steps at the
  // end take things down in reverse.
  newNlsGlobalObject(nullptr, 0);
  gRC = GlobalRC::Instance();
  if (nlsGlobalObject.initMsgSys(nullptr, nullptr, ctCLBackup, 10, RVQ_SELFCHECK_NLS_DIR,
                                 nullptr) != 0)
    return false;
  char* text = nullptr;
  nlMessage(text, 1107, "-BOGUS");
  // Looks for both the message number and the inserted option, so a text found without its
  // argument filled in fails too. The text is allocated for the caller and goes back through
  // dsFree.
  bool ok = text && strstr(text, "QBS1107E") && strstr(text, "-BOGUS");
  if (text) printf("  %s", text);
  dsFree(text);
  nlsGlobalObject.termMsgSys();
  destroyNlsGlobalCache();
  destroyNlsGlobalObject();
  return ok;
}

}  // namespace

int main() {
  psSetThreadMode(1);
  check("trace classes off at start", TR_GENERAL == 0 && TR_ERROR == 0);
  check("tagged allocator: segment and direct blocks", allocatorWorks());
  check("mutex and timed condition wait", mutexAndBundleWork());
  check("text family compares narrow with wide", StrCmp("abc", L"abc") == 0);
  // Zeroed, so the comparison below finds an end of string even if nothing was written.
  char hashed[16] = {};
  utGenerateHashedName(const_cast<char*>("abc"), hashed);
  check("hashed name of \"abc\"", strcmp(hashed, "39226566") == 0);
  check("MD5 and verb CRC-32", digestsWork());
  check("message catalogue", messagesWork());
  printf("%s\n", failures ? "self-check FAILED" : "self-check passed");
  return failures ? 1 : 0;
}
