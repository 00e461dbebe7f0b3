// The NAS commands: the sign-on of the NAS node shared by all of them,
// BACKUP NAS, QUERY BACKUP and QUERY FILESPACE with CLASS=NAS, DELETE
// FILESPACE with CLASS=NAS, RESTORE NAS and its pick list. The server runs
// the backups and restores; the commands start them through the NAS object
// and wait for them. Main thread only; no lock.
#pragma once

#include "common/ut/pinasblk.h"

struct Sess_o;
struct backupSpec;
struct LinkedList_t;
struct fileSpec_t;
struct pickTextEntry;
struct pickHeader;
class DccBackupController;
class DccRestoreController;
class DclBStatusOutput;

// Result of a NAS command on a session that works for another node.
constexpr int RQC_NAS_PROXY_REFUSED = 5749;

// Signs the NAS node on as the administrator and proves the plug-in answers:
// 0, or -1 or a code after its message.
int RqcInitializeNas(Sess_o* sess);
// BACKUP NAS: the controller's result, 4 when a file system failed, -1 or a
// code after a reported failure before the backups ran.
int RqcSelNas(Sess_o* sess);
// The fields every request of an operation the server runs carries (a NAS
// backup's template, a followed remote operation): the six walk switches,
// the request flag and the transaction mode.
void rqcSetRemoteOpFields(backupSpec* spec);
// One file system of BACKUP NAS queued with its own opened NAS object.
int DoNasBackup(Sess_o* sess, DccBackupController* ctl, const char* fsName, backupSpec* spec);
// QUERY BACKUP (images) and QUERY FILESPACE (file spaces) with CLASS=NAS.
int QueryNas(piNasQueryType_t type);
// The listing of a NAS list through the console pager.
void PrintNasQuery(LinkedList_t* list, piNasQueryType_t type);
// DELETE FILESPACE with CLASS=NAS: the file space the user picks.
int DeleteNasFilespace();
// RESTORE NAS: 0, 4 when a restore failed, or the code of an early failure.
int RqcNasRestore(Sess_o* sess);
int NasPick(Sess_o* sess, DccRestoreController* ctl, void* fsTable, fileSpec_t* source,
            fileSpec_t* destination);
// Shows the images of the list (nasListData) and marks the picked ones: the
// pick list's answer, 0 when cancelled or nothing to show.
int pkNasPickHandler(LinkedList_t* list);
// The pick lines and the header of the images: the number of lines, 0 when
// memory ran out (message 1098).
int MakeNasArray(LinkedList_t* list, unsigned count, pickTextEntry** array, pickHeader* header);
