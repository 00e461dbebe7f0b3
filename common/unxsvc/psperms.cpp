// Process privileges and user identity.
#include "common/unxsvc/psperms.h"

#include <crypt.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/unx/idnames.h"
#include "common/unx/pkmutex.h"
#include "common/unx/pwdb.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/nfsstat.h"
#include "common/unxsvc/psproc.h"

static const char trSrcFile[] = "psperms.cpp";

namespace {

// The kernel's link to the file this process executes. Unlike argv[0] and
// PATH it cannot be steered by whoever starts a set-user-id program.
const char kSelfExe[] = "/proc/self/exe";
const char kApiPath[] = "/opt/quelm/kvr/client/api/bin";

std::atomic<extPerms*> processPerms{nullptr};
// The effective user id is one per process: one switch at a time, and the
// nesting count never torn between two sign-ons.
std::mutex switchLock;

bool isExecutableRegular(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// Sets the effective user id, keeping errno as the caller had it.
bool switchEffectiveUid(uid_t uid) {
  int saved = errno;
  bool ok = seteuid(uid) == 0;
  if (!ok) TRLOG(TR_GENERAL, "seteuid(%u) failed, errno(%d)\n", unsigned(uid), errno);
  errno = saved;
  return ok;
}

}  // namespace

int psWhoAmI(const char* name, char** out) {
  if (name == nullptr || *name == '\0') return 0;
  if (out == nullptr) return -1;

  char path[PATH_MAX];
  ssize_t n = readlink(kSelfExe, path, sizeof path - 1);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof path - 1)) {
    TRLOG(TR_GENERAL, "psWhoAmI: cannot read %s, errno(%d)\n", kSelfExe, errno);
    return -1;
  }
  path[n] = '\0';
  if (!isExecutableRegular(path)) {
    TRLOG(TR_GENERAL, "psWhoAmI: '%s' is not an executable regular file\n", path);
    return -1;
  }
  char* copy = static_cast<char*>(dsMalloc(static_cast<size_t>(n) + 1));
  if (copy == nullptr) return -1;
  memcpy(copy, path, static_cast<size_t>(n) + 1);
  *out = copy;
  TRACE(TR_GENERAL, "psWhoAmI: started as '%s', program '%s'\n", name, copy);
  return 0;
}

extPerms* psExtPConstructor(char* path) {
  extPerms* p = static_cast<extPerms*>(dsCalloc(1, sizeof(extPerms)));
  if (p == nullptr) return nullptr;

  // The saved ids are what the kernel granted at exec: the owner of a
  // set-user-id program (set-group-id for the group), else the real ids.
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  p->realUid = ruid;
  p->realGid = rgid;
  p->effUid = euid;
  p->effGid = egid;

  if (path != nullptr && *path != '\0') {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (ruid != euid) {
        p->fileUid = suid;
        p->fileGid = sgid;
        p->setUidOn = 1;
      }
      if (euid == 0) p->pswdAuthorized = 1;
    } else {
      p->fileUid = suid;
      p->fileGid = sgid;
      p->setUidOn = (st.st_mode & S_ISUID) != 0;
      p->pswdAuthorized = 1;
      if (ruid != 0) {
        if (!p->setUidOn) {
          p->pswdAuthorized = 0;
        } else if (st.st_uid != ruid) {
          // Another user's set-user-id program: work as the real user, switch
          // to the owner around privileged work. Only possible when the kernel
          // really granted the owner's id (not on a nosuid mount).
          p->pswdAuthorized = 0;
          p->needSwitch = suid != ruid;
        }
      }
      if (switchEffectiveUid(ruid)) p->dropped = 1;
      char* slash = strrchr(path, '/');
      if (slash != nullptr) *slash = '\0';
    }
  }

  TRACE(TR_GENERAL,
        "psExtPConstructor: ruid(%u) euid(%u) owner(%u) setuid(%d) needSwitch(%d) "
        "pswdA(%d) dropped(%d)\n",
        unsigned(p->realUid), unsigned(p->effUid), unsigned(p->fileUid), p->setUidOn, p->needSwitch,
        p->pswdAuthorized, p->dropped);
  psSetExtPerms(p);
  return p;
}

