// Preparation of one backup request before its driver walks it: the session
// check, the name limits, the Unicode renaming and registration of the file
// space, its last backup date and integrity, the INCLUDE.FS settings and the
// file-space statistics. Runs on the producer thread and holds the producer's
// session from its first step to its last.
#pragma once

#include "common/ba/walk/baobject.h"

struct Sess_o;
struct fifoObject;
struct fileSpec_t;
class clientOptions;
class DccIEOptValFs;

// The request failed and was reported through the status callback (code 66);
// the drivers and the dispatch count it as handled.
constexpr int RC_BA_REPORTED = 140;

// Name limits of a backup request (spec->nameLimits[1] name, [2] path).
constexpr uint16_t BA_NAME_MAX_SHORT = 256;
constexpr uint16_t BA_NAME_MAX_LONG = 512;
constexpr uint16_t BA_PATH_MAX_SHORT = 1024;
constexpr uint16_t BA_PATH_MAX_LONG = 8192;

int baPrepareRequest(Sess_o* sess, backupSpec* spec, fifoObject* queue, baStatusCallback_t cb,
                     void* cbData);
int baHandleFsRename(Sess_o* sess, backupSpec* spec, baStatusCallback_t cb, void* cbData);
// Allocates spec->nameLimits (owned by the specification, free()d); 0 or 102.
int SetNameLimits(Sess_o* sess, backupSpec* spec);
int BindGroupPolicy(backupSpec* spec, Sess_o* sess);
// The values of the INCLUDE.FS statement of fs's file space, or null.
DccIEOptValFs* BaHandleFileSpaceInclExcl(clientOptions* opts, fileSpec_t* fs);
// The key BaHandleFileSpaceInclExcl matches: the file-space name, then
// delimiter "IE_FS" delimiter "IE_FS". The key's length, or 0 when out
// (outSize bytes) cannot hold it.
size_t baIncludeFsKey(fileSpec_t* fs, char* out, size_t outSize);
