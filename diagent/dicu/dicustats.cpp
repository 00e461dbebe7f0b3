#include "diagent/dicu/dicustats.h"

#include <cstring>

#include "common/ba/status/ministat.h"
#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/string/strutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/dfcglist.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"

static const char trSrcFile[] = "dicustats.cpp";

namespace {

// Offsets inside one mini-statistics slot.
constexpr unsigned kSlotWorker = 0;
constexpr unsigned kSlotSizeHi = 4;
constexpr unsigned kSlotSizeLo = 8;
constexpr unsigned kSlotFs = 12;
constexpr unsigned kSlotHl = 16;
constexpr unsigned kSlotLl = 20;
constexpr unsigned kSlotStatus = 24;
constexpr unsigned kSlotPercent = 28;
constexpr unsigned kSlotProgress = 32;
constexpr unsigned kSlotLastCode = 33;

static_assert(DICU_STATS_SLOT_OFF + DICU_STATS_SLOTS * DICU_STATS_SLOT_LEN == DICU_STATS_VAR_OFF,
              "the slots fill the fixed part up to the variable area");

// The variable area's room left within the verb's limit.
unsigned roomLeft(const CuBuild& b) {
  const unsigned used = b.varOff + b.varLen;
  return used < DICU_STATS_MAX_VERB ? DICU_STATS_MAX_VERB - used : 0;
}

}  // namespace

