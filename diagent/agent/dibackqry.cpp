#include "diagent/agent/dibackqry.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "common/ba/objects/piobjects.h"
#include "common/ba/restore/restdest.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/byteorder.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "diagent/agent/diapisign.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicuqry.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "dibackqry.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr uint8_t kObjDir = 2;
constexpr uint8_t kObjDelta = 9;
constexpr uint8_t kObjNewestActive = 251;
constexpr uint8_t kStateActive = 1;
constexpr uint8_t kStateAny = 255;
constexpr uint8_t kGroupDelta = 1;
constexpr uint8_t kGroupMembers = 2;
constexpr uint32_t kVssNothing = 14;
constexpr uint8_t kInexstatImage = 3;
constexpr char kNasImagePath[] = "/NAS";
constexpr char kNasImageName[] = "/IMAGE";
constexpr uint16_t kUnicodeCodePage = 0x7000;
constexpr int kRcSendFailed = 1;  // a failed send of an answer ends the walk with 1
constexpr char kAnyOwner[] = "*";
constexpr char kRootOwner[] = "root";
constexpr char kNfsNameSpaceType[] = "NTW:NFS";
constexpr uint32_t kLocalNameSpaceNfs = 2;

bool isNasQuery(const dicuBackQryReq_t& q) {
  return q.objType == 13 || q.objType == 14 || q.objType == 253 ||
         (q.tocSetToken != 0 && q.bIsNAS == 1);
}

bool isImageQuery(const dicuBackQryReq_t& q) {
  switch (q.objType) {
    case 6:
    case 15:
    case 16:
    case 17:
    case 18:
    case 252: return true;
    default: return false;
  }
}

// The network form of an object's attributes: header and dependent part.
uint16_t netForm(Attrib* attr, unsigned char* out) {
  NetAttribHdr hdr;
  AttribToNet(&hdr, attr);
  memcpy(out, &hdr, NAH_LEN);
  const int dep = AttribDepToNetDep(out + NAH_LEN, &attr->dep);
  return static_cast<uint16_t>(NAH_LEN + (dep > 0 ? dep : 0));
}

// The file space of fsID in the node's table: its local name space and,
// when include/exclude statements will test the names, its name. 124 when
// the node has no such file space, 102 without a table.
int setNameSpaceAndFileSpace(Sess_o* server, fileSpec_t* spec, uint32_t fsID, char* node,
                             uint32_t token) {
  corrSTable_t* t = new_CorrSTable(node, nullptr, token, 0, nullptr, 0);
  if (t == nullptr) return RC_NO_MEMORY;
  int rc = token != 0 ? t->ctGetTableForToken(server, t, token) : t->ctGetTable(server, t);
  if (rc == RC_OK) {
    _CorrSInfo* e = t->ctFindItem(t, fsID, nullptr);
    if (e == nullptr) {
      rc = RC_NO_MOUNT_POINT;
    } else {
      const char* type = t->ctGetFilespaceType(t, e);
      if (type != nullptr && strcmp(type, kNfsNameSpaceType) == 0)
        spec->nameSpace = kLocalNameSpaceNfs;
      clientOptions* o =
          server->sessGetOptions != nullptr ? server->sessGetOptions(server) : nullptr;
      if (o != nullptr && o->inclExcl != nullptr)
        rc = fmSetFileSpace(spec, t->ctGetFilespaceName(t, e));
    }
  }
  delete_CorrSTable(t);
  return rc;
}

// The from/to window of the request (both ends included).
bool inWindow(const dicuBackQryReq_t& q, const nfDate& d) {
  return dateCmp(&d, &q.fromDate) >= 0 && dateCmp(&d, &q.toDate) <= 0;
}

// The class name the node's policy set gives the class number.
const char* mcNameOf(Sess_o* server, unsigned number) {
  policyObject_t* pol = server->sessGetPolicy != nullptr ? server->sessGetPolicy(server) : nullptr;
  if (pol == nullptr || pol->psqGetMC_N(pol, number, psqNodeSet) == nullptr) return "";
  const char* name = pol->psqGetMCName(pol, number, psqNodeSet);
  return name != nullptr ? name : "";
}

nfDate nfDateOf(const piImgDate_t& d) {
  nfDate n{};
  n.year[0] = static_cast<uint8_t>(d.year >> 8);
  n.year[1] = static_cast<uint8_t>(d.year);
  n.mon = d.month;
  n.day = d.day;
  n.hour = d.hour;
  n.min = d.minute;
  n.sec = d.second;
  return n;
}

