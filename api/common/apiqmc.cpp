// The management-class query: the classes of the policy set the session
// loaded at sign-on, one by name or all of them, in the short or the
// detailed form. Nothing goes to the server.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apiget.h"
#include "api/common/apiquery.h"
#include "api/common/apisend.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/pol/policy.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "apiqmc.cpp";

namespace {

// The query's cursor.
struct McCursor {
  uint32_t detail;
  uint32_t done;
  char name[API_MAX_MC + 1];  // upper case; empty: all classes
  const char** list;          // the policy set's names when no name was given
  uint16_t index;
};

void freeCursor(void* p) {
  auto* c = static_cast<McCursor*>(p);
  if (c->list != nullptr) dsFree(const_cast<char**>(c->list));
  rvqFree(c, trSrcFile, __LINE__);
}

// Where the copy groups of the detailed form lie, by version: the archive
// part and the backup part, and how many bytes of each version 1 and 2 take
// (version 1 has no LAN-free words, version 2 no retention start).
struct DetailLayout {
  size_t size, archAt, archLen, backAt, backLen;
};
const DetailLayout kDetail[] = {
    {436, 290, offsetof(kvrArchMCDetail, destination) + 31, 360,
     offsetof(kvrBackMCDetail, destination) + 31},
    {456, 292, offsetof(kvrArchMCDetail, retainInit), 372, sizeof(kvrBackMCDetail)},
    {460, 292, sizeof(kvrArchMCDetail), 376, sizeof(kvrBackMCDetail)},
};
static_assert(offsetof(kvrQryRespMCDetailData, archDet) == 292, "version 3's archive part");
static_assert(offsetof(kvrQryRespMCDetailData, backDet) == 376, "version 3's backup part");

void copyText(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src != nullptr ? src : "");
}

void fillDetail(char* out, const DetailLayout& l, const S_mclass* mc) {
  const S_acopygroup* a = mc->acg;
  if (a != nullptr && a->name != nullptr && a->name[0] != '\0') {
    kvrArchMCDetail arch;
    memcpy(&arch, out + l.archAt, l.archLen);
    copyText(arch.copyGroupName, sizeof arch.copyGroupName, a->name);
    arch.frequency = a->frequency;
    arch.retainVers = a->retainVers;
    arch.copySerial = a->copySerial;
    arch.copyMode = a->copyMode;
    copyText(arch.destination, sizeof arch.destination, a->destination);
    arch.bLanFreeDest = a->flag4120 != 0;
    arch.bSrvFreeDest = 0;
    arch.retainInit = a->byte4140;
    arch.retainMin = a->value4150;
    TRACE(TR_API_DETAIL, "GetNextMC: archive retention starts at %s\n",
          a->byte4140 != 0 ? "EVENT" : "CREATE");
    memcpy(out + l.archAt, &arch, l.archLen);
  }
  const S_bcopygroup* b = mc->bcg;
  if (b != nullptr && b->name != nullptr && b->name[0] != '\0') {
    kvrBackMCDetail back;
    memcpy(&back, out + l.backAt, l.backLen);
    copyText(back.copyGroupName, sizeof back.copyGroupName, b->name);
    back.frequency = b->frequency;
    back.versExisting = b->verDataExists;
    back.versDeleted = b->verDataDeleted;
    back.retainExtraVers = b->retainExtraVers;
    back.retainOnlyVers = b->retainOnlyVers;
    back.copySerial = b->copySerial;
    back.copyMode = b->copyMode;
    copyText(back.destination, sizeof back.destination, b->destination);
    back.bLanFreeDest = b->flag4120 != 0;
    back.bSrvFreeDest = b->flag4130 != 0;
    memcpy(out + l.backAt, &back, l.backLen);
  }
}

}  // namespace

bool apiMcDetail(DSDATA* d) {
  const auto* c = d->query != nullptr ? static_cast<const McCursor*>(d->query->saveArea) : nullptr;
  return c != nullptr && c->detail == 1;
}