extPerms* psSetExtPerms(extPerms* rec) {
  std::lock_guard<std::mutex> lk(switchLock);
  return processPerms.exchange(rec);
}

extPerms* psGetExtPerms() { return processPerms.load(); }

int psExtPEnable() {
  std::lock_guard<std::mutex> lk(switchLock);
  extPerms* p = processPerms.load();
  if (p == nullptr || !p->needSwitch) return 0;
  int switched = 0;
  if (p->switchCount == 0 && switchEffectiveUid(p->fileUid)) switched = 1;
  p->switchCount++;
  return switched;
}

int psExtPDisable() {
  std::lock_guard<std::mutex> lk(switchLock);
  extPerms* p = processPerms.load();
  if (p == nullptr || !p->needSwitch) return 0;
  int switched = 0;
  if (p->switchCount == 1 && switchEffectiveUid(p->realUid)) switched = 1;
  // An unmatched disable must not leave a debt that swallows the next enable.
  if (p->switchCount > 0) p->switchCount--;
  return switched;
}

int psGetpswdA() {
  extPerms* p = processPerms.load();
  return p ? p->pswdAuthorized : 0;
}

void psSetpswdA() {
  extPerms* p = processPerms.load();
  if (p) p->pswdAuthorized = 1;
}

// ---- Id-to-name caches ----

namespace {

struct idNode {
  unsigned id;
  char* name;
  idNode* prev;
  idNode* next;
};

// A circular doubly linked ring, head the most recently used.
struct idRing {
  int count;
  idNode* head;
};

}  // namespace

struct idObjPriv_t {
  MutexDesc* mutex;  // guards both rings
  idRing rings[2];   // ID_KIND_USER, ID_KIND_GROUP
};

namespace {

void unlinkNode(idNode* n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
}

// Puts n at the head of the ring (n not in the ring).
void insertAtHead(idRing* r, idNode* n) {
  if (r->head == nullptr) {
    n->prev = n->next = n;
  } else {
    n->next = r->head;
    n->prev = r->head->prev;
    r->head->prev->next = n;
    r->head->prev = n;
  }
  r->head = n;
}

void lookupName(unsigned id, char* out, int kind) {
  if (kind == ID_KIND_USER)
    UidToName(id, out);
  else
    GidToName(id, out);
}

// Under the object's mutex: the name of id in out, cached. 0 or 102.
int GetId(idRing* r, unsigned id, char* out, int kind) {
  idNode* n = r->head;
  for (int i = 0; i < r->count; ++i, n = n->next) {
    if (n->id != id) continue;
    if (n != r->head) {
      unlinkNode(n);
      insertAtHead(r, n);
    }
    strcpy(out, n->name);
    return 0;
  }

  char name[PS_ID_NAME_MAX + 1];
  lookupName(id, name, kind);
  strcpy(out, name);
  size_t len = strlen(name) + 1;
  char* copy = static_cast<char*>(dsMalloc(len));
  if (copy == nullptr) return RC_NO_MEMORY;
  memcpy(copy, name, len);

  if (r->count < ID_CACHE_MAX) {
    n = static_cast<idNode*>(dsMalloc(sizeof(idNode)));
    if (n == nullptr) {
      dsFree(copy);
      return RC_NO_MEMORY;
    }
    insertAtHead(r, n);
    r->count++;
  } else {
    // The least recently used node sits just before the head: turning the
    // ring by one makes it the head and keeps every other node's order.
    n = r->head->prev;
    r->head = n;
    dsFree(n->name);
  }
  n->id = id;
  n->name = copy;
  return 0;
}

void freeRing(idRing* r) {
  idNode* n = r->head;
  for (int i = 0; i < r->count; ++i) {
    idNode* next = n->next;
    dsFree(n->name);
    dsFree(n);
    n = next;
  }
  r->head = nullptr;
  r->count = 0;
}

}  // namespace

