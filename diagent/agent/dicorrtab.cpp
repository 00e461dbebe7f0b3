/*
 * Answers one browser request for a table of file spaces or volumes. diGetCorrTable reads the
 * request, starts a timer with the confirm count from it, and picks one of four listers by table
 * type and query type. The lister sends its rows to the browser one by one and calls dicuDoConfirm
 * with that timer; a code other than RC_OK from either call stops the listing. The lister's return
 * code then decides whether the closing response votes commit or abort. DoNasVolume also uses up
 * state held on the browser session: it drops the NAS object after its listing.
 */
#include "diagent/agent/dicorrtab.h"

#include <cstdio>
#include <cstring>

#include "common/ba/objects/piobjects.h"
#include "common/com/session.h"
#include "common/cu/cufs.h"
#include "common/cu/curestor.h"
#include "common/filem/fmname.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/dstimer.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "diagent/agent/diapisign.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicucorr.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "dicorrtab.cpp";

namespace {

// Table type 0 asks for the server's view; any other value asks for this machine's file systems or
// volumes.
constexpr unsigned char kServerForm = 0;
// This value and the next are compared with the whole query type, not tested as bits: 8 goes to
// DoRawLogical, but 9 goes to DoClientCorrTab as a mask.
constexpr unsigned short kQueryRawLogical = 8;
constexpr unsigned short kQueryNas = 32;
constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr char kAnyMatch[] = "*";
constexpr char kSystemObject[] = "SYSTEM OBJECT";
constexpr char kRawType[] = "RAW";

int serverForm(Sess_o* server, Sess_o* browser, void* timer, const char* node, const char* fsName,
               uint32_t tocSetToken) {
  // The method pointer may be unset on a session; the query then runs as not Unicode.
  const int unicode =
      server->sessIsUnicodeEnabled != nullptr && server->sessIsUnicodeEnabled(server) ? 1 : 0;
  // A nonzero token selects the enhanced query; both forms are read by the same response loop
  // below.
  int rc = tocSetToken != 0 ? cuFSQryEnhanced(server, node, fsName, unicode, tocSetToken)
                            : cuFSQry(server, node, fsName, unicode);
  // A query that failed to start has left no responses to read, so it counts as ended and is not
  // flushed.
  bool streamEnded = rc != RC_OK;
  while (rc == RC_OK) {
    char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
    unsigned char info[CU_FS_INFO_RESULT];
    uint16_t infoLen = 0, codePage = 0;
    uint32_t id = 0;
    char delim = 0;
    nfDate start{}, complete{}, incr{}, deleted{};
    uint8_t rename = 0;
    uint32_t pathMax = 0, objects = 0;
    rc = cuGetFSQryResp(server, name, &id, type, info, &infoLen, &delim, &codePage, &start,
                        &complete, &incr, &rename, &deleted, &pathMax, &objects);
    // The end of the stream arrives as a code other than RC_OK, just as a failure does, and either
    // way nothing is left to flush.
    if (rc != RC_OK) {
      streamEnded = true;
      break;
    }
    // An unsupported type is passed over with rc still RC_OK, so the loop goes on to the next
    // response.
    if (!fsIsFSTypeSupported(delim, type)) continue;
    // The server's response gives no sizes, so occupancy and capacity go out as 0; DoNasVolume
    // fills the same two arguments.
    rc = dicuSendCorrTableResp(browser, node, name, name, id, type, info, infoLen, delim, codePage,
                               start, complete, 0, 0, 0, 1, 0, "");
    if (rc == RC_OK) rc = dicuDoConfirm(browser, timer);
  }
  // A stream the browser stopped is read to its end, so that the server
  // session stays in step for the next request.
  if (!streamEnded) cuFlushServerStream(server);
  // The loop is left only with a code other than RC_OK, so a full listing returns its end code,
  // and diGetCorrTable accepts RC_FINISHED as success.
  return rc;
}

}  // namespace