int BeginQueryMC(S_DSANCHOR* anchor, kvrQryMCData* data) {
  DSDATA* d = anchor->data;
  const char* name = data->mcName != nullptr ? data->mcName : "";
  // The cursor holds a class name of at most 30 characters; a longer one
  // names no class.
  if (strnlen(name, API_MAX_MC + 1) > API_MAX_MC) return RC_API_BAD_MC_NAME;
  auto* c = static_cast<McCursor*>(rvqCalloc(1, sizeof(McCursor), trSrcFile, __LINE__));
  if (c == nullptr) return RC_NO_MEMORY;
  c->detail = data->mcDetail;
  for (size_t i = 0; name[i] != '\0'; ++i)
    c->name[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
  if (c->name[0] == '\0') {
    Sess_o* sess = d->session;
    policyObject_t* pol = sess->sessGetPolicy(sess);
    c->list = pol != nullptr ? pol->psqGetMCList(pol, psqNodeSet) : nullptr;
    if (c->list == nullptr) {
      TRACE(TR_API, "BeginQueryMC: psqGetMCList no list returned\n");
      rvqFree(c, trSrcFile, __LINE__);
      return RC_API_NO_POLICY_HEADER;
    }
  }
  apiSetQuerySave(d, c, freeCursor);
  return 0;
}

int GetNextMC(S_DSANCHOR* anchor, DataBlk* blk) {
  DSDATA* d = anchor->data;
  auto* c = d->query != nullptr ? static_cast<McCursor*>(d->query->saveArea) : nullptr;
  if (c == nullptr) {
    TRACE(TR_API, "GetNextMC: Save area not set up\n");
    return RC_API_BAD_CALL_SEQUENCE;
  }
  if (blk == nullptr) return RC_API_NULL_DATABLK;
  char* out = blk->bufferPtr;
  if (out == nullptr) return RC_API_NULL_BUFPTR;
  const uint16_t version = *reinterpret_cast<const uint16_t*>(out);
  const DetailLayout* layout = nullptr;
  if (c->detail == 1) {
    if (version < 1 || version > 3) return RC_API_BAD_VERSION;
    layout = &kDetail[version - 1];
    if (blk->bufferLen < layout->size) return RC_API_BUFFER_TOO_SMALL;
  } else {
    if (blk->bufferLen < sizeof(kvrQryRespMCData)) return RC_API_BUFFER_TOO_SMALL;
    if (version != 1) return RC_API_BAD_VERSION;
  }
  const char* name = c->name[0] != '\0' ? c->name : c->list[c->index];
  if (c->done || name == nullptr) return RC_FINISHED;
  Sess_o* sess = d->session;
  policyObject_t* pol = sess->sessGetPolicy(sess);
  S_mclass* mc = pol != nullptr ? pol->psqGetMC(pol, name, psqNodeSet) : nullptr;
  // An empty name would give the default class: only a class of that name counts.
  if (mc == nullptr || mc->name == nullptr || strcasecmp(mc->name, name) != 0)
    return RC_API_BAD_MC_NAME;
  auto* shortForm = reinterpret_cast<kvrQryRespMCData*>(out);
  copyText(shortForm->mcName, sizeof shortForm->mcName, mc->name);
  copyText(shortForm->mcDescription, sizeof shortForm->mcDescription, mc->description);
  if (layout == nullptr) {
    shortForm->stVersion = 1;
    blk->numBytes = sizeof(kvrQryRespMCData);
  } else {
    fillDetail(out, *layout, mc);
    blk->numBytes = static_cast<uint32_t>(layout->size);
  }
  if (c->name[0] != '\0') {
    c->done = 1;
  } else {
    ++c->index;
    if (c->list[c->index] == nullptr) c->done = 1;
  }
  return RC_API_MORE_DATA;
}
