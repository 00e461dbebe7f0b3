#include "common/ut/pswdf.h"

#include <cstring>

#include "common/mem/mempool.h"
#include "common/string/ansutil.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/pstca.h"

static const char trSrcFile[] = "pswdf.cpp";

namespace {
MutexDesc* pswdFMutex = nullptr;
constexpr size_t kHashedServerBytes = 64;  // of the server name that the hash reads
}  // namespace

// The trusted agent's exchanges read and write the same file: they hold this
// mutex too, from the moment it exists until just before it goes.
void pswdFMutexInit() {
  if (pswdFMutex == nullptr) pswdFMutex = pkCreateMutex();
  taSetPswdFMutex(pswdFMutex);
}

void pswdFMutexDestroy() {
  taSetPswdFMutex(nullptr);
  if (pswdFMutex != nullptr) pkDestroyMutex(pswdFMutex);
  pswdFMutex = nullptr;
}

MutexDesc* pswdFGetMutex() { return pswdFMutex; }

pswdFileInfo* pswdFIconstructor(Sess_o* /*sess*/, int pool, const char* fileName,
                                const char* mailProgram, const unsigned char* key, int needTA,
                                int setUid, long ownerUid, long ownerGid, int keyReady) {
  pswdFileInfo* fi = static_cast<pswdFileInfo*>(mpAlloc(pool, sizeof(pswdFileInfo)));
  if (fi == nullptr) return nullptr;
  memset(fi, 0, sizeof *fi);
  if (fileName == nullptr) fileName = "";
  size_t n = strlen(fileName);
  fi->fileName =
      static_cast<char*>(mpAlloc(pool, static_cast<unsigned>(n + PSWD_SERVER_NAME_ROOM + 1)));
  if (fi->fileName == nullptr) return nullptr;
  memcpy(fi->fileName, fileName, n + 1);
  if (mailProgram != nullptr && mailProgram[0] != '\0') {
    fi->mailProgram = mpStrDup(pool, mailProgram);
    if (fi->mailProgram == nullptr) return nullptr;
  }
  if (key != nullptr) memcpy(fi->currentKey, key, PSWD_KEY_SIZE);
  fi->needTA = needTA;
  fi->setUid = setUid;
  fi->ownerUid = ownerUid;
  fi->ownerGid = ownerGid;
  fi->keyReady = keyReady;
  return fi;
}

int pswdFIgetneedTA(pswdFileInfo* fi) { return fi != nullptr ? fi->needTA : 0; }
void pswdFIsetWritePswd(pswdFileInfo* fi) {
  if (fi != nullptr) fi->writePswd = 1;
}
void pswdFIsetMailPswd(pswdFileInfo* fi) {
  if (fi != nullptr) fi->mailPswd = 1;
}
void pswdFIresetMailPswd(pswdFileInfo* fi) {
  if (fi != nullptr) fi->mailPswd = 0;
}
void pswdFISetGetVer(pswdFileInfo* fi, int (*getPassword)(Sess_o*)) {
  if (fi != nullptr) fi->getPassword = getPassword;
}

void pswdFAddserverName(pswdFileInfo* fi, const char* serverName) {
  if (fi == nullptr || fi->fileName == nullptr) return;
  size_t n = strlen(fi->fileName);
  if (n == 0 || fi->fileName[n - 1] != '/') return;
  char server[kHashedServerBytes + 1] = {};
  if (serverName != nullptr) strncpy(server, serverName, kHashedServerBytes);
  TRACE(TR_PASSWORD, "Hashing %s to a long.\n", server);
  char digits[9];
  utGenerateHashedName(server, digits);
  // The constructor left PSWD_SERVER_NAME_ROOM bytes behind the name.
  memcpy(fi->fileName + n, digits, 8);
  memcpy(fi->fileName + n + 8, ".PWD", 5);
}

int pswdFGeneratePswd(char* out) {
  out[0] = '\0';
  unsigned len = PSWD_GEN_LENGTH;
  if (TEST_MINPWLENGTH.set && TEST_MINPWLENGTH.value >= PSWD_GEN_MIN_LENGTH &&
      TEST_MINPWLENGTH.value <= PSWD_GEN_LENGTH)
    len = TEST_MINPWLENGTH.value;
  const PsPswdServices* s = psGetPswdServices();
  if (s == nullptr || s->random == nullptr) return RC_NOT_AVAILABLE;
  unsigned char bytes[PSWD_GEN_LENGTH];
  unsigned char type = 0;
  int rc = s->random(bytes, len, &type);
  if (rc != 0) {
    explicit_bzero(bytes, sizeof bytes);
    return rc;
  }
  if (type == 2)
    TRACE(TR_PASSWORD, "pswdFGeneratePswd: Using VYR random number generator\n");
  else
    TRACE(TR_PASSWORD, "pswdFGeneratePswd: VYR is not available. Using getrandom()\n");
  for (unsigned i = 0; i < len; ++i) out[i] = PSWD_GEN_CHARS[bytes[i] % PSWD_GEN_CHAR_COUNT];
  out[len] = '\0';
  explicit_bzero(bytes, sizeof bytes);
  return 0;
}
