// Restore and retrieve through the interface library: the get state of a
// handle, the request verb for a list of object ids, the walk through the
// server's stream to the object asked for, and the decoding of each object's
// data (prefix, key check, decryption, expansion, structured stream) into the
// caller's buffer. A handle is used by one thread at a time; the only lock is
// the handle's lent-buffer request mutex, taken by kvrGetBufferData.
#pragma once

#include <cstdint>
#include <cstdio>

#include "api/common/rvqapi.h"

struct S_DSANCHOR;
struct DSDATA;
struct Sess_o;
struct cmExpand_t;
class Crypto;
class SessStream;

// Codes of the restore family.
constexpr int RC_API_NULL_DATABLK = 2001;
constexpr int RC_API_ZERO_BUFLEN = 2008;
constexpr int RC_API_NULL_BUFPTR = 2009;
constexpr int RC_API_TOO_MANY_IDS = 2029;
constexpr int RC_API_BUFFERS_COMPRESSED = 2048;
constexpr int RC_API_BUFFERS_ENCRYPTED = 2049;
constexpr int RC_API_PARTIAL_WITH_BUFFERS = 2051;
constexpr int RC_API_EMPTY_LIST = 2063;
constexpr int RC_API_MORE_DATA = 2200;
constexpr int RC_API_NO_PARTIAL = 2231;
constexpr int RC_API_KEY_CHECK = 4580;
constexpr int RC_API_ENCR_UNSUPPORTED = 4584;
constexpr int RC_API_BAD_STRUCT = 150;
constexpr int RC_API_MOUNT_RETRY = 9;

// The most ids one request carries: 10 + 8 x 4080 and 10 + 24 x 1300 bytes
// stay inside one verb of 32,768 bytes.
constexpr unsigned API_MAX_RTRV_IDS = 4080;
constexpr unsigned API_MAX_RTRV_PARTIAL = 1300;

// What lies in front of the caller's data in a stored stream: the
// compression byte and the 10-byte structured header.
constexpr unsigned API_STREAM_PREFIX = 11;

// Request verbs built here (big-endian; offsets from the first byte):
//   ObjRtrv 0x48, ObjRtrvPartial 0x49 (short verbs):
//     0 length u16 (10 + list), 2 code, 3 0xA5, 4 repository u8 (11 backup,
//     10 archive), 5 mountWait u8 (1 no, 2 yes), 6 list offset u16 (0),
//     8 list length u16, 10 list: per id hi u32, lo u32; 0x49 adds offset
//     hi, lo and length hi, lo (u32 each)
//   ObjRtrvEnhanced 0x2F400 (extended verb):
//     0 u16 0, 2 8, 3 0xA5, 4 code u32, 8 length u32 (40 + list),
//     12 verbVersion u16 (1), 14 repository u8, 15 mountWait u8,
//     16 tocSetToken u32, 20 list offset u16 (0), 22 list length u16,
//     24 16 reserved bytes, 40 list: per id hi u32, lo u32
constexpr unsigned RTRV_LEN = 0;
constexpr unsigned RTRV_REPOSITORY = 4;
constexpr unsigned RTRV_MOUNTWAIT = 5;
constexpr unsigned RTRV_LIST_OFF = 6;
constexpr unsigned RTRV_LIST_LEN = 8;
constexpr unsigned RTRV_LIST = 10;
constexpr unsigned RTRV_ID_LEN = 8;
constexpr unsigned RTRV_PARTIAL_ID_LEN = 24;
constexpr unsigned RTRVE_LEN = 8;
constexpr unsigned RTRVE_VERSION = 12;
constexpr unsigned RTRVE_REPOSITORY = 14;
constexpr unsigned RTRVE_MOUNTWAIT = 15;
constexpr unsigned RTRVE_TOKEN = 16;
constexpr unsigned RTRVE_LIST_OFF = 20;
constexpr unsigned RTRVE_LIST_LEN = 22;
constexpr unsigned RTRVE_LIST = 40;

// Fields of the server's stream verbs that the walk reads.
constexpr unsigned BOD_ID_HI = 4, BOD_ID_LO = 8;
constexpr unsigned BODE_ID_HI = 13, BODE_ID_LO = 17, BODE_KEY = 21, BODE_VAR = 41;
constexpr unsigned OIN_ID_HI = 83, OIN_ID_LO = 87, OIN_HDR = 134, OIN_VAR = 149;
constexpr unsigned BINE_SEND_HDR = 73, BINE_HDR = 74, BINE_VAR = 104;
constexpr unsigned EOD_REASON = 12;
constexpr unsigned EFD_REASON = 23;
constexpr unsigned ET_VOTE = 4, ET_REASON = 5;
constexpr unsigned DATA_SHORT = 4, DATA_EXT = 12, DATA_FRAMED = 51;

