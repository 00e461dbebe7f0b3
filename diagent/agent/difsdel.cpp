/*
 * Deletes one file space, chosen by its numeric id, and reports the result in a single diResponse.
 * diFSDelete reads the id, repository and NAS flag from the browser's verb and checks the server
 * session before deleting anything. A server file space is deleted directly by id. A NAS one goes
 * through nasFsDelete, which first lists the NAS file spaces to turn the id into a name.
 */
#include "diagent/agent/difsdel.h"

#include <cstdint>

#include "common/ba/objects/nasobj.h"
#include "common/com/session.h"
#include "common/cu/cufs.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/distate.h"

static const char trSrcFile[] = "difsdel.cpp";

namespace {

constexpr uint32_t kNasQueryFileSpaces = 2;
constexpr uint8_t kRepositoryBackup = 11;
constexpr int kNoSuchFileSpace = 2;
// A server file-space id of 0 names no file space.
constexpr int kRcNoFileSpaceId = 109;

int sendResponse(Sess_o* browser, int result) {
  static const unsigned oVersion = cuFieldOff(VB_diResponse, "verbVersion"),
                        oResp = cuFieldOff(VB_diResponse, "resp");
  CuBuild b;
  const int rc = cuBuildStart(browser, VB_diResponse, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  // The field is 16 bits wide, so only the low half of the result is sent.
  cuPutU16(b, oResp, static_cast<unsigned>(result) & 0xffff);
  return cuBuildSend(browser, b);
}

// The NAS file space of fsID deleted through the object: 0, 2 when the
// listing holds no such file space, or the failing step's code.
int nasFsDelete(nasObject_t* nas, uint32_t fsID) {
  // The spec is opened up to match all file spaces, since the id can only be found by going
  // through the listing.
  int rc = fmSetFileSpace(nas->srcFileSpec, "*");
  if (rc == RC_OK) rc = fmSetPathName(nas->srcFileSpec, "");
  if (rc == RC_OK) rc = fmSetFileName(nas->srcFileSpec, "");
  if (rc != RC_OK) return rc;
  nas->queryType = kNasQueryFileSpaces;
  LinkedList_t* list = nullptr;
  rc = nasMakeNasList(nas, &list);
  if (rc == RC_OK) {
    // Stands as the result if the loop finds no match; a match overwrites it with the outcome of
    // the delete.
    rc = kNoSuchFileSpace;
    for (llNode_t* n = list != nullptr ? list->head : nullptr; n != nullptr;
         n = list->llGetNextItem(list, n)) {
      auto* e = static_cast<nasListData*>(list->llGetData(list, n));
      // The listing numbers each file space with its server id.
      if (e == nullptr || e->resp.fsNumber != fsID) continue;
      // Narrows the spec from the wildcard to the one matching name. This must succeed before
      // nasDelete, which works from the same object.
      rc = fmSetFileSpace(nas->srcFileSpec, e->resp.fsName);
      if (rc != RC_OK) break;
      nas->deleteType = 0;
      nas->repository = kRepositoryBackup;
      rc = nasDelete(nas);
      break;
    }
  }
  // Released only after the delete, since the matching entry belongs to the list.
  if (list != nullptr) delete_LinkedList(list);
  return rc;
}

}  // namespace

int diFSDelete(Sess_o* server, Sess_o* browser, void**) {
  static const unsigned oFsID = cuFieldOff(VB_diFSDelete, "fsID"),
                        oRepo = cuFieldOff(VB_diFSDelete, "repository"),
                        oNas = cuFieldOff(VB_diFSDelete, "bIsNAS");
  const unsigned char* v = browser->sessGetBufferP(browser);
  // bIsNAS is the furthest field read, so a verb that reaches past it holds the other two as well;
  // a shorter one is answered with 136.
  if (v == nullptr || cuVerbLen(v) < oNas + 1) return sendResponse(browser, RC_SESSION_FAILURE), 0;
  const uint32_t fsID = cuGetU32(v, oFsID);
  const uint8_t repository = static_cast<uint8_t>(cuGetU8(v, oRepo));
  const bool isNas = cuGetU8(v, oNas) != 0;
  int rc = CheckSession(server, SESS_LOAD_POLICY);
  if (rc == RC_OK && !isNas) {
    // Id 0 is refused here without calling the server.
    rc = fsID == 0 ? kRcNoFileSpaceId : cuFSDel(server, fsID, repository);
  } else if (rc == RC_OK) {
    auto* nas = browser->sessGetPluginObjP != nullptr
                    ? static_cast<nasObject_t*>(browser->sessGetPluginObjP(browser))
                    : nullptr;
    // A NAS delete needs the NAS sign-on of this connection.
    rc = nas == nullptr ? RC_PROTOCOL_ERROR : nasFsDelete(nas, fsID);
  }
  TRACE(TR_VERBINFO, "diFSDelete(): fs %u repository %u NAS %d: %d\n", fsID, repository, isNas,
        rc);
  sendResponse(browser, rc);
  return 0;
}

namespace {
// Installed at start-up, before any connection.
const bool installed = (diSetHandler(dhFSDelete, diFSDelete), true);
}  // namespace