// The images of every file space of the node, through an image object, one
// answer each: its maker's code when there is none (4004 without an image
// plug-in), 2 when the node has no file space or no image, else the code of
// the last answer sent (a failed send does not end the walk; a refused or
// cancelled confirm ends it with 101 or 5008).
int GetImageList(Sess_o* server, Sess_o* browser, const dicuBackQryReq_t& q, void* timer) {
  int rc = RC_OK;
  imageObject_t* img = new_ImageObject(server, &rc, 0, nullptr, q.tocSetToken);
  if (img == nullptr) return rc != RC_OK ? rc : RC_NO_MEMORY;
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  corrSTable_t* t = img->fsTableP;
  if (spec == nullptr) {
    delete_ImageObject(img);
    return RC_NO_MEMORY;
  }
  img->srcFileSpec = spec;
  img->queryType = PI_IMG_QUERY_BACKUP;
  img->pitDate = q.pitRestDate;
  img->objState = q.objState;
  img->fsID = q.fsID;
  img->tocSetToken = q.tocSetToken;
  const auto done = [&](int code) {
    img->srcFileSpec = nullptr;
    fmDeleteFileSpec(spec);
    delete_ImageObject(img);
    return code;
  };
  if (t == nullptr) return done(RC_NO_MEMORY);
  if (t->ctGetNextItem(t, nullptr) == nullptr) return done(RC_SRV_NO_MATCH);
  if ((rc = imgOpen(img)) != RC_OK) return done(rc);
  std::vector<piImgGetQueryRespOut> images;
  for (_CorrSInfo* e = t->ctGetNextItem(t, nullptr); e != nullptr; e = t->ctGetNextItem(t, e)) {
    img->fsID = t->ctGetfsID(t, e);
    if (fmSetFileSpace(spec, t->ctGetFilespaceName(t, e)) != 0) {
      rc = RC_NO_MEMORY;
      break;
    }
    piImgGetQueryRespOut* items = nullptr;
    uint32_t count = 0;
    rc = imgMakeImageList(img, &items, &count);
    if (rc != RC_OK && rc != RC_SRV_NO_MATCH) break;
    if (items != nullptr) images.insert(images.end(), items, items + count);
    rc = RC_OK;
  }
  if (rc == RC_OK && images.empty()) rc = RC_SRV_NO_MATCH;
  policyObject_t* pol = server->sessGetPolicy != nullptr ? server->sessGetPolicy(server) : nullptr;
  for (size_t i = 0; rc != RC_SRV_NO_MATCH && i < images.size(); ++i) {
    piImgGetQueryRespOut& im = images[i];
    im.fsName[sizeof im.fsName - 1] = im.hlName[sizeof im.hlName - 1] = '\0';
    im.mcName[sizeof im.mcName - 1] = '\0';
    const S_mclass* mc = pol != nullptr ? pol->psqGetMC(pol, im.mcName, psqNodeSet) : nullptr;
    // A refused or cancelled confirm ends the listing with its code.
    if ((rc = dicuDoConfirm(browser, timer)) != RC_OK) break;
    dicuBackQryResp_t r{};
    r.insDate = nfDateOf(im.insDate);
    r.expDate = nfDateOf(im.expDate);
    _CorrSInfo* e = t->ctFindItem(t, 0, im.fsName);
    if (q.isFromToSet != 0 && !inWindow(q, r.insDate)) continue;
    r.node = q.node;
    r.fsName = im.fsName;
    r.fsID = e != nullptr ? t->ctGetfsID(t, e) : 0;
    r.type = im.objType;
    r.hl = im.hlName;
    r.ll = im.fsName;
    r.copyGroup = im.copyGroup;
    r.mgmtClass = mc != nullptr ? mc->number : 0;
    r.objId = uint64_t(im.objId.hi) << 32 | im.objId.lo;
    r.objState = im.objState == kStateActive ? 1 : 0;
    r.backupDate = r.insDate;
    r.objInfo = im.objInfo;
    r.objInfoLen = im.objInfoLen <= sizeof im.objInfo ? im.objInfoLen : 0;
    r.size = uint64_t(im.sizeEstimate.hi) << 32 | im.sizeEstimate.lo;
    r.inexstat = kInexstatImage;
    r.baseRestoreOrder.lo = im.imgReserved35;
    r.baseRestoreOrder.bottom = im.imgReserved74;
    r.mcName = im.mcName;
    r.isGroupLeader = im.respWord != 0 ? 1 : 0;
    r.fsType = im.fsType;
    rc = dicuSendBackQryResp(browser, r);
  }
  imgClose(img);
  return done(rc);
}

