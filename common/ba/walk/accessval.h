// Checks of the backup side before a request touches the server's objects:
// whether an access rule's specification matches stored objects, and the
// owner under which archive copies are stored. Called by the set-access
// command and by the walk of a file-space root; no lock.
#pragma once

#include "common/ba/walk/baobject.h"

struct Sess_o;
struct fileSpec_t;
struct corrSTable_t;

// Access-rule types; any value but BA_RULE_BACKUP is an archive rule.
constexpr char BA_RULE_ARCHIVE = 10;
constexpr char BA_RULE_BACKUP = 11;

// Results of buValidateAccess.
constexpr int BA_ACCESS_VALID = 0;
constexpr int BA_ACCESS_NO_FS = 1;
constexpr int BA_ACCESS_NO_MATCH = 2;
constexpr int BA_ACCESS_QUERY_FAILED = 3;
constexpr int BA_ACCESS_NO_SPEC = 4;

// Outside the interface library *specP receives the specification built from
// pattern (the caller frees it, whatever the result); in it *specP is the
// caller's.
int buValidateAccess(Sess_o* sess, char ruleType, fileSpec_t** specP, corrSTable_t* fsTable,
                     const char* pattern);
// Copies the session's owner name ("root" when it has none) into ownerOut,
// which holds CU_QRY_OWNER_SIZE bytes. Always 0.
int baDetermineArchiveOwner(Sess_o* sess, char* ownerOut);
