// The interface library's process-wide set-up and clean-up: explicit
// (kvrSetUp, kvrCleanUp) or implicit (the session start and the calls
// without a handle), the thread mode and the three process-wide mutexes of
// the interface layer. Runs on one thread, before and after all sessions;
// takes no lock of its own.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"

// 1 once the caller has set the library up through kvrSetUp.
extern uint32_t globalSetup;
// Set by the session start for one application type.
extern uint32_t bIsAPIOracleHP;
// The trace-control pipe prefix of this library.
extern char tracePipeNamePrefix[1024];

// The prefix of the trace-control pipes a multithread set-up listens on,
// "/tmp/KvrTraceTargetAPI" unless changed here (tests keep their pipes in a
// temporary directory); null restores it. Read by the next set-up.
void apiSetTracePipePrefix(const char* prefix);

// The body of every set-up. callerName is only traced.
int ApiSetUp(int mtFlag, kvrEnvSetUp* envSetUp, char* configFile, char* optionString,
             const char* callerName);
// Ends the handle *handleP unless it is 0 (and sets it to 0), and unless the
// library was set up explicitly tears the library down.
int ApiCleanUp(uint32_t* handleP, int16_t rc);
// Writes text to the error log.
void ApiLogMsg(char* text);

// The locks of the session starts and of the return-code messages.
void rvqInitMutexLock();
void rvqInitMutexUnlock();
void msgMutexLock();
void msgMutexUnlock();
