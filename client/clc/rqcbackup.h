// INCREMENTAL, SELECTIVE and ARCHIVE of files: each operand, FILELIST file
// or DOMAIN entry becomes one backup specification queued on a backup
// controller, which walks and sends it on its own threads while the command
// waits on the main thread and prints the summary. Main thread only; no lock.
#pragma once

struct Sess_o;
struct fileSpec_t;
struct backupSpec;
class DccBackupController;
class DclBStatusOutput;
struct corrCTable_t;
struct corrSTable_t;
struct DomainEntryList;

// A cursor over the operands or, with no operands, the DOMAIN list.
struct domainIterator_t {
  int operandCount;  // 0: the domain list is walked
  int index;
  DomainEntryList* node;
  char* entry;  // the current operand or entry text
};

constexpr int RQC_ITER_END = 121;

// 0, or -1 when there is no iterator or neither operands nor a list.
int StartDomainIterator(domainIterator_t* it, int operandCount, DomainEntryList* list);
// 0 with the next entry current, or RQC_ITER_END (at once with FILELIST).
int GetNextDomain(domainIterator_t* it);
void TraceDomainList(int operandCount, DomainEntryList* list);

// 1 when QUIET is in force (the options' verbose setting is 0).
int IsQuietModeSet();
// 0 when the operand can be backed up, else -1 after its message.
int IsPathValid(fileSpec_t* spec, int dirsOnly, int platformCheck, int auditLevel);
// Reports a queuing or run failure on standard error: 0.
int HandleRequestErrors(int rc, fileSpec_t* spec, backupSpec* bspec);
// Ends a run; every argument may be null.
void rqcBackCleanup(DccBackupController* ctl, DclBStatusOutput* out, int pool, corrCTable_t* local,
                    corrSTable_t* server);

// The commands: 0, 4 when an entry was dropped or the run reported failures,
// -1 after a reported error, or the code of a failure before or while queuing.
int RqcIncrBack(Sess_o* sess);
int RqcSelBack(Sess_o* sess);
int RqcArchive(Sess_o* sess);
