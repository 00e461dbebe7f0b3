// The scripted session and verb layer of the backup-set loading: the
// backup sets and table-of-contents answers, the volume questions and the
// object-set responses a test lays out in a Script (pointed to by sc).
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/filem/bsload.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/filem/corrstable.h"
#include "common/mem/mempool.h"
#include "common/ut/linklist.h"

namespace bsfake {

// ---- A scripted session and verb layer ----

struct Sent {
  uint8_t kind;
  std::vector<uint64_t> ids;  // empty when no list was sent
  uint32_t token;
};
struct TocResp {
  int rc;
  uint32_t token;
  uint8_t state;
  uint16_t abortReason;
};
struct SetEntry {
  std::string name;
  uint8_t hasToc;
  uint64_t id;
};

// One file space of an object-set response written into a real table's record.
struct Space {
  std::string name;
  uint32_t id;
  std::string type = "EXT4";
  char delimiter = '/';  // what a careless sender might leave in the record
};

inline void fillSpace(fileSpaceInfo_t* info, const Space& sp) {
  snprintf(info->name, CT_FS_NAME_MAX + 1, "%s", sp.name.c_str());
  snprintf(info->type, CT_FS_TYPE_MAX + 1, "%s", sp.type.c_str());
  info->fsID = sp.id;
  info->delimiter = sp.delimiter;
}

struct Script {
  int hasLoadToc = 1;
  uint8_t funcMapReason = 7;
  std::vector<SetEntry> sets;
  int queryRc = 0;
  bsBackupSetQuery_t query{};  // what the query was asked
  std::string queryNode, queryOwner, queryDesc;
  int queries = 0;
  std::vector<TocResp> resps;
  int sendRc = 0;
  std::vector<Sent> sent;
  // volume answers
  int askRc = 0;
  uint32_t answerTape = 2;  // 2: leave the flag as preset
  std::string answerName;   // empty: leave the name as preset
  bool answerUnterminated = false;
  std::vector<bsVolumeRequest_t> asked;
  int volSendRc = 0;
  struct Vol {
    uint8_t cls;
    std::string name;
    pvrSpecs_t specs;
    uint16_t len;
  };
  std::vector<Vol> volumes;
  // object-set load
  int lockRc = 0, locks = 0, unlocks = 0;
  int osQueryRc = 0, osQueries = 0;
  std::string osQuery;
  std::vector<int> osResps;
  size_t osPos = 0;
  int confirmRc = 0;
  std::vector<int> confirms;
  // With spaces, each file-space response (0) fills the next of them into the
  // record as a fileSpaceInfo_t; without, the record is a size_t that gets
  // the response's number.
  std::vector<Space> spaces;
  size_t spacePos = 0;
  // The normal load's file-space query: "node" or "node@token" for each
  // query sent, then fsSpaces in order, then fsEndRc.
  std::vector<std::string> fsQueries;
  std::vector<Space> fsSpaces;
  size_t fsPos = 0;
  int fsEndRc = 121;
  // Registration's file-space query: each answer in order (a code, or 0
  // with the fsID), then the end; every add sent is counted.
  std::deque<std::pair<int, uint32_t>> regAnswers;
  std::vector<std::string> regQueries;
  int adds = 0;
};
inline Script* sc = nullptr;
inline Sess_o* const kSess = reinterpret_cast<Sess_o*>(0x5E55);

inline int fTestFuncMap(Sess_o*, uint8_t f) { return f == 37 ? sc->hasLoadToc : 1; }
inline uint8_t fGetUint8(Sess_o*, uint8_t id) { return id == 86 ? sc->funcMapReason : 0; }
inline char* fGetString(Sess_o*, uint8_t id) {
  static char node[] = "NODE1", owner[] = "owner1", other[] = "";
  return id == 38 ? node : id == 39 ? owner : other;
}
inline int fMapReason(Sess_o*, uint8_t reason, uint8_t function) { return 990 + reason + function; }
inline int fSendVol(Sess_o*, uint8_t cls, char* name, void* specs, uint16_t len) {
  Script::Vol v{cls, name, {}, len};
  memcpy(&v.specs, specs, sizeof v.specs);
  sc->volumes.push_back(v);
  return sc->volSendRc;
}
inline int fSendLoadToc(Sess_o*, uint8_t kind, LinkedList_t* ids, uint32_t token, int) {
  Sent s{kind, {}, token};
  if (ids != nullptr)
    for (llNode_t* n = ids->llGetNextItem(ids, nullptr); n; n = ids->llGetNextItem(ids, n))
      s.ids.push_back(*static_cast<uint64_t*>(ids->llGetData(ids, n)));
  sc->sent.push_back(s);
  return sc->sendRc;
}
inline int fGetLoadTocResp(Sess_o*, uint32_t* token, uint8_t* state, uint16_t* abortReason,
                           uint8_t*, uint16_t* wait) {
  size_t i = sc->sent.size() - 1;
  if (i >= sc->resps.size()) return 136;
  const TocResp& r = sc->resps[i];
  *token = r.token;
  *state = r.state;
  *abortReason = r.abortReason;
  *wait = 0;  // no real waiting in tests
  return r.rc;
}
inline int fQry(Sess_o*, LinkedList_t* out, int pool, const bsBackupSetQuery_t* q) {
  sc->queries++;
  sc->query = *q;
  sc->queryNode = q->node;
  sc->queryOwner = q->owner;
  sc->queryDesc = q->description;
  for (const SetEntry& e : sc->sets) {
    auto* be = static_cast<bsBackupSetEntry_t*>(mpAlloc(pool, sizeof(bsBackupSetEntry_t)));
    be->name = mpStrDup(pool, e.name.c_str());
    be->hasToc = e.hasToc;
    be->objSetId = e.id;
    out->llInsertAtBottom(out, be);
  }
  return sc->queryRc;
}
inline int fAsk(DccStatusOutput*, bsVolumeRequest_t* req) {
  sc->asked.push_back(*req);
  if (sc->answerTape != 2) req->tape = sc->answerTape;
  if (sc->answerUnterminated) memset(req->volumeName, 'v', sizeof req->volumeName);
  if (!sc->answerName.empty())
    snprintf(req->volumeName, sizeof req->volumeName, "%s", sc->answerName.c_str());
  return sc->askRc;
}

inline int fSessLock(Sess_o*, int type) {
  if (sc->lockRc != 0) return sc->lockRc;
  (type == BS_SESS_GETLOCK ? sc->locks : sc->unlocks)++;
  return 0;
}
inline int fUnicode(Sess_o*) { return 1; }
inline int fObjSetQry(Sess_o*, char* node, char* pattern, char* objSet, uint8_t* location,
                      int keepCase, uint8_t unicode) {
  sc->osQueries++;
  sc->osQuery = std::string(node) + "|" + pattern + "|" + objSet + "|" + std::to_string(*location) +
                "|" + std::to_string(keepCase) + "|" + std::to_string(unicode);
  return sc->osQueryRc;
}
inline int fObjSetResp(Sess_o*, void* fsInfo) {
  if (sc->osPos >= sc->osResps.size()) return 136;
  int rc = sc->osResps[sc->osPos++];
  if (sc->spaces.empty()) {
    *static_cast<size_t*>(fsInfo) = sc->osPos;
  } else if (rc == 0 && sc->spacePos < sc->spaces.size()) {
    fillSpace(static_cast<fileSpaceInfo_t*>(fsInfo), sc->spaces[sc->spacePos++]);
  }
  return rc;
}
inline int fConfirm(Sess_o*, uint8_t response, uint16_t next) {
  sc->confirms.push_back(response * 1000 + next);
  return sc->confirmRc;
}

inline const bsLoadCalls_t kFake = {
    .sessTestFuncMap = fTestFuncMap,
    .sessGetUint8 = fGetUint8,
    .sessGetString = fGetString,
    .sessFuncMapReasonRCToRC = fMapReason,
    .cuSendGetVolumeInfoResp = fSendVol,
    .cuSendLoadToc = fSendLoadToc,
    .cuGetLoadTocResp = fGetLoadTocResp,
    .hlQryBackupSet = fQry,
    .ccStatusOutput = fAsk,
    .sessLock = fSessLock,
    .sessIsUnicodeEnabled = fUnicode,
    .cuFSObjSetQry = fObjSetQry,
    .cuGetFSObjSetQryResp = fObjSetResp,
    .cuConfirmRespNum = fConfirm,
};

inline int fFsQry(Sess_o*, char* node, char*, uint8_t) {
  sc->fsQueries.emplace_back(node ? node : "");
  sc->fsPos = 0;
  return 0;
}
inline int fFsQryToken(Sess_o*, char* node, char*, uint8_t, uint32_t token) {
  sc->fsQueries.push_back(std::string(node ? node : "") + "@" + std::to_string(token));
  sc->fsPos = 0;
  return 0;
}
inline int fFsResp(Sess_o*, fileSpaceInfo_t* info) {
  if (sc->fsPos >= sc->fsSpaces.size()) return sc->fsEndRc;
  fillSpace(info, sc->fsSpaces[sc->fsPos++]);
  return 0;
}
// The server file-space table's calls, for tables loaded through the fakes.
inline const ctSessionCalls kTableCalls = {
    .sessLock = fSessLock,
    .sessGetString = nullptr,
    .sessIsUnicodeEnabled = fUnicode,
    .sessGetClientType = nullptr,
    .cuFSQry = fFsQry,
    .cuFSQryEnhanced = fFsQryToken,
    .cuGetFSQryResp = fFsResp,
    .sessGetPolicy = nullptr,
    .loadToc = nullptr,
    .objSetLoad = nullptr,
};

// The registration's verb layer, answering the file-space queries from
// regAnswers: an entry has an 8-byte information block, as the registration
// requires of a file space it updates.
inline int fRegQry(Sess_o*, char*, char* name, uint8_t) {
  sc->regQueries.emplace_back(name ? name : "");
  return 0;
}
inline int fRegResp(Sess_o*, char* name, uint32_t* fsID, char* type, uint8_t* info,
                    uint16_t* infoLength, char* delimiter, uint8_t* cs, nfDate*, nfDate*, nfDate*,
                    uint8_t*, nfDate*, uint32_t*, uint64_t*) {
  if (sc->regAnswers.empty()) return 121;
  const auto [rc, id] = sc->regAnswers.front();
  sc->regAnswers.pop_front();
  if (rc != 0) return rc;
  snprintf(name, FS_NAME_MAX + 1, "%s",
           sc->regQueries.empty() ? "" : sc->regQueries.back().c_str());
  *fsID = id;
  snprintf(type, FS_TYPE_MAX + 1, "KVRVFS");
  memset(info, 0, FS_INFO_BLOCK_LEN);
  *infoLength = FS_INFO_BLOCK_LEN;
  *delimiter = '/';
  *cs = FS_CS_MB;
  return 0;
}
inline int fRegAdd(Sess_o*, char*, char*, uint8_t*, uint16_t, char, uint16_t, uint64_t, uint64_t) {
  sc->adds++;
  return 0;
}
inline int fRegUpd(Sess_o*, uint32_t, uint32_t, char*, char*, uint8_t*, uint16_t, uint64_t,
                   uint64_t, char, uint8_t) {
  return 0;
}
inline const filespacSessionCalls kRegCalls = {
    .sessIsUnicodeEnabled = nullptr,
    .sessGetString = nullptr,
    .sessGetUint8 = nullptr,
    .sessGetClientType = nullptr,
    .sessGetOptions = nullptr,
    .sessTestFuncMap = nullptr,
    .cuFSQry = fRegQry,
    .cuGetFSQryResp = fRegResp,
    .cuFSAdd = fRegAdd,
    .cuFSUpd = fRegUpd,
};

// A file specification of a virtual file system: its file-system
// information needs no mount.
struct VirtualSpec {
  fileSpec_t* s;
  explicit VirtualSpec(const char* name) : s(fmNewFileSpec(name, "", "")) {
    s->virtualFSName = s->fs;
  }
  ~VirtualSpec() {
    s->virtualFSName = nullptr;
    fmDeleteFileSpec(s);
  }
  VirtualSpec(const VirtualSpec&) = delete;
  VirtualSpec& operator=(const VirtualSpec&) = delete;
};

}  // namespace bsfake
