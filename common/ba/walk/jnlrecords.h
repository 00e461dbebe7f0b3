// The journal daemon's records the backup walk shares with the journal client
// above it: the journal states, requests and query results, the object time
// of a finished entry and the query reader thread's record. Plain data; the
// client's calls reach the walk through its pipeline calls (bapipecalls.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "common/thrd/psthread.h"

struct Comm_p;
struct fifoObject;

// The client's journal states, requests and query results.
enum jnlFlag : int {
  journalValid = 0,
  journalInvalidActive,
  journalInActive,
  FSNotJournaled,
  isNotEntireFilespace,
  isEntireFilespaceIncr,
  successfulFilespaceIncr,
  addJournalEntry,
  deleteJournalEntry,
  deleteRestoreEntry,
  resetJournal,
  addExpireDirEntry,
  deleteExpireDirEntry,
  deleteAllExpireDir,
  expireDirEntryList,
  expireDirEntryCount,
  renameDirOldName,
  renameDirNewName,
  expireObject,
  backupFileorDir,
  attribChange,
  noMoreEntries,
  journalReadError,
  journalQueryInProgress,
  journalQueryResults,
  journalQueryHeartbeat,
  journalQueryFailure,
  startingInitialBackup,
  ignoreEvent
};

// The object time of a notice that the daemon is done with the object.
constexpr long JNL_OBJTIME_DONE = 0x7FFFFFFF;

// The query reader thread's record. The caller fills threadId (printed in
// traces) and keeps the record alive until running reads 0 again.
struct jnlQueryRespThreadArgs {
  uint32_t threadId = 0;
  psThreadId_t created{};           // filled by the thread creation
  std::atomic<int32_t> running{0};  // 1 while the reader runs
  std::atomic<int32_t> endCode{0};  // written before running drops to 0
  // 0 while the reader may go on; 1 once jnlEndQueryResponseThread asked it
  // to stop (the reader then queues FIFO_DEATH_TOKEN at its head before it
  // ends); 2 once the reader ended without being asked.
  std::atomic<int32_t> stop{0};
  bool joinable = false;  // the reader was created and is not yet joined
  fifoObject* queue = nullptr;
  Comm_p* sess = nullptr;
  Comm_p* resp = nullptr;
};