// The local time of a count of seconds since 1970; all zero when the count
// has none.
nfDate localDateOf(uint32_t seconds) {
  nfDate d{};
  const long t = static_cast<long>(seconds);
  std::tm tm{};
  if (psLocalTime(&t, tm) == 0) dateConvert(&tm, &d);
  return d;
}

// A table-of-contents entry's modification and access times, from its
// object information; an answer of another kind leaves them zero.
void setTocEntryDates(const piNasGetQueryRespOut& e, dicuBackQryResp_t* r) {
  if (e.queryType != PI_NAS_QRY_TOC || e.objInfoLen < PI_NAS_TOC_TIMES_END ||
      e.objInfoLen > sizeof e.objInfo)
    return;
  r->lastModifiedDate = localDateOf(GetFour(e.objInfo + PI_NAS_TOC_MTIME_OFF));
  r->lastAccessDate = localDateOf(GetFour(e.objInfo + PI_NAS_TOC_ATIME_OFF));
}

// The NAS images of the browser's NAS object (or, with a table-of-contents
// set, the entries of its table of contents), one answer each: 113 without
// a NAS object, 2 when there is none, 101 or 5008 when the browser refuses
// or cancels a confirm, else the code of the last answer sent. The listing
// takes the NAS session the interface sign-on opened.
int GetNasList(Sess_o* browser, const dicuBackQryReq_t& q, void* timer) {
  auto* nas = static_cast<nasObject_t*>(
      browser->sessGetPluginObjP != nullptr ? browser->sessGetPluginObjP(browser) : nullptr);
  if (nas == nullptr) return RC_PROTOCOL_ERROR;
  fileSpec_t* spec = nas->srcFileSpec;
  const bool toc = q.tocSetToken != 0;
  if (spec == nullptr || fmSetFileSpace(spec, q.fs) != 0 ||
      fmSetPathName(spec, toc ? q.hl : kNasImagePath) != 0 ||
      fmSetFileName(spec, toc ? q.ll : kNasImageName) != 0)
    return RC_NO_MEMORY;
  nas->queryType = toc ? PI_NAS_QRY_TOC : PI_NAS_QRY_IMAGES;
  if (toc) {
    nas->objTypeSel = 1;
    nas->objTypeByte = q.objType;
  }
  nas->pitDate = q.pitRestDate;
  nas->inactive = q.objState != kStateActive ? 1 : 0;
  nas->tocSetToken = q.tocSetToken;
  LinkedList_t* list = nullptr;
  int rc = nasMakeNasList(nas, &list);
  if (rc == RC_OK && (list == nullptr || list->llGetNumItems(list) == 0)) rc = RC_SRV_NO_MATCH;
  for (llNode_t* n = rc == RC_OK ? list->llGetNextItem(list, nullptr) : nullptr; n != nullptr;
       n = list->llGetNextItem(list, n)) {
    const piNasGetQueryRespOut& e = static_cast<nasListData*>(list->llGetData(list, n))->resp;
    dicuBackQryResp_t r{};
    dateDsdateToNfdate(&e.backupDate, &r.insDate);
    dateDsdateToNfdate(&e.expDate, &r.expDate);
    if ((rc = dicuDoConfirm(browser, timer)) != RC_OK) break;
    r.node = q.node;
    r.fsName = e.fsName;
    r.fsID = e.fsNumber;
    r.type = e.imageType;
    r.hl = e.hlName;
    r.ll = e.llName;
    r.copyGroup = e.copyGroup;
    r.objId = uint64_t(e.objIdHi) << 32 | e.objIdLo;
    r.objState = e.objState;
    r.backupDate = r.insDate;
    r.objInfo = e.objInfo;
    r.objInfoLen = e.objInfoLen <= sizeof e.objInfo ? e.objInfoLen : 0;
    r.size = uint64_t(e.sizeEstHi) << 32 | e.sizeEstLo;
    r.inexstat = kInexstatImage;
    setTocEntryDates(e, &r);
    r.groupObjId = uint64_t(e.groupIdHi) << 32 | e.groupIdLo;
    r.baseObjInfo = e.baseObjInfo;
    r.baseObjInfoLen = e.baseObjInfoLen <= sizeof e.baseObjInfo ? e.baseObjInfoLen : 0;
    r.mcName = e.mcName;
    r.tocStatus = e.tocStatus;
    rc = dicuSendBackQryResp(browser, r);
  }
  if (list != nullptr) delete_LinkedList(list);
  diDropNasObject(browser);
  browser->sessSetSignOnThruApi(browser, 0);
  return rc;
}

