// The progress statistics verb diStatsNew: built from an operation's
// figures in the browser session's own send buffer and sent one-way, about
// once a second while a backup, restore or other operation runs. Called on
// the thread of the status message loop that owns the browser session.
//
// Layout beyond the catalogue's fields (offsets from the verb's first byte):
//   185-456  eight mini-statistics slots of 34 bytes, unused ones zero:
//            0-3 worker number, 4-11 object size (high, low), 12-15 file
//            space, 16-19 high-level name, 20-23 low-level name, 24-27
//            status text (each a descriptor: offset, length), 28-31 percent
//            of the current object, 32 progress flag, 33 last callback code
//   457-     the variable area: lastErrMsg, statusMsg, journaledFs, then the
//            four texts of each slot in slot order; big-endian UCS-2, no tag
// Texts are cut at a whole character so that the verb stays within
// DICU_STATS_MAX_VERB bytes.
#pragma once

#include "common/ba/status/tristate.h"
#include "common/fio/fiodir.h"
#include "common/ut/nfdate.h"

struct Sess_o;
class DFcgLinkedList;

constexpr unsigned DICU_STATS_SLOTS = 8;
constexpr unsigned DICU_STATS_SLOT_LEN = 34;
constexpr unsigned DICU_STATS_SLOT_OFF = 185;
constexpr unsigned DICU_STATS_VAR_OFF = 457;
constexpr unsigned DICU_STATS_MAX_VERB = 32768;

// miniStatList (of DccMiniStat*) may be null; of a longer list the first
// eight go out. 0 when the verb was sent and flushed, else the failed send's
// or flush's code.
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
    unsigned objectsExaminedFromCache, dsTriState_t addingToCache, dsTriState_t examiningFromCache);
