// Inventory loading: the queries, their responses and where each entry goes.

#include "common/ba/walk/invload.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/bacache.h"
#include "common/ba/walk/bagroupcalls.h"
#include "common/ba/walk/dirtree.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fiodir.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/string/strutils.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "invload.cpp";

namespace {

constexpr int kStatusFailed = 66;
constexpr int kStatusTimer = 67;
constexpr int kStatusCacheAdded = 97;
constexpr int kStatusCacheDone = 99;
constexpr unsigned kCapServerLevel3 = 6;

struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

// Everything one response of a backup query gives.
struct Response {
  uint32_t fsID = 0;
  std::vector<char> hl = std::vector<char>(CU_QRY_HL_SIZE);
  std::vector<char> ll = std::vector<char>(CU_QRY_LL_SIZE);
  Attrib attr{};
  Attrib base{};
  ServerAttrib srv{};
  int caseSensitive = 0;
  uint8_t leader = 0;

  // withGroups: the groups the version belongs to are read too.
  int read(Sess_o* sess, bool withGroups = false) {
    freeGroups();
    return cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attr, &base, &srv, 0,
                            &caseSensitive, &leader, withGroups ? 1 : 0, 0, nullptr, 0, nullptr);
  }
  bool inGroup(uint64_t id) const {
    for (unsigned i = 0; i < srv.groupEntryCount && srv.groupEntries != nullptr; ++i)
      if (srv.groupEntries[i].objId == id) return true;
    return false;
  }
  void freeGroups() {
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, __FILE__, __LINE__);
    srv.groupEntries = nullptr;
  }
  ~Response() { freeGroups(); }
};

// The heartbeat of a long load: the callback's answer, RC_CONTINUE to go on.
int heartbeat(backupPrivObject_t* bo) {
  TxnTimerRec rec{};
  rec.timerKind = TXN_TIMER_PROGRESS;
  return bo->callback(kStatusTimer, reinterpret_cast<TxnBlock*>(&rec), bo->callbackData);
}

// The owner the queries ask for; empty when the session's is empty.
std::string sessionOwner(Sess_o* sess) {
  const char* o = sess->sessGetString(sess, SESS_OWNER);
  return o != nullptr ? o : "";
}

bool hasWildcard(const char* s) { return strpbrk(s, "*?") != nullptr; }

bool isGroupChanged(dsBackType_t t) {
  return t == BACKTYPE_APP_CHANGED || t == BACKTYPE_GROUP_DIFF;
}

// What a differential builds on: the subgroup of fs's file space in the
// prior table, the group's previous version. False without one: then no
// stored file of the file space belongs to the base.
bool priorGroupOf(backupSpec* spec, fileSpec_t* fs, uint64_t* id) {
  const baGroupCalls* g = baGetGroupCalls();
  return spec->groupTable2 != nullptr && g != nullptr && g->groupIdOf != nullptr &&
         g->groupIdOf(spec->groupTable2, fs, id);
}

// Puts one answer of the query into the tree or the cache.
int insertEntry(backupPrivObject_t* bo, int objType, backupSpec* spec, fileSpec_t* query,
                const char* path, const char* name, Attrib* attr, uint64_t objId) {
  // In per-directory mode a path with wildcards names more directories
  // than the one being walked; only its own entries belong here.
  if (objType == INV_LOAD_FILES && spec->inventoryMode == 2 && hasWildcard(query->hl) &&
      strStrCmpFS(const_cast<char*>(path), query->hl, query->bIsFSCaseSensitive) != 0)
    return 0;
  if (spec->diskCacheMethod == 1) {
    std::string key = std::string(path) + name;
    int rc = spec->diskCache->baCacheAddEntry(key.c_str(), attr, objId, 0);
    if (rc != 0) return rc;
    TxnBlock item{};
    item.fileSpec = spec->fileSpec;
    item.attr = *attr;
    int answer = bo->callback(kStatusCacheAdded, &item, bo->callbackData);
    return answer == RC_CONTINUE ? 0 : answer;
  }
  treeHandle tree = bo->dirTree;
  int rc;
  if (objType == INV_LOAD_FILES) {
    rc = dtInsFile(tree, path, name, attr, objId);
  } else {
    std::string full = std::string(path) + name;
    rc = dtInsDir(tree, full.c_str(), attr, nullptr, objId);
  }
  return rc == RC_NO_MEMORY || rc == DT_ALLOC_FAILED ? RC_NO_MEMORY : 0;
}

