// The producer side of the requests another subsystem carries whole: image,
// NAS, remote-operation monitor, mail-server and database backups queue one
// special item each for a consumer, and the incremental by image date picks
// a full image or a file-level incremental since the last image. Called by
// the request dispatch on the producer thread that owns the backup object;
// the monitor, mail-server and database drivers hold the session's sharing
// lock for their whole run.
#pragma once

#include "common/ba/walk/baobject.h"
#include "common/ut/nfdate.h"

// Item types of the queued special items.
constexpr int BA_ITEM_IMAGE = 33;
constexpr int BA_ITEM_NAS = 34;
constexpr int BA_ITEM_MAIL = 40;
constexpr int BA_ITEM_DATABASE = 41;

// Transaction types the drivers give the producer.
constexpr uint8_t BA_TXNTYPE_IMAGE = 8;
constexpr uint8_t BA_TXNTYPE_NAS = 11;
constexpr uint8_t BA_TXNTYPE_MONITOR = 12;
constexpr uint8_t BA_TXNTYPE_MAIL = 2;

// A file space that had a file-level backup cannot be backed up by image date.
constexpr int RC_IMAGE_AFTER_FILE_LEVEL = 934;

// Each returns 0 or the first failing code; a failed queueing has already
// aborted the stream and reported 71 through the status callback.
int baImgSelective(backupPrivObject_t* bo, backupSpec* spec);
int baNasSelective(backupPrivObject_t* bo, backupSpec* spec);
int baProcMonitor(backupPrivObject_t* bo, backupSpec* spec);
int baMvxSend(backupPrivObject_t* bo, backupSpec* spec);
int baQd9Send(backupPrivObject_t* bo, backupSpec* spec);
// 934 for a file space with a completed file-level backup; 102 when the
// table of file spaces cannot be made; else the result of the full image
// (no earlier image) or of the incremental by date since the image.
int baIncrByImageDate(backupPrivObject_t* bo, backupSpec* spec);

// What baIncrByImageDate asks of its neighbours. fsDates fills the file
// space's last image date and backup completion date (left at minus
// infinity when the server has none) and answers 0 or a code;
// partIncremental runs the incremental by date (backType already 1) since
// the reference date; cleanUpSnapshot ends the request's own snapshot before
// a full image. The built-in fsDates asks the server's file-space table; the
// built-in partIncremental answers 906 until the file-level driver is hooked
// in; the built-in cleanUpSnapshot does nothing (no snapshots here).
struct baImageDateCalls_t {
  int (*fsDates)(backupPrivObject_t* bo, backupSpec* spec, nfDate* imageDate,
                 nfDate* completeDate);
  int (*partIncremental)(backupPrivObject_t* bo, backupSpec* spec, nfDate* since);
  int (*cleanUpSnapshot)(backupPrivObject_t* bo, backupSpec* spec, int force);
};
// Copied; null restores the built-in ones. Null slots keep the built-in one.
void baSetImageDateCalls(const baImageDateCalls_t* calls);
