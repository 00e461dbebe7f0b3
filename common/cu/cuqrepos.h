// Backup queries and the readers of every query's answers: the builders of
// BackQry, BackQryEnhanced3, BackQryGroups, BackActiveQry and PITReconQry,
// the readers that take one object per call from a backup, archive or
// reconciliation answer stream (client and interface-library forms), and the
// decoding of an object's network attribute block (common/fio/netattrib.h).
// Called by the backup walk, the restore engine and the query commands on the
// thread that owns the session; no lock, no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct S_mclass;

// Room of the name results of the readers, terminator included. A name that
// does not fit is the server's protocol failure (136); the results are then
// left as they were.
constexpr size_t CU_QRY_HL_SIZE = 8192;
constexpr size_t CU_QRY_LL_SIZE = 512;
constexpr size_t CU_QRY_DESCR_SIZE = 256;  // archive description results
constexpr size_t CU_QRY_OWNER_SIZE = 64;   // owner results: 63 characters and the terminator
constexpr size_t CU_QRY_FSNAME_SIZE = 1025;

// Object states of a query; any other value asks for both.
constexpr uint8_t CU_STATE_ACTIVE = 1;
constexpr uint8_t CU_STATE_INACTIVE = 2;
constexpr uint8_t CU_STATE_ANY = 0xFF;  // what a point-in-time query sends

constexpr uint8_t CU_OBJ_GROUP_MEMBER = 12;  // object type of a group member
constexpr uint8_t CU_OBJ_DELTA = 9;
constexpr uint8_t CU_OBJ_IMAGE_BASE = 13;
constexpr uint8_t CU_OBJ_IMAGE_DELTA = 14;
constexpr uint8_t CU_GROUP_PEER = 2;
constexpr uint8_t CU_GROUP_BASE = 1;  // with object type 9: a delta that has a base

constexpr uint16_t CU_OBJTYPE_NEWER_FORMAT = 0xFFFF;  // Attrib::type of a block newer than 7
constexpr unsigned CAP_BACKQRY_ENHANCED = 15;         // BackQryEnhanced3
constexpr unsigned CAP_GROUP_INFO = 29;               // groupInfo and tocStatus of Enhanced3

// File-space character-set types of an archive description.
constexpr uint8_t DS_FS_CS_MB = 0;
constexpr uint8_t DS_FS_CS_UCS2 = 1;

struct cuGroupEntry {
  uint8_t groupType;
  uint64_t objId;
};

// The server's attributes of one object version.
struct ServerAttrib {
  uint64_t objId;
  uint8_t objState;  // 1 active, 2 inactive; archive copies 1
  nfDate insDate;
  nfDate expDate;
  uint8_t objType;
  dsUint160_t restoreOrder;  // a 64-bit order fills hi-mid-lo as lo and bottom
  uint8_t groupType;
  uint64_t groupObjId;
  dsUint160_t baseRestoreOrder;
  uint16_t groupEntryCount;
  cuGroupEntry* groupEntries;  // rvqMalloc'ed by the reader; the caller rvqFree's it
  uint8_t retentionInitiated;
  uint8_t objHeld;
};

// The interface library's record of an object's attributes.
struct ApiReturnAttrib {
  uint16_t objInfoLen;     // of the stored object information, copied or not
  unsigned char* objInfo;  // the caller's buffer of objInfoSize bytes; null: not copied
  uint16_t objInfoSize;
  uint64_t size;
  uint8_t compressed;  // 1 yes, 2 no, 0 unknown
  uint8_t build;
  uint8_t mod;
  uint8_t encryption;  // API_ENCRYPT_* bits
};
constexpr uint8_t API_ENCRYPT_ON = 0x80;
constexpr uint8_t API_ENCRYPT_CLIENT_KEY = 0x40;
constexpr uint8_t API_ENCRYPT_AES128 = 0x02;
constexpr uint8_t API_ENCRYPT_DES56 = 0x01;

// The interface library's record of one query answer.
constexpr uint32_t API_QRY_FLAG_INCLUDED1 = 0x01;  // together: include/exclude status 3
constexpr uint32_t API_QRY_FLAG_INCLUDED2 = 0x02;
constexpr uint32_t API_QRY_FLAG_EXCLUDED = 0x04;
struct ApiQueryResp {
  uint32_t mcNum;
  uint32_t cgNum;
  S_mclass* mc;
  nfDate insDate;
  uint8_t mediaClass;
  char owner[CU_QRY_OWNER_SIZE];
  uint32_t flags;
  uint64_t size;
};

