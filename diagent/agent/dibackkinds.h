// The backup kinds of a browser request: each turns one diBackup into the
// backup specifications it queues on the operation's controller (a domain
// walk, a selective or archive object, images per DOMAIN.IMAGE entry, NAS
// objects, mail-server databases), and tells the browser at once with a
// diBackupResp of any it could not queue. Also the two type-specific steps
// around the dispatch: the application-server group, opened before its
// request is queued and closed after the operation, and the mail-server
// object of an operation. Called by diBackup on the session thread.
#pragma once

struct Sess_o;
struct backupSpec;
struct fileSpec_t;
struct DomainEntryList;
struct LinkedList_t;
struct corrCTable_t;
struct corrSTable_t;
struct dicuBackupReq_t;
struct mvxObject_t;
class DccBackupController;

// A cursor over the DOMAIN list, or over the one file space a request names.
struct domainIterator_t {
  const char* fsName;      // the named file space, or null
  DomainEntryList* entry;  // the current list entry
  const char* current;     // the current name
};

// 0, or -1 when there is neither a named file space nor a list.
int StartDomainIterator(domainIterator_t* it, const char* fsName, DomainEntryList* list);
// 0 with the next name current; 121 at the end (at once for a named one).
int GetNextDomain(domainIterator_t* it);
void TraceDomainList(const char* fsName, DomainEntryList* list);

// Each returns 0 or the code of its last entry. The specification's file
// specification belongs to the controller once queued; a kind that frees or
// replaces it leaves spec->fileSpec null or its own.
int BackIncr(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller);
int BackSelArch(Sess_o* sess, Sess_o* browserSess, backupSpec* spec,
                DccBackupController* controller);
int BackOther(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller);
int BackNas(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller);
int BackImage(Sess_o* sess, Sess_o* browserSess, backupSpec* spec,
              DccBackupController* controller);
// Mail-server databases: each request adds its path to databases (a list
// of malloc'd texts the operation keeps); only the finished request queues
// the specification, which carries the whole list. 0 for an unfinished
// request; 136 for a path longer than a database text takes.
int BackMorvex(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller,
               int finished, LinkedList_t* databases);

// The operation's mail-server object over cfgPath, opened, and its empty
// database list: 0, or the code of the object's creation or open with
// nothing left behind.
int diMvxPrepare(Sess_o* sess, const char* cfgPath, mvxObject_t** mvx, LinkedList_t** databases);
// Closes and frees what diMvxPrepare made (either may be null).
void diMvxRelease(mvxObject_t* mvx, LinkedList_t* databases);

// The application-server group of an operation (types 29 and 30).
struct diZelGroup;

// Opens the group for the request q: the plug-in's object and session, the
// operand read from its file-list location, the leader with its
// application words, the group on the server. spec is rebuilt for the
// operand (its controller, tables and description kept). 0 with *group
// set, or the code with nothing left open.
int diZelOpenGroup(Sess_o* sess, const dicuBackupReq_t& q, backupSpec* spec,
                   corrCTable_t* localFsTable, corrSTable_t* serverFsTable, diZelGroup** group);

// After the operation (its code rc): the file list generated, the group
// closed (or removed when the operation or the close failed), the final
// statistics, the plug-in's backup and session ended. The code the request
// ends with; *abortVote 1 when it is answered with vote 2 (the list or the
// plug-in's end failed). Frees the group.
int diZelCloseGroup(Sess_o* sess, diZelGroup* group, DccBackupController* controller, int rc,
                    int* abortVote);

// An operation that ends before its group was closed: the leftover leader
// removed, the plug-in's backup and session ended, everything freed.
void diZelDropGroup(Sess_o* sess, diZelGroup* group);

// Traces the catalogue message of a few failures of a group's backup; 0.
int HandleRequestErrors(int rc, fileSpec_t* fs, backupSpec* spec);

int ProcessSystemObjects(unsigned mask, DccBackupController* controller, backupSpec* spec,
                         Sess_o* sess);
