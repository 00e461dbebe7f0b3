// Backups from the browser: diBeginBackup answers the backup defaults;
// each diBackup of a transaction queues its object on the operation's backup
// controller, and the request marked finished runs the operation on the
// session thread while the status output reports it. The operation record
// lives in the connection's private word and in thread slot 6 between the
// requests; the slot's clean-up ends an operation the browser left.
// Installed in the handler table at start-up; session thread only.
#pragma once

#include <cstdio>
#include <vector>

#include "diagent/agent/distate.h"

struct Sess_o;
struct backupSpec;
struct fileSpec_t;
struct LinkedList_t;
struct corrCTable_t;
struct corrSTable_t;
struct mvxObject_t;
struct diZelGroup;
class DccBackupController;
class DdiBStatusOutput;

// Thread slot of the backup or preview record.
constexpr unsigned DI_KEY_BACKUP_REC = 6;

// What kind of operation a record in slot 6 belongs to: a backup and a
// preview never take each other's record.
enum diRecordKind : int { DI_REC_BACKUP = 1, DI_REC_PREVIEW = 2 };

// One backup or preview operation. Its first two words are what diEndProc
// reaches behind the private word: a preview record has no abort handler,
// so a diKillProcess leaves a preview alone.
struct controllerInfo_t {
  unsigned abortCode;
  diHandler_t abortHandler;
  diRecordKind kind;
  DccBackupController* controller;
  DdiBStatusOutput* statusOutput;  // backup only
  int operationDone;               // the controller's completion word
  int groupsClosed;                // 1: open groups are closed at the end, else removed
  LinkedList_t* groupRequests;
  corrCTable_t* localFsTable;
  corrSTable_t* serverFsTable;
  Sess_o* serverSess;
  mvxObject_t* mvxObject;      // a mail-server backup's object, opened, else null
  LinkedList_t* mvxDatabases;  // the database paths its requests named, else null
  diZelGroup* zelGroup;        // the application-server group open for the operation, else null
  // The memory pools of the operation's requests: the specifications queued
  // refer to them until the controller is gone.
  std::vector<int> pools;
  std::vector<char*> texts;  // archive descriptions of queued specifications (malloc)
  FILE* previewFile;  // preview only; open only within a request
};

int diBeginBackup(Sess_o* sess, Sess_o* browserSess, void** privateWord);
int diBackup(Sess_o* sess, Sess_o* browserSess, void** privateWord);

// Frees the request's archive description and, with a record, the whole
// operation (groups removed unless closed, controller ended, tables,
// pools); always empties slot 6.
void backCleanup(backupSpec* spec, controllerInfo_t* record);

// Logs the closing message of a failed operation.
void FinalMessage(int rc, fileSpec_t* fs);

// The clean-up of slot 6 when the session thread ends: the record of a
// backup or preview the browser left unfinished.
void diCleanUpBackupRecord(void* record);

// The record slot 6 holds for the calling thread, or null.
controllerInfo_t* diCurrentRecord();
// Frees a record of either kind (the clean-up both handlers share).
void diFreeRecord(controllerInfo_t* record);
