// Remote-operation verbs: the nodes this node may manage and their file
// spaces on the server, the start of a remote (network-attached file server)
// operation with its references and data extents, the end of its definition,
// its progress, the list of running operations and their cancellation, the
// table-of-contents load of stored images and the retrieve of an image object.
// Called by the interface library, the process monitor, the command-line
// client and the server file-space table; no lock of its own.
//
// Wire layouts are the verb catalogue's (common/ut/verbs.def), except where
// these verbs put their variable area elsewhere:
//   QryRemoteFS, RemoteOpEndDef,    content at byte 50, declared length 51
//   RemoteOpProgress, RemoteOpCancel plus the content, the last byte a zero pad
//   LoadToc                          id list at byte 55, 56 plus 8 per id
//   ImageObjRtrv                     names at byte 72, 73 plus the names
//   RemoteOpInitResp (read)          handle list from byte 48, by its length
//   RemoteOpEndDefResp (read)        variable area from byte 105
//
// A process token is the server's opaque string of at most 31 bytes, kept
// as a 32-byte block:
//   [0] length (0-31)  [1, 1 + length) the token's bytes  the rest zero
// A token that would not fit the block is refused with RC_SESSION_FAILURE in
// either direction; nothing past the block is ever written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;

constexpr unsigned CU_PROC_TOKEN_BLOCK = 32;
constexpr unsigned CU_PROC_TOKEN_MAX = CU_PROC_TOKEN_BLOCK - 1;

// Capability bits of these verbs.
constexpr unsigned CU_FUNC_REMOTE_OP_V1 = 22;
constexpr unsigned CU_FUNC_REMOTE_OP_V2 = 23;
constexpr unsigned CU_FUNC_REMOTE_STATUS_DELAY = 29;
// The status-query delay of a progress answer from a server without bit 29.
constexpr uint16_t CU_REMOTE_DEFAULT_DELAY = 3;
// Mover type whose names travel as UCS-2.
constexpr uint8_t CU_REMOTE_MOVER_UNICODE = 3;
// LoadToc actions the callers use: start a load, ask for its state.
constexpr uint8_t CU_TOC_LOAD_START = 5;
constexpr uint8_t CU_TOC_LOAD_STATE = 2;

// Result buffers of the readers, terminator included: a longer text gives
// RC_SESSION_FAILURE.
constexpr unsigned CU_REMOTE_NAME_SIZE = 1025;  // file spaces, paths and names
constexpr unsigned CU_REMOTE_NODE_SIZE = 65;    // node, platform, domain, administrator

// Fills a token block from n bytes: 0, or RC_SESSION_FAILURE when n > 31
// (the block is then all zero).
int cuSetProcToken(unsigned char block[CU_PROC_TOKEN_BLOCK], const void* token, size_t n);

// One remote operation as RemoteOpEndDefResp and RemoteOpQryResp deliver it.
struct RemoteOpRecord {
  uint32_t processID;
  nfDate procStartTime;
  unsigned char procToken[CU_PROC_TOKEN_BLOCK];
  uint8_t remoteMoverType;
  uint8_t operationType;
  char sourceFsName[CU_REMOTE_NAME_SIZE], sourceHL[CU_REMOTE_NAME_SIZE],
      sourceLL[CU_REMOTE_NAME_SIZE];
  char destFsName[CU_REMOTE_NAME_SIZE], destHL[CU_REMOTE_NAME_SIZE], destLL[CU_REMOTE_NAME_SIZE];
  uint32_t elapsedTime;  // query only
  uint64_t bytesMoved;   // query only
  uint64_t totalBytesInOp;
  char nodeName[CU_REMOTE_NODE_SIZE];
  char initiatingAdmin[CU_REMOTE_NODE_SIZE];
  uint8_t status;
  uint8_t percentComplete;  // query only
  uint8_t abortReasonCode;  // definition only
  uint8_t valuesToIgnore;
};

struct RemoteOpProgressRec {
  uint32_t processID;
  nfDate procEndTime;
  uint32_t elapsedTime;
  uint64_t bytesMoved;
  uint8_t status;
  uint8_t abortReasonCode;
  uint8_t percentComplete;
  uint16_t statusQryDelay;  // seconds
};

// Every sender: 0, RC_SESSION_FAILURE without a send buffer, a conversion's
// code (nothing sent), or the send's code. Texts that may be null or empty
// are then left out.
int cuSendQryAuthNodes(Sess_o* sess, uint8_t nodeType);
int cuSendQryRemoteFS(Sess_o* sess, const char* nodeName);
int cuSendRemoteOpInit(Sess_o* sess, uint8_t moverType, uint8_t operation, uint8_t mountWait,
                       const char* destinationPool, const char* nodeName, uint16_t diskListLen,
                       const unsigned char* diskList);
int cuSendRemoteRefNDMPBck(Sess_o* sess);
int cuSendRemoteRefNDMPRst(Sess_o* sess, const char* destFsName, const char* destHL,
                           const char* destLL);
int cuSendRemoteDataRef(Sess_o* sess, uint16_t extentListLen, const unsigned char* extentList);
int cuSendRemoteOpEndDef(Sess_o* sess, const char* nodeName);
int cuSendRemoteOpProgress(Sess_o* sess, const unsigned char procToken[CU_PROC_TOKEN_BLOCK]);
int cuSendRemoteOpQry(Sess_o* sess, const char* nodeName, uint8_t moverType);
int cuSendLoadToc(Sess_o* sess, uint8_t action, const uint64_t* ids, size_t idCount,
                  uint32_t tocSetToken, int mergeActive);
// RC_FS_NO_NAME without a name, before anything is built. path needs room for
// one more character (the name's delimiter moves to it).
int cuSendImageObjRtrv(Sess_o* sess, uint32_t fsID, uint8_t objType, char* path, char* name,
                       uint32_t objIdHi, uint32_t objIdLo, uint8_t objState, uint32_t tocSetToken);

// The query readers, one answer per call: 0, RC_FINISHED at the end, the
// server's abort reason, RC_PROTOCOL_ERROR for another version or verb, or
// the session's or a conversion's code. Results may be null (not wanted).
int cuGetQryAuthNodesResp(Sess_o* sess, char* nodeName, char* platform, char* policyDomain,
                          uint32_t* daysSinceLastAccess, uint32_t* daysSincePasswordSet,
                          bool* locked);
int cuGetQryRemoteFSResp(Sess_o* sess, char* fsName, char* fsType, uint64_t* occupancy,
                         uint64_t* capacity);
int cuGetRemoteOpQryResp(Sess_o* sess, RemoteOpRecord* rec);

// The single answers: 0, RC_PROTOCOL_ERROR for another version, or the
// session's or a conversion's code. The handle list: RC_TEXT_OVERFLOW when
// it outgrows capacity (nothing copied).
int cuGetRemoteOpInitResp(Sess_o* sess, uint16_t* resultCode, uint16_t* handleListLen,
                          uint16_t capacity, unsigned char* handleList);
int cuGetRemoteOpEndDefResp(Sess_o* sess, RemoteOpRecord* rec);
int cuGetRemoteOpProgressResp(Sess_o* sess, RemoteOpProgressRec* rec);
int cuGetLoadTocResp(Sess_o* sess, uint32_t* tocSetToken, uint8_t* status,
                     uint16_t* abortReasonCode, uint8_t* percentComplete, uint16_t* statusQryDelay);

// BeginTxn, RemoteOpCancel, the server's EndTxn: 0, its abort reason, or the
// first failing step's code.
int cuRemoteOpCancel(Sess_o* sess, const unsigned char procToken[CU_PROC_TOKEN_BLOCK]);
