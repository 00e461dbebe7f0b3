// Instrumentation: code marks the start and end of its activities per thread.
// Costs one flag test when instrumentation is off. Called by the thread layer
// (thread start, exit, waits and sleeps) and by the engines.
#pragma once

#include <pthread.h>

// Activity categories; ids are fixed and label the report.
enum categories {
  instrOther = 0,
  instrQueryServerDirs = 1,
  instrQueryServerFiles = 2,
  instrProcessDirs = 3,
  instrCacheExamine = 4,
  instrSolveTree = 5,
  instrCompute = 6,
  instrBeginTxnVerb = 7,
  instrTransaction = 8,
  instrFileIO = 9,
  instrCompression = 10,
  instrEncryption = 11,
  instrCRC = 12,
  instrDelta = 13,
  instrDataVerb = 14,
  instrConfirmVerb = 15,
  instrEndTxnVerb = 16,
  instrSleep = 17,
  instrThreadWait = 18,
  instrDBQuery = 19,
  instrDBInsUpdate = 20,
  instrDBDelete = 21,
  instrDBTreewalkCallback = 22,
  instrDBTreewalk = 23,
  instrWaitingOnApp = 24,
  instrAPISendData = 25,
  instrAPIQuery = 26,
  instrAPIGetData = 27,
  instrAPIEndTxn = 28,
  instrAPIMisc = 29,
};

class instrObject {
 public:
  // Opens the report beside the error log and enables the classes (bits of
  // the INSTRUMENT test flag); logChanges writes a line per category change.
  void instrInit(char* errorLogName, int classes, unsigned char logChanges);
  void newThread(pthread_t tid);
  void endThread(pthread_t tid);
  void beginCategory(categories c);
  void endCategory(categories c);
  void chgCategory(categories c);
};

extern instrObject instrObj;