// A key that the server sends with an object: the four bytes of the marker
// the sending side put in front of it (CU_ENCR_KEY_MARKER), then the text.
constexpr unsigned API_KEY_CHECK_LEN = 4;
constexpr unsigned API_SERVER_KEY_MAX = 67;

// The get state of a handle, from kvrBeginGetDataEx to kvrEndGetDataEx.
struct getInfo_t {
  uint16_t firstData;     // 1 until the object's first data verb is decoded
  uint16_t compressType;  // the object's compression byte
  uint32_t curPos;        // in the last chunk: the first byte not delivered
  unsigned char* verb;    // the verb received last
  unsigned char* expBuf;  // the expander's output
  uint32_t lastKind;      // verb code of the chunk being delivered
  uint32_t lastLen;       // its length (after decryption)
  uint32_t actSize;       // bytes in expBuf
  uint32_t txnOpen;       // 1 until the server's closing EndTxn was read
  uint32_t inBlock;       // a structured block is being delivered
  uint32_t versionSeen;   // the structured version byte was read
  uint32_t mountWait;
  unsigned char blockHdr[9];
  uint16_t blockHdrFill;
  uint64_t blockRemaining;
  uint16_t structVersion;
  uint16_t skip;          // prefix bytes at the start of the current chunk
  uint32_t cmStatus;      // the expander's last status
  uint32_t expBufSize;
  uint32_t expUsed;       // bytes of expBuf[0, actSize) already delivered
  cmExpand_t* expander;
  Crypto* crypto;
  unsigned char* decBuf;
  uint32_t decBufSize;
  uint8_t encrType;       // the object's encryption flags
  int32_t encResidual;    // bytes waiting in encResidualBuff
  unsigned char encResidualBuff[32];
  char serverKey[API_SERVER_KEY_MAX + 1];
  uint32_t objEnded;      // the lent-buffer reader saw the object's end
  FILE* testFile;
  uint32_t overheadBytes; // stream prefix bytes of the ended objects
  // The client data header of the last ObjectInsNorm of the stream.
  uint32_t cachedHdrSet;
  unsigned char cachedHdr[API_STREAM_PREFIX];
  uint8_t lastReason;     // the abort reason of the closing EndTxn
  // Plain payload not yet delivered: chunk[curPos, chunkLen).
  const unsigned char* chunk;
  uint32_t chunkLen;
  uint32_t chunkWaits;
  // The object's end verb was read: endResult follows the data still
  // waiting; objDone once it was returned.
  uint32_t endPending;
  int32_t endResult;
  uint32_t objDone;
  // Once the answer's data passed API_STREAM_AFTER bytes (dataIn), the rest
  // of it is received by a thread of the connection's own (TCP/IP only):
  // receiving, null once the stream ended or when it was not started.
  uint64_t dataIn;
  uint32_t streamAsked;
  SessStream* receiving;
};

// Builds and sends the request verb for count ids (at most the limits
// above); partial and a nonzero token as described there.
int ApiObjRtrv(Sess_o* sess, const dsStruct64_t* ids, uint16_t count, uint8_t repository,
               int mountWait, const PartialObjData* partial, uint32_t tocSetToken);
// Reads the stream forward to the object; 0 when found (its first verb is
// current), 121 at the end, the abort reason, 131 or 4580.
int SearchObj(S_DSANCHOR* anchor, const dsStruct64_t* objId);
int InitGetInfo(S_DSANCHOR* anchor);
// Frees a handle's get state with everything it holds.
void apiFreeGetState(DSDATA* d);

// The decoder (apidecode.cpp).
int RestoreObj(S_DSANCHOR* anchor, DataBlk* blk);
int GetLeftOver(S_DSANCHOR* anchor, DataBlk* blk);
int ApiWrite(S_DSANCHOR* anchor, const unsigned char* src, DataBlk* blk, unsigned len,
             unsigned verbCode, unsigned verbLen);
int ApiCheckKeyValidity(Sess_o* sess, const unsigned char* cipher, unsigned cipherLen,
                        unsigned char encFlags, char* key, int* valid, unsigned checkValue);
// Reads and drops the rest of the stream; the get state knows it ended.
int apiDrainStream(DSDATA* d);
// The server's closing EndTxn of the get was read: nothing more streams in,
// and the connection's reader thread, if any, stops.
void apiGetStreamEnded(getInfo_t* g);
// Counts n bytes of data verbs read; past API_STREAM_AFTER the rest of the
// answer is received by a thread of the connection's own, while the caller
// decodes and writes what came before. Called between verbs.
constexpr uint64_t API_STREAM_AFTER = 1u << 20;
void apiCountData(DSDATA* d, unsigned n);
// The verb code of a received verb: the byte at 2, or for an extended verb
// the u32 at 4.
unsigned apiVerbCode(const unsigned char* verb);
unsigned apiVerbLength(const unsigned char* verb);
