// The local deletions of the point-in-time reconcile that follows an
// incremental image restore: the files and directories the server lists as
// gone by the point in time are removed below the restored file system, by
// names checked first and reached without following a link. Called by the
// restore consumer thread that restored the image. Takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ut/nfdate.h"

struct Attrib;
struct ServerAttrib;
struct RestoreSpec_t;
struct fileSpec_t;

// One object a reconcile answer names for deletion: its path and file name
// as the server gives them ("/a/b" and "/c").
struct rpReconName_t {
  std::string hl;
  std::string ll;
};

// 1 when hl and ll may name an object below a destination: ll is one
// delimiter and a name without one, and no component of hl or ll is empty
// (but hl's first), "." or "..".
int rpReconNameOk(const std::string& hl, const std::string& ll);

// The order directories are deleted in reverse of: fewer '/' in the full
// path first, ties by plain string order. Negative, 0 or positive.
int nodeCompare(const std::string& a, const std::string& b);

// Deletes the listed files below destFs, each by unlinkat relative to its
// walked parent; a name that fails the check, a link on the way, or a failed
// deletion is traced and passed over. The number of files deleted.
unsigned rpReconDeleteFiles(const char* destFs, const std::vector<rpReconName_t>& files);

// Deletes the listed directories below destFs, deeper ones before their
// parents (the list ordered by nodeCompare over destFs + hl + ll and taken
// from the last); failures are passed over as with files. *order (may be
// null) receives the full names in the order deletion was tried. The number
// of directories deleted.
unsigned rpReconDeleteDirs(const char* destFs, const std::vector<rpReconName_t>& dirs,
                           std::vector<std::string>* order);

// The restore side of the reconcile: addObject adds the one directory or
// file the restore request names (its source and destination carry the
// answer's path and name, the source its file space id) with the answer's
// attributes to the restore object's list; restoreList restores that list
// under the request. The defaults are rpBuildOneFile and rpDoIt.
struct rpReconOps_t {
  int (*addObject)(void* rObj, RestoreSpec_t* spec, uint8_t objType, Attrib* attr,
                   Attrib* baseAttr, ServerAttrib* srv);
  int (*restoreList)(void* rObj, RestoreSpec_t* spec);
};
// Replaces the operations (null: the defaults); returns the previous ones.
rpReconOps_t rpSetReconOps(const rpReconOps_t* ops);

// Brings the file system restored from an image to the point in time: with
// bDeleteFiles 1 deletes below dest's file space the files, then the
// directories, the server lists as gone between fromDate and toDate
// (PITReconQry action 1), then adds the directories and files to restore
// (action 2) under a restore request of its own, one object at a time, and
// restores them; the operation's replace setting becomes ALL. The result is
// the list restore's. -1 when the session is not ready; a query failure, or
// an answer stream ending other than with 121 or 2, ends the reconcile with
// that code; local deletions that fail are passed over.
int rpDoPitRecon(void* rObj, const char* node, fileSpec_t* src, fileSpec_t* dest, uint32_t fsID,
                 const nfDate* fromDate, const nfDate* toDate, int bDeleteFiles, int csType);
