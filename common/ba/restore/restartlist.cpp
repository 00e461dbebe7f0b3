#include "common/ba/restore/restartlist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/com/session.h"
#include "common/cu/curestor.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/hlopen.h"
#include "common/mem/mempool.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

struct RestartListPriv {
  std::vector<std::unique_ptr<RestartEntry_t>> entries;
};

namespace {

// Reads the block front to back; every read is checked against what is left.
class BlockReader {
 public:
  BlockReader(const unsigned char* p, unsigned len) : p_(p), left_(len) {}
  bool byte(uint8_t* out) {
    if (left_ < 1) return false;
    *out = *p_++;
    --left_;
    return true;
  }
  // A u16 length and that many bytes ending in a zero, into field[size];
  // length 0 gives an empty name.
  bool name(char* field, unsigned size) {
    if (left_ < 2) return false;
    const unsigned n = (static_cast<unsigned>(p_[0]) << 8) | p_[1];
    p_ += 2;
    left_ -= 2;
    if (n == 0) {
      field[0] = '\0';
      return true;
    }
    if (n > left_ || n > size || p_[n - 1] != '\0') return false;
    std::memcpy(field, p_, n);
    p_ += n;
    left_ -= n;
    return true;
  }
  bool empty() const { return left_ == 0; }

 private:
  const unsigned char* p_;
  unsigned left_;
};

void copyName(char* field, const char* text) {
  if (text == nullptr) {
    field[0] = '\0';
    return;
  }
  std::strncpy(field, text, RESTART_NODE_SIZE - 1);
  field[RESTART_NODE_SIZE - 1] = '\0';
}

unsigned short getNumEntries(RestartList_t* list) {
  return static_cast<unsigned short>(list->priv->entries.size());
}

RestartEntry_t* getItemAt(RestartList_t* list, unsigned index) {
  auto& e = list->priv->entries;
  return index < e.size() ? e[index].get() : nullptr;
}

RestartEntry_t* createRestartEntry(RestartList_t*, RestartOpts_t* opts, unsigned char* options,
                                   unsigned short optionsLen, char* node, char* owner) {
  TRACE(TR_RESTORE, "=========> Entering createRestartEntry()\n");
  std::unique_ptr<RestartEntry_t> e(new (std::nothrow) RestartEntry_t{});
  if (!e) return nullptr;
  e->pitRestDate = opts->pitDate;
  e->restStartTime = opts->restStartTime;
  e->objType = opts->objType;
  e->mountWait = opts->mountWait;
  e->includeTopDir = opts->includeTopDir;
  e->confirmsRequested = opts->confirmsRequested;
  e->requestMigrInfo = opts->requestMigrInfo;
  e->aclInfoRequested = opts->aclInfoRequested;
  e->maxTxnByteLimit = opts->maxTxnByteLimit;
  e->minFileSize = opts->minFileSize;
  e->sessionNum = opts->sessionNum;
  copyName(e->node, node);
  copyName(e->owner, owner);
  if (!rmParseRestartBlock(e.get(), options, optionsLen)) {
    TRACE(TR_RESTORE, "createRestartEntry: options block of session %u does not parse\n",
          static_cast<unsigned>(opts->sessionNum));
    return nullptr;
  }
  return e.release();
}

RestartEntry_t* addRestartItem(RestartList_t* list, RestartOpts_t* opts, unsigned char* options,
                               unsigned short optionsLen, char* node, char* owner) {
  std::unique_ptr<RestartEntry_t> e(
      createRestartEntry(list, opts, options, optionsLen, node, owner));
  if (!e) return nullptr;
  try {
    list->priv->entries.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return list->priv->entries.back().get();
}

// A date as the seconds since 1970 it names on this machine's local time;
// false for one that is none.
bool secondsOf(const nfDate& date, time_t* out) {
  nfDate minus;
  dateSetMinusInfinite(&minus);
  if (dateCmp(&date, &minus) == 0) return false;
  std::tm tm = dateNFDate2Tm(&date);
  tm.tm_isdst = -1;
  *out = mktime(&tm);
  return *out != static_cast<time_t>(-1);
}

// The start of a restore's first run, which the server dated on its own
// clock, on this client's clock: less how far the server's clock ran ahead
// of the client's when this session signed on (the server's date in its
// identification against the client's just before asking). The server's
// dates are whole seconds, so one second more comes off: the start found is
// never later than the true one, and an earlier start only refuses more
// links. false when the server's date is none.
bool firstRunStart(Sess_o* sess, const nfDate& serverStart, time_t* out) {
  if (!secondsOf(serverStart, out)) return false;
  time_t server = 0, client = 0;
  if (sess != nullptr && secondsOf(sessGetDate(sess, SESS_SERVER_DATETIME), &server) &&
      secondsOf(sessGetDate(sess, SESS_CLIENT_DATETIME), &client)) {
    *out -= server - client + 1;
    TRACE(TR_RESTORE, "The server's clock ran %ld s from this client's at sign-on\n",
          static_cast<long>(server - client));
  }
  return true;
}

}  // namespace

bool rmParseRestartBlock(RestartEntry_t* entry, const unsigned char* options, unsigned len) {
  BlockReader r(options, options != nullptr ? len : 0);
  bool ok = r.byte(&entry->preservePath) && r.byte(&entry->replaceFile) &&
            r.byte(&entry->procSubDirs) && r.name(entry->srcName, sizeof entry->srcName) &&
            r.name(entry->destName, sizeof entry->destName) && r.byte(&entry->restoreIfNewer);
  // The delta sub-path is present only when the block goes on.
  if (ok && !r.empty()) ok = r.name(entry->dcSubPath, sizeof entry->dcSubPath);
  else if (ok) entry->dcSubPath[0] = '\0';
  if (!ok) entry->srcName[0] = entry->destName[0] = entry->dcSubPath[0] = '\0';
  return ok;
}

RestartList_t* new_RestartList() {
  RestartList_t* list = new (std::nothrow) RestartList_t{
      .GetNumEntries = getNumEntries,
      .GetItemAt = getItemAt,
      .AddRestartItem = addRestartItem,
      .priv = nullptr,
  };
  if (list == nullptr) return nullptr;
  list->priv = new (std::nothrow) RestartListPriv;
  if (list->priv == nullptr) {
    delete list;
    return nullptr;
  }
  return list;
}

void delete_RestartList(RestartList_t* list) {
  if (list == nullptr) return;
  RemTable(list);
  delete list->priv;
  delete list;
}

int RemTable(RestartList_t* list) {
  list->priv->entries.clear();
  return 0;
}

int rmGetRestartList(Sess_o* sess, char* node, char* owner, RestartList_t* list) {
  int rc = cuRestQry(sess, node, owner);
  if (rc != 0) return rc;
  RestartOpts_t opts{};
  char gotNode[RESTART_NODE_SIZE] = "";
  char gotOwner[RESTART_NODE_SIZE] = "";
  unsigned char* options = nullptr;
  uint16_t optionsLen = 0;
  if (cuGetRestQryResp(sess, gotNode, gotOwner, &opts, &options, &optionsLen) != 0)
    return RC_SRV_NO_MATCH;
  bool any = false;
  do {
    if (list->AddRestartItem(list, &opts, options, optionsLen, gotNode, gotOwner) != nullptr) {
      any = true;
    } else {
      // A block that does not parse is skipped; only a full memory ends the list.
      RestartEntry_t probe{};
      if (rmParseRestartBlock(&probe, options, optionsLen)) return -1;
    }
    opts = RestartOpts_t{};
  } while (cuGetRestQryResp(sess, gotNode, gotOwner, &opts, &options, &optionsLen) == 0);
  return any ? 0 : RC_SRV_NO_MATCH;
}

int rmInitRestartObjs(void* rObj, RestoreSpec_t* spec, RestartEntry_t* entry,
                      corrSTable_t* fsTable) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  char* node = mpStrDup(spec->memPool, entry->node);
  char* owner = mpStrDup(spec->memPool, entry->owner);
  if (node == nullptr || owner == nullptr) return RC_NO_MEMORY;
  spec->nodeName = node;
  spec->ownerName = owner;

