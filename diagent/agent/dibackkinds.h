// The backup kinds of a browser request: each turns one diBackup into the
// backup specifications it queues on the operation's controller (a domain
// walk, a selective or archive object, images per DOMAIN.IMAGE entry, NAS
// objects), and tells the browser at once with a diBackupResp of any it
// could not queue. Called by diBackup on the session thread.
#pragma once

struct Sess_o;
struct backupSpec;
struct DomainEntryList;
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
int ProcessSystemObjects(unsigned mask, DccBackupController* controller, backupSpec* spec,
                         Sess_o* sess);