idObject_t* new_idObject() {
  idObject_t* obj = static_cast<idObject_t*>(dsCalloc(1, sizeof(idObject_t)));
  if (obj == nullptr) return nullptr;
  obj->priv = static_cast<idObjPriv_t*>(dsCalloc(1, sizeof(idObjPriv_t)));
  if (obj->priv != nullptr) obj->priv->mutex = pkCreateMutex();
  if (obj->priv == nullptr || obj->priv->mutex == nullptr) {
    dsFree(obj->priv);
    dsFree(obj);
    return nullptr;
  }
  obj->idObjGetName = idObjGetName;
  return obj;
}

void delete_idObject(idObject_t* obj) {
  if (obj == nullptr) return;
  if (obj->priv != nullptr) {
    freeRing(&obj->priv->rings[ID_KIND_USER]);
    freeRing(&obj->priv->rings[ID_KIND_GROUP]);
    pkDestroyMutex(obj->priv->mutex);
    dsFree(obj->priv);
  }
  dsFree(obj);
}

int idObjGetName(idObject_t* obj, unsigned id, char* out, int kind) {
  if (obj == nullptr || obj->priv == nullptr || out == nullptr ||
      (kind != ID_KIND_USER && kind != ID_KIND_GROUP))
    return RC_INVALID_PARM;
  idObjPriv_t* priv = obj->priv;
  if (pkAcquireMutex(priv->mutex) != 0) return RC_NO_MEMORY;
  int rc = GetId(&priv->rings[kind], id, out, kind);
  pkReleaseMutex(priv->mutex);
  return rc;
}

int GetSingleIDName(unsigned id, char* out, int kind) {
  if (out == nullptr || (kind != ID_KIND_USER && kind != ID_KIND_GROUP)) return RC_INVALID_PARM;
  lookupName(id, out, kind);
  return 0;
}

// ---- Local password check ----

namespace {

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a guess was right.
bool sameText(const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  unsigned char diff = la != lb;
  size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

int psVerifyLocalUsernamePassword(const char* user, const char* password) {
  if (user == nullptr) return RC_INVALID_PARM;

  if (password != nullptr && getuid() != 0) return RC_NOT_SUPERUSER;

  // The lookup buffers hold the hash: cleared before they are given back.
  passwd pw{};
  PwdbBuffer pwBuf(true);
  passwd* found = pwdbGetPwNam(user, &pw, pwBuf);
  if (found == nullptr) return RC_UNKNOWN_USER;
  if (password == nullptr) return 0;

  // "x" says the hash is kept in the shadow database.
  const char* stored = found->pw_passwd;
  spwd sp{};
  PwdbBuffer spBuf(true);
  if (stored != nullptr && strcmp(stored, "x") == 0) {
    spwd* spFound = pwdbGetSpNam(user, &sp, spBuf);
    stored = spFound ? spFound->sp_pwdp : nullptr;
  }
  if (stored == nullptr) return RC_NOT_SUPERUSER;

  // An empty, locked ("!", "*") or malformed hash makes crypt fail, or yields
  // a text that cannot equal it: no password opens such an account.
  crypt_data* data = static_cast<crypt_data*>(dsCalloc(1, sizeof(crypt_data)));
  if (data == nullptr) return RC_NO_MEMORY;
  const char* hashed = crypt_r(password, stored, data);
  bool match = hashed != nullptr && *stored != '\0' && hashed[0] != '*' && sameText(hashed, stored);
  explicit_bzero(data, sizeof(crypt_data));
  dsFree(data);
  return match ? 0 : RC_NOT_SUPERUSER;
}

void psGetApiPath(char* buf, int size) {
  if (buf == nullptr || size <= 0) return;
  snprintf(buf, static_cast<size_t>(size), "%s", kApiPath);
}

char* psGetServerName(char*, char* serverName) { return serverName; }

void psCleanUpatExit() {
  virtStatCleanUp();
  psUnInitialization();
}