// The query of spec's path for the backup query: the root's path is empty.
fileSpec_t* queryCopy(backupSpec* spec) {
  fileSpec_t* query = fmFileSpecDup(spec->fileSpec);
  if (query == nullptr) return nullptr;
  const char delim[2] = {query->dirDelimiter, '\0'};
  if (query->hl != nullptr && strcmp(query->hl, delim) == 0) fmSetPathName(query, "");
  return query;
}

// Sends the backup query of query's path for objType; spec's inventory is
// loaded directory by directory from here on.
int sendBackQuery(Sess_o* sess, int objType, backupSpec* spec, fileSpec_t* query,
                  const std::string& owner) {
  spec->inventoryMode = 2;
  const char delim[2] = {query->dirDelimiter, '\0'};
  if (spec->isWildcarded) fmSetFileName(query, (std::string(delim) + "*").c_str());
  const char* node = sess->sessGetString(sess, SESS_NODE_NAME);
  nfDate pit;
  dateSetMinusInfinite(&pit);
  const int encode = TEST_SELECTENCODEWILDCARD.set ? 1 : 0;
  return cuBackQry(sess, node, query, static_cast<uint8_t>(objType), 0, 0, owner.c_str(),
                   CU_STATE_ACTIVE, 2, &pit, encode);
}

// Loads the responses of one query into the tree or the cache.
class Loader {
 public:
  Loader(backupPrivObject_t* bo, int objType, backupSpec* spec, fileSpec_t* query)
      : bo_(bo), objType_(objType), spec_(spec), query_(query) {
    // A differential group backup compares only with the files its base
    // group holds; the directories are loaded whatever group they are in.
    groupFilter_ = isGroupChanged(spec->backType) && objType == INV_LOAD_FILES;
    if (groupFilter_) havePrior_ = priorGroupOf(spec, spec->fileSpec, &priorId_);
  }

  // 0 at the end of the stream, else the code that ended it.
  int run(bool mainQuery) {
    Sess_o* sess = bo_->sess;
    Response r;
    for (;;) {
      int rc = r.read(sess, groupFilter_);
      if (rc == RC_FINISHED || rc == RC_SRV_NO_MATCH) return 0;
      if (rc != 0) return rc;
      if (++count_ % INV_HEARTBEAT_EVERY == 0) {
        int answer = heartbeat(bo_);
        if (answer != RC_CONTINUE) {
          TRACE(TR_INCR, "FillDirTree: heartbeat answered %d\n", answer);
          cuFlushServerStream(sess);
          return answer;
        }
      }
      rc = insert(r);
      if (rc != 0) {
        cuFlushServerStream(sess);
        return rc;
      }
      if (mainQuery) SwitchProcess(0);
    }
  }
  unsigned count() const { return count_; }

 private:
  int insert(Response& r) {
    if (groupFilter_ && !(havePrior_ && r.inGroup(priorId_))) return 0;
    return insertEntry(bo_, objType_, spec_, query_, r.hl.data(), r.ll.data(), &r.attr,
                       r.srv.objId);
  }

  backupPrivObject_t* bo_;
  int objType_;
  backupSpec* spec_;
  fileSpec_t* query_;
  unsigned count_ = 0;  // over the whole load, every query of it
  bool groupFilter_ = false;
  bool havePrior_ = false;
  uint64_t priorId_ = 0;
};

// Reports the file space failed with rc through the status callback.
void reportFailed(backupPrivObject_t* bo, backupSpec* spec, int rc) {
  TxnBlock item{};
  item.itemKind = TXN_ITEM_FILE;
  item.fileSpec = spec->fileSpec;
  item.itemRc = rc;
  fioGetObjectAttrib(spec->fileSpec, &item.attr);
  bo->callback(kStatusFailed, &item, bo->callbackData);
}

bool isCacheFailure(int rc) {
  return rc == RC_DISKCACHE_FULL || rc == RC_DISKCACHE_FAILED || rc == RC_DISKCACHE_KEY_LONG;
}