int dicuSendStatsNewVerb(
    Sess_o* sess, cliFuncState_t funcType, unsigned objectsExamined, unsigned objectsCompleted,
    unsigned objectsFailed, unsigned objectsDeleted, nfDate elapTime,
    unsigned long long transferRate, unsigned long long aggrTransferRate, unsigned aggrRateProgress,
    unsigned networkRateProgress, unsigned long long totalBytes, char* lastErrMsg, char* statusMsg,
    unsigned validFlag, int completedFlag, unsigned objectsExpired, unsigned objectsRebound,
    unsigned objectsUpdated, unsigned objectsSubfile, unsigned long long postCompressBytes,
    unsigned long long preCompressBytes, int compressRatio, int subfileRatio, int usingJournal,
    char* journaledFs, int lanfreeEnabled, unsigned long long vsAgntBytesSent,
    unsigned long long vsAgntBytesRecv, unsigned long long vsAgntDataBytesSent,
    unsigned long long vsAgntDataBytesRecv, int srvfreeEnabled, unsigned long long srvfreeBytes,
    DFcgLinkedList* miniStatList, unsigned char tsType, unsigned objectsAddedToCache,
    unsigned objectsExaminedFromCache, dsTriState_t addingToCache,
    dsTriState_t examiningFromCache) {
  auto off = [](const char* name) { return cuFieldOff(VB_diStatsNew, name); };
  static const unsigned oVersion = off("verbVersion"), oFunc = off("funcType"),
                        oExamined = off("objectsExamined"), oCompleted = off("objectsCompleted"),
                        oFailed = off("objectsFailed"), oDeleted = off("objectsDeleted"),
                        oElap = off("elapTime"), oRateHi = off("transferRateHi"),
                        oRateLo = off("transferRateLo"), oAggrHi = off("aggrTransferRateHi"),
                        oAggrLo = off("aggrTransferRateLo"), oAggrProg = off("aggrRateProgress"),
                        oNetProg = off("networkRateProgress"), oBytesHi = off("totalBytesHi"),
                        oBytesLo = off("totalBytesLo"), oLastErr = off("lastErrMsg"),
                        oStatus = off("statusMsg"), oValid = off("validFlag"),
                        oDone = off("completedFlag"), oNumMini = off("numMiniStat"),
                        oExpired = off("objectsExpired"), oRebound = off("objectsRebound"),
                        oUpdated = off("objectsUpdated"), oSubfile = off("objectsSubfile"),
                        oPostHi = off("postCompressBytesHi"), oPostLo = off("postCompressBytesLo"),
                        oPreHi = off("preCompressBytesHi"), oPreLo = off("preCompressBytesLo"),
                        oCompRatio = off("compressRatio"), oSubRatio = off("subfileRatio"),
                        oJournal = off("usingJournal"), oJournaled = off("journaledFs"),
                        oLanfree = off("lanfreeEnabled"), oSaSentHi = off("VsAgntBytesSentHi"),
                        oSaSentLo = off("VsAgntBytesSentLo"), oSaRecvHi = off("VsAgntBytesRecvHi"),
                        oSaRecvLo = off("VsAgntBytesRecvLo"),
                        oSaDSentHi = off("VsAgntDataBytesSentHi"),
                        oSaDSentLo = off("VsAgntDataBytesSentLo"),
                        oSaDRecvHi = off("VsAgntDataBytesRecvHi"),
                        oSaDRecvLo = off("VsAgntDataBytesRecvLo"), oSrvfree = off("srvfreeEnabled"),
                        oSrvHi = off("srvfreeBytesHi"), oSrvLo = off("srvfreeBytesLo"),
                        oAdded = off("objectsAddedToCache"),
                        oExamCache = off("objectsExaminedFromCache"),
                        oAdding = off("addingToCache"), oExamining = off("examiningFromCache"),
                        oTsType = off("tsType");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_diStatsNew, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  cuPutU8(b, oFunc, static_cast<unsigned>(funcType) & 0xFF);
  cuPutU32(b, oExamined, objectsExamined);
  cuPutU32(b, oCompleted, objectsCompleted);
  cuPutU32(b, oFailed, objectsFailed);
  cuPutU32(b, oDeleted, objectsDeleted);
  cuPutDate(b, oElap, elapTime);
  cuPutU64(b, oRateHi, oRateLo, transferRate);
  cuPutU64(b, oAggrHi, oAggrLo, aggrTransferRate);
  cuPutU32(b, oAggrProg, aggrRateProgress);
  cuPutU32(b, oNetProg, networkRateProgress);
  cuPutU64(b, oBytesHi, oBytesLo, totalBytes);
  cuPutU32(b, oValid, validFlag);
  cuPutU8(b, oDone, static_cast<unsigned>(completedFlag) & 0xFF);
  cuPutU32(b, oExpired, objectsExpired);
  cuPutU32(b, oRebound, objectsRebound);
  cuPutU32(b, oUpdated, objectsUpdated);
  cuPutU32(b, oSubfile, objectsSubfile);
  cuPutU64(b, oPostHi, oPostLo, postCompressBytes);
  cuPutU64(b, oPreHi, oPreLo, preCompressBytes);
  cuPutU32(b, oCompRatio, static_cast<unsigned>(compressRatio));
  cuPutU32(b, oSubRatio, static_cast<unsigned>(subfileRatio));
  cuPutU8(b, oJournal, static_cast<unsigned>(usingJournal) & 0xFF);
  cuPutU8(b, oLanfree, static_cast<unsigned>(lanfreeEnabled) & 0xFF);
  cuPutU64(b, oSaSentHi, oSaSentLo, vsAgntBytesSent);
  cuPutU64(b, oSaRecvHi, oSaRecvLo, vsAgntBytesRecv);
  cuPutU64(b, oSaDSentHi, oSaDSentLo, vsAgntDataBytesSent);
  cuPutU64(b, oSaDRecvHi, oSaDRecvLo, vsAgntDataBytesRecv);
  cuPutU8(b, oSrvfree, static_cast<unsigned>(srvfreeEnabled) & 0xFF);
  cuPutU64(b, oSrvHi, oSrvLo, srvfreeBytes);
  cuPutU32(b, oAdded, objectsAddedToCache);
  cuPutU32(b, oExamCache, objectsExaminedFromCache);
  cuPutU8(b, oAdding, static_cast<unsigned>(addingToCache) & 0xFF);
  cuPutU8(b, oExamining, static_cast<unsigned>(examiningFromCache) & 0xFF);
  cuPutU8(b, oTsType, tsType);

  // A text that is not valid in the local code set goes out empty.
  dicuPutUcs(b, oLastErr, lastErrMsg, roomLeft(b));
  dicuPutUcs(b, oStatus, statusMsg, roomLeft(b));
  dicuPutUcs(b, oJournaled, journaledFs, roomLeft(b));

  unsigned count = 0;
  if (miniStatList != nullptr) {
    count = miniStatList->GetNumItems();
    if (count > DICU_STATS_SLOTS) {
      TRACE(TR_GENERAL, "Number of Session items has exceeded %d.\n", DICU_STATS_SLOTS);
      count = DICU_STATS_SLOTS;
    }
  }
  cuPutU32(b, oNumMini, count);
  // Each slot's texts share an equal part of what is left, so that long
  // names of the first workers do not crowd out the later ones.
  const unsigned share = count > 0 ? (roomLeft(b) / count) & ~1u : 0;
  for (unsigned i = 0; i < count; ++i) {
    DFcgAbstractListItem* item = miniStatList->GetItemAt(i);
    auto* ms = item != nullptr ? static_cast<DccMiniStat*>(miniStatList->GetData(item)) : nullptr;
    if (ms == nullptr) {
      TRACE(TR_GENERAL, "dicuSendStatsNewVerb(): got NULL miniStat from miniStatList\n");
      continue;
    }
    // The worker changes its record under this lock; nothing else is taken
    // while it is held.
    std::lock_guard<std::mutex> g(ms->lock);
    const unsigned slot = DICU_STATS_SLOT_OFF + i * DICU_STATS_SLOT_LEN;
    cuPutU32(b, slot + kSlotWorker, ms->taskletID);
    cuPutU64(b, slot + kSlotSizeHi, slot + kSlotSizeLo, ms->objSize);
    cuPutU32(b, slot + kSlotPercent, ms->percent);
    cuPutU8(b, slot + kSlotProgress, ms->largeObject & 0xFF);
    cuPutU8(b, slot + kSlotLastCode, ms->lastCode);
    unsigned budget = share;
    unsigned placed = 0;
    const char* texts[] = {strCheckRoot(ms->fsName, ms->hlName), ms->hlName, ms->llName,
                           ms->statusText};
    const unsigned descs[] = {kSlotFs, kSlotHl, kSlotLl, kSlotStatus};
    for (unsigned t = 0; t < 4; ++t) {
      dicuPutUcs(b, slot + descs[t], texts[t], budget, &placed);
      budget -= placed;
    }
  }

  cuBuildFinish(b);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, b.verb);
  rc = sess->sessSendVerb(sess, b.verb);
  if (rc != RC_OK) return rc;
  return sess->sessFlushVerb(sess);
}