  // The parse writes the server's file-space name; the source may be
  // longer than the usual room.
  std::vector<char> fsName(std::max<size_t>(DSP_REST_FS_NAME_SIZE, strlen(entry->srcName) + 1));
  fileSpec_t* src =
      parseRestOperand(entry->srcName, entry->node, fsName.data(), fsTable, ro->sessP);
  if (src == nullptr || src->fs == nullptr || src->fs[0] == '\0') {
    TRACE(TR_RESTORE, "rmInitRestartObjs: '%s' names no known file space\n", entry->srcName);
    fmDeleteFileSpec(src);
    return RC_FS_UNKNOWN_TO_SERVER;
  }
  // The block holds the directory a request with subdirectories names, not a
  // pattern: it was the path, which the request's match-all goes below and
  // which the destinations are cut from.
  if (entry->procSubDirs == 1 && src->ll != nullptr && src->ll[0] != '\0' &&
      strpbrk(src->ll, "*?") == nullptr) {
    const std::string name = src->ll;
    if (fmConCat(src, name.c_str(), FM_PART_HL) != 0 || fmSetFileName(src, "") != 0) {
      fmDeleteFileSpec(src);
      return RC_NO_MEMORY;
    }
  }
  char* fs = mpStrDup(spec->memPool, fsName.data());
  if (fs == nullptr) {
    fmDeleteFileSpec(src);
    return RC_NO_MEMORY;
  }
  // A directory destination ("DEST/") names each object by its own name, so
  // the block holds it as "DEST/*": parsed as the directory it was given as,
  // it becomes that very destination again.
  std::string destName = entry->destName;
  const char delim = src->dirDelimiter ? src->dirDelimiter : '/';
  if (destName.size() >= 2 &&
      destName.compare(destName.size() - 2, 2, std::string{delim, '*'}) == 0)
    destName.pop_back();
  fileSpec_t* dest = nullptr;
  if (!destName.empty() && (dest = parseDestOperand(src, destName.data())) == nullptr) {
    // A pattern, a name too long or one the locale cannot hold: the
    // stored destination is no destination this client can write to.
    TRACE(TR_RESTORE, "rmInitRestartObjs: destination '%s' does not parse\n", entry->destName);
    fmDeleteFileSpec(src);
    return RC_DEST_INVALID;
  }
  spec->fsName = fs;
  spec->srcFileSpec = src;
  spec->destFileSpec = dest;
  // What the interrupted run wrote, links among it, is this restore's own.
  time_t start = 0;
  if (firstRunStart(ro->sessP, entry->restStartTime, &start)) hlRestoreBeganAt(start);