// One load with its rebuilds counted; rebuilds is what is left of them.
int fillDirTree(backupPrivObject_t* bo, int objType, backupSpec* spec, int* rebuilds);

// reloaded tells whether the reload ran (and so ended its own cache use).
int retryFill(backupPrivObject_t* bo, backupSpec* spec, int withFiles, int* rebuilds,
              bool* reloaded) {
  reportFailed(bo, spec, RC_DISKCACHE_KEY_LONG);
  delete spec->diskCache;
  spec->diskCache = new (std::nothrow) baCache(BACACHE_KEYSIZE_UNKNOWN, BACACHE_DATA_SIZE);
  if (spec->diskCache == nullptr) return RC_NO_MEMORY;
  int rc = spec->diskCache->baCacheGetLastError();
  if (rc != 0) return rc;
  const char* fsName = spec->fileSpec->fs != nullptr ? spec->fileSpec->fs : "";
  rc = spec->diskCache->baCacheInit(fsName, spec->diskCacheLocation, 0);
  if (rc != 0) return rc;
  rc = CheckSession(bo->sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  *reloaded = true;
  rc = fillDirTree(bo, INV_LOAD_DIRS, spec, rebuilds);
  if (rc == 0 && withFiles == 1) rc = fillDirTree(bo, INV_LOAD_FILES, spec, rebuilds);
  return rc;
}

int fillDirTree(backupPrivObject_t* bo, int objType, backupSpec* spec, int* rebuilds) {
  int rc = FillDirTree2(bo, objType, spec);
  const int firstBroken = rc;
  const baProducerHooks* hooks = baGetProducerHooks();
  sessReopenFeedback_t feedback = hooks != nullptr ? hooks->reopenFeedback : nullptr;
  while (rc < 0) {
    int reopen = ReopenSess(bo->sess, feedback, bo->producer);
    if (reopen != 0) {
      rc = reopen == 500 ? firstBroken : reopen;
      break;
    }
    rc = FillDirTree2(bo, objType, spec);
  }
  if (rc == RC_DISKCACHE_KEY_LONG && spec->diskCacheMethod == 1 && *rebuilds > 0) {
    --*rebuilds;
    bool reloaded = false;
    rc = retryFill(bo, spec, objType, rebuilds, &reloaded);
    // The reload has ended adding to the new cache and handled its failures;
    // a rebuild that failed before it is handled here.
    if (reloaded) return rc;
  }
  if (spec->diskCacheMethod == 1) {
    TxnBlock empty{};
    bo->callback(kStatusCacheDone, &empty, bo->callbackData);
    if (isCacheFailure(rc)) {
      reportFailed(bo, spec, rc);
      // The producer's failure count and abort belong to the producer's
      // unit; the request is abandoned here.
      return RC_CONTINUE;
    }
  }
  return rc;
}

}  // namespace

int FillDirTree(backupPrivObject_t* bo, int objType, backupSpec* spec) {
  int rebuilds = INV_MAX_REBUILDS;
  return fillDirTree(bo, objType, spec, &rebuilds);
}

int BaRetryFillDirTree(backupPrivObject_t* bo, backupSpec* spec, int withFiles) {
  int rebuilds = INV_MAX_REBUILDS - 1;
  bool reloaded = false;
  return retryFill(bo, spec, withFiles, &rebuilds, &reloaded);
}

