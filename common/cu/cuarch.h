// Archive verbs: insert (plain and two normalised forms, chosen by the
// server's capabilities), delete, update and rename by version id, the
// archive and description queries, and the retention signals of ObjectSignal.
// Called by the archive pipeline, the restore engine and the interface
// library inside the caller's transaction; no lock of its own.
//
// Wire layouts are the verb catalogue's (common/ut/verbs.def), except the
// short ArchInsNorm: the fields of the long form from version to mountWait
// at the same offsets, no clientEncrKey, and the variable area at 70.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct LinkedList_t;

// Capability bits the builders test (15, 29 and 33 as for the backup inserts).
constexpr unsigned CU_FUNC_OBJECT_SIGNAL = 30;    // ObjectSignal
constexpr unsigned CU_FUNC_ARCH_RETENTION = 31;   // "DEFAULT" sent as the default class's name
constexpr unsigned CU_ARCH_UPD_MIN_LEVEL = 3121;  // server level ArchUpd needs
constexpr unsigned CU_ARCH_INS_NORM_SHORT_VAR = 70;

// Signal types of ObjectSignal.
constexpr uint8_t SIGNAL_EVENT = 1;
constexpr uint8_t SIGNAL_HOLD = 2;
constexpr uint8_t SIGNAL_RELEASE = 3;

// Every builder returns 0 when the verb went out, the send's failure,
// RC_NO_SEND_BUFFER, or the codes named beside it. owner and descr may be
// null (sent empty) unless said otherwise.

// spec->fsID, mgmtClass and copyGroup must not be 0. A failing encipherment
// of the client encryption key: its code, nothing sent.
int cuArchIns(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, const char* descr,
              const unsigned char* objInfo, uint16_t objInfoLen, uint64_t sizeEstimate,
              uint8_t mountWait);
int cuArchDel(Sess_o* sess, uint64_t versId);
// RC_NO_CAPABILITY on a server below level 3.1.2.1. Absent fields stay empty.
int cuArchUpd(Sess_o* sess, uint8_t csType, uint64_t versId, const char* owner,
              const unsigned char* objInfo, uint16_t objInfoLen, const char* descr,
              uint16_t actionVector);
// RC_NO_CAPABILITY without capability 15. fsID must not be 0.
int cuArchRename(Sess_o* sess, uint8_t csType, uint32_t fsID, uint8_t objType, uint64_t versId,
                 const char* newHl, const char* newLl, char delimiter);
// owner must be a text (empty: any owner). The dates travel unchanged.
int cuArchQry(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t ordering,
              const nfDate& insLower, const nfDate& insUpper, const nfDate& expLower,
              const nfDate& expUpper, const char* descr);
int cuArchDescQry(Sess_o* sess, const char* node, const char* owner, const nfDate& insLower,
                  const nfDate& insUpper, const char* descr, uint8_t csType);
// ids: a list whose items point to uint64_t version ids. RC_INVALID_PARM for
// a type outside 1-3 or more ids than the session's group limit;
// RC_NO_CAPABILITY without capability 30.
int cuSignalObj(Sess_o* sess, uint8_t signalType, LinkedList_t* ids);
