/*
 * Creates, shares and ends the one delta compression object that the users of the sub-file cache
 * work with. new_dcObject checks platform support and options, then under the table's mutex either
 * raises the user count or has buildObject make the object, with its cache database created or
 * loaded. destroy_dcObject lowers the count, and the last user's call saves the database and frees
 * everything. Each successful new_dcObject therefore needs one destroy_dcObject, and the global
 * table must be set up before either. dcShowCache prints the cache between such a pair of calls.
 */
#include "common/dc/dcobject.h"

#include <fcntl.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/dc/ccbase.h"
#include "common/dc/ccblock.h"
#include "common/dc/ccdb.h"
#include "common/dc/ccdecide.h"
#include "common/dc/ccentry.h"
#include "common/dc/dcblock.h"
#include "common/dc/dcemit.h"
#include "common/dc/dcglobal.h"
#include "common/dc/dshash.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psstubs.h"

static const char trSrcFile[] = "dcobject.cpp";

namespace {

constexpr uint8_t SESS_NODE_NAME = 5;  // sessGetString id of the node name
constexpr int DC_WINDOW = 16;
constexpr int DC_DIFF_HASH_SIZE = 1048576;
constexpr unsigned DC_DIR_SIZE = 1024;  // room of a cache directory (SUBFILECACHEPATH)

// Empty until dcSetSessionCalls fills it, so each pointer is tested before use: without them the
// thread's options serve and no file space is dropped.
dcSessionCalls sessionCalls = {};
dcPrintFn printer = nullptr;

void print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void print(const char* fmt, ...) {
  // Leaves 64 bytes beyond a path for the label and line end; longer text is cut by vsnprintf, not
  // overrun.
  char line[CC_PATH_SIZE + 64];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (printer)
    printer(line);
  else
    fputs(line, stdout);
}

// The slots, in the order the interface defines them.
const dcObject kSlots = {
    .dcBlock2Delta = dcBlock2Delta,
    .dcBlockEmitAdd = dcBlockEmitAdd,
    .ccAddFile = ccAddFile,
    .ccAllocateHashEntry = ccAllocateHashEntry,
    .ccBaseName = ccBaseName,
    .ccBlockCache = ccBlockCache,
    .ccBlockCopy = ccBlockCopy,
    .ccCleanHashTable = ccCleanHashTable,
    .ccCopy = ccCopy,
    .ccFindKey = ccFindKey,
    .ccGetFileType = ccGetFileType,
    .ccHashFile = ccHashFile,
    .ccHashInit = ccHashInit,
    .ccHashValuesEqual = ccHashValuesEqual,
    .ccIsHashEntryEmpty = ccIsHashEntryEmpty,
    .ccMarkEntry = ccMarkEntry,
    .ccMutexLock = ccMutexLock,
    .ccNewEntry = ccNewEntry,
    .ccNewEpoch = ccNewEpoch,
    .ccPathName2Index = ccPathName2Index,
    .ccRemoveEntry = ccRemoveEntry,
    .ccRemoveFiles = ccRemoveFiles,
    .ccUpdateCompression = ccUpdateCompression,
    .ccUpdateMetaFile = ccUpdateMetaFile,
    .ccVerifyMetaFile = ccVerifyMetaFile,
    .ccDbChangeSize = ccDbChangeSize,
    .ccDbLoad = ccDbLoad,
    .ccDbMakeConsistent = ccDbMakeConsistent,
    .ccDbSave = ccDbSave,
    .ccDbVerify = ccDbVerify,
    .dcEmitAdd = dcEmitAdd,
    .dcEmitCopy = dcEmitCopy,
    .dcEmitEnd = dcEmitEnd,
    .dcCacheCommand = dcCacheCommand,
    .dcFlushFixup = dcFlushFixup,
    .dcFlushFixupEntry = dcFlushFixupEntry,
    .dcInitFixup = dcInitFixup,
    .dcTerminateFixup = dcTerminateFixup,
    .ccDeleteEntries = ccDeleteEntries,
    .ccGetBlockSize = ccGetBlockSize,
    .ccGetCacheField = ccGetCacheField,
    .ccGetCacheUint64 = ccGetCacheUint64,
    .ccGetDeltaFileName = ccGetDeltaFileName,
    .ccGetTempEfsFileName = ccGetTempEfsFileName,
    .ccGetHashEntry = ccGetHashEntry,
    .ccGetMappingSize = ccGetMappingSize,
    .ccIncrCacheField = ccIncrCacheField,
    .ccSetCacheField = ccSetCacheField,
    .ccSetHashEntry = ccSetHashEntry,
    .ccVerifyHashEntry = ccVerifyHashEntry,
    .ccLruDestroyVictim = ccLruDestroyVictim,
    .ccLruInsert = ccLruInsert,
    .ccLruMoveToTop = ccLruMoveToTop,
    .ccLruNewStack = ccLruNewStack,
    .ccLruRemove = ccLruRemove,
    .ccLruSpaceNeeded = ccLruSpaceNeeded,
    .ccLruStackIsValid = ccLruStackIsValid,
    .ccReclaim = ccReclaim,
    .dcHPCPDiff = dcObjHPCPDiff,
    .ccGetLocalName = ccGetLocalName,
    .ccGetFileSize = ccGetFileSize,
    .ccKey2String = ccKey2String,
    .ccShouldDeltaEncode = ccShouldDeltaEncode,
    .priv = nullptr,
};

// The copy belongs to the caller, who frees it with dsFree. Null when memory is short.
char* copyText(const std::string& s) {
  auto* p = static_cast<char*>(dsMalloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Clearing each pointer lets this run twice: DcSetPathNames calls it on failure, and
// FreeObjectStorage calls it again for the same block.
void FreePathNames(dcPrivate* p) {
  for (char** s : {&p->cacheDir, &p->dbPath, &p->deltaPrefix, &p->tempEfsPrefix}) {
    if (*s) dsFree(*s);
    *s = nullptr;
  }
}

// The paths of the database and of the delta and temporary names, each with
// room for the 8 digits the names get; 102 when memory is short.
int DcSetPathNames(dcPrivate* p, const char* dir) {
  std::string d(dir);
  p->cacheDir = copyText(d);
  p->dbPath = copyText(d + "/" + CC_DB_NAME);
  p->deltaPrefix = copyText(d + "/.dXXXXXXXX");
  p->tempEfsPrefix = copyText(d + "/tempefs.XXXXXXXX");
  if (!p->cacheDir || !p->dbPath || !p->deltaPrefix || !p->tempEfsPrefix) {
    FreePathNames(p);
    return RC_NO_MEMORY;
  }
  // The prefixes end before their digits.
  p->deltaPrefix[d.size() + 3] = '\0';
  // The offsets are the lengths of "/.d" and "/tempefs.". For directory "/c" the second string is
  // cut at 2 + 9 = 11 and reads "/c/tempefs.", with its 8 places still allocated behind.
  p->tempEfsPrefix[d.size() + 9] = '\0';
  // The suffixes are literals, which is why FreePathNames leaves them out.
  p->baseSuffix = ".base";
  p->metaSuffix = ".meta";
  return 0;
}

dcPrivate* DcPrivAlloc() {
  auto* p = static_cast<dcPrivate*>(dsCalloc(1, sizeof(dcPrivate)));
  if (!p) return nullptr;
  p->header = static_cast<ccDbHeader*>(dsCalloc(1, sizeof(ccDbHeader)));
  if (!p->header) {
    dsFree(p);
    return nullptr;
  }
  // Zero from the allocation would be a valid descriptor, and FreeObjectStorage would close it. -1
  // means not open.
  p->dbHandle = -1;
  return p;
}

// Takes an object at whatever stage buildObject left it, so each part is tested. The hash table
// goes first because ccCleanHashTable still needs the object and its private block. Nothing is
// saved here.
void FreeObjectStorage(dcObject* obj) {
  if (!obj) return;
  dcPrivate* p = obj->priv;
  if (p) {
    if (p->hashTable) ccCleanHashTable(obj);
    if (p->dbHandle != -1) psClose(p->dbHandle);
    if (p->fsIDs) FreeFSIDTable(p->fsIDs);
    FreePathNames(p);
    if (p->cacheMutex) pkDestroyMutex(p->cacheMutex);
    if (p->header) dsFree(p->header);
    dsFree(p);
  }
  dsFree(obj);
}

// Fills the private block from the options and makes the cache directory. On failure it leaves
// what it has allocated to the caller, who frees it through FreeObjectStorage.
int DcPrivInit(dcPrivate* p, clientOptions* opts) {
  ccDbHeader* h = p->header;
  unsigned long long size = opts->opt.SUBFILECACHESIZE;
  // One table entry for each 1024 of cache size: a size of 1048576 gives 1024 entries.
  h->numEntries = static_cast<int>(size / 1024);
  h->cacheSize = size;
  h->bytesUsed = 0;
  h->numRecords = 0;
  h->version = CC_DB_VERSION;
  // -1 marks an empty LRU stack, since 0 could be an entry's index; the walk in dcShowCache stops
  // at the same value.
  h->lruTop = h->lruBottom = -1;
  char dir[DC_DIR_SIZE] = {};
  if (opts->opt.SUBFILECACHEPATH[0] != '\0') {
    snprintf(dir, sizeof dir, "%s", opts->opt.SUBFILECACHEPATH);
  } else {
    int rc = psDcGetDefaultCachePath(dir, sizeof dir);
    if (rc != 0) return rc;
  }
  // The directory has to exist before the database is looked for or created in it.
  int rc = psDcMakeCachePath(dir);
  if (rc != 0) return rc;
  rc = DcSetPathNames(p, dir);
  if (rc != 0) return rc;
  p->fsIDs = static_cast<fsIDTable*>(dsCalloc(1, sizeof(fsIDTable)));
  if (!p->fsIDs) return RC_NO_MEMORY;
  p->windowLen = DC_WINDOW;
  p->diffHashSize = DC_DIFF_HASH_SIZE;
  p->dbHandle = -1;
  p->deltaCounter = p->tempEfsCounter = 0;
  p->cacheMutex = pkCreateMutex();
  return p->cacheMutex ? 0 : RC_NO_MEMORY;
}

// Starts an empty cache: a new epoch, an empty hash table, then a database file that holds just
// the header. The header must be set up by DcPrivInit beforehand.
int DcNewCache(dcObject* obj) {
  dcPrivate* p = obj->priv;
  p->header->epoch = 0;
  ccNewEpoch(obj);
  int rc = ccHashInit(obj, 0);
  if (rc != 0) return rc;
  // The directory is the user's: the database is made anew, never through a link.
  int fd = psOpen(p->dbPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    TRACE(TR_DELTA, "DcNewCache: could not create db: %s\n", p->dbPath);
    return RC_DC_DB_CREATE;
  }
  // Each field is copied to its own offset instead of writing the structure whole, so the
  // compiler's padding does not reach the file. Bytes not filled stay zero.
  unsigned char buf[CC_DB_HEADER_SIZE] = {};
  memcpy(buf + CC_HDR_VERSION, &p->header->version, sizeof p->header->version);
  memcpy(buf + CC_HDR_EPOCH, &p->header->epoch, sizeof p->header->epoch);
  memcpy(buf + CC_HDR_NUM_ENTRIES, &p->header->numEntries, sizeof p->header->numEntries);
  memcpy(buf + CC_HDR_CACHE_SIZE, &p->header->cacheSize, sizeof p->header->cacheSize);
  memcpy(buf + CC_HDR_LRU_TOP, &p->header->lruTop, sizeof p->header->lruTop);
  memcpy(buf + CC_HDR_LRU_BOTTOM, &p->header->lruBottom, sizeof p->header->lruBottom);
  size_t done = 0;
  // On failure the descriptor is closed here and dbHandle stays -1, so FreeObjectStorage does not
  // close it a second time.
  if (psWriteFull(fd, buf, sizeof buf, &done) != 0) {
    psClose(fd);
    TRACE(TR_DELTA, "DcNewCache: could not create db: %s\n", p->dbPath);
    return RC_DC_DB_CREATE;
  }
  p->dbHandle = fd;
  return 0;
}

// Deletes the entries of file spaces the server no longer has. Without a
// node name or an answer from the server nothing is known to be gone, so
// nothing is deleted.
int dropUnmanagedFileSpaces(dcObject* obj, Sess_o* sess) {
  // The ids the server knows are set to 0 in the object's table, and what is left nonzero is
  // deleted. With cached ids 3, 5 and 8 and a server that has 3 and 8, the table becomes 0, 5, 0
  // and only the entries of 5 go.
  char* node =
      sessionCalls.sessGetString ? sessionCalls.sessGetString(sess, SESS_NODE_NAME) : nullptr;
  if (!node) return 0;
  corrSTable_t* t = new_CorrSTable(node, nullptr, 0, 0, nullptr, 0);
  if (!t) return RC_NO_MEMORY;
  int rc = t->ctGetTable(sess, t);
  if (rc != 0) {
    TRACE(TR_DELTA, "dc_NewDcObj: file spaces of node %s not known (rc %d); cache kept.\n", node,
          rc);
    delete_CorrSTable(t);
    return 0;
  }
  // The first id sits in the table itself and the others in a linked list, so each pass handles
  // head and rest separately.
  fsIDTable* ids = obj->priv->fsIDs;
  if (ids->head != 0 && t->ctFindItem(t, ids->head, nullptr)) ids->head = 0;
  for (fsIDNode* n = ids->rest; n; n = n->next)
    if (n->id != 0 && t->ctFindItem(t, n->id, nullptr)) n->id = 0;
  delete_CorrSTable(t);

  // An id of 0 is an unused place or one the server still has, and counts as done.
  auto drop = [obj](unsigned id) {
    if (id == 0) return 0;
    TRACE(TR_DELTA, "fsID %d not being managed by server; delete from cache.\n", id);
    int drc = ccDeleteEntries(obj, CC_DELETE_FSID, id);
    if (drc != 0) TRACE(TR_DELTA, "Error deleting cache entries!\n");
    return drc;
  };
  // The first failed deletion ends the pass, and its code makes buildObject give up the object.
  rc = drop(ids->head);
  for (fsIDNode* n = ids->rest; n && rc == 0; n = n->next) rc = drop(n->id);
  return rc;
}

// Builds the object: slots, private block, cache made or loaded, checked
// against the server and sized. Null with the code in *rc; nothing is left.
dcObject* buildObject(Sess_o* sess, clientOptions* opts, unsigned char flags, int* rc) {
  // The memory is not cleared, but the assignment of kSlots sets all members, priv to null among
  // them.
  auto* obj = static_cast<dcObject*>(dsMalloc(sizeof(dcObject)));
  if (!obj) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  *obj = kSlots;
  obj->priv = DcPrivAlloc();
  if (!obj->priv) {
    dsFree(obj);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  *rc = DcPrivInit(obj->priv, opts);
  // Stays false for a new cache, which has no entries to compare with the server's file spaces.
  bool loaded = false;
  if (*rc == 0) {
    if (!psFileExists(obj->priv->dbPath)) {
      *rc = DcNewCache(obj);
    } else {
      *rc = ccDbLoad(obj, obj->priv->header, static_cast<int>(CC_DB_HEADER_SIZE));
      loaded = true;
    }
  }
  if (*rc == 0 && loaded && !(flags & (DC_FLAG_NO_SERVER_CHECK | DC_FLAG_NO_SERVER_CHECK2)))
    *rc = dropUnmanagedFileSpaces(obj, sess);
  // Once the private block exists, all failures meet here, so the steps above need no clean-up of
  // their own.
  if (*rc != 0) {
    FreeObjectStorage(obj);
    return nullptr;
  }
  // The size in the header and the size now in the options can differ after a load, so both are
  // passed.
  ccDbChangeSize(obj, obj->priv->header->cacheSize, opts->opt.SUBFILECACHESIZE);
  ccDbHeader* h = obj->priv->header;
  TRACE(TR_DELTA, "dc_NewDcObj: created new delta compression object:\n");
  TRACE(TR_DELTA, "   db entries : %d\n", h->numEntries);
  // Printed as the high and low 32 bits: 5368709120 (5 GiB) appears as 1.1073741824.
  TRACE(TR_DELTA, "   cache size : %u.%u\n", static_cast<unsigned>(h->cacheSize >> 32),
        static_cast<unsigned>(h->cacheSize));
  TRACE(TR_DELTA, "   cur. epoch : %d\n", h->epoch);
  TRACE(TR_DELTA, "   cache path : %s\n", obj->priv->cacheDir);
  TRACE(TR_DELTA, "   db name    : %s\n", obj->priv->dbPath);
  return obj;
}

// The table itself changes only at start-up and shut-down; its count only
// under its mutex.
bool tableUsable() { return dcTableP && dcTableP->eyeCatcher == DC_TABLE_EYECATCHER; }

const char* fileTypeName(uint8_t type) {
  if (type == CC_CACHED_FILE) return "CC_CACHED_FILE";
  if (type == CC_BLOCKED_FILE) return "CC_BLOCKED_FILE";
  return "Unknown";
}

// The block size a block checksum base was made with, from its sizes.
unsigned shownBlockSize(const ccHashEntry* e) {
  // The base is read as a header followed by one hash per block. The test keeps the unsigned
  // subtraction from wrapping when the base is no larger than its header; the result is then 0.
  unsigned long long blocks =
      e->baseSize > CC_BLOCK_FILE_HEADER ? (e->baseSize - CC_BLOCK_FILE_HEADER) / DS_HASH_BYTES : 0;
  unsigned size = blocks ? static_cast<unsigned>(e->fileBytes / blocks) : 0;
  unsigned g = psGetAllocationGranularity();
  // A short last block makes the quotient too small, so it is raised to a size that divides the
  // granularity. With 10000 bytes in 5 blocks and a granularity of 4096, the quotient 2000 becomes
  // 4096 / 2 = 2048.
  if (g != 0 && size != 0 && g > size && g % size != 0) size = g / (g / size);
  return size;
}

// Returns the index of the next entry so that dcShowCache can follow the chain. A missing entry
// gives -1, the same as the chain's end.
int ShowCacheEntry(dcObject* obj, int index) {
  ccHashEntry* e = ccGetHashEntry(obj, index);
  if (!e) return -1;
  print("Hash Index    : %d (%#8.8x)\n", e->hashIndex, e->hashIndex);
  print("Next Index    : %d\n", e->nextIndex);
  print("Prev Index    : %d\n", e->prevIndex);
  print("Dirty         : %s\n", e->dirty ? "YES" : "no");
  print("Compression   : %f\n", static_cast<double>(e->compression));
  print("fsID          : %d\n", static_cast<int>(e->fsID));
  print("Base Epoch    : %d\n", e->baseEpoch);
  print("File Type     : %s\n", fileTypeName(e->fileType));
  if (e->fileType == CC_BLOCKED_FILE) print("Block Size    : %d\n", shownBlockSize(e));
  print("Base Size     : %llu\n", e->baseSize);
  print("File Bytes    : %llu\n", e->fileBytes);
  print("Path Name     : %s\n", e->pathName ? e->pathName : "");
  print("\n");
  return e->nextIndex;
}

}  // namespace

// The calls are copied, and null takes them all away again.
void dcSetSessionCalls(const dcSessionCalls* calls) {
  sessionCalls = calls ? *calls : dcSessionCalls{};
}

void dcSetPrinter(dcPrintFn fn) { printer = fn; }

// Returns the shared object, or null with the reason in *rc. The cheap checks for support, option
// and table come before the mutex is taken.
dcObject* new_dcObject(Sess_o* sess, unsigned char flags, int* rc) {
  int dummy;
  // Lets the code below set *rc without testing for null each time.
  if (!rc) rc = &dummy;
  if (!psDeltaCompressSupported()) {
    *rc = RC_DC_NOT_SUPPORTED;
    return nullptr;
  }
  clientOptions* opts = sessionCalls.sessGetOptions ? sessionCalls.sessGetOptions(sess) : nullptr;
  if (!opts) opts = optGetThreadOptionP();
  if (!opts || opts->opt.SUBFILEBACKUP != 1) {
    *rc = RC_DC_SUBFILE_OFF;
    return nullptr;
  }
  if (!tableUsable()) {
    *rc = RC_UNEXPECTED;
    return nullptr;
  }
  // Held until return, also while the object is built, so a second thread waits and then shares
  // the object instead of opening the same database itself.
  pkMutexGuard guard(dcTableP->mutex);
  if (guard.rc() != 0 || dcTableP->userCount < 0) {
    *rc = RC_UNEXPECTED;
    return nullptr;
  }
  // A later user gets the object as the first one had it built: the session and flags of this call
  // have no effect on it.
  if (dcTableP->userCount > 0) {
    dcTableP->userCount++;
    *rc = 0;
    return dcTableP->shared;
  }
  dcObject* obj = buildObject(sess, opts, flags, rc);
  if (!obj) return nullptr;
  // The count and pointer are set only after a successful build, so a failure leaves the count at
  // 0 and the next caller tries afresh.
  dcTableP->userCount = 1;
  dcTableP->shared = obj;
  *rc = 0;
  return obj;
}

// With two users the count drops to 1 and the object lives on; the call that finds 1 saves and
// frees it. The mutex is held throughout, so new_dcObject cannot hand out an object that is being
// freed. With a count of 0 nothing happens.
void destroy_dcObject(dcObject* obj) {
  if (!obj || !tableUsable()) return;
  pkMutexGuard guard(dcTableP->mutex);
  if (guard.rc() != 0 || dcTableP->userCount <= 0) return;
  if (dcTableP->userCount < 2) {
    ccDbSave(obj);  // a failed save has already cleared the cache
    FreeObjectStorage(obj);
    dcTableP->userCount = 0;
    dcTableP->shared = nullptr;
  } else {
    dcTableP->userCount--;
  }
}

// With 0 it prints the header and the entries in LRU order, with -1 the header alone, and with
// another value the entry of that index. A failure to get the object is returned as its code.
int dcShowCache(Sess_o* sess, int which) {
  int rc = 0;
  dcObject* obj = new_dcObject(sess, DC_FLAG_DISPLAY, &rc);
  if (!obj) {
    print("Unable to create delta compression object.\n");
    return rc;
  }
  print("delta compression client cache information\n");
  print("%s\n", std::string(42, '-').c_str());
  ccDbHeader* h = obj->priv->header;
  if (which == 0 || which == -1) {
    print("Cache Path    : %s\n", obj->priv->cacheDir);
    print("Cache Version : %#4.4x\n", h->version);
    print("Cache Entries : %d\n", h->numEntries);
    print("Num. Records  : %d\n", h->numRecords);
    print("Cache Size    : %llu\n", h->cacheSize);
    print("Bytes Used    : %llu\n", h->bytesUsed);
    print("Current Epoch : %d\n", h->epoch);
    print("LRU Stack Top : %d\n", h->lruTop);
    print("LRU Stack Bot : %d\n", h->lruBottom);
    print("\n");
  } else {
    ShowCacheEntry(obj, which);
  }
  if (which == 0) {
    int key = h->lruTop;
    // The step limit ends the walk even if damaged links form a ring.
    for (int steps = 0; key != -1 && steps < h->numEntries; ++steps) key = ShowCacheEntry(obj, key);
  }
  // Gives back the use taken above. If nobody else holds the object, this also saves and closes
  // the cache.
  destroy_dcObject(obj);
  return 0;
}