int DoClientCorrTab(Sess_o*, Sess_o* browser, unsigned short mask, void* timer, const char* node,
                    const char* filter) {
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  FileSystemQuery_t* list = new_FileSpaceList(mask);
  // Both allocations are made before either is tested, so the failure branch has to release
  // whichever one succeeded.
  if (spec == nullptr || list == nullptr) {
    delete_FileSpaceList(list);
    if (spec != nullptr) fmDeleteFileSpec(spec);
    return RC_NO_MEMORY;
  }
  fioStatFSInfo info;
  memset(&info, 0, sizeof info);
  int rc = RC_OK;
  for (;;) {
    // Confirming at the top of the loop also covers entries skipped below, so a long run of
    // filtered file systems still reaches the confirm step.
    rc = dicuDoConfirm(browser, timer);
    if (rc != RC_OK) break;
    rc = fsGetNextFileSpace(list, &info, spec);
    if (rc != RC_OK) break;
    // The match is exact and case-sensitive: filter "/home" passes "/home" but not "/home2".
    if (strcmp(filter, kAnyMatch) != 0 && strcmp(filter, info.fsName) != 0) continue;
    // The spec is reused for each entry and its fs is looked at after the fetch. Raw volumes are
    // left out here because DoRawLogical lists them.
    if ((spec->fs != nullptr && strcmp(spec->fs, kSystemObject) == 0) ||
        strcmp(info.fsTypeName, kRawType) == 0)
      continue;
    rc = dicuSendCorrCTabResp(browser, node, spec, &info, 0);
    if (rc != RC_OK) break;
  }
  delete_FileSpaceList(list);
  fmDeleteFileSpec(spec);
  return rc;
}

int DoRawLogical(Sess_o* server, Sess_o* browser, void* timer, const char* node) {
  fioStatFSInfo info;
  memset(&info, 0, sizeof info);
  int rc = RC_OK;
  imageObject_t* img = new_ImageObject(server, &rc, 0, nullptr, 0);
  // The maker reports its reason through rc; if it left rc at RC_OK, the missing object is
  // reported as lack of memory.
  if (img == nullptr) return rc != RC_OK ? rc : RC_NO_MEMORY;
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  if (spec == nullptr) {
    delete_ImageObject(img);
    return RC_NO_MEMORY;
  }
  // The image object only borrows the spec, which this function frees itself. Each exit from here
  // on clears the pointer first, so the object is not left pointing at freed memory.
  img->srcFileSpec = spec;
  img->queryType = PI_IMG_QUERY_LOCAL;
  rc = imgOpen(img);
  if (rc != RC_OK) {
    img->srcFileSpec = nullptr;
    fmDeleteFileSpec(spec);
    delete_ImageObject(img);
    return rc;
  }
  rc = imgBeginQuery(img);
  if (rc == RC_OK) {
    piImgGetQueryRespOut resp;
    // Only RC_IMG_QUERY_MORE brings a row. Any other code ends the loop and stays in rc, where the
    // return statement tells the normal end from a failure.
    while ((rc = imgGetNextResp(img, &resp)) == RC_IMG_QUERY_MORE) {
      // Guarantees a terminated name before it is used as a string.
      resp.fsName[sizeof resp.fsName - 1] = '\0';
      rc = dicuDoConfirm(browser, timer);
      // The spec must name this volume before fioStatFS, which fills info for the row from it.
      if (rc == RC_OK) rc = fmSetFileSpace(spec, resp.fsName) != 0 ? RC_NO_MEMORY : RC_OK;
      if (rc == RC_OK) rc = fioStatFS(spec, &info);
      if (rc == RC_OK) rc = dicuSendCorrCTabResp(browser, node, spec, &info, 0);
      if (rc != RC_OK) break;
    }
    // Runs after a failed row too, but only when imgBeginQuery succeeded.
    imgEndQuery(img);
  }
  img->srcFileSpec = nullptr;
  fmDeleteFileSpec(spec);
  const int closeRc = imgClose(img);
  delete_ImageObject(img);
  // A listing failure outranks the result of closing; after a normal end the close result is
  // returned, so success here is RC_OK and not the query's end code.
  return rc == RC_OK || rc == RC_IMG_QUERY_END ? closeRc : rc;
}

