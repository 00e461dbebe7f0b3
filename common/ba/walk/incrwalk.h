// The incremental walk of a file space and its decisions: the directory walk,
// the merge of local and server entries with the incremental, by-date and
// selective comparisons, and the sends and expiries they queue. Runs on the
// producer thread of the backup object; takes the session only around the
// per-directory inventory load (from the query, sent before the directory is
// read, to its answers, taken after the read; and again to load them) and
// the server listing of a directory expiry.
#pragma once

#include <cstdint>

#include "common/ba/walk/baobject.h"
#include "common/ba/status/tristate.h"
#include "common/unx/psfile.h"
#include "common/ut/clntmisc.h"
#include "common/ut/nfdate.h"

class InvFilesAhead;
class psDirChainStart;
struct Attrib;
struct S_DirEntNode;
struct ServerAttrib;
struct fileSpec_t;
struct policyObject_t;

// Status callback codes the walk reports.
constexpr int BA_CB_FAILED = 66;     // the item names the object, itemRc its code
constexpr int BA_CB_PROCESSED = 68;  // object examined
constexpr int BA_CB_GROUP_MEMBER = 96;
constexpr int BA_CB_CACHE_EXAMINED = 100;

// Producer item kinds the walk queues (tlBackObj, tlArchFile).
constexpr int BA_ITEM_FILE = 1;
constexpr int BA_ITEM_DIR = 2;
constexpr int BA_ITEM_LINK = 4;
constexpr int BA_ITEM_EXPIRE = 5;
constexpr int BA_ITEM_ARCH_FILE = 6;
constexpr int BA_ITEM_ATTR_UPDATE = 9;
constexpr int BA_ITEM_ARCH_FILE_DEL = 25;
constexpr int BA_ITEM_ARCH_DIR = 29;
constexpr int BA_ITEM_OTHER_KIND = 30;
constexpr int BA_ITEM_ARCH_LINK = 31;
constexpr int BA_ITEM_ARCH_LINK_DEL = 32;

// Kind-word values the decisions read beyond fioattrib.h's.
constexpr uint16_t BA_SUB_OTHER_KIND = 5 << 3;   // 0x28
constexpr uint16_t BA_SUB_UNSENDABLE = 6 << 3;   // 0x30, reported with 118
constexpr uint16_t BA_KIND_ERROR_BITS = 0xF000;

// Return codes of the walk besides the shared ones.
constexpr int RC_BA_CORRUPTED = 199;

// Longest directory path the walk enters; deeper ones are reported with 119.
constexpr unsigned BA_MAX_PATH = 1023;
// Longest server-supplied object name the merge copies: the delimiter and
// the longest name a local entry can have. A longer one is the server's
// protocol failure (RC_SESSION_FAILURE).
constexpr unsigned BA_MAX_SERVER_NAME = 257;

// Everything the walk asks of the producer, the session and the server. The
// defaults call the producer's item operations and the session of the backup
// object; a test installs its own table to run the walk without a server.
struct baWalkOps {
  int (*backObj)(backupPrivObject_t* bo, int kind, fileSpec_t* fs, Attrib* attr);
  int (*backRebind)(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* attr, unsigned mcNum);
  int (*archFile)(backupPrivObject_t* bo, int kind, fileSpec_t* fs, Attrib* attr,
                  char* description);
  int (*insertObjId)(backupPrivObject_t* bo, uint64_t objId, uint64_t groupId);
  void (*addFailCount)(backupPrivObject_t* bo);
  policyObject_t* (*policy)(backupPrivObject_t* bo);
  // The session's owner name; empty (or null) for the superuser.
  const char* (*ownerName)(backupPrivObject_t* bo);
  // The owner of uid by name: 0 and the name in out (room for 256 bytes).
  int (*userName)(backupPrivObject_t* bo, unsigned uid, char* out);
  nfDate (*serverDate)(backupPrivObject_t* bo);
  int (*serverOwnsDirs)(backupPrivObject_t* bo);  // capability bit 6
  int (*auditLevel)(backupPrivObject_t* bo);      // 0 off, 1 basic, 4 full
  // Take (take 1) or release (0) the session around a server exchange.
  int (*sessLock)(backupPrivObject_t* bo, int take);
  int (*serverDirList)(backupPrivObject_t* bo, int pool, fileSpec_t* dir, S_DirEntNode** list);
  int (*fillDirTree)(backupPrivObject_t* bo, int objType, backupSpec* spec);
  // One line for the error log.
  void (*logError)(const char* text);
  // The directory read of the walk (fioGetDirEntries2's arguments that vary);
  // kind is the operation the entries are bound for.
  int (*readDir)(backupPrivObject_t* bo, backupSpec* spec, int poolDir, int poolObj,
                 fileSpec_t* fs, S_DirEntNode** dirs, S_DirEntNode** files, int namePart,
                 cliFuncState_t kind);
  // 1 when the archive request also deletes what it archives (DELETEFILES).
  int (*deleteFiles)(backupPrivObject_t* bo, const backupSpec* spec);
  // Tells the journal daemon about the object (full name) on the object's
  // journal connection; flag is a jnlFlag. 0 or the notice's code.
  int (*jnlNotify)(backupPrivObject_t* bo, const char* object, long objectTime, unsigned kind,
                   int flag);
  // One audit-log line, message msgNo with the file space, path and name of
  // fs, when the audit level is at least minLevel.
  void (*auditMsg)(backupPrivObject_t* bo, int minLevel, int msgNo, fileSpec_t* fs);
  // The per-directory load of the files in steps around the directory's
  // read (InvFilesAheadStep); null: fillDirTree alone, after the read.
  int (*filesAhead)(backupPrivObject_t* bo, backupSpec* spec, int step, InvFilesAhead* ahead);
};
// Null puts the defaults back. The table must outlive every walk.
void baSetWalkOps(const baWalkOps* ops);
const baWalkOps* baGetWalkOps();

