#include "common/enc/keyring.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/dspswd.h"

static const char trSrcFile[] = "keyring.cpp";

struct keyEntry {
  char* text;       // KEY_TEXT_SIZE bytes, owned; zeroed before it is freed
  unsigned number;  // 1 for the entry added to an empty ring, else the last one's + 1
  unsigned valid;   // 1 once the key proved right
  keyEntry* next;
};

struct keyRingPriv {
  char* hostName;  // the session's host name, owned
  Sess_o* sess;
  // The number of the current entry (the last key handed out or added), 0 for
  // none. The walk goes by number, not by pointer: numbers only grow along the
  // list and the last entry is never removed, so the walk continues behind its
  // place even after another object's reset freed the entry it stood on.
  unsigned current;
  int readFromLocal;  // this object's keys came from the stored-password file
  unsigned char recordKey[PSWD_KEY_SIZE];
};

namespace {

struct KeyRing {
  MutexDesc* mutex;
  keyEntry* head;
};

KeyRing* ring = nullptr;  // made and destroyed on the main thread before and after the others

keySessSeam_t sessSeam = {};

std::mutex migrateLock;  // makes "once per process" exact between sessions opening together
bool migrated = false;   // guarded by migrateLock

// A guard over the ring's nested mutex; without a ring it holds nothing.
class RingLock {
 public:
  RingLock() : held_(ring != nullptr && pkAcquireMutexNested(ring->mutex) == 0) {}
  ~RingLock() {
    if (held_) pkReleaseMutexNested(ring->mutex);
  }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

void wipeFree(char* text, size_t size) {
  if (text == nullptr) return;
  explicit_bzero(text, size);
  dsFree(text);
}

clientOptions* optionsOf(Sess_o* sess) {
  if (sessSeam.getOptions != nullptr) return sessSeam.getOptions(sess);
  return optGetThreadOptionP();
}

const char* sessString(Sess_o* sess, unsigned char id) {
  const char* s = sessSeam.getString != nullptr ? sessSeam.getString(sess, id) : nullptr;
  return s != nullptr ? s : "";
}

keyEntry* lastEntry() {
  keyEntry* e = ring->head;
  while (e != nullptr && e->next != nullptr) e = e->next;
  return e;
}

// The first entry numbered above number (the first entry for 0).
keyEntry* entryAfter(unsigned number) {
  for (keyEntry* e = ring->head; e != nullptr; e = e->next)
    if (e->number > number) return e;
  return nullptr;
}

keyEntry* entryNumbered(unsigned number) {
  for (keyEntry* e = ring->head; e != nullptr; e = e->next)
    if (e->number == number) return e;
  return nullptr;
}

// A new, not yet valid entry behind *link (the list's tail link); null
// without memory.
keyEntry* NewKeyEntry(keyEntry** link, unsigned previousNumber) {
  auto* e = static_cast<keyEntry*>(dsCalloc(1, sizeof(keyEntry)));
  if (e == nullptr) return nullptr;
  e->text = static_cast<char*>(dsCalloc(1, KEY_TEXT_SIZE));
  if (e->text == nullptr) {
    dsFree(e);
    return nullptr;
  }
  e->number = previousNumber + 1;
  *link = e;
  return e;
}

// Appends a copy of text (cut to KEY_TEXT_MAX characters); the ring mutex is held.
keyEntry* PutKeyOnRing(const char* text) {
  keyEntry** link = &ring->head;
  unsigned previous = 0;
  while (*link != nullptr) {
    previous = (*link)->number;
    link = &(*link)->next;
  }
  keyEntry* e = NewKeyEntry(link, previous);
  if (e == nullptr) return nullptr;
  memcpy(e->text, text, strnlen(text, KEY_TEXT_MAX));
  TRACE(TR_ENCRYPT, "PutKeyOnRing(): placed key(%u) on encrypt key ring.\n", e->number);
  return e;
}

// Unlinks and frees entry; the ring mutex is held.
void DelKeyFromRing(keyEntry* entry) {
  for (keyEntry** link = &ring->head; *link != nullptr; link = &(*link)->next) {
    if (*link != entry) continue;
    *link = entry->next;
    TRACE(TR_ENCRYPT, "DelKeyFromRing(): removing key(%u) from ring.\n", entry->number);
    wipeFree(entry->text, KEY_TEXT_SIZE);
    dsFree(entry);
    return;
  }
}

// The stored-password file path and the server name the records are filed under.
struct PswdTarget {
  char path[OPT_DIR_LEN + sizeof PSWD_FILE_NAME + 1];
  const char* server;
  int rc;
};

PswdTarget pswdTarget(keyRingObject* obj, clientOptions* opts) {
  PswdTarget t{};
  char* dir = opts != nullptr ? opts->opt.PASSWORDDIR : nullptr;
  t.rc = psSetPswdFileOption(t.path, sizeof t.path, dir, nullptr);
  static char noName[] = "";
  t.server = psGetServerName(const_cast<char*>(sessString(obj->priv->sess, KEY_SESS_SERVER_NAME)),
                             opts != nullptr ? opts->opt.SERVERNAME : noName);
  return t;
}

pswdFileInfo* pswdContext(Sess_o* sess) {
  return sessSeam.getPswdFileInfo != nullptr ? sessSeam.getPswdFileInfo(sess) : nullptr;
}

// The stored key texts into out (PSWD_KEY_OUT_SIZE + 1 bytes, zeroed by the
// caller): through the file when this process may use it, else through the
// trusted agent when PASSWORDACCESS is GENERATE, else nothing. 0 or the code
// of the read.
int ReadLocalEncryptKey(keyRingObject* obj, char* out) {
  keyRingPriv* p = obj->priv;
  clientOptions* opts = optionsOf(p->sess);
  PswdTarget t = pswdTarget(obj, opts);
  if (t.rc != 0) return t.rc;
  if (psGetpswdA()) {
    int rc = dsGetPassword(pswdContext(p->sess), PSWD_TYPE_ENCRYPT, t.path,
                           reinterpret_cast<unsigned char*>(out), nullptr, p->hostName, t.server,
                           obj->migrate);
    if (rc != 0) return rc;
  } else if (opts != nullptr && opts->opt.PASSWORDACCESS == KEY_PASSWORDACCESS_GENERATE) {
    if (sessSeam.pswdEncrypt == nullptr) return RC_NOT_AVAILABLE;
    unsigned len = 0;
    int rc = sessSeam.pswdEncrypt(p->sess, nullptr, 0, 1, p->recordKey,
                                  reinterpret_cast<unsigned char*>(out), &len);
    // The length comes from another process: never past the buffer.
    out[len < PSWD_KEY_OUT_SIZE ? len : PSWD_KEY_OUT_SIZE] = '\0';
    if (rc != 0) return rc;
  }
  TRACE(TR_ENCRYPT, "ReadLocalEncryptKey(): read an encrypt key from local storage.\n");
  return 0;
}

int WriteLocalEncryptKey(keyRingObject* obj) {
  keyRingPriv* p = obj->priv;
  PswdTarget t = pswdTarget(obj, optionsOf(p->sess));
  if (t.rc != 0) return t.rc;
  auto* copy = static_cast<char*>(dsCalloc(1, KEY_TEXT_SIZE));
  if (copy == nullptr) return RC_NO_MEMORY;
  memcpy(copy, obj->keyBuffer, strnlen(obj->keyBuffer, KEY_TEXT_MAX));
  int rc = dsSetPassword(pswdContext(p->sess), PSWD_TYPE_ENCRYPT, t.path, copy, nullptr,
                         p->hostName, t.server);
  TRACE(TR_ENCRYPT, "WriteLocalEncryptKey(): wrote encrypt key to local storage; rc=%d\n", rc);
  wipeFree(copy, KEY_TEXT_SIZE);
  return rc;
}

char* keyAddKeyToRing(keyRingObject* obj) {
  if (obj == nullptr) return nullptr;
  RingLock lock;
  char* text = nullptr;
  if (lock.held()) {
    keyEntry* e = PutKeyOnRing(obj->keyBuffer);
    if (e == nullptr) {
      TRACE(TR_ENCRYPT, "keyAddKeyToRing(): PutKeyOnRing failed.\n");
    } else {
      obj->priv->current = e->number;
      // A failed write leaves the key on the ring for this process.
      if (obj->save && psGetpswdA() && !obj->priv->readFromLocal) WriteLocalEncryptKey(obj);
      text = e->text;
    }
  }
  explicit_bzero(obj->keyBuffer, KEY_TEXT_SIZE);
  return text;
}

void keySetKeyValid(keyRingObject* obj) {
  if (obj == nullptr) return;
  RingLock lock;
  if (!lock.held() || obj->priv->current == 0) return;
  keyEntry* cur = entryNumbered(obj->priv->current);
  keyEntry* same = nullptr;
  for (keyEntry* e = ring->head; cur != nullptr && e != nullptr && same == nullptr; e = e->next)
    if (strcmp(e->text, cur->text) == 0) same = e;
  if (same == nullptr) {
    TRACE(TR_ENCRYPT, "keySetKeyValid(): can't find input key.\n");
    return;
  }
  if (!same->valid) TRACE(TR_ENCRYPT, "keySetKeyValid(): mark key(%u) valid.\n", same->number);
  same->valid = 1;
}

// Puts the stored keys on the empty ring as valid; the first one's text, or
// null. The ring mutex is held (and taken again by the add).
char* takeStoredKeys(keyRingObject* obj) {
  char stored[PSWD_KEY_OUT_SIZE + 1] = {};
  int rc = ReadLocalEncryptKey(obj, stored);
  char* first = nullptr;
  if (rc == 0 && stored[0] != '\0') {
    obj->priv->readFromLocal = 1;
    for (unsigned slot = 0; slot < PSWD_KEY_OUT_SIZE; slot += PSWD_KEY_SLOT_SIZE) {
      // A slot from the agent may fill its 64 bytes without a terminator.
      size_t len = strnlen(stored + slot, PSWD_KEY_SLOT_SIZE);
      if (len == 0) continue;
      explicit_bzero(obj->keyBuffer, KEY_TEXT_SIZE);
      memcpy(obj->keyBuffer, stored + slot, len);
      if (keyAddKeyToRing(obj) != nullptr) keySetKeyValid(obj);
    }
    if (ring->head != nullptr) {
      obj->priv->current = ring->head->number;
      first = ring->head->text;
    }
  }
  explicit_bzero(stored, sizeof stored);
  return first;
}

char* keyGetKeyFromRing(keyRingObject* obj) {
  if (obj == nullptr) return nullptr;
  RingLock lock;
  if (!lock.held()) return nullptr;
  keyRingPriv* p = obj->priv;
  if (p->current == 0 && ring->head == nullptr) return obj->save ? takeStoredKeys(obj) : nullptr;
  keyEntry* e = entryAfter(p->current);
  if (e == nullptr) return nullptr;
  p->current = e->number;
  TRACE(TR_ENCRYPT, "keyGetKeyFromRing(): obtained encrypt key(%u) from key ring.\n", e->number);
  return e->text;
}

void keyResetKeyRing(keyRingObject* obj) {
  if (obj == nullptr) return;
  RingLock lock;
  obj->priv->current = 0;
  if (!lock.held()) return;
  keyEntry* last = lastEntry();
  for (keyEntry* e = ring->head; e != nullptr;) {
    keyEntry* next = e->next;
    if (!e->valid && e != last) DelKeyFromRing(e);
    e = next;
  }
}

keyRingObject* keyDupKeyObject(keyRingObject* obj, Sess_o* sess) {
  if (obj == nullptr) return nullptr;
  int rc = 0;
  return new_keyRingObject(sess, obj->save ? KEY_ENCRYPTKEY_SAVE : KEY_ENCRYPTKEY_PROMPT,
                           !obj->promptAllowed, &rc);
}

const keyRingObject kKeyRingTemplate = {
    .keyAddKeyToRing = keyAddKeyToRing,
    .keyGetKeyFromRing = keyGetKeyFromRing,
    .keyResetKeyRing = keyResetKeyRing,
    .keySetKeyValid = keySetKeyValid,
    .keyDupKeyObject = keyDupKeyObject,
    .promptAllowed = 0,
    .save = 0,
    .keyBuffer = nullptr,
    .migrate = 0,
    .priv = nullptr,
};

}  // namespace

void keySetSessSeam(const keySessSeam_t* seam) {
  sessSeam = seam != nullptr ? *seam : keySessSeam_t{};
}

int keyInitGlobalKeyRing() {
  if (ring != nullptr) return 0;
  MutexDesc* mutex = pkCreateMutex();
  if (mutex == nullptr) {
    TRACE(TR_ENCRYPT, "keyInitGlobalKeyRing(): can't create mutex.\n");
    return 0;
  }
  auto* r = static_cast<KeyRing*>(dsCalloc(1, sizeof(KeyRing)));
  if (r == nullptr) {
    pkDestroyMutex(mutex);
    return 0;
  }
  r->mutex = mutex;
  ring = r;
  TRACE(TR_ENCRYPT, "keyInitGlobalKeyRing: global key ring created.\n");
  return 0;
}

void keyDestroyGlobalKeyRing() {
  if (ring == nullptr) return;
  for (keyEntry* e = ring->head; e != nullptr;) {
    keyEntry* next = e->next;
    wipeFree(e->text, KEY_TEXT_SIZE);
    dsFree(e);
    e = next;
  }
  pkDestroyMutex(ring->mutex);
  dsFree(ring);
  ring = nullptr;
  TRACE(TR_ENCRYPT, "keyDestroyGlobalKeyRing: global key ring destroyed.\n");
}

int keyGlobalKeyRingExists() { return ring != nullptr; }

keyRingObject* new_keyRingObject(Sess_o* sess, int encryptKey, int noPrompt, int* rc) {
  auto* obj = static_cast<keyRingObject*>(dsMalloc(sizeof(keyRingObject)));
  auto* p = static_cast<keyRingPriv*>(dsCalloc(1, sizeof(keyRingPriv)));
  auto* buf = static_cast<char*>(dsCalloc(1, KEY_TEXT_SIZE));
  const char* host = sessString(sess, KEY_SESS_HOST_NAME);
  size_t hostLen = strlen(host);
  auto* hostCopy = static_cast<char*>(dsCalloc(1, hostLen + 1));
  if (obj == nullptr || p == nullptr || buf == nullptr || hostCopy == nullptr) {
    if (obj != nullptr) dsFree(obj);
    if (p != nullptr) dsFree(p);
    if (buf != nullptr) dsFree(buf);
    if (hostCopy != nullptr) dsFree(hostCopy);
    if (rc != nullptr) *rc = RC_NO_MEMORY;
    return nullptr;
  }
  *obj = kKeyRingTemplate;
  obj->promptAllowed = noPrompt == 0;
  obj->save = encryptKey != KEY_ENCRYPTKEY_PROMPT;
  obj->keyBuffer = buf;
  memcpy(hostCopy, host, hostLen);
  p->hostName = hostCopy;
  p->sess = sess;
  psCreateCryptoKey(p->recordKey, hostCopy);
  obj->priv = p;
  if (rc != nullptr) *rc = 0;
  return obj;
}

void delete_keyRingObject(keyRingObject* obj) {
  if (obj == nullptr) return;
  if (obj->priv != nullptr) {
    explicit_bzero(obj->priv->recordKey, sizeof obj->priv->recordKey);
    dsFree(obj->priv->hostName);
    dsFree(obj->priv);
  }
  wipeFree(obj->keyBuffer, KEY_TEXT_SIZE);
  dsFree(obj);
}

void migrateEncryptKey(Sess_o* sess) {
  std::lock_guard<std::mutex> guard(migrateLock);
  if (migrated) return;
  clientOptions* opts = optionsOf(sess);
  int encryptKey = opts != nullptr ? static_cast<int>(opts->opt.ENCRYPTKEY) : KEY_ENCRYPTKEY_SAVE;
  int noPrompt = opts != nullptr ? opts->opt.RUNASSERVICE : 0;
  int rc = 0;
  keyRingObject* obj = new_keyRingObject(sess, encryptKey, noPrompt, &rc);
  if (obj == nullptr) {
    TRACE(TR_ENCRYPT, "migrateEncryptKey: error %d creating key ring object.\n", rc);
    return;
  }
  obj->migrate = 1;
  obj->keyGetKeyFromRing(obj);
  delete_keyRingObject(obj);
  migrated = true;
}
