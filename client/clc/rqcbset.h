// Backup sets: QUERY BACKUPSET lists the backup sets the server holds for the
// node or that a local volume carries, QUERY BACKUPSETCONTENTS lists what a
// volume's backup set holds, SHOW BACKUPSETVERBS is a placeholder. A local
// volume (LOCATION=FILE or TAPE) is read through the in-process virtual
// server's session, made for the command and closed at its end. Called by
// the QUERY and SHOW dispatchers on the main thread; no lock.
#pragma once

struct LinkedList_t;
struct Sess_o;

// RESTORE BACKUPSET, and every RESTORE from a local volume: the whole set
// ("*" or no source) or the objects one source names, through the restore
// engine's no-query road. The first operand names the set or the volume
// unless BACKUPSETNAMES does. 0, 4 when anything failed, -1 after a reported
// error, 2 for a source that cannot be restored, 102, or the controller's
// set-up code.
int RqcBackupsetRestore(Sess_o* sess);

// 0, 1 (session problem), -1 (reported error).
int QueryBackupset();
// 0, 1, -1, 121 when the user quit the listing, or the listing's code.
int QueryBackupsetContents();
void ShowBackupsetVerbs();
// The backup sets of a query (backupSetItem_t), numbered from 1, through the
// console pager.
void RqcPrintObjectSetList(LinkedList_t* sets);
