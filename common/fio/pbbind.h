// Management-class binding: decides by the include/exclude statements whether
// an object takes part in the operation and which class governs it, and
// writes the decision into its Attrib. Called for every object by the
// directory scan, the backup and archive drivers and preview; takes the
// include/exclude object's shared lock while it walks the lists.
#pragma once

#include <cstdint>

#include "common/fio/fioattrib.h"
#include "common/ut/clntmisc.h"

struct policyObject_t;
struct S_mclass;

// Operation codes (cliFuncState_t) the rules tell apart.
constexpr cliFuncState_t PB_OP_BACKUP = 0;
constexpr cliFuncState_t PB_OP_BACKUP_1 = 1;
constexpr cliFuncState_t PB_OP_BACKUP_ALL_ONLY = 2;  // only function All statements apply
constexpr cliFuncState_t PB_OP_ARCHIVE = 3;
constexpr cliFuncState_t PB_OP_ARCHIVE_ALL_ONLY = 4;
constexpr cliFuncState_t PB_OP_SPACEMGMT = 7;
constexpr cliFuncState_t PB_OP_IMAGE_14 = 14;
constexpr cliFuncState_t PB_OP_IMAGE_15 = 15;
constexpr cliFuncState_t PB_OP_NAS = 17;
constexpr cliFuncState_t PB_OP_IMAGE_21 = 21;
constexpr cliFuncState_t PB_OP_GROUP_FIRST = 23;  // members of groups: 23 to 27
constexpr cliFuncState_t PB_OP_GROUP_LAST = 27;
constexpr cliFuncState_t PB_OP_BACKUP_32 = 32;

// Binding states (Attrib::stateFlags bits 24-26).
constexpr unsigned PB_STATE_EXCLUDED = 0;
constexpr unsigned PB_STATE_INCLUDED = 1;  // by a statement: its class
constexpr unsigned PB_STATE_DEFAULT = 2;   // no statement decided, or a group member
constexpr unsigned PB_STATE_DIR_NOT_EXCLUDED = 3;
constexpr unsigned PB_STATE_IMPLICIT_EXCL = 4;  // space management
constexpr unsigned PB_STATE_SHIFT = 24;
constexpr unsigned PB_SOURCE_SHIFT = 27;

// Object kinds.
constexpr unsigned PB_OBJ_FILE = 0;
constexpr unsigned PB_OBJ_SYSSTATE_800 = 0x800;
constexpr unsigned PB_OBJ_SYSSTATE_4000000 = 0x4000000;
constexpr unsigned PB_OBJ_SYSSTATE_8000000 = 0x8000000;
constexpr unsigned PB_OBJ_NO_STMT_20 = 0x20;  // no system-object statement applies
constexpr unsigned PB_OBJ_NO_STMT_40 = 0x40;
constexpr unsigned PB_SYSOBJ_ALL = 0x80000000u;

// Message: an INCLUDE.SIZE class lacks the copy group the operation needs.
constexpr int PB_MSG_SIZE_CLASS_NO_CG = 7500;

// The binding state in an Attrib.
inline unsigned pbGetState(const Attrib* attr) {
  return (attr->stateFlags & ATTRIB_STATE_BIND_MASK) >> PB_STATE_SHIFT;
}

void pbFileBind(policyObject_t* pol, char* name, Attrib* attr, cliFuncState_t op, unsigned objType);
void pbDirBind(policyObject_t* pol, Attrib* attr, cliFuncState_t op);
void pbDirBindWithName(policyObject_t* pol, char* name, Attrib* attr, cliFuncState_t op,
                       unsigned objType);
// Excluded, or included in a class without the copy group the operation
// needs; false for a missing Attrib and for an object without a class.
bool pbIsConsideredExcluded(Attrib* attr, cliFuncState_t op);

// The binding state 0, 1, 2 or 4; *mcOut the class for 1 and 2; sourceOut
// the deciding statement's source code for 0, 1 and 4 (and group members).
unsigned IncludeObj(policyObject_t* pol, unsigned objType, char* name, S_mclass** mcOut,
                    cliFuncState_t op, int fsType, unsigned short type, unsigned& sourceOut);
void IncludeSizeObj(policyObject_t* pol, char* name, Attrib* attr, cliFuncState_t op);

// The text of the statement that decides a file (or excludes a directory)
// into out, which must hold PB_PATTERN_TEXT_MAX bytes; nothing written when
// none decides.
constexpr unsigned PB_PATTERN_TEXT_MAX = 1280;
void pbGetIEFilePattern(policyObject_t* pol, char* name, cliFuncState_t op, int fsType,
                        unsigned short type, char* out, unsigned& sourceOut);
void pbGetIEDirPattern(policyObject_t* pol, char* name, cliFuncState_t op, int fsType,
                       unsigned short type, char* out, unsigned& sourceOut);

// File-system type code of the DFS lists.
constexpr int PB_FS_DFS = 7;