int FillDirTree2(backupPrivObject_t* bo, int objType, backupSpec* spec) {
  Sess_o* sess = bo->sess;
  const std::string sessOwner = sessionOwner(sess);
  std::string owner = sessOwner.empty() ? "*" : sessOwner;
  if (objType == INV_LOAD_DIRS && sess->sessTestFuncMap(sess, kCapServerLevel3)) owner = "*";

  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    TRACE(TR_INCR, "FillDirTree2: begin transaction failed, rc %d\n", rc);
    return rc;
  }
  SpecPtr query(queryCopy(spec));
  if (!query) return RC_NO_MEMORY;
  const char delim[2] = {query->dirDelimiter, '\0'};

  Loader loader(bo, objType, spec, query.get());
  // The active-versions answers name no groups: a differential group's
  // files come from the backup query.
  const bool activeQuery =
      sessOwner.empty() && spec->isEntireFilespace == 1 &&
      !(objType == INV_LOAD_FILES && isGroupChanged(spec->backType)) &&
      (spec->inventoryMode == 1 || spec->diskCacheMethod == 1 ||
       (spec->inventoryMode == 2 && objType == INV_LOAD_DIRS));
  if (activeQuery) {
    rc = cuBackActiveQry(sess, query->fsID, static_cast<uint8_t>(objType));
  } else {
    auto send = [&] { return sendBackQuery(sess, objType, spec, query.get(), owner); };
    if (objType == INV_LOAD_DIRS && spec->isSubdirsIncluded == 1) {
      // The directories directly in the path first; the main query then
      // asks for every depth below it.
      rc = send();
      if (rc == 0) rc = loader.run(false);
      if (rc == 0) rc = cuBeginTxn(sess);
      if (rc != 0) return rc;
      std::string below = std::string(query->hl != nullptr ? query->hl : "") + delim + "*";
      fmSetPathName(query.get(), below.c_str());
    }
    rc = send();
  }
  if (rc != 0) {
    TRACE(TR_INCR, "FillDirTree2: query not sent, rc %d\n", rc);
    return rc;
  }
  rc = loader.run(true);
  TRACE(TR_INCR, "FillDirTree2: %u %s entries, rc %d\n", loader.count(),
        objType == INV_LOAD_FILES ? "file" : "sub-directory", rc);
  return rc;
}

int GetServerDirList(backupPrivObject_t* bo, int pool, fileSpec_t* dir, S_DirEntNode** list) {
  Sess_o* sess = bo->sess;
  *list = nullptr;
  std::string owner = sessionOwner(sess);
  if (owner.empty()) owner = "*";
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    TRACE(TR_INCR, "GetServerDirList: begin transaction failed, rc %d\n", rc);
    return rc;
  }
  SpecPtr query(fmFileSpecDup(dir));
  if (!query) return RC_NO_MEMORY;
  const char delim[2] = {query->dirDelimiter, '\0'};
  if (query->hl != nullptr && strcmp(query->hl, delim) == 0) fmSetPathName(query.get(), "");
  fmSetFileName(query.get(), (std::string(delim) + "*").c_str());
  nfDate pit;
  dateSetMinusInfinite(&pit);
  rc = cuBackQry(sess, sess->sessGetString(sess, SESS_NODE_NAME), query.get(), INV_LOAD_FILES, 0,
                 0, owner.c_str(), CU_STATE_ACTIVE, 2, &pit, 0);
  if (rc != 0) {
    TRACE(TR_INCR, "GetServerDirList: query not sent, rc %d\n", rc);
    return rc;
  }
  const char* path = query->hl != nullptr ? query->hl : "";
  Response r;
  unsigned count = 0;
  for (;;) {
    rc = r.read(sess);
    if (rc == RC_FINISHED || rc == RC_SRV_NO_MATCH) break;
    if (rc != 0) return rc;
    // The first response beats too: a slow server is noticed at once.
    if (count++ % INV_HEARTBEAT_EVERY == 0) {
      int answer = heartbeat(bo);
      if (answer != RC_CONTINUE) {
        cuFlushServerStream(sess);
        return answer;
      }
    }
    if (strcmp(r.hl.data(), path) != 0) continue;
    const size_t nameLen = strlen(r.ll.data());
    // An entry holds names of the local scan's limit; a longer server name
    // has no local counterpart to compare with.
    if (nameLen + 1 > sizeof(S_DirEntNode::name)) {
      TRACE(TR_INCR, "GetServerDirList: name of %zu bytes skipped\n", nameLen);
      continue;
    }
    auto* e = static_cast<S_DirEntNode*>(mpAlloc(pool, FIO_DIRENT_FIXED + nameLen + 1));
    if (e == nullptr) {
      cuFlushServerStream(sess);
      return RC_NO_MEMORY;
    }
    memset(e, 0, FIO_DIRENT_FIXED);
    e->attrib = r.attr;
    memcpy(e->name, r.ll.data(), nameLen + 1);
    e->next = *list;
    *list = e;
  }
  TRACE(TR_INCR, "GetServerDirList: %u entries\n", count);
  return 0;
}

// ---- The files of a directory asked for ahead ----

InvFilesAhead::~InvFilesAhead() { reset(); }

