// The send state of a handle: the binding record that kvrBindMC fills and
// kvrSendObj checks, the record of an open transaction and the record of the
// object being sent, with the name checks and the path building that the
// send, delete and group calls share. A handle is used by one thread at a
// time (the caller's rule); nothing here takes a lock.
#pragma once

#include <cstdint>
#include <cstdio>

#include "api/common/rvqapi.h"

struct S_DSANCHOR;
struct DSDATA;
struct dsConfirmSet;
struct fileSpec_t;

// Codes of the send family.
constexpr int RC_API_NO_OBJ_NAME = 2000;
constexpr int RC_API_NO_OBJ_ATTR = 2004;
constexpr int RC_API_BAD_OBJ_TYPE = 2010;
constexpr int RC_API_BAD_VOTE = 2011;
constexpr int RC_API_BAD_FS_NAME = 2016;
constexpr int RC_API_BAD_PATH = 2017;
constexpr int RC_API_BAD_LL_NAME = 2018;
constexpr int RC_API_OWNER_MISMATCH = 2019;
constexpr int RC_API_BAD_BIND_SENDTYPE = 2020;
constexpr int RC_API_BAD_SENDTYPE = 2022;
constexpr int RC_API_BAD_DELTYPE = 2023;
constexpr int RC_API_BAD_MC_NAME = 2025;
constexpr int RC_API_BAD_HL_NAME = 2028;
constexpr int RC_API_NOT_LENT = 2042;
constexpr int RC_API_LENT_TOO_LONG = 2043;
constexpr int RC_API_BUFFERS_IN_USE = 2046;
constexpr int RC_API_WILDCARD = 2050;
constexpr int RC_API_FS_NOT_REGISTERED = 2061;
constexpr int RC_API_TXN_LIMIT = 2070;
constexpr int RC_API_NO_COPY_GROUP = 2081;
constexpr int RC_API_NO_ARCHIVE_GROUP = 2082;
constexpr int RC_API_DESCR_TOO_LONG = 2100;
constexpr int RC_API_OBJINFO_TOO_LONG = 2101;
constexpr int RC_API_HL_TOO_LONG = 2102;
constexpr int RC_API_FS_TOO_LONG = 2104;
constexpr int RC_API_LL_TOO_LONG = 2105;
constexpr int RC_API_NO_SIZE_ESTIMATE = 2107;
constexpr int RC_API_NOT_BOUND = 2301;
constexpr int RC_API_TXN_ABORTED = 2302;
constexpr int RC_API_FROMNODE_TXN = 36;
constexpr int RC_API_BACKUP_NO_CG = 184;
constexpr int RC_API_EXCLUDED = 185;
constexpr int RC_API_ARCHIVE_NO_CG = 186;

// The longest names the send calls take. kvrObjName's fields are shorter
// (a name that fills its field without a terminator is refused as too long).
constexpr unsigned API_MAX_FS = 1024;
constexpr unsigned API_MAX_HL = 8192;
constexpr unsigned API_MAX_LL = 512;
constexpr unsigned API_MAX_DESCR = 255;
constexpr unsigned API_MAX_OBJINFO = 255;
constexpr unsigned API_MAX_MC = 30;

// The object last bound, with its class and copy group.
struct ApiBinding {
  kvrObjName name;
  uint32_t mcNum;
  char mcName[API_MAX_MC + 1];
  bool haveCopyGroup;
  uint32_t cgNum;
  char destination[API_MAX_MC + 1];
};

// The object being sent.
struct SendItem {
  uint32_t sendType;
  uint8_t objType;
  kvrObjAttr attr;  // the caller's attributes as given
  uint32_t bytesTaken;
  char* description;  // archive only
  uint8_t compress;   // 0, or 2 LZW
  uint8_t mountWait;  // 1 no wait, 2 wait
  uint32_t compressedThisCall;
  uint32_t compressAlways;  // 1 grow, 2 stop, else the option
  uint8_t encrypt;
};

struct cmCompress_t;
class Crypto;

struct SendInfo {
  uint32_t structHdrSent;
  unsigned char* staging;  // compressor input, one verb's capacity
  unsigned char* verb;     // the open verb of a compressed object
  uint64_t bytesIn;        // bytes handed to the data path, framing included
  uint64_t bytesOut;       // bytes the compressor produced
  uint16_t prefixLen;      // bytes still reserved at the start of the first verb
  unsigned char* attrCopy;
  uint16_t attrCopyLen;
  SendItem* item;
  cmCompress_t* compressor;
  unsigned outUsed;  // compressed bytes in the open verb
  uint64_t sizeEstimate;
  bool grewTraced;
  bool areaSent;           // a compressed area has gone out
  Crypto* crypto;          // the cipher of an encrypted object
  unsigned char* encBuffer;  // compressed bytes waiting for the cipher
  uint32_t reserve;        // bytes the cipher may add to one call's input
  bool encHeaderDone;      // the encryption header has been written
  bool hdrInInsert;        // the structured header went with the insert
  bool cmpHolding;         // the compressor holds the open area
  unsigned cmpBase;        // where in the area the compressor writes
  unsigned cmpLast;        // bytes it had written there at the last report
  int failedRc;            // a data call failed: the stream is given up
  FILE* testFile;          // with the test flag APIDATAFILE: a copy of the sent data
};

struct TxnInfo {
  char uniqueGroupTag[1024];
  uint16_t objCount;
  char* destination;  // of the first object with data, or null
  uint32_t serverTimeout;
  dsConfirmSet* confirmSet;
  uint32_t groupLeaderPending;
  uint32_t groupLeaderSent;
};

// The name checks and the path of an object (delimiter: the name's own byte).
int checkDirDel(kvrObjName* name);
int getFullPath(char* out, size_t outSize, const kvrObjName* name, int keepAsIs);
// The lengths of the three names, bounded by their fields: 0, or the code of
// the first name that has no terminator inside its field or is too long.
int apiNameLengths(const kvrObjName* name, size_t* fs, size_t* hl, size_t* ll);
// Applies the class that the attributes name (for kvrSendObj).
int CheckMcOverride(S_DSANCHOR* anchor, uint32_t sendType, kvrObjAttr* attr);
// 0 when the binding record holds exactly this name, else 2301.
int IsBindMcDone(S_DSANCHOR* anchor, const kvrObjName* name);

// hl followed by the temporary group leader's text (three delimiters and
// "KVR_TEMP_GROUP_LEADER") and tag into out: its length, or -1 when it
// does not fit in size bytes with the terminator.
int apiTempLeaderName(char* out, size_t size, const char* hl, char delimiter, const char* tag);

// The argument check of the send family: names, attributes, the
// description of an archive (description: a text, empty for none).
class clientOptions;
int ParmSyntaxCheck(kvrObjName* name, kvrObjAttr* attr, const char* description,
                    uint32_t sendType, clientOptions* o);
// The 22 bytes of the network attribute header ahead of the caller's object
// information; encrFlags: 0x01 DES-56, 0x02 AES-128, +0x40 a key the client
// keeps.
constexpr unsigned API_ATTR_HDR_LEN = 22;
void ApiAttribToNet(unsigned char* out, uint16_t objInfoLen, uint64_t sizeEstimate,
                    const char* applType, uint8_t compress, uint8_t encrFlags);

// Frees the records of an open transaction and of an object in progress.
int apiEndTxn(S_DSANCHOR* anchor);
// Frees every send record of a handle being deleted.
void apiFreeSendState(DSDATA* d);
