// The journal-based incremental: the objects the journal daemon recorded as
// created, changed, renamed or deleted in a file space are backed up,
// expired or queued again, without walking the file space. Run by the
// request dispatch on the producer thread that owns the backup object; the
// run's own response reader is the only other thread, joined before return.
#pragma once

#include "common/ba/walk/baobject.h"
#include "common/ba/walk/jnlrecords.h"

// Status callback codes and the kinds of code 83 the run reports.
constexpr int BA_CB_SPEC_STATUS = 83;
constexpr int BA_CB_JNL_ENTRY = 89;  // an entry reaches the per-entry checks
constexpr uint32_t BA_JNL_KIND_QUERY = 14;     // the query is issued
constexpr uint32_t BA_JNL_KIND_PROGRESS = 15;  // in progress or heartbeat
constexpr uint32_t BA_JNL_KIND_HITS = 16;      // the list is ready; value: the hit count
constexpr uint32_t BA_JNL_KIND_READ_ERROR = 17;
constexpr uint32_t BA_JNL_KIND_FAILED = 18;

// The run's recorded results of a stopped list.
constexpr int RC_JNL_READ_ERROR = -191;
constexpr int RC_JNL_QUERY_FAILED = 223;

// Runs one journal-based incremental of spec's file specification. The
// result of tlEnd after a complete list; 0 when the run stopped early, its
// cause recorded with tlSetFuncSpecRC (906 without a journal endpoint, 114
// for a response that is no entry or summary, such as an entry whose name
// cannot be parsed); 102 when the response queue cannot be made. spec's
// fileSpec is the caller's again on return and processed is 1.
int BaJournaled(backupPrivObject_t* bo, backupSpec* spec);

// What an entry of a created, changed or renamed object is handed to: the
// directory read, filter and comparison of one object (an attribChange entry
// carries isAttribChangeObj and is compared into an attribute update), and
// the queuing of a renamed directory's subtree as a request of its own.
// entry is spec's fileSpec during the call; it stays the run's (freed after)
// unless the call clears spec's fileSpec, handing it on. 0 goes on to the
// next entry; any other result stops the run with it. Tests replace them.
struct baJournalCalls_t {
  int (*changedObject)(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* entry, jnlFlag kind,
                       unsigned short objectType);
  int (*renamedDir)(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* entry, jnlFlag kind);
};
// Copied; null restores the built-in ones.
void baSetJournalCalls(const baJournalCalls_t* calls);