void InvFilesAhead::reset() {
  if (query_ != nullptr) fmDeleteFileSpec(query_);
  query_ = nullptr;
  entries_.clear();
  state_ = State::Idle;
  rc_ = 0;
}

int InvFilesAhead::send(backupPrivObject_t* bo, backupSpec* spec) {
  reset();
  Sess_o* sess = bo->sess;
  const std::string sessOwner = sessionOwner(sess);
  // Only the backup query of one directory goes ahead; an active-versions
  // load, a load into the disk cache and a differential group's load (it
  // filters by group) are left to FillDirTree.
  if (spec->diskCacheMethod != 0 || isGroupChanged(spec->backType) ||
      (sessOwner.empty() && spec->isEntireFilespace == 1 && spec->inventoryMode == 1))
    return 0;
  query_ = queryCopy(spec);
  if (query_ == nullptr) return 0;
  int rc = cuBeginTxn(sess);
  if (rc == 0) rc = sendBackQuery(sess, INV_LOAD_FILES, spec, query_, sessOwner.empty() ? "*" : sessOwner);
  // Out now, not with the next receive: the server answers during the read.
  if (rc == 0) rc = sess->sessFlushVerb(sess);
  if (rc == 0) {
    state_ = State::Sent;
  } else if (rc < 0) {
    state_ = State::Again;  // the load reopens the session and asks again
  } else {
    TRACE(TR_INCR, "InvFilesAhead: query not sent, rc %d\n", rc);
    state_ = State::Failed;
    rc_ = rc;
  }
  return rc < 0 ? 0 : rc;
}

void InvFilesAhead::take(backupPrivObject_t* bo) {
  if (state_ != State::Sent) return;
  Sess_o* sess = bo->sess;
  Response r;
  unsigned count = 0;
  bool tooMany = false;
  for (;;) {
    int rc = r.read(sess);
    if (rc == RC_FINISHED || rc == RC_SRV_NO_MATCH) break;
    if (rc != 0) {
      state_ = rc < 0 ? State::Again : State::Failed;
      rc_ = rc;
      entries_.clear();
      return;
    }
    if (++count % INV_HEARTBEAT_EVERY == 0) {
      int answer = heartbeat(bo);
      if (answer != RC_CONTINUE) {
        TRACE(TR_INCR, "InvFilesAhead: heartbeat answered %d\n", answer);
        cuFlushServerStream(sess);
        state_ = State::Failed;
        rc_ = answer;
        entries_.clear();
        return;
      }
    }
    if (tooMany) continue;
    if (entries_.size() == INV_AHEAD_MAX_ENTRIES) {
      // The rest is read and dropped; the load asks for the directory again
      // rather than hold all of a huge one twice.
      tooMany = true;
      std::vector<Entry>().swap(entries_);
      continue;
    }
    entries_.push_back(Entry{r.hl.data(), r.ll.data(), r.attr, r.srv.objId});
  }
  TRACE(TR_INCR, "InvFilesAhead: %u file entries taken%s\n", count,
        tooMany ? ", too many to keep" : "");
  state_ = tooMany ? State::Again : State::Taken;
}

int InvFilesAhead::load(backupPrivObject_t* bo, backupSpec* spec) {
  take(bo);  // nothing when the answers were taken already
  int rc = 0;
  switch (state_) {
    case State::Idle:
    case State::Again:
      reset();
      return FillDirTree(bo, INV_LOAD_FILES, spec);
    case State::Failed:
      rc = rc_;
      break;
    case State::Sent:  // not reached: take() leaves it
    case State::Taken:
      for (Entry& e : entries_) {
        rc = insertEntry(bo, INV_LOAD_FILES, spec, query_, e.path.c_str(), e.name.c_str(),
                         &e.attr, e.objId);
        if (rc != 0) break;
        SwitchProcess(0);
      }
      break;
  }
  reset();
  return rc;
}

int InvFilesAheadStep(backupPrivObject_t* bo, backupSpec* spec, int step, InvFilesAhead* ahead) {
  switch (step) {
    case INV_AHEAD_SEND:
      return ahead->send(bo, spec);
    case INV_AHEAD_TAKE:
      ahead->take(bo);
      return 0;
    case INV_AHEAD_LOAD:
      return ahead->load(bo, spec);
    default:
      return RC_INVALID_PARM;
  }
}