// ---- Sends and expiries ----
// 0 queued (or nothing to do for another owner's directory), 144 declined,
// RC_CONTINUE for a kind that cannot be backed up, else the queueing result.
int BackupObjToServer(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* serverAttr,
                      Attrib* localAttr);
// Rebinds a copy whose class has no backup copy group, then queues the
// expiry. 0 when the entry has no class number.
int baDeleteObjOnServer(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* serverAttr);
// Expires the server's files directly in dir (one server listing), then dir.
int DeleteDirOnServer(backupPrivObject_t* bo, fileSpec_t* dir, Attrib* serverAttr);
// The expiry pass over the disk cache after a walk: every uninspected record
// is expired; code 100 is reported at the end.
int baExpirePass(backupPrivObject_t* bo, backupSpec* spec);
// Marks every record at or below path inspected, so that the expiry pass
// leaves a subtree the walk could not look at alone.
int baCacheMarkSubtree(backupSpec* spec, const char* path);

// ---- Comparisons ----
int ComparePartIncr(backupPrivObject_t* bo, backupSpec* spec, char* localName, Attrib* localAttr,
                    char* serverName, Attrib* serverAttr, int caseSensitive, int which,
                    nfDate* since, dsTriState_t* advance);
int CompareSel(backupPrivObject_t* bo, backupSpec* spec, char* localName, Attrib* localAttr,
               char* serverName, Attrib* serverAttr, int caseSensitive, int which, nfDate* since,
               dsTriState_t* advance);
// Non-zero when name matches the backup object's pattern.
int IsMatch(backupPrivObject_t* bo, const char* name, int caseSensitive);
int CompareIncr(backupPrivObject_t* bo, backupSpec* spec, char* localName, Attrib* localAttr,
                char* serverName, Attrib* serverAttr, int caseSensitive, int which,
                dsTriState_t* advance, unsigned long long objectId);
// Merges local (which 1 directories, 2 files) with the server's entries of
// the directory the tree is positioned on, or looks each local entry up in
// the open disk cache. 0, or the first non-zero report or comparison result.
int ProcList(backupPrivObject_t* bo, backupSpec* spec, int which, S_DirEntNode* local,
             nfDate* since, dsBackType_t type);

// ---- The walk ----
// The links a backup follows on the way to what its operand names, the
// walk's start among them: those root or the user running the backup owns,
// as the system's own /home -> /data/home. What such a link leads to is
// backed up under the operand's name as given; any other link is refused
// by name. A link below the start is an object of the walk and is backed up
// as a link.
constexpr psLinkRule_t BA_OPERAND_LINKS = PS_LINKS_OWN;
// The name of the directory a walk of spec's file specification starts at
// (its file space and path), or null without memory.
const char* baWalkStartName(backupSpec* spec);
// Whether the walk may read below its start (psDirChainStart over
// baWalkStartName, by BA_OPERAND_LINKS). Not when a link on the way is one
// the backup does not follow: the link was named with its reason (message
// 1194) and the operand reported failed. Any other failure to open the
// start is met again, and reported, by the walk's read of it.
bool baWalkMayReadStart(backupPrivObject_t* bo, backupSpec* spec, const psDirChainStart& start);
int PrivIncrFileSpace(backupPrivObject_t* bo, backupSpec* spec, nfDate* since);
int FilterObjList(backupPrivObject_t* bo, S_DirEntNode** list, char* fsName, char* path,
                  int (*filter)(backupPrivObject_t*, Attrib*));
int DirFilter(backupPrivObject_t* bo, Attrib* attr);
int FileFilter(backupPrivObject_t* bo, Attrib* attr);

// ---- Reports shared by the units of the walk ----
// Status code 66 for the object fs names (its name replaced by name when not
// null) with rc; counted as a failure when count is 1. The callback's answer.
int baReportFailed(backupPrivObject_t* bo, fileSpec_t* fs, const char* name, Attrib* attr, int rc,
                   int count);
// Status code 68 for the object; the callback's answer (RC_CONTINUE without one).
int baReportProcessed(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* attr);
// What the operand names could not be taken at all (its walk's start could
// not be opened or read): examined and failed with rc, so that the summary
// and the result say so.
void baReportOperandFailed(backupPrivObject_t* bo, fileSpec_t* fs, int rc);
// Copy mode of a backup copy group that sends unchanged objects too.
constexpr uint8_t BA_COPYMODE_ABSOLUTE = 2;