// ---- Builders: each sends the request only (the caller has begun the
// transaction); 0, -72 without a send buffer, 119 for an over-long name
// (nothing sent), or the send's failure.
int cuBackQry(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t objState,
              uint8_t ordering, const nfDate* pitDate, int selectiveEncode);
// BackQryEnhanced3; without capability 15 the same selection goes out as BackQry.
int cuBackQryEnh(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
                 uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t objState,
                 uint8_t ordering, const nfDate* pitDate, uint64_t versId, uint32_t tocSetToken);
int cuBackQryGroups(Sess_o* sess, const char* node, const char* owner, uint32_t fsID,
                    uint8_t groupType, uint64_t leaderId, uint8_t objType, fileSpec_t* spec,
                    uint8_t objState, uint32_t tocSetToken);
int cuBackActiveQry(Sess_o* sess, uint32_t fsID, uint8_t objType);
int cuPitReconQry(Sess_o* sess, const char* node, uint32_t fsID, uint8_t objType, uint8_t action,
                  const nfDate* fromDate, const nfDate* toDate);

// ---- Readers: 0 with one object, 121 at the end of the stream, the server's
// abort reason, 136 for a verb that does not belong (or a field that does not
// fit its result), or a receive failure. hl has CU_QRY_HL_SIZE bytes, ll
// CU_QRY_LL_SIZE. objInfoTail (may be null) receives the objInfo bytes after
// the 22-byte header, at most objInfoTailSize of them (more: 136).
int cuGetBackQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll, Attrib* attr,
                     Attrib* baseAttr, ServerAttrib* srv, int unicode, int* caseSensitive,
                     uint8_t* isGroupLeader, int wantGroupEntries, int hfs,
                     unsigned char* objInfoTail, size_t objInfoTailSize,
                     uint16_t* objInfoTailLen);
// descr (may be null) has CU_QRY_DESCR_SIZE bytes.
int cuGetArchQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll, Attrib* attr,
                     ServerAttrib* srv, char* descr, int unicode, int hfs);
int cuGetPitReconQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll, Attrib* attr,
                         Attrib* baseAttr, ServerAttrib* srv, uint8_t* action, int unicode,
                         int* caseSensitive, int hfs);
// Text results may be null; descr CU_QRY_DESCR_SIZE, fsName CU_QRY_FSNAME_SIZE,
// owner CU_QRY_OWNER_SIZE bytes. Confirms on the way are answered yes when
// confirmAnswer is 1, else no (and the stream's end then gives 907).
int cuGetArchDescQryResp(Sess_o* sess, char* descr, char* fsName, uint32_t* fsID, char* owner,
                         nfDate* insDate, uint8_t* descrVer, int confirmAnswer,
                         uint8_t* fsCsType);

// Interface-library forms: one verb per call, never skipping; 122 for an
// unknown attribute format.
int16_t apicuGetBackQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll,
                            ApiReturnAttrib* attr, ServerAttrib* srv, ApiQueryResp* resp,
                            int unicode, ApiReturnAttrib* baseAttr, uint8_t* isGroupLeader,
                            uint8_t* tocStatus, int wantGroupEntries);
int16_t apicuGetArchQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll,
                            ApiReturnAttrib* attr, ServerAttrib* srv, char* descr,
                            ApiQueryResp* resp, int unicode);

// What every query reader sets in the Attrib of an object the server holds:
// the insertion date (when given) and the included, server-bound state.
void cuMarkServerAttrib(Attrib* attr, const nfDate* insDate);

// ---- The network attribute block ----
// Fills attr from the block of len bytes: 0, 122 for an unknown format (a
// block newer than major 7 still gives platform, file system, client kind and
// size, object type 0xFFFF and flag bit 0; a block too short for its own
// header gives 122 with nothing else), or the options' client-type failure.
int NetToAttrib(Attrib* attr, const unsigned char* block, unsigned len);
// The same over a block that is whole by its own header (one this client wrote).
int NetToAttrib(Attrib* attr, NetAttribHdr* hdr);
int NetDepToAttribDep(NetAttribHdr* hdr, Attrib* attr, unsigned char* dep, int len);
// 0, 122, or 131 when the object information does not fit attr's buffer
// (nothing copied). A null attr->objInfo takes the length only.
int ApiNetToAttrib(ApiReturnAttrib* attr, const unsigned char* block, unsigned len);
// Restores the stored case of both names in place: platform 14 upper-cases
// them; on this platform every file system is case-sensitive, so other names
// stay as received.
void CnvtName(NetAttribHdr* hdr, char* hl, char* ll, uint8_t platform);
const char* GetMediaClassName(uint8_t mediaClass);