int DoNasVolume(Sess_o*, Sess_o* browser, void* timer, const char* node, unsigned char tableType) {
  auto* nas = static_cast<nasObject_t*>(
      browser->sessGetPluginObjP != nullptr ? browser->sessGetPluginObjP(browser) : nullptr);
  if (nas == nullptr) {
    TRACE(TR_VERBINFO, "DoNasVolume(): the browser session carries no NAS object\n");
    return RC_PROTOCOL_ERROR;
  }
  fioStatFSInfo info;
  memset(&info, 0, sizeof info);
  // The spec belongs to the NAS object, so it is changed here but not freed. All three name parts
  // are reset because they may still hold values from an earlier use.
  fileSpec_t* spec = nas->srcFileSpec;
  if (spec == nullptr || fmSetFileSpace(spec, "") != 0 || fmSetPathName(spec, "") != 0 ||
      fmSetFileName(spec, "") != 0)
    return RC_NO_MEMORY;
  const bool serverForm = tableType == kServerForm;
  if (serverForm) {
    // The server form lists file spaces and needs the wildcard name; the other form lists file
    // systems and keeps the name empty.
    nas->queryType = PI_NAS_QRY_FILESPACES;
    if (fmSetFileSpace(spec, kAnyMatch) != 0) return RC_NO_MEMORY;
  } else {
    nas->queryType = PI_NAS_QRY_FILESYSTEMS;
  }
  LinkedList_t* list = nullptr;
  const int listRc = nasMakeNasList(nas, &list);
  if (listRc != RC_OK) {
    // A failed call may still have handed back a list, which is then released here.
    if (list != nullptr) delete_LinkedList(list);
    return listRc;
  }
  int rc = RC_OK;
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n != nullptr && rc == RC_OK;
       n = list->llGetNextItem(list, n)) {
    const piNasGetQueryRespOut& r = static_cast<nasListData*>(list->llGetData(list, n))->resp;
    // Sizes arrive as two 32-bit halves; a high half of 1 and a low half of 0 give 4294967296. The
    // high half is widened before the shift so that its bits are kept.
    const uint64_t occupancy = uint64_t(r.occupancyHi) << 32 | r.occupancyLo;
    const uint64_t capacity = uint64_t(r.capacityHi) << 32 | r.capacityLo;
    if (serverForm) {
      nfDate started{}, completed{};
      dateDsdateToNfdate(&r.fsDate, &started);
      dateDsdateToNfdate(&r.lastFullDate, &completed);
      // A length larger than the array is sent as 0, so the send does not read past objInfo.
      const uint16_t infoLen = r.objInfoLen <= sizeof r.objInfo ? r.objInfoLen : 0;
      rc = dicuSendCorrTableResp(browser, node, r.fsName, r.fsName, r.fsNumber, r.fsType, r.objInfo,
                                 infoLen, '/', 0, started, completed, occupancy, capacity, 1, 1, 0,
                                 "");
    } else {
      info.fsOccupancy = occupancy;
      info.fsCapacity = capacity;
      info.isNamed = 1;  // the label, which is the volume's name
      info.isAccessible = 1;
      snprintf(info.fsName, sizeof info.fsName, "%s", r.fsName);
      rc = fmSetFileSpace(spec, r.fsName) != 0
               ? RC_NO_MEMORY
               : dicuSendCorrCTabResp(browser, node, spec, &info, 1);
    }
    if (rc == RC_OK) rc = dicuDoConfirm(browser, timer);
  }
  // The query took the NAS session the interface sign-on opened: a later NAS
  // query on this connection signs on again.
  diDropNasObject(browser);
  // Cleared together with the object, so the session no longer counts as signed on through the
  // interface.
  browser->sessSetSignOnThruApi(browser, 0);
  delete_LinkedList(list);
  // The rows came from a list in memory, so a full listing returns RC_OK and not an end code.
  return rc;
}

int diGetCorrTable(Sess_o* server, Sess_o* browser, void**) {
  char node[DICU_CORR_NODE] = "", fsName[DICU_CORR_FS_NAME] = "";
  uint16_t queryType = 0, confirms = 0;
  uint8_t tableType = 0;
  uint32_t token = 0;
  // Each step below runs only while rc is RC_OK, so the first failure falls through to the abort
  // vote at the end, and the browser gets its closing response on that path too.
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc == RC_OK)
    rc = dicuGetCorrTableRequest(browser, node, fsName, &queryType, &confirms, &tableType, &token);
  void* timer = nullptr;
  if (rc == RC_OK) {
    timer = dsCreateTimer();
    if (timer == nullptr) rc = RC_NO_MEMORY;
  }
  if (rc == RC_OK) {
    dsStartTimer(timer, confirms);
    if (tableType == kServerForm) {
      // In the server form only the NAS query type is told apart; query type 8 goes to serverForm
      // here.
      rc = queryType == kQueryNas ? DoNasVolume(server, browser, timer, node, tableType)
                                  : serverForm(server, browser, timer, node, fsName, token);
    } else if (queryType == kQueryRawLogical) {
      rc = DoRawLogical(server, browser, timer, node);
    } else if (queryType == kQueryNas) {
      rc = DoNasVolume(server, browser, timer, node, tableType);
    } else {
      // The query type itself is the mask of file system kinds, and the requested name is the
      // filter.
      rc = DoClientCorrTab(server, browser, queryType, timer, node, fsName);
    }
  }
  dsDestroyTimer(timer);
  // Listers end with either code on success, so both commit with reason 0. Any other code travels
  // as the abort reason, for example 113 from DoNasVolume without a NAS object.
  if (rc == RC_OK || rc == RC_FINISHED)
    dicuSendEndTxnResp(browser, kVoteCommit, 0);
  else
    dicuSendEndTxnResp(browser, kVoteAbort, rc);
  return 0;
}

namespace {
// The comma expression registers the handler while this constant is initialised, and the value
// true is only there to give the constant something to hold.
const bool installed = (diSetHandler(dhGetCorrTable, diGetCorrTable), true);
}  // namespace
