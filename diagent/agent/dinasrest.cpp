/*
 * Turns one restore request into the restore input of the NAS object that the browser session
 * carries. The id, size, date and attributes go into curResp first; the names then go into the
 * context's source and destination specifications and, as text, into curResp. A table-of-contents
 * restore also queues an entry on the object's file list. A call that passes the first checks
 * clears curResp but keeps that list, so successive calls lengthen the list while curResp
 * describes the latest request alone.
 */
#include "diagent/agent/dinasrest.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/ba/objects/nasobj.h"
#include "common/ba/restore/restspec.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "diagent/dicu/dicurest.h"

static const char trSrcFile[] = "dinasrest.cpp";

namespace {

constexpr unsigned char kKindNasImage = 20;
constexpr unsigned char kKindNasToc = 22;

bool empty(const char* s) { return s == nullptr || *s == '\0'; }

// Types 1 and 2 pass through unchanged and any other becomes 0, so 2 gives 2 and 7 gives 0.
uint8_t objKindOf(uint32_t objType) { return objType == 1 || objType == 2 ? objType : 0; }

// N comes from the array itself, so a longer text is cut to N - 1 characters and stays terminated.
template <size_t N>
void copyText(char (&to)[N], const char* from) {
  snprintf(to, N, "%s", from != nullptr ? from : "");
}

}  // namespace

int PrepareForNasRestore(Sess_o* browserSess, char*, unsigned long long objId, char* fsName,
                         char* destination, void* ctxP, unsigned tocSetToken,
                         unsigned char restoreType, unsigned fsID, unsigned char objState) {
  auto* ctx = static_cast<PrivDiRestData_t*>(ctxP);
  RestoreSpec_t* spec = ctx != nullptr ? ctx->spec : nullptr;
  auto* nas = browserSess != nullptr && browserSess->sessGetPluginObjP != nullptr
                  ? static_cast<nasObject_t*>(browserSess->sessGetPluginObjP(browserSess))
                  : nullptr;
  if (nas == nullptr || spec == nullptr) return RC_PROTOCOL_ERROR;
  const bool toc = restoreType == kKindNasToc;
  piNasGetQueryRespOut& in = nas->curResp;
  memset(&in, 0, sizeof in);
  nas->tocSetToken = 0;
  nas->objKind = 0;
  in.objInfoLen = PI_NAS_OBJINFO_LEN;
  memcpy(in.objInfo, ctx->objInfo, PI_NAS_OBJINFO_LEN);
  // The 64-bit id travels as two halves: 0x100000002 gives objIdHi 1 and objIdLo 2.
  in.objIdHi = static_cast<uint32_t>(objId >> 32);
  in.objIdLo = static_cast<uint32_t>(objId);
  in.sizeEstHi = static_cast<uint32_t>(ctx->imageSize >> 32);
  in.sizeEstLo = static_cast<uint32_t>(ctx->imageSize);
  dateNfdateToDsdate(&spec->fromDate, &in.backupDate);
  if (empty(fsName)) return RC_REMOTE_OBJECT;

  const char* hl = toc ? ctx->hl : "/NAS";
  const char* ll = toc ? ctx->ll : "/IMAGE";
  fileSpec_t* src = spec->srcFileSpec;
  if (src == nullptr) return RC_NO_MEMORY;
  // The source's path and name follow the file space only as far as each
  // step succeeded; the restore input is named in full either way.
  if (fmSetFileSpace(src, fsName) == RC_OK && fmSetPathName(src, hl) == RC_OK)
    fmSetFileName(src, ll);
  copyText(in.fsName, fsName);
  copyText(in.hlName, hl);
  copyText(in.llName, ll);

  // This code stands if there is no destination specification; otherwise the first failing step
  // below decides it.
  int rc = RC_NO_MEMORY;
  if (fileSpec_t* dest = spec->destFileSpec) {
    rc = fmSetFileSpace(dest, empty(destination) ? fsName : destination);
    if (rc == RC_OK) rc = fmSetPathName(dest, src->hl != nullptr ? src->hl : "");
    if (rc == RC_OK) rc = fmSetFileName(dest, src->ll != nullptr ? src->ll : "");
  }
  if (toc) {
    nas->tocSetToken = tocSetToken;
    nas->objKind = objKindOf(spec->objType);
    auto* e = static_cast<nasFileListEntry_t*>(dsMalloc(sizeof(nasFileListEntry_t)));
    if (e == nullptr) return RC_NO_MEMORY;
    // Zeroing also sets next to null, which ends the list once the entry is linked.
    memset(e, 0, sizeof *e);
    e->fsID = fsID;
    e->kind = nas->objKind;
    copyText(e->path, ctx->hl);
    copyText(e->name, ctx->ll);
    e->objIdHi = in.objIdHi;
    e->objIdLo = in.objIdLo;
    e->objState = objState;
    e->tocSetToken = tocSetToken;
    // tail points at a link, not an entry, so an empty list needs no special case.
    auto** tail = reinterpret_cast<nasFileListEntry_t**>(&nas->fileList);
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = e;
  }
  TRACE(TR_NAS, "PrepareForNasRestore(): kind %u fs '%s' id %llu: %d\n", restoreType, fsName, objId,
        rc);
  return rc;
}