class Walk {
 public:
  Walk(Sess_o* server, Sess_o* browser, const dicuBackQryReq_t& q, void* timer)
      : server_(server),
        browser_(browser),
        q_(q),
        timer_(timer),
        hl_(CU_QRY_HL_SIZE),
        ll_(CU_QRY_LL_SIZE) {}

  // The query sent; 121 at the end of the server's answers, else the code
  // that ended the walk.
  int run(fileSpec_t* spec, const char* owner) {
    int rc = cuBeginTxn(server_);
    if (rc != RC_OK) return rc;
    if (q_.codePage == kUnicodeCodePage) spec->fsCsType = DS_FS_CS_UCS2;
    uint8_t objType = q_.objType;
    const bool group = q_.groupObjId != 0;
    if (!group && q_.objState == kStateActive && objType == kObjNewestActive) {
      rc = newestActiveType(spec, owner, &objType);
      if (rc == RC_OK) rc = cuBeginTxn(server_);
      if (rc != RC_OK) return rc;
    }
    if (group) {
      char* own = server_->sessGetString(server_, SESS_NODE_NAME);
      rc = cuBackQryGroups(server_, own, owner, q_.fsID, kGroupMembers, q_.groupObjId, objType,
                           spec, kStateAny, q_.tocSetToken);
    } else {
      rc = send(spec, objType, owner, q_.objState);
    }
    while (rc == RC_OK) rc = answer(spec, group);
    if (rc != RC_FINISHED && !streamEnded_) cuFlushServerStream(server_);
    return rc;
  }

 private:
  int send(fileSpec_t* spec, uint8_t objType, const char* owner, uint8_t state) {
    return q_.tocSetToken != 0
               ? cuBackQryEnh(server_, q_.node, spec, objType, q_.mgmtClass, q_.copyGroup, owner,
                              state, q_.ordering, &q_.pitRestDate, 0, q_.tocSetToken)
               : cuBackQry(server_, q_.node, spec, objType, q_.mgmtClass, q_.copyGroup, owner,
                           state, q_.ordering, &q_.pitRestDate, 0);
  }

  int read(uint32_t* fsID, Attrib* attr, Attrib* base, ServerAttrib* srv, uint8_t* leader) {
    int cs = 0;
    const int unicode = q_.codePage == kUnicodeCodePage ? 1 : 0;
    const int rc = cuGetBackQryResp(server_, fsID, hl_.data(), ll_.data(), attr, base, srv, unicode,
                                    &cs, leader, 0, q_.bIsMacHfsFS, nullptr, 0, nullptr);
    if (rc != RC_OK) streamEnded_ = true;  // the end, an abort or a broken stream
    return rc;
  }

  // The active objects of type 251 under the path: the type of the newest
  // replaces 251 (which stays when there is none).
  int newestActiveType(fileSpec_t* spec, const char* owner, uint8_t* objType) {
    int rc = send(spec, kObjNewestActive, owner, kStateActive);
    nfDate newest;
    dateSetMinusInfinite(&newest);
    bool any = false;
    uint8_t type = kObjNewestActive;
    while (rc == RC_OK) {
      uint32_t fsID = 0;
      Attrib attr{};
      ServerAttrib srv{};
      uint8_t leader = 0;
      rc = read(&fsID, &attr, nullptr, &srv, &leader);
      if (rc == RC_OK && (!any || dateCmp(&srv.insDate, &newest) > 0)) {
        newest = srv.insDate;
        type = srv.objType;
        any = true;
      }
      if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
    }
    streamEnded_ = false;
    // A server that found nothing closes the stream with "no match": no
    // answer, and 251 stays.
    if (rc != RC_FINISHED && rc != RC_SRV_NO_MATCH) return rc;
    *objType = type;
    return RC_OK;
  }

