// Object-set (backup-set) verbs of the client: the backup-set, description,
// contents and file-space queries with their answer readers, and the volume
// question a server or the in-process virtual server asks while it reads a
// backup set's volumes, with the client's answer. Called by the query
// commands, the backup-set restore and the server file-space table on the
// thread that owns the session; no lock, no state between calls.
//
// Wire layouts are the verb catalogue's (common/ut/verbs.def). The one
// departure: GetVolumeInfoResp carries its record specifications first in
// the variable area and the volume name after them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct ServerAttrib;

// Room of each text result of the readers, terminator included. A text that
// does not fit is the server's protocol failure (136).
constexpr size_t CU_OBJSET_TEXT_SIZE = 1025;
constexpr size_t CU_OBJSET_HL_SIZE = 8192;
constexpr size_t CU_OBJSET_LL_SIZE = 512;
// Bytes of a file space's information block the file-space reader copies.
constexpr unsigned CU_OBJSET_FSINFO_COPY = 16;
// Version of the volume answer.
constexpr uint8_t CU_VOLINFO_RESP_VERSION = 2;
// Volume orders of GetVolumeInfo.
constexpr uint8_t CU_VOLUME_ORDER_FIRST = 1;
constexpr uint8_t CU_VOLUME_ORDER_NEXT = 2;
constexpr uint8_t CU_VOLUME_ORDER_3 = 3;

// ---- Builders: 0, RC_SESSION_FAILURE without a send buffer, a text's
// conversion failure (nothing sent), or the send's code. The first three go
// inside a transaction the caller has begun; the last two begin their own.
// Empty owners travel as the any-match string.
int cuObjectDescQry(Sess_o* sess, uint8_t objectSetType, const char* node, const char* owner,
                    const nfDate* insLower, const nfDate* insUpper, const char* descr);
int cuObjectSetQuery(Sess_o* sess, const char* node, const char* owner, const char* objectSetName,
                     uint8_t objectSetType, const char* descr, const nfDate* insLower,
                     const nfDate* insUpper, const nfDate* expLower, const nfDate* expUpper,
                     uint8_t dataType, int tocWanted);
// spec gives the file space, path and name; unless it is marked
// case-sensitive they are sent upper-cased.
int cuObjectSetContentsQuery(Sess_o* sess, const char* setNode, const char* setOwner,
                             const char* objectSetName, uint8_t objectSetType, const char* node,
                             const char* owner, uint8_t objType, fileSpec_t* spec);
// Every name may be null (not sent); volType null sends 0. keepCase 1 sends
// the object-set name as given.
int cuFSObjSetQry(Sess_o* sess, const char* node, const char* fsName, const char* objSetName,
                  const uint8_t* volType, int keepCase, int unicode);
int cuObjectSetforFSQuery(Sess_o* sess, const char* node, const char* fsName, int unicode);

// ---- Readers: one answer per call. Results, tested in this order on the
// received verb: RC_OBJSET_CONFIRM for a Confirm; RC_FINISHED for an EndTxn
// that commits, else its abort reason; 0 for the reader's answer;
// RC_OBJSET_VOLUME_FIRST / _ORDER3 / _OTHER for a volume question (order 1,
// 3, other); 136 for any other verb or one too short for its fixed part; a
// receive failure as its code. The outputs may be partly filled on a failure.

// Outputs may be null. descr and owner take CU_OBJSET_TEXT_SIZE bytes.
int cuGetObjectDescQryResp(Sess_o* sess, char* descr, char* owner, nfDate* insDate,
                           uint8_t* descrVer, uint8_t* objectSetType);

// One backup set of an object-set query. Every text takes
// CU_OBJSET_TEXT_SIZE bytes; fsNameList is allocated for the caller
// (rvqFree), null when the reader failed before it.
struct cuObjectSetInfo {
  char nodeName[CU_OBJSET_TEXT_SIZE];
  char platform[CU_OBJSET_TEXT_SIZE];
  char domainName[CU_OBJSET_TEXT_SIZE];
  char objectSetName[CU_OBJSET_TEXT_SIZE];
  uint8_t objectSetType;
  uint8_t tocExists;
  char* fsNameList;
  char descr[CU_OBJSET_TEXT_SIZE];
  char command[CU_OBJSET_TEXT_SIZE];
  char langAttr[CU_OBJSET_TEXT_SIZE];
  uint32_t retention;
  nfDate generationDate;
  uint64_t objId;
  char owner[CU_OBJSET_TEXT_SIZE];
  char serverName[CU_OBJSET_TEXT_SIZE];
  uint8_t protocol;
  uint8_t dataType;
  uint64_t baseObjId;
  char nodeNmList[CU_OBJSET_TEXT_SIZE];
  uint8_t baseDataType;
};
// 102 when the file-space name list cannot be allocated.
int cuGetObjectSetQryResp(Sess_o* sess, cuObjectSetInfo* out);

// One entry of a contents query: an object (ObjectInsNorm) or a file space
// (ObjectSetTOC). attr and srv are cleared first; an object of type 8, 20 or
// 21 fills only the names. fsName takes CU_OBJSET_TEXT_SIZE bytes, hl
// CU_OBJSET_HL_SIZE, ll CU_OBJSET_LL_SIZE. Every volume question gives
// RC_OBJSET_VOLUME_FIRST.
int cuGetObjectSetTOCResp(Sess_o* sess, char* fsName, char* hl, char* ll, Attrib* attr,
                          ServerAttrib* srv, int unicode);

// One file space of a backup set; each output only when given. fsInfo takes
// CU_OBJSET_FSINFO_COPY bytes, *fsInfoLen the field's whole length.
int cuGetFSObjSetQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                         unsigned char* fsInfo, uint16_t* fsInfoLen, char* dirDelimiter,
                         uint16_t* codePage, nfDate* backStart, nfDate* backComplete,
                         nfDate* incrImageDate, uint8_t* renameState);

// ---- The volume question.
// Reads one verb: a GetVolumeInfo gives its order and number (each when
// asked for) and 0; any other verb 136; a receive failure its code.
int cuGetVolumeInfoRequest(Sess_o* sess, uint8_t* volumeOrder, uint8_t* volumeNumber);
// The answer: the record specifications (recSpecsLen bytes) then the volume
// name in the variable area; 38 bytes plus both lengths.
int cuSendGetVolumeInfoResp(Sess_o* sess, uint8_t volumeType, const char* volumeName,
                            const void* recSpecs, uint16_t recSpecsLen);
