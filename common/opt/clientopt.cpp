// The options object: construction, defaults, sources, DOMAIN lists, the
// environment-derived locations, languages and the shadow copies.
#include "common/opt/clientopt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/nls/nlprint.h"
#include "common/string/ansutil.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/string/strutils.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/unxsvc/nfsstat.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/envtable.h"
#include "common/ut/trace.h"

// Holds the client's option values together with the lists, source flags and control data that
// belong to them, and gives each thread the set it should read. A new object gets its control data
// first and its defaults second, and a reset repeats those two steps on the live object. The
// location step settles the directories before it builds the message and log paths from them.
// Explicit DOMAIN names and names expanded from the mounted file systems share one list, divided
// by a tail pointer that every change to that list has to keep right. Shadow copies save a whole
// state and later put it back, with each object owning its own texts.
static const char trSrcFile[] = "clientopt.cpp";

// rvqFree reports a null block; owned pointers here are often still none.
#define OPT_FREE(p)   \
  do {                \
    if (p) dsFree(p); \
  } while (0)

// The process-wide object, which optGetThreadOptionP returns for a thread with no options value of
// its own. It stays null until something outside these functions sets it, so callers must be ready
// for null.
clientOptions* optionsP = nullptr;
// All hooks start as none, and the code here tests each one before calling it, so an options
// object works without include/exclude support and then keeps inclExcl null.
optInclExclHooks_t optIEHooks = {
    .create = nullptr, .destroy = nullptr, .clone = nullptr, .checkFsExclude = nullptr};