  nfDate none;
  dateSetMinusInfinite(&none);
  spec->pitDate = entry->pitRestDate;
  spec->bPitDate = memcmp(&entry->pitRestDate, &none, sizeof none) != 0 ? 1 : 0;
  spec->preservePath = entry->preservePath;
  spec->procSubDirs = entry->procSubDirs == 1 ? 1 : 0;
  spec->restoreIfNewer = entry->restoreIfNewer == 1 ? 1 : 0;
  if (ro->restGlobalDataP != nullptr) {
    ro->restGlobalDataP->setMountWait(entry->mountWait);
    ro->restGlobalDataP->setReplace(entry->replaceFile);
  }
  // Without a preserved path only files were restored.
  if (spec->preservePath == RL_PRESERVE_NONE) {
    spec->bFilesOnly = 1;
    spec->bDirsOnly = 0;
  }
  if (entry->dcSubPath[0] != '\0' && ro->dcSubPath != nullptr)
    snprintf(ro->dcSubPath, RESTART_SUBPATH_SIZE, "%s", entry->dcSubPath);

  ro->objType = spec->bDirsOnly ? RM_OBJ_DIR : spec->bFilesOnly ? RM_OBJ_FILE : RM_ANY;
  const bool wait = entry->mountWait == 1;
  if (ro->sessP != nullptr) sessSetBool(ro->sessP, SESS_RESTORE_ACTIVE, wait ? 1 : 0);
  ro->waitMsgMode = wait ? RM_WAIT_PROMPT : RM_WAIT_QUIET;
  spec->bRestartSpec = 1;
  return 0;
}