  int answer(fileSpec_t* spec, bool group) {
    uint32_t fsID = 0;
    Attrib attr{}, base{};
    ServerAttrib srv{};
    uint8_t leader = 0;
    int rc = read(&fsID, &attr, &base, &srv, &leader);
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
    if (rc != RC_OK) return rc;
    if (group && q_.objType == kObjDir && q_.isZELGroupLeader != 0 && leader == 0) return RC_OK;
    const bool dir = (attr.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
    if (q_.isFromToSet != 0 && !dir && !inWindow(q_, srv.insDate)) return RC_OK;

    unsigned char objInfo[NAH_MAX_OBJINFO], baseInfo[NAH_MAX_OBJINFO];
    dicuBackQryResp_t r{};
    r.node = q_.node;
    r.fsName = q_.fs;
    r.fsID = fsID;
    r.type = srv.objType;
    r.hl = hl_.data();
    r.ll = ll_.data();
    r.copyGroup = attr.cgNum;
    r.mgmtClass = attr.mcNum;
    r.objId = srv.objId;
    r.restoreOrder = srv.restoreOrder;
    r.objState = srv.objState;
    r.insDate = srv.insDate;
    r.expDate = srv.expDate;
    r.backupDate = srv.insDate;
    r.objInfoLen = netForm(&attr, objInfo);
    r.objInfo = objInfo;
    r.size = attr.size;
    SetRestInclExclStat(server_, spec, hl_.data(), ll_.data(), &attr);
    r.inexstat = static_cast<uint8_t>(pbGetState(&attr));
    dateSetMinusInfinite(&r.createDate);
    fioAttrToNfdate(&attr, &r.lastAccessDate, FIO_DATE_ATIME, 0);
    fioAttrToNfdate(&attr, &r.lastModifiedDate, FIO_DATE_MTIME, 0);
    r.groupType = srv.groupType;
    r.groupObjId = srv.groupObjId;
    r.baseRestoreOrder = srv.baseRestoreOrder;
    if (srv.objType == kObjDelta && srv.groupType == kGroupDelta) {
      r.baseObjInfoLen = netForm(&base, baseInfo);
      r.baseObjInfo = baseInfo;
    }
    r.mcName = mcNameOf(server_, attr.mcNum);
    if (dicuSendBackQryResp(browser_, r) != RC_OK) return kRcSendFailed;
    return dicuDoConfirm(browser_, timer_);
  }

  Sess_o* server_;
  Sess_o* browser_;
  const dicuBackQryReq_t& q_;
  void* timer_;
  std::vector<char> hl_, ll_;
  bool streamEnded_ = false;
};

int fileQuery(Sess_o* server, Sess_o* browser, dicuBackQryReq_t& q, void* timer) {
  fileSpec_t* spec = fmNewFileSpec("", q.hl, q.ll);
  if (spec == nullptr) return RC_NO_MEMORY;
  fmSetDirDelimiter(spec, q.hl[0] != '\0' ? q.hl[0] : '/');
  spec->fsID = q.fsID;
  spec->bIsMacHfsFS = q.bIsMacHfsFS;
  spec->bIsFSCaseSensitive = q.bIsFSCaseSensitive;
  const char* owner =
      q.objType == kObjDir || strcmp(q.owner, kRootOwner) == 0 ? kAnyOwner : q.owner;
  int rc = setNameSpaceAndFileSpace(server, spec, q.fsID, q.node, q.tocSetToken);
  if (rc == RC_OK) {
    Walk w(server, browser, q, timer);
    rc = w.run(spec, owner);
  }
  fmDeleteFileSpec(spec);
  return rc;
}

}  // namespace

int setLocalNameSpace(Sess_o* server, fileSpec_t* spec, uint32_t fsID, char* node, uint32_t token) {
  return setNameSpaceAndFileSpace(server, spec, fsID, node, token);
}

int diBackQuery(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  dicuBackQryReq_t q;
  rc = dicuGetBackQryRequest(browser, &q);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  void* timer = dsCreateTimer();
  if (timer == nullptr) return dicuSendEndTxnResp(browser, kVoteAbort, RC_NO_MEMORY), 0;
  dsStartTimer(timer, q.confirms);
  // Later requests of the connection (a policy load, say) ask for this node
  // and owner.
  server->sessSetString(server, SESS_FROM_NODE, q.node);
  server->sessSetString(server, SESS_FROM_OWNER, q.owner);

  // Only a walk that ends on the server's end of the answers commits: an
  // image or NAS listing ends with the abort vote, with 0 when it is whole.
  unsigned char vote = kVoteAbort;
  if (isNasQuery(q)) {
    // NAS images come through the NAS object of a sign-on through the
    // interface.
    rc = GetNasList(browser, q, timer);
  } else if (isImageQuery(q)) {
    rc = GetImageList(server, browser, q, timer);
  } else if (q.vssType == kVssNothing) {
    rc = RC_OK;
  } else {
    rc = fileQuery(server, browser, q, timer);
    if (rc == RC_FINISHED) vote = kVoteCommit;
  }
  dsDestroyTimer(timer);
  dicuSendEndTxnResp(browser, vote, rc);
  return 0;
}

namespace {
const bool installed = (diSetHandler(dhBackQuery, diBackQuery), true);
}  // namespace