namespace {

const void* processOptions() { return optionsP; }
// Installed before main, so that from the first thread on no thread clean-up
// frees the process-wide object, whoever stored it under a key.
[[maybe_unused]] const bool kOptionsKeptFromCleanUps = (pkTSD_setSharedValue(processOptions), true);

const char kApiDir[] = "/opt/quelm/kvr/client/api/bin";
const char kBaDir[] = "/opt/quelm/kvr/client/ba/bin";

// The calling thread's own options object.

void copyBounded(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  // strncpy leaves out the terminator when the text fills the space, hence the byte set by hand
  // below. With size 4, "abcdef" is stored as "abc".
  strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

// Takes off a single slash, not a run of them: "/a/b/" becomes "/a/b", while "/a//" becomes "/a/".
void stripOneSlash(char* s) {
  size_t n = strlen(s);
  if (n > 0 && s[n - 1] == '/') s[n - 1] = '\0';
}

void freeTextList(optTextList_t** list) {
  optTextList_t* e = *list;
  while (e) {
    // The link is read before the entry is freed. The head ends up null, so freeing the same list
    // again does nothing.
    optTextList_t* next = e->next;
    OPT_FREE(e->text);
    OPT_FREE(e);
    e = next;
  }
  *list = nullptr;
}

// Copies a text list; entries of textBytes (0: the text's own length) each.
int copyTextList(const optTextList_t* src, optTextList_t** dst, size_t textBytes) {
  *dst = nullptr;
  // tail always addresses the link to be filled next, which keeps the source order without
  // searching for the end. On a failure the entries linked so far stay in *dst, and the owner of
  // that list frees them.
  optTextList_t** tail = dst;
  for (const optTextList_t* e = src; e; e = e->next) {
    optTextList_t* n = static_cast<optTextList_t*>(dsCalloc(1, sizeof(optTextList_t)));
    if (!n) return RC_NO_MEMORY;
    size_t len = e->text ? strlen(e->text) : 0;
    // textBytes is a minimum size, not a limit. With 64, a text of 10 bytes gets a block of 64,
    // and a text of 64 bytes gets 65 so that its terminator fits.
    size_t bytes = textBytes > len ? textBytes : len + 1;
    n->text = static_cast<char*>(dsCalloc(1, bytes));
    if (!n->text) {
      OPT_FREE(n);
      return RC_NO_MEMORY;
    }
    // Only the characters are copied; the terminator comes from the zeroed block.
    if (e->text) memcpy(n->text, e->text, len);
    *tail = n;
    tail = &n->next;
  }
  return RC_OK;
}

// Copies a DOMAIN list; *tailOut receives the copy of srcTail.
int copyDomainList(const DomainEntryList* src, const DomainEntryList* srcTail,
                   DomainEntryList** dst, DomainEntryList** tailOut) {
  *dst = nullptr;
  // Cleared first, so that a null srcTail, or a failure before that entry is reached, leaves no
  // tail rather than a pointer into the source list.
  if (tailOut) *tailOut = nullptr;
  DomainEntryList** tail = dst;
  for (const DomainEntryList* e = src; e; e = e->next) {
    DomainEntryList* n = static_cast<DomainEntryList*>(dsCalloc(1, sizeof(DomainEntryList)));
    if (!n) return RC_NO_MEMORY;
    n->name = StrDup(e->name ? e->name : "");
    if (!n->name) {
      OPT_FREE(n);
      return RC_NO_MEMORY;
    }
    // The entry is recognised by address, not by name, which turns a position in the source list
    // into the same position in the copy.
    if (e == srcTail && tailOut) *tailOut = n;
    *tail = n;
    tail = &n->next;
  }
  return RC_OK;
}

// Returns an entry not yet linked anywhere, with its own copy of the name. If either allocation
// fails the result is null and nothing is left behind.
DomainEntryList* newDomainEntry(const char* name) {
  DomainEntryList* n = static_cast<DomainEntryList*>(dsCalloc(1, sizeof(DomainEntryList)));
  if (!n) return nullptr;
  n->name = StrDup(name);
  if (!n->name) {
    OPT_FREE(n);
    return nullptr;
  }
  return n;
}

// Names are compared with strStrCmpFS here, as in the explicit add and the removal, so that all of
// them agree on which names are the same.
bool inDomainList(DomainEntryList* list, char* name) {
  for (DomainEntryList* e = list; e; e = e->next)
    if (strStrCmpFS(e->name, name) == 0) return true;
  return false;
}

// The mounted file systems by group: the groups are the platform's request bits.
int mountTableFSList(unsigned groups, char*** names, int* count) {
  *names = GetFSList(static_cast<int>(groups));
  *count = 0;
  // The array ends with a null pointer. A null array leaves the count at 0 and still returns
  // RC_OK, so the caller sees no file systems rather than an error.
  if (*names)
    while ((*names)[*count]) ++*count;
  return RC_OK;
}

// The texts are copied, so the result stays valid when the option lists are freed or read again.
std::vector<std::string> textsOf(const optTextList_t* list) {
  std::vector<std::string> out;
  for (const optTextList_t* e = list; e; e = e->next) out.emplace_back(e->text);
  return out;
}

// What the platform's mount table asks of the options in effect.
const psFsOptionHooks kFsOptionHooks = {
    .automounts =
        [] {
          // The options are looked up on every call, not when the hooks are installed, so a thread
          // with its own object is answered from its own lists.
          clientOptions* o = optGetThreadOptionP();
          return o ? textsOf(o->automounts) : std::vector<std::string>{};
        },
    .virtualMountPoints =
        [] {
          clientOptions* o = optGetThreadOptionP();
          std::vector<std::string> v = o ? textsOf(o->vmpNames) : std::vector<std::string>{};
          return std::vector<std::string>(v.rbegin(), v.rend());  // vmpNames is newest first
        },
    .followSymbolic =
        [] {
          clientOptions* o = optGetThreadOptionP();
          return o && o->opt.FOLLOWSYMBOLIC == 1 ? 1 : 0;
        },
    // Without options or an include/exclude object nothing is excluded.
    .checkFsExclude =
        [](const char* mountPoint) {
          clientOptions* o = optGetThreadOptionP();
          if (!o || !o->inclExcl || !optIEHooks.checkFsExclude) return 3;
          return optIEHooks.checkFsExclude(o->inclExcl, mountPoint);
        },
    .report = [](unsigned msgNum, const char* path,
                 int rc) { nlprintf(static_cast<int>(msgNum), path, rc); },
};
// Runs during static initialization, before main. Only the address of the table is passed, so the
// table has to keep static storage.
const bool kFsOptionHooksInstalled = (psSetFsOptionHooks(&kFsOptionHooks), true);

// Where optGetLocalFS gets its names. A replacement must return an array and names that dsFree can
// release, because freeNames gives back both.
optFSListFunc_t fsListFunc = mountTableFSList;

void freeNames(char** names, int count) {
  for (int i = 0; i < count; ++i) OPT_FREE(names[i]);
  OPT_FREE(names);
}

}  // namespace

void optSetFSListFunc(optFSListFunc_t func) { fsListFunc = func ? func : mountTableFSList; }

// A thread that needs its own values keeps its options object under the
// thread manager's key 1; every other thread reads the process-wide object.
// The inherited lookup walks the thread's ancestors under the manager's lock;
// a backup asks many times per object, so each thread keeps its last answer
// while no thread-specific value anywhere has changed.
clientOptions* optGetThreadOptionP() {
  // Before the anchor or the thread manager exists there can be no thread-specific value, so the
  // process-wide object is the answer.
  Thread_o* mgr = GAnchorP ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
  if (mgr == nullptr) return optionsP;
  struct Kept {
    Thread_o* mgr = nullptr;
    uint64_t generation = 0;
    void* own = nullptr;
  };
  thread_local Kept kept;
  // Read before the lookup on purpose. If a value changes while thrd_returnTSD runs, the answer is
  // stored under the older generation and the next call looks again; read afterwards, a stale
  // answer would pass as current.
  const uint64_t generation = pkTSD_generation();
  // The manager is compared as well as the generation, so an answer obtained from one manager is
  // not reused with another.
  if (kept.mgr != mgr || kept.generation != generation) {
    kept.own = thrd_returnTSD(mgr, THRD_KEY_OPTIONS);
    kept.mgr = mgr;
    kept.generation = generation;
  }
  // "No value of its own" is remembered too, as null. optionsP is read afresh each time, so
  // replacing the process-wide object takes effect without a new generation.
  return kept.own != nullptr ? static_cast<clientOptions*>(kept.own) : optionsP;
}

// ---------------------------------------------------------------------------
// Construction

clientOptions::clientOptions(cliType_t type, const optionEntry* table, int highest,
                             const optSharedOptionTableEntry_t* keywords)
    : optionObject(table, highest, keywords, &opt, sizeof(optValues_t)),
      sourceFlags(nullptr),
      errRec(nullptr),
      inclExcl(nullptr),
      domainList(nullptr),
      domainExplicitTail(nullptr),
      excludedDomains(nullptr),
      imgDomains(nullptr),
      nasDomains(nullptr),
      mountPoints(nullptr),
      vmpNames(nullptr),
      automounts(nullptr),
      mvxNodes(nullptr),
      schedCmdExceptions(nullptr) {
  // Cleared before the early return below, so that even an object whose base failed has defined
  // control data when the destructor runs.
  memset(&ctl, 0, sizeof ctl);
  if (!constructed) return;
  int rc = initializeControlInfo(type);
  if (rc == RC_OK) rc = optSetOptionDefaults(1);
  // A constructor has no return code, so failure shows as a null shTab, which ouCloneOptions and
  // optGetLanguage test along with constructed. Each pointer is set to null after its block is
  // freed, so that later clean-up does not free it twice.
  if (rc != RC_OK) {
    OPT_FREE(rowIndex);
    rowIndex = nullptr;
    delete_optSharedTable(shTab);
    shTab = nullptr;
    OPT_FREE(sourceFlags);
    sourceFlags = nullptr;
  }
}

clientOptions::~clientOptions() {
  // The administrator's password leaves no copy in freed memory.
  volatile char* pw = ctl.adminPassword;
  // The writes go through a volatile pointer because a compiler may drop ordinary stores to an
  // object that is about to end.
  for (int i = 0; i < OPT_ADMIN_FIELD_LEN; ++i) pw[i] = '\0';
  optFreeOptions();
  OPT_FREE(sourceFlags);
  sourceFlags = nullptr;
}

// An unknown type is refused before anything is changed. Otherwise the old source flags are
// replaced by a zeroed block, which makes a reset forget where each value came from. If that
// allocation fails sourceFlags is null, a state the source queries allow for.
int clientOptions::initializeControlInfo(cliType_t type) {
  unsigned short bit = optClientTypeBit(type);
  if (bit == 0) return RC_INVALID_PARM;
  ctl.clientType = type;
  clientBit = bit;
  validMode = OPT_SRC_USERFILE;
  ctl.initWord = 128;
  ctl.curSource = 0;
  errRec = nullptr;
  platformSet = OPT_PLATFORM_SET;
  OPT_FREE(sourceFlags);
  sourceFlags = static_cast<unsigned char*>(dsCalloc(OPT_SOURCE_FLAGS, 1));
  return sourceFlags ? RC_OK : RC_NO_MEMORY;
}

// Passing 0 keeps the message repository and the two log dispositions, which are set only at
// construction. If the source flags cannot be allocated, the option values are left as they were.
int clientOptions::optReset() {
  int rc = initializeControlInfo(ctl.clientType);
  if (rc) return rc;
  return optSetOptionDefaults(0);
}

int clientOptions::optSetClientType(cliType_t type) {
  unsigned short bit = optClientTypeBit(type);
  if (bit == 0) return RC_INVALID_PARM;
  ctl.clientType = type;
  clientBit = bit;
  return RC_OK;
}

int clientOptions::optGetClientType(cliType_t* type) {
  if (type) *type = ctl.clientType;
  return RC_OK;
}

// Widens only clientBit. ctl.clientType keeps the real type, so optGetClientType still reports it,
// and optReset or optSetClientType narrows the bit again.
int clientOptions::optSetClientTypeAny() {
  clientBit = OPT_CLIENT_ALL;
  return RC_OK;
}

int clientOptions::optSetOptionDefaults(int initial) {
  if (inclExcl && optIEHooks.destroy) optIEHooks.destroy(inclExcl);
  inclExcl = nullptr;
  setDefaults(initial);
  if (initial) {
    getDefaultLangRepos(ctl.msgRepository);
    ctl.errLogDisposition = 'D';
    ctl.schedLogDisposition = 'D';
  }
  // domainList itself is not freed here. Without a tail all its entries count as expanded: a later
  // explicit add moves a name back up, and an expansion with expansionPending set frees whatever
  // was not moved.
  domainExplicitTail = nullptr;
  // The lists the files append to start empty on every read, so that a
  // re-read of the same files gives the same lists.
  freeTextList(&mountPoints);
  freeTextList(&vmpNames);
  freeTextList(&automounts);
  freeTextList(&schedCmdExceptions);
  ctl.emptyPreCmd = ctl.emptyPostCmd = 0;
  ctl.emptyPreSnapFromServer = ctl.emptyPostSnapFromServer = 0;
  ctl.preCmdLock = ctl.postCmdLock = 0;
  ctl.virtualNodeInEffect = 0;
  ctl.domainKeywords = 0;
  ctl.grpAllLocal = ctl.grpAllLofs = ctl.grpAllNfs = ctl.grpAllAutoNfs = ctl.grpAllAutoLofs = 0;
  // With no group flag set, optGetLocalFS still asks for the local file systems as long as this
  // stays 1.
  ctl.grpImplicitLocal = 1;
  ctl.preCmdWhich = ctl.postCmdWhich = 1;
  ctl.imageGapUnit = OPT_UNIT_K;
  ctl.imageGapSet = 0;
  ctl.idleWaitMinMs = 50;
  ctl.idleWaitMinUnit = OPT_UNIT_MSEC;
  ctl.idleWaitUnit = OPT_UNIT_SEC;
  ctl.idleWaitMinGiven = 1;
  ctl.memEffDiskCache = 0;
  // These adjustments must follow setDefaults, which would otherwise write the table's values over
  // them. optResetServerStanza repeats the password, node name and LAN-free lines, so a change to
  // one place belongs in both.
  if (clientBit & 0x20) opt.PASSWORDACCESS = 1;
  if (!ctl.preNodeName) opt.NODENAME[0] = '\0';
  if (ctl.clientType == ctCLAPI) opt.ENCRYPTKEY = 3;
  opt.LANFREECOMMMETHOD = geteuid() == 0 ? 3 : 1;
  // Created last, because the hook receives this object and may read options that must already
  // have their defaults.
  if (optIEHooks.create) inclExcl = optIEHooks.create(this);
  return RC_OK;
}

void clientOptions::freeOwnedLists() {
  optFreeDomainList(&domainList);
  domainExplicitTail = nullptr;
  optFreeDomainList(&excludedDomains);
  optFreeDomainList(&imgDomains);
  optFreeDomainList(&nasDomains);
  freeTextList(&mountPoints);
  freeTextList(&vmpNames);
  freeTextList(&automounts);
  freeTextList(&mvxNodes);
  freeTextList(&schedCmdExceptions);
  if (!optTable) return;
  for (const optionEntry* r = optTable; r->id != OPT_ZZZLASTENTRY; ++r) {
    // Only pointer options own a separate text; other values lie inside opt. The pointer is set to
    // null after the free, so the function can run again, as it does when the destructor follows
    // an explicit optFreeOptions.
    if (r->type != optTypePtr || r->field == 0) continue;
    char** p = static_cast<char**>(GetFieldAddress(r->field));
    OPT_FREE(*p);
    *p = nullptr;
  }
}

void clientOptions::optFreeOptions() {
  memset(opt.PASSWORD, 0, sizeof opt.PASSWORD);
  if (inclExcl && optIEHooks.destroy) optIEHooks.destroy(inclExcl);
  inclExcl = nullptr;
  freeOwnedLists();
}

// ---------------------------------------------------------------------------
// Sources

int clientOptions::optGetSourceEntry(unsigned short id, unsigned char* flags) {
  // Returns 1 when the flags could be read and 0 otherwise, leaving *flags untouched on 0.
  // OPT_ZZZLASTENTRY is the first id out of range.
  if (id >= OPT_ZZZLASTENTRY || !sourceFlags) return 0;
  if (flags) *flags = sourceFlags[id];
  return 1;
}

int clientOptions::optIsOptServerForced(unsigned short id, int* forced) {
  if (id >= OPT_ZZZLASTENTRY) return RC_OPT_INVALID;
  // An object without source flags reports "not forced", whereas an id out of range returns an
  // error and leaves *forced unwritten.
  if (forced) *forced = (sourceFlags && (sourceFlags[id] & OPT_FROM_SERVER_FORCED)) ? 1 : 0;
  return RC_OK;
}

// The ids are literal numbers, so renumbering the options would change the answer without a
// compile error. For example 190 lies in 187 to 194 and gives 1, while 500 falls between the
// ranges 497 to 499 and 501 to 509 and gives 0.
int optAlwaysForceOpt(unsigned short id) {
  if (id == 167 || (id >= 187 && id <= 194) || id == 223 || id == 224 || id == 226 || id == 322 ||
      id == 391 || id == 455 || (id >= 460 && id <= 464) || id == 469 || id == 470 ||
      (id >= 497 && id <= 499) || (id >= 501 && id <= 509) || id == 608 || id == 609)
    return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Environment-derived locations

int clientOptions::optEnvVarInit() { return optEnvVarInitialize(nullptr); }

int clientOptions::optEnvVarInitialize(char** argv) {
  (void)argv;
  const bool api = ctl.clientType == ctCLAPI;
  if (ctl.clientType == ctODBCDriver) {
    const char* dir = envODBC_DIR ? envODBC_DIR : envSAGUI;
    if (dir) copyBounded(ctl.dsDir, dir, OPT_DIR_LEN);
  } else if (api) {
    // For the API client the environment fills only fields that are still empty, so values set
    // earlier win.
    if (!ctl.dsDir[0]) copyBounded(ctl.dsDir, envRVQI_DIR ? envRVQI_DIR : kApiDir, OPT_DIR_LEN);
    if (!ctl.optFileName[0] && envRVQI_CONFIG)
      copyBounded(ctl.optFileName, envRVQI_CONFIG, OPT_PATH_LEN);
    if (!ctl.logDir[0] && envRVQI_LOG) copyBounded(ctl.logDir, envRVQI_LOG, OPT_DIR_LEN);
  } else {
    // For the remaining client types it is the other way round: a variable that is set replaces
    // what the field held.
    if (envRVQ_DIR) copyBounded(ctl.dsDir, envRVQ_DIR, OPT_DIR_LEN);
    if (envRVQ_LOG) copyBounded(ctl.logDir, envRVQ_LOG, OPT_DIR_LEN);
  }
  if (TR_CONFIG) trNlsPrintf(trSrcFile, __LINE__, 21312);
  if (!ctl.dsDir[0]) {
    copyBounded(ctl.dsDir, api ? kApiDir : kBaDir, OPT_DIR_LEN);
  } else {
    if (TR_CONFIG) trNlsPrintf(trSrcFile, __LINE__, 21314, ctl.dsDir);
    // Must come before msgRepository is built, since that format adds its own slash: "/x/" is
    // stored as "/x", and the repository path then starts "/x/" with one slash.
    stripOneSlash(ctl.dsDir);
  }
  char repos[256];
  getDefaultLangRepos(repos);
  StrLower(repos);
  snprintf(ctl.msgRepository, sizeof ctl.msgRepository, "%s/%s", ctl.dsDir, repos);
  if (ctl.logDir[0]) {
    if (TR_CONFIG) trNlsPrintf(trSrcFile, __LINE__, 21315, ctl.logDir);
    stripOneSlash(ctl.logDir);
    // Copied after the slash is stripped, so both fields hold the same form of the directory.
    copyBounded(ctl.logDirCopy, ctl.logDir, OPT_DIR_LEN);
  }

  // optBuildFullName takes no size, so a name is first built in this larger buffer and then cut to
  // the size of its field.
  char name[OPT_PATH_LEN + OPT_DIR_LEN];
  auto place = [&](char* field, size_t size, const char* dir, const char* base) {
    optBuildFullName(dir, base, "/", name);
    copyBounded(field, name, size);
  };
  if (api) {
    // Three cases for the API error log. An empty name becomes rvqierror.log in logDir; a bare
    // name such as "my.log" with logDir "/var/x" becomes "/var/x/my.log"; a name containing a
    // slash is kept. A second call therefore does not prepend the directory again.
    if (!opt.ERRORLOGNAME[0]) {
      place(opt.ERRORLOGNAME, sizeof opt.ERRORLOGNAME, ctl.logDir, "rvqierror.log");
    } else if (ctl.logDir[0] && !strchr(opt.ERRORLOGNAME, '/')) {
      char base[sizeof opt.ERRORLOGNAME];
      copyBounded(base, opt.ERRORLOGNAME, sizeof base);
      place(opt.ERRORLOGNAME, sizeof opt.ERRORLOGNAME, ctl.logDir, base);
    }
    return RC_OK;
  }
  char cwd[OPT_DIR_LEN];
  // The directory is logDir, then PWD, then getcwd. PWD comes first and can keep the symbolic
  // links the shell went through, which getcwd resolves. If all fail, dir is empty and the log
  // names are relative.
  const char* dir = ctl.logDir;
  if (!dir[0]) {
    const char* pwd = getenv("PWD");
    if (pwd && *pwd) {
      copyBounded(cwd, pwd, sizeof cwd);
      dir = cwd;
    } else if (getcwd(cwd, sizeof cwd))
      dir = cwd;
    else
      dir = "";
  }
  // Names given on the command line (pre-parsed) stay as given.
  if (!ctl.preErrLogName) place(opt.ERRORLOGNAME, sizeof opt.ERRORLOGNAME, dir, "rvqerror.log");
  if (!ctl.preSchLogName) place(opt.SCHEDLOGNAME, sizeof opt.SCHEDLOGNAME, dir, "rvqsched.log");
  if (!ctl.preAudLogName) place(opt.AUDITLOGNAME, sizeof opt.AUDITLOGNAME, dir, "rvqaudit.log");
  return RC_OK;
}

// Joins without doubling the separator: "/a" and "/a/" with "b" both give "/a/b", and an empty dir
// gives just "b". The caller provides enough room in out, which must not overlap dir or name
// because it is emptied first.
void optBuildFullName(const char* dir, const char* name, const char* separator, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (dir) strcat(out, dir);
  size_t n = strlen(out);
  if (n > 0 && separator && *separator && out[n - 1] != separator[0]) strcat(out, separator);
  if (name) strcat(out, name);
}

// Creates each missing directory along the path. With isFile set the last component is dropped
// first, so "/a/b/c.log" creates "/a" and "/a/b". A path without a slash returns -1 and creates
// nothing.
int optCreateDirPath(char* path, int isFile) {
  if (!path || !*path || !strchr(path, '/')) return -1;
  char* dir = StrDup(path);
  if (!dir) return -1;
  size_t n = strlen(dir);
  if (isFile) {
    char* slash = strrchr(dir, '/');
    *slash = '\0';
  } else if (n > 1 && dir[n - 1] == '/') {
    dir[n - 1] = '\0';
  }
  int rc = 0;
  // Starts at the second character so that a leading slash is not cut into an empty name. At each
  // slash the text is ended for a moment, so mkdir sees "/a", then "/a/b"; the character is then
  // put back.
  for (char* p = dir + 1;; ++p) {
    if (*p == '/' || *p == '\0') {
      char c = *p;
      *p = '\0';
      // dir is empty for a file directly under the root, such as "/c.log", and there is nothing to
      // create then. EEXIST is the normal case for the upper directories and for one that another
      // process has just made.
      if (dir[0] && mkdir(dir, 0755) != 0 && errno != EEXIST) rc = -1;
      *p = c;
      if (rc || c == '\0') break;
    }
  }
  OPT_FREE(dir);
  return rc;
}

// ---------------------------------------------------------------------------
// Server stanza

int clientOptions::optResetServerStanza() {
  static const unsigned short ids[] = {
      OPT_COMMMETHOD,       OPT_TCPPORT,        OPT_SSL,
      OPT_TCPSERVERADDRESS, OPT_ENABLELANFREE,  OPT_LANFREECOMMMETHOD,
      OPT_LANFREETCPPORT,   OPT_LANFREESHMPORT, OPT_LANFREETCPSERVERADDRESS,
      OPT_PASSWORDACCESS,   OPT_ENCRYPTIONTYPE, OPT_SHMPORT,
      OPT_NODENAME};
  TRACE(TR_CONFIG, "optResetServerStanzas: entering...\n");
  for (unsigned short id : ids) {
    // A node name given on the command line outlives the stanza change.
    if (id == OPT_NODENAME && ctl.preNodeName) continue;
    const optionEntry* r = optGetOptEntry(id);
    // Puts the table default back for one row; an id without a row is passed over. The special
    // settings after the loop depend on this having run first.
    if (r) setRowDefault(r);
  }
  if (clientBit & 0x20) opt.PASSWORDACCESS = 1;
  if (!ctl.preNodeName) opt.NODENAME[0] = '\0';
  opt.LANFREECOMMMETHOD = geteuid() == 0 ? 3 : 1;
  return RC_OK;
}

// ---------------------------------------------------------------------------
// DOMAIN lists

void optFreeDomainList(DomainEntryList** list) {
  // *list may also be a link in the middle of a list, in which case the list ends there;
  // optGetLocalFS uses this to drop the entries behind the explicit ones. Whoever frees all of
  // domainList must clear domainExplicitTail as well.
  if (!list) return;
  DomainEntryList* e = *list;
  while (e) {
    DomainEntryList* next = e->next;
    OPT_FREE(e->name);
    OPT_FREE(e);
    e = next;
  }
  *list = nullptr;
}

int optAddDomainEntry(char* name, DomainEntryList** list) {
  if (!name || !list) return 0;
  // A name already present counts as success, so 1 means "the name is in the list" and not "an
  // entry was added". 0 means a null argument or no memory.
  if (inDomainList(*list, name)) return 1;
  DomainEntryList* n = newDomainEntry(name);
  if (!n) {
    if (TR_CONFIG) trNlsPrintf(trSrcFile, __LINE__, 21317);
    return 0;
  }
  DomainEntryList** tail = list;
  while (*tail) tail = &(*tail)->next;
  *tail = n;
  return 1;
}

int optAddDomainEntry(wchar_t* name, DomainEntryList** list) {
  if (!name || !list) return 0;
  // The first call only measures the converted length in the current locale. A character that has
  // no form there gives (size_t)-1, and the name is refused.
  size_t bytes = wcstombs(nullptr, name, 0);
  if (bytes == static_cast<size_t>(-1)) return 0;
  char* narrow = static_cast<char*>(dsMalloc(bytes + 1));
  if (!narrow) {
    if (TR_CONFIG) trNlsPrintf(trSrcFile, __LINE__, 21317);
    return 0;
  }
  wcstombs(narrow, name, bytes + 1);
  int rc = optAddDomainEntry(narrow, list);
  OPT_FREE(narrow);
  return rc;
}

int clientOptions::optAddDomainEntry(char* name, DomainEntryList** list) {
  // The request applies to one call only. It is cleared before the argument checks, so a call that
  // fails also uses it up and cannot affect the next add.
  int after = ctl.addAfterExplicit;
  ctl.addAfterExplicit = 0;
  if (!name || !list) return 0;
  if (!after || list != &domainList) return ::optAddDomainEntry(name, list);
  // domainList[head, domainExplicitTail] is explicit; what follows is expanded
  // and freed by the next expansion.
  for (DomainEntryList* e = domainExplicitTail ? domainList : nullptr; e; e = e->next) {
    if (strStrCmpFS(e->name, name) == 0) return 1;
    if (e == domainExplicitTail) break;
  }
  // The link just behind the explicit entries, or the head when there are none. It lies outside
  // the entry being moved, so it stays valid while that entry is unlinked.
  DomainEntryList** at = domainExplicitTail ? &domainExplicitTail->next : &domainList;
  // A name an expansion (or an earlier read) put in the list is explicit now:
  // it moves up to the explicit entries rather than being left to be freed.
  DomainEntryList* n = nullptr;
  for (DomainEntryList** p = at; *p; p = &(*p)->next) {
    if (strStrCmpFS((*p)->name, name) == 0) {
      n = *p;
      *p = n->next;
      break;
    }
  }
  if (!n) n = newDomainEntry(name);
  if (!n) {
    if (TR_CONFIG) trNlsPrintf(trSrcFile, __LINE__, 21317);
    return 0;
  }
  // Example: with A explicit and B, C expanded, adding C unlinks it and puts it behind A. The list
  // becomes A, C, B with C as the new tail, and the next expansion frees only B.
  n->next = *at;
  *at = n;
  domainExplicitTail = n;
  return 1;
}

int clientOptions::optDomainRemoveEntries(DomainEntryList* excluded, DomainEntryList** list) {
  if (!list) return RC_OK;
  // Each excluded name is compared with the whole list. excluded and *list must be separate lists,
  // since x is still read after matching entries are freed.
  for (DomainEntryList* x = excluded; x; x = x->next) {
    DomainEntryList* prev = nullptr;
    DomainEntryList* e = *list;
    while (e) {
      DomainEntryList* next = e->next;
      if (strStrCmpFS(e->name, x->name) == 0) {
        if (prev)
          prev->next = next;
        else
          *list = next;
        // The tail moves back to the entry before it, so it never points at freed memory. With A,
        // B explicit and C expanded, removing B leaves A as the tail; removing a sole explicit
        // entry leaves none.
        if (e == domainExplicitTail) domainExplicitTail = prev;
        OPT_FREE(e->name);
        OPT_FREE(e);
      } else {
        prev = e;
      }
      e = next;
    }
  }
  return RC_OK;
}

int clientOptions::optGetLocalFS(long unused) {
  (void)unused;
  unsigned mask = ctl.grpImplicitLocal ? OPT_FSGRP_LOCAL : 0;
  // The previous expansion goes before new names are added, otherwise file systems no longer
  // mounted would stay in the list. The explicit entries up to the tail are kept.
  if (ctl.expansionPending) {
    DomainEntryList** from = domainExplicitTail ? &domainExplicitTail->next : &domainList;
    optFreeDomainList(from);
  }
  if (ctl.grpAllLocal) mask |= OPT_FSGRP_LOCAL;
  if (ctl.grpAllLofs) mask |= OPT_FSGRP_LOFS;
  if (ctl.grpAllNfs) mask |= OPT_FSGRP_NFS;
  if (ctl.grpAllAutoNfs) mask |= OPT_FSGRP_AUTO_NFS;
  if (ctl.grpAllAutoLofs) mask |= OPT_FSGRP_AUTO_LOFS;
  char** names = nullptr;
  int count = 0;
  // With no group wanted nothing is asked for, and the call only removes the old expansion.
  if (mask) {
    int rc = fsListFunc(mask, &names, &count);
    if (rc) {
      freeNames(names, count);
      return 1;
    }
  }
  int rc = 0;
  for (int i = 0; i < count; ++i) {
    // Left out of the expansion by exact name. An explicit "/tmp" is not affected, because it is
    // in the part of the list that is kept.
    if (strcmp(names[i], "/tmp") == 0 || strcmp(names[i], "/vrm") == 0) continue;
    // Appends at the end and leaves domainExplicitTail alone, which is what marks the name as
    // expanded. One that is also explicit is not added twice.
    if (!::optAddDomainEntry(names[i], &domainList)) {
      rc = 1;
      break;
    }
  }
  freeNames(names, count);
  // Entries after the explicit ones are expanded; the next expansion replaces them.
  ctl.expansionPending = 1;
  return rc;
}

int clientOptions::optFSNotAllLocal(char* name) {
  if (!domainExplicitTail) return 0;
  for (DomainEntryList* e = domainList; e; e = e->next) {
    if (strStrCmpFS(e->name, name) == 0) return 1;
    if (e == domainExplicitTail) return 1;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Shadow copies

int clientOptions::optCopyState(const clientOptions& src) {
  // Without this test a self-copy would free the very lists it is about to read.
  if (&src == this) return RC_OK;
  freeOwnedLists();
  // For a moment both objects point at the same texts, so the target's own had to be freed before
  // this line, and the loop below must visit every pointer row even after a failure. A pointer
  // left shared would be freed by both objects. inclExcl is not part of opt and stays the target's
  // own.
  memcpy(&opt, &src.opt, sizeof opt);
  int rc = RC_OK;
  // Every allocated text gets its own copy; on failure the rest stay none.
  for (const optionEntry* r = optTable; r && r->id != OPT_ZZZLASTENTRY; ++r) {
    if (r->type != optTypePtr || r->field == 0) continue;
    char** p = static_cast<char**>(GetFieldAddress(r->field));
    if (*p && rc == RC_OK) {
      *p = StrDup(*p);
      if (!*p) rc = RC_NO_MEMORY;
    } else {
      *p = nullptr;
    }
  }
  ctl = src.ctl;
  clientBit = src.clientBit;
  platformSet = src.platformSet;
  validMode = src.validMode;
  if (!sourceFlags) sourceFlags = static_cast<unsigned char*>(dsCalloc(OPT_SOURCE_FLAGS, 1));
  if (!sourceFlags) return RC_NO_MEMORY;
  if (src.sourceFlags)
    memcpy(sourceFlags, src.sourceFlags, OPT_SOURCE_FLAGS);
  else
    memset(sourceFlags, 0, OPT_SOURCE_FLAGS);
  // After the first failure the remaining lists stay null from freeOwnedLists, so a half-filled
  // target can still be destroyed or copied into again.
  if (rc == RC_OK)
    rc = copyDomainList(src.domainList, src.domainExplicitTail, &domainList, &domainExplicitTail);
  if (rc == RC_OK) rc = copyDomainList(src.excludedDomains, nullptr, &excludedDomains, nullptr);
  if (rc == RC_OK) rc = copyDomainList(src.imgDomains, nullptr, &imgDomains, nullptr);
  if (rc == RC_OK) rc = copyDomainList(src.nasDomains, nullptr, &nasDomains, nullptr);
  if (rc == RC_OK) rc = copyTextList(src.mountPoints, &mountPoints, 0);
  if (rc == RC_OK) rc = copyTextList(src.vmpNames, &vmpNames, 0);
  if (rc == RC_OK) rc = copyTextList(src.automounts, &automounts, 0);
  // These entries keep at least OPT_MVXNODE_LEN bytes each, whatever the length of the text,
  // unlike the other lists, which are cut to fit.
  if (rc == RC_OK) rc = copyTextList(src.mvxNodes, &mvxNodes, OPT_MVXNODE_LEN);
  if (rc == RC_OK) rc = copyTextList(src.schedCmdExceptions, &schedCmdExceptions, 0);
  return rc;
}

int ouCloneOptions(clientOptions* from, clientOptions*& to) {
  TRACE(TR_CONFIG, "==========> Enter ouCloneOptions()\n");
  to = nullptr;
  if (!from) return RC_INVALID_PARM;
  clientOptions* copy = new (std::nothrow)
      clientOptions(from->ctl.clientType, from->optTable, from->highestId, from->keywordTable);
  if (!copy) return RC_NO_MEMORY;
  // The copy holds no include/exclude object: resetting keeps the target's own.
  if (copy->inclExcl && optIEHooks.destroy) optIEHooks.destroy(copy->inclExcl);
  copy->inclExcl = nullptr;
  // The copy runs only when construction succeeded, because the conditions are tested from left to
  // right. Deleting the object also releases whatever a partial copy had already taken.
  if (!copy->constructed || !copy->shTab || copy->optCopyState(*from) != RC_OK) {
    delete copy;
    return RC_NO_MEMORY;
  }
  to = copy;
  TRACE(TR_CONFIG, "==========> Exit ouCloneOptions()\n");
  return RC_OK;
}

int ouDeleteShadowOpts(clientOptions*& shadow) {
  TRACE(TR_CONFIG, "==========> Enter ouDeleteShadowOpts()\n");
  // Deleting null is allowed, and the caller's pointer is cleared through the reference, so a
  // second call is harmless.
  delete shadow;
  shadow = nullptr;
  TRACE(TR_CONFIG, "==========> Exit ouDeleteShadowOpts()\n");
  return RC_OK;
}

int ouResetOptions(clientOptions* target, clientOptions* shadow) {
  TRACE(TR_CONFIG, "==========> Enter ouResetOptions()\n");
  // A missing target or shadow counts as nothing to restore and returns RC_OK.
  if (!target || !shadow) return RC_OK;
  setDateFmt(static_cast<int>(shadow->opt.DATEFORMAT));
  setTimeFmt(static_cast<int>(shadow->opt.TIMEFORMAT));
  setNumberFmt(static_cast<int>(shadow->opt.NUMBERFORMAT));
  int rc = target->optCopyState(*shadow);
  // Only the process-wide object drives the NFS timeout; restoring a thread's own options leaves
  // it alone. The sign test matters because the cast would turn -1 into 4294967295.
  if (target == optionsP && target->opt.NFSTIMEOUT >= 0)
    virtStatSetNfsTimeout(static_cast<unsigned>(target->opt.NFSTIMEOUT));
  return rc;
}

// ---------------------------------------------------------------------------
// Languages

int optLangToken2Abbrev(char* word, char* abbrev, int useDefault) {
  if (!word || !abbrev) return RC_INVALID_PARM;
  char w[81];
  // word is copied before abbrev is cleared, so a caller may pass the same buffer for both. Only
  // the copy is put in lower case, and the match is exact, so table entries have to be lower case
  // to be found.
  copyBounded(w, word, sizeof w);
  StrLower7Bit(w);
  memset(abbrev, 0, OPT_LANG_ABBREV_LEN);
  const optLangEntry_t* e = optLangTable;
  for (; e->index != OPT_LANG_END; ++e) {
    if (strcmp(e->word, w) == 0 || strcmp(e->abbrev, w) == 0) {
      copyBounded(abbrev, e->abbrev, OPT_LANG_ABBREV_LEN);
      return RC_OK;
    }
  }
  if (!useDefault) return RC_OPT_INVALID;
  // The loop stopped on the end row, whose abbrev serves as the default. Without useDefault the
  // caller gets RC_OPT_INVALID and an empty abbrev.
  copyBounded(abbrev, e->abbrev, OPT_LANG_ABBREV_LEN);
  return RC_OK;
}

int optLangAbbrev2Radio(char* abbrev, int fill) {
  if (!abbrev) return RC_INVALID_PARM;
  // Three characters are taken as a finished abbreviation and kept without a table check. Any
  // other length is replaced by the default if fill is set and left unchanged if not.
  if (strlen(abbrev) == 3) return RC_OK;
  if (fill) getDefaultLangAbbrev(abbrev);
  return RC_OK;
}

// Returns 1 when the options file could be opened and no LANGUAGE line in it named an unknown
// language. abbrev, if given, is filled in either case and holds the default language when nothing
// better was found.
int optGetLanguage(char* abbrev, char* optFile) {
  char result[OPT_LANG_ABBREV_LEN];
  memset(result, 0, sizeof result);
  getDefaultLangAbbrev(result);
  // A temporary object supplies the installation directory and the keyword table, so the language
  // can be found before optionsP exists.
  clientOptions* tmp = new (std::nothrow)
      clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  if (!tmp) return 0;
  int ok = 0;
  if (tmp->constructed && tmp->shTab && tmp->optEnvVarInit() == RC_OK) {
    char path[OPT_PATH_LEN + OPT_DIR_LEN];
    if (optFile && *optFile)
      copyBounded(path, optFile, sizeof path);
    else if (envRVQ_CONFIG)
      copyBounded(path, envRVQ_CONFIG, sizeof path);
    else
      optBuildFullName(tmp->ctl.dsDir, "rvq.opt", "/", path);
    FILE* f = utFileOpen(path, "r", nullptr, nullptr);
    if (f) {
      ok = 1;
      int minLen = optSTGetMinLen(tmp->shTab, OPT_LANGUAGE);
      char line[OPT_PATH_LEN];
      char word[OPT_PATH_LEN];
      while (utGetNextLine(line, sizeof line, f, nullptr, 0, 0)) {
        char* cur = line;
        GetToken(&cur, word, sizeof word);
        StrUpper7Bit(word);
        // minLen is the shortest accepted abbreviation of the keyword, taken from the shared
        // option table; lines with any other first word are skipped.
        if (!Abbrev(word, "LANGUAGE", minLen)) continue;
        GetToken(&cur, word, sizeof word);
        char mapped[OPT_LANG_ABBREV_LEN];
        // A three-character word is used as it stands, and anything else has to be in the language
        // table. The last usable LANGUAGE line decides the result.
        if (strlen(word) == 3) {
          copyBounded(result, word, sizeof result);
        } else if (optLangToken2Abbrev(word, mapped, 0) == RC_OK) {
          copyBounded(result, mapped, sizeof result);
        } else {
          // Once cleared, ok stays 0: a later good line still changes the result, but the caller
          // learns that the file held a bad one.
          ok = 0;
        }
      }
      fclose(f);
    }
  }
  delete tmp;
  if (abbrev) copyBounded(abbrev, result, OPT_LANG_ABBREV_LEN);
  return ok;
}
