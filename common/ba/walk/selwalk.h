// The walks of the requests that do not compare a whole file space: the
// selective walk of a directory pattern, the full backup of a non-file
// object, and the special objects processed before a walk (the file-space
// root, the base directory of the operand, the directory-services schema).
// Run on the producer thread of the backup object; no lock of their own.
#pragma once

#include "common/ba/walk/baobject.h"
#include "common/ba/status/tristate.h"
#include "common/ut/nfdate.h"

struct fileSpec_t;

// The selective walk of spec's path and pattern, descending when the
// specification includes subdirectories. The specification's file
// specification is the caller's again on every return.
int PrivSelBack(backupPrivObject_t* bo, backupSpec* spec);
// A non-file object: the file layer of this platform answers 906.
int PrivFullBack(backupPrivObject_t* bo, backupSpec* spec);
// The root directory of fs's file space. date: reference of a by-date
// incremental (may be null); description: the archive description.
int ProcRoot(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* fs, nfDate* date,
             dsBackType_t backType, char* description);
// The base directory of the operand; *triState 1 when none exists. The
// specification's file specification is replaced by the base; the caller
// puts its own back.
int ProcBase(backupPrivObject_t* bo, backupSpec* spec, nfDate* date, dsTriState_t* triState);
// Only for a directory-services file specification; 0 for every other.
int ProcNDSSchema(backupPrivObject_t* bo, fileSpec_t* fs, nfDate* date, dsBackType_t backType,
                  char* description);
