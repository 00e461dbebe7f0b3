/*
 * Sorts stored-password calls by record type before handing them to the password-file routines,
 * and owns two process-wide mutexes that are made and destroyed as a pair. Reads and writes turn
 * away types above PSWD_TYPE_TSA and strip arguments for that type; deletes pass straight through.
 */
#include "common/ut/dspswd.h"

#include "common/unx/pkmutex.h"

namespace {
MutexDesc* pswdOpMutex = nullptr;
MutexDesc* cryptBufMutex = nullptr;
}  // namespace

// A repeated call keeps a mutex that already exists. The null tests take no lock, so two threads
// must not run this at once.
void pswdOpMutexInit() {
  if (pswdOpMutex == nullptr) pswdOpMutex = pkCreateMutex();
  if (cryptBufMutex == nullptr) cryptBufMutex = pkCreateMutex();
}

void pswdOpMutexDestroy() {
  if (pswdOpMutex != nullptr) pkDestroyMutex(pswdOpMutex);
  if (cryptBufMutex != nullptr) pkDestroyMutex(cryptBufMutex);
  pswdOpMutex = nullptr;
  cryptBufMutex = nullptr;
}

int dsGetPassword(pswdFileInfo* fi, unsigned char type, const char* path, unsigned char* keyOut,
                  char* pswdOut, const char* node, const char* server, int convert) {
  if (type > PSWD_TYPE_TSA) return 0;
  if (type == PSWD_TYPE_TSA) {
    fi = nullptr;
    pswdOut = nullptr;
  }
  return psReadPswdFile(type, keyOut, pswdOut, node, server, fi, path, convert);
}

int dsSetPassword(pswdFileInfo* fi, unsigned char type, const char* path, const char* keyPswd,
                  const char* pswd, const char* node, const char* server) {
  if (type > PSWD_TYPE_TSA) return 0;
  if (type == PSWD_TYPE_TSA) {
    fi = nullptr;
    keyPswd = nullptr;
  }
  return psWritePswdFile(type, keyPswd, pswd, node, server, fi, path);
}

void dsDeletePasswordRecord(pswdFileInfo* /*fi*/, unsigned char type, const char* path,
                            const char* node, const char* server) {
  psDeletePasswordRecord(type, node, server, path);
}
