// A backup request carried out by another node's client: the request goes
// to that client's agent over a client-to-client session kept in the backup
// object, and the agent's confirmations, object results, statistics and end
// of transaction come back here. Called by the request dispatch on the
// producer thread that owns the backup object; no lock of its own.
#pragma once

#include "common/ba/walk/baobject.h"

// Remote failures written to the error log: remote node, remote address,
// multi-node name, message text, return code.
constexpr int MSG_REMOTE_BACKUP_FAILED = 5281;
// A remote request that recorded a failure.
constexpr int RC_REMOTE_BACKUP_FAILED = 5750;

// Status kinds of code 83 this unit reports.
constexpr uint32_t BA_STATUS_KIND_MINISTAT = 11;
constexpr uint32_t BA_STATUS_KIND_REMOTE_TEXT = 37;

// Runs one remote request (a backup, or with remoteAbortCode set a request
// to stop the remote operation): 0, 140 after an end of transaction that
// voted abort with reason 0, 5750 after any recorded failure, 109 for a
// null argument, 113 for a verb of another kind, or the failing call's code.
int baHandleRemote(backupPrivObject_t* bo, backupSpec* spec);
// Ends the remote session the backup object still holds, and frees it.
void baEndRemote(backupPrivObject_t* bo);
