// The single-answer server queries of the walk: the stored version of one
// directory, whether an object belongs to a backup group, an archived copy
// under a description. Each runs one transaction of the verb layer on the
// caller's session. The point-in-time date is held by value under its own
// lock; every query takes its own copy when it starts.
#pragma once

#include <cstdint>

#include "common/ba/walk/baobject.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct Attrib;
struct ServerAttrib;
struct fileSpec_t;
struct groupTable_t;

// Query kinds of hlQryOneObj.
constexpr uint8_t HL_QRY_ARCHIVE = 10;
constexpr uint8_t HL_QRY_BACKUP = 11;

// Object states of a backup query.
constexpr uint8_t HL_STATE_ACTIVE = 1;
constexpr uint8_t HL_STATE_INACTIVE = 2;
constexpr uint8_t HL_STATE_ANY = 0xFF;

// Result of hlQryOneObj for a group backup whose object is in the group.
constexpr int RC_HL_IN_GROUP = 982;

// The point-in-time date in force for every following query, copied; null
// (or hlResettoDate) removes it. The caller may free d after the call.
void hlSettoDate(const nfDate* d);
void hlResettoDate(const nfDate* unused);
// 1 and the date in out when one is in force, else 0.
int hlGetToDate(nfDate* out);

// The newest stored version of fs's directory (kind 11 backup, 10 archive).
// fs's path and name are overwritten from the responses (bounded to the
// file specification's fields). 0 found or not (srvAttr's insert date zero
// when not), 2 nothing stored / not in the group, 982 in the group, or the
// transaction's failure.
int hlQryOneObj(Sess_o* sess, uint8_t kind, fileSpec_t* fs, uint8_t state, const char* node,
                const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srvAttr,
                const char* descr, groupTable_t* groups, dsBackType_t backType);
// The newest backup version of fs of any object type. 0 or the failure.
int hlQryOneBackObj(Sess_o* sess, fileSpec_t* fs, uint8_t state, const char* node,
                    const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srvAttr);
// 0 when an active version of fs lists groupId, 2 when none does, else the
// stream's failure.
int hlQryOneGroupObj(Sess_o* sess, fileSpec_t* fs, const char* node, const char* owner,
                     uint64_t groupId, Attrib* attr, ServerAttrib* srvAttr);

// Updates archived copy objId (owner, object information, description as
// the action vector says) in a transaction of its own. 0 when the server
// commits, its reason when it votes abort, else the failure on the way.
int hlArchUpdObj(Sess_o* sess, uint16_t actionVector, uint8_t unused, uint64_t objId,
                 const char* owner, const unsigned char* objInfo, uint16_t objInfoLen,
                 const char* descr, uint8_t csType);
