// Restore and retrieve verbs: retrieve by object id, the no-query restores
// (file spaces and object sets), restartable restores (query, cancel),
// single-object deletion, open registration, and draining what the server
// still streams after a restore stopped early. Called by the restore engine
// and the sign-on; the caller holds the session's lock when it shares it.
//
// Path qualifier of NoQueryRestore and NoQueryRestoreEnh, at qualifierStart
// of the variable area (qualifierCount 1), followed by the options block:
//   [0..1]      u16 length H of the high-level name
//   [2..H+1]    the high-level name (kind 1, wildcards encoded)
//   [H+2..H+3]  u16 length L of the low-level name
//   [H+4..]     the low-level name (kind 2, wildcards encoded)
#pragma once

#include <cstdint>

#include "common/cu/restartopt.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;

// Repository byte of the retrieve and delete verbs.
constexpr uint8_t REPOS_ALL = 0x01;
constexpr uint8_t REPOS_ARCHIVE = 0x0A;
constexpr uint8_t REPOS_BACKUP = 0x0B;
constexpr uint8_t REPOS_ANY_MATCH = 0x0C;
constexpr uint8_t REPOS_DISASTER_BACKUP = 0x0D;

// Mount wait byte: the server may wait for volume mounts; any other value: it may not.
constexpr uint8_t MOUNT_WAIT = 2;

// Restart byte of the no-query restores.
constexpr uint8_t NQR_START = 0;    // a new restore
constexpr uint8_t NQR_RESTART = 1;  // restart this file space's restartable restore
constexpr uint8_t NQR_END = 2;      // the restartable restore completed: drop its state

// Capability bits the builders test.
constexpr unsigned CAP_OBJECT_DEL = 15;     // ObjectDel
constexpr unsigned CAP_LANFREE_FIELDS = 21; // processLAN, timeStamp, stAgentName
constexpr unsigned CAP_NQR_ENHANCED = 40;   // NoQueryRestoreEnh

// Retrieve by id: the ids travel as versIdList, 8 bytes each (high word, low
// word), in the caller's order; the caller keeps the list within one verb.
// No transaction: the server answers with the object data.
int cuObjRtrv(Sess_o* sess, const uint64_t* ids, uint16_t count, uint8_t repository,
              uint8_t mountWait);
int cuObjRtrvEnhanced(Sess_o* sess, const uint64_t* ids, uint16_t count, uint8_t repository,
                      uint8_t mountWait, uint32_t tocSetToken);

// No-query restore of everything under the file specification's path; the
// enhanced verb when the server has it. node, owner, lanPath, timeStamp and
// stAgentName may be null; the last three travel only to a server with
// capability 21. pitDate null: minus infinite.
int cuNoQryRestore(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                   const RestartOpts_t* opts, uint8_t restart, const unsigned char* options,
                   uint16_t optionsLen, const nfDate* pitDate, const uint8_t* lanPath,
                   const nfDate* timeStamp, const char* stAgentName);
int cuNoQryRestoreEnh(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                      const RestartOpts_t* opts, uint8_t restart, const unsigned char* options,
                      uint16_t optionsLen, const nfDate* pitDate, const uint8_t* lanPath,
                      const nfDate* timeStamp, const char* stAgentName);

// No-query restore of a backup set's objects. setOwner, objectSetName, node
// and owner may be null.
int cuObjNoQryRestore(Sess_o* sess, const char* setNode, const char* setOwner,
                      const char* objectSetName, uint8_t objectSetType, const char* node,
                      const char* owner, uint8_t objType, fileSpec_t* spec, uint8_t includeTopDir,
                      uint8_t confirmsRequested, uint32_t minFileSize, uint32_t maxTxnByteLimit,
                      uint8_t lastRequested, uint32_t tocSetToken);

// The node's restartable restores: cuRestQry, then cuGetRestQryResp until it
// returns other than 0 (121 at the end, the server's reason on an abort).
// node and owner results take 65 bytes each and may be null; *options points
// into the received verb until the next receive.
int cuRestQry(Sess_o* sess, const char* node, const char* owner);
int cuGetRestQryResp(Sess_o* sess, char* node, char* owner, RestartOpts_t* opts,
                     unsigned char** options, uint16_t* optionsLen);
// A complete transaction; the server's abort reason, or 0.
int cuCancelRestore(Sess_o* sess, const RestartEntry_t* entry);

// Deletes one object inside the caller's transaction; 58 when the server
// cannot, and then nothing is sent.
int cuObjectDel(Sess_o* sess, uint8_t repository, uint64_t objId);

// Registers this node with the new password verifier (1 to 64 bytes,
// upper-cased in place) and the contact (under 256 bytes; null is empty);
// 113 unsent otherwise. A complete transaction; the server's abort reason,
// or 0. The verifier travels in clear, as the server's open registration
// asks, and is never traced; the verb buffer is cleared after the send.
int cuOpenReg(Sess_o* sess, char* verifier, const char* contact);

// Drains a stopped no-query restore: answers Confirm (no), MediaMount (no,
// only while a restore stream is under way), EndTxn (abort) and a backup
// set's volume question (no volume), drops the rest, and returns 0 after the
// end of the stream.
int cuFlushServer(Sess_o* sess);
// Drains a query or a retrieve: answers Confirm (no) and returns 0 at EndTxn.
int cuFlushServerStream(Sess_o* sess);
// Neither drain reads on once the process is ending on the shutdown signal:
// the rest of a stream (a whole restore's, it may be) would only hold the end
// back. The connection is given up instead (commAbort), so that what comes
// after fails at once and the end closes it, and they return RC_ABORT.

