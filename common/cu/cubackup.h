// Backup object verbs: insert (four forms, chosen by the server's
// capabilities), delete, rebind, update, rename and the logical-group verb.
// Called by the backup pipeline inside a transaction it opened; none reads an
// answer (the outcome comes back in the server's EndTxn). No lock of its own.
//
// Wire layouts are the verb catalogue's (common/ut/verbs.def). The client
// encryption key field, shared with the archive insert:
//   [0..3]  CU_ENCR_KEY_MARKER
//   [4..]   the key text, no terminator
// travelling enciphered under the node password on an authenticated session,
// as it is otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "common/cu/cuverb.h"

struct Sess_o;
struct fileSpec_t;
struct LinkedList_t;

constexpr unsigned char CU_ENCR_KEY_MARKER[4] = {'K', 'E', 'Y', ':'};
constexpr unsigned CU_ENCR_KEY_MARKER_LEN = sizeof CU_ENCR_KEY_MARKER;
constexpr unsigned CU_RECOG_TOKEN_LEN = 32;
constexpr unsigned CU_MAX_ENCR_KEY_LEN = 256;  // longest key text the field takes

// Capability bits the builders test.
constexpr unsigned CU_FUNC_GROUPING = 15;     // enhanced inserts, GroupHandler, ArchRename
constexpr unsigned CU_FUNC_RENAME_ENH = 18;   // BackRenameEnhanced
constexpr unsigned CU_FUNC_GROUP_MEMBERS = 23;  // GroupHandler with leader and members
constexpr unsigned CU_FUNC_FORCE_MERGE = 25;  // BackRenameEnhanced version 1
constexpr unsigned CU_FUNC_NORM_VERBS = 29;   // the normalised inserts
constexpr unsigned CU_FUNC_ENCR_KEY = 33;     // clientEncrKey, BackInsNormEnhanced version 3

// Group types and actions of GroupHandler.
constexpr uint8_t GROUP_TYPE_NONE = 0;
constexpr uint8_t GROUP_TYPE_DELTA = 1;
constexpr uint8_t GROUP_TYPE_PEER = 2;
constexpr uint8_t GROUP_TYPE_IMAGEDELTA = 3;
constexpr uint8_t GROUP_TYPE_ATTR = 4;
constexpr uint16_t GROUP_ACTION_BEGIN = 1;
constexpr uint16_t GROUP_ACTION_OPEN = 2;
constexpr uint16_t GROUP_ACTION_CLOSE = 3;
constexpr uint16_t GROUP_ACTION_ADD = 4;
constexpr uint16_t GROUP_ACTION_ASSIGNTO = 5;
constexpr uint16_t GROUP_ACTION_REMOVE = 6;

// Every builder returns 0 when the verb went out, the send's failure,
// RC_NO_SEND_BUFFER without a send buffer, or the codes named beside it.
// spec->fsID, mgmtClass and copyGroup must not be 0. owner may be null (not
// sent); objInfo is copied unchanged.

// BackInsNorm to a server with capability 29 when the normalised file-space
// name is not empty and the test flag NONORMVERB is off, else BackIns.
// RC_FILE_NAME_TOO_LONG for a name too long.
int cuBackIns(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, const unsigned char* objInfo,
              uint16_t objInfoLen, uint64_t sizeEstimate, uint8_t mountWait);
// The enhanced forms; without capability 15 exactly cuBackIns, except for a
// specification that carries a client encryption key on a server with
// capability 33: that always goes in BackInsNormEnhanced, the one backup
// insert that keeps the key. recogToken is 32 bytes or null (all zero: not
// sent). With useGroupSpec the file-space id, code-set type and file-space
// name come from groupSpec.
int cuBackInsEnh(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
                 uint32_t copyGroup, const char* owner, const unsigned char* objInfo,
                 uint16_t objInfoLen, uint64_t sizeEstimate, uint8_t mountWait,
                 const unsigned char* recogToken, fileSpec_t* groupSpec, int useGroupSpec,
                 const unsigned char* clientDataHdr, uint16_t clientDataHdrLen);

int cuBackDel(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup);
int cuBackRebind(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
                 uint32_t newMgmtClass);
// actionVector says which sent fields the server applies (2 objInfo, 3 both).
int cuBackUpd(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
              const char* owner, const unsigned char* objInfo, uint16_t objInfoLen,
              uint16_t actionVector);
// Nothing sent (0) when neither name changes.
int cuBackRename(Sess_o* sess, uint32_t fsID, uint8_t objType, const char* hl, const char* ll,
                 const char* newHl, const char* newLl);
// RC_NO_CAPABILITY without capability 18.
int cuBackRenameEnhanced(Sess_o* sess, uint8_t csType, uint32_t fsID, uint8_t objType,
                         const char* hl, const char* ll, const char* newHl, const char* newLl,
                         int merge, char delimiter);

// members: null, or a list whose items point to uint64_t object ids.
// RC_INVALID_PARM for an action outside 1-6 or a type of 5 or more;
// RC_NO_CAPABILITY without capability 15, or 23 for an action other than
// OPEN and CLOSE.
int cuGroupHandler(Sess_o* sess, uint16_t action, uint8_t groupType, const uint64_t* leaderId,
                   LinkedList_t* members);

// Trace names into buf (at least 12 bytes); return buf.
char* GroupTypeString(uint8_t type, char* buf);
char* GroupActionString(uint16_t action, char* buf);
// 1 when the token is null or all 32 bytes are zero, else 0.
int CuIsEmptyRecogToken(const unsigned char* token);

// The clientEncrKey field of an insert at descOff. On a session that did not
// authenticate the key travels in clear, and the first such field of a
// session is noted in the error log with the server's name. The work area is
// wiped after use; a failing encipherment's code, nothing placed.
int cuPutClientEncrKey(CuBuild& b, Sess_o* sess, unsigned descOff, const char* key);

// Steps shared with the archive verbs.
// A text at the end of the variable area with the caller's Unicode and HFS
// flags; text is copied first. One that cannot fit gives 136.
int cuPutObjText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, encode_t mode,
                 const char* text, int unicode = 0, int hfs = 0);
// The verb's hl and ll fields from a path and file name: the length check
// when checkLength, the delimiter moved to the path, upper-cased for a
// case-insensitive file system when upper, both under mode 1.
int cuPutObjNames(CuBuild& b, Sess_o* sess, const fileSpec_t* spec, const char* hl,
                  const char* ll, bool checkLength, bool upper);
// Names of the session's policy set for a class number.
struct CuPolicyNames {
  std::string domain, mgmtClass, backCopyGroup, archCopyGroup, defaultMgmtClass;
};
CuPolicyNames cuPolicyNames(Sess_o* sess, uint32_t mgmtClass);
// nodeName, platform and domainName of a normalised insert.
int cuPutNodePlatformDomain(CuBuild& b, Sess_o* sess, const std::string& domain);
