// Single include/exclude statements edited on behalf of the browser: which
// statement decides an object and where it comes from, a new INCLUDE or
// EXCLUDE written at the end of the current server's stanza of rvq.sys, and
// a lifted EXCLUDE.DIR taken out of the file it came from; the in-memory
// statements of the options object follow each change. Every edit of a file
// holds the options-file lock (common/opt/optfilelock.h) from reading the
// file to writing it back.
#pragma once

#include "common/opt/clientopt.h"
#include "common/opt/optfile.h"
#include "common/pol/policy.h"

// Result codes of the edits.
constexpr int IE_RC_NO_FILE = 152;        // the options or statement file cannot be read
constexpr int IE_RC_NOT_WRITTEN = 165;    // the options file cannot be rewritten
constexpr int IE_RC_FILE_NOT_WRITTEN = 942;  // a statement file cannot be rewritten
constexpr int IE_RC_NOT_ACTIVE = 970;     // the EXCLUDE.DIR to lift is not in force
constexpr int IE_RC_BAD_STATEMENT = 109;  // a mode, or a pattern that would break the line

// The message logged when the options file cannot be rewritten (its path).
constexpr unsigned IE_MSG_OPTFILE_NOT_WRITTEN = 9779;

// The display text (keyword and quoted pattern) of the statement that
// decides the object, into pattern (PB_PATTERN_TEXT_MAX bytes), and its
// source index; node type 1 a file, 2 a directory (a file lookup with
// function type 3, else the EXCLUDE.DIR lookup). Nothing for other types.
void ieGetPattern(policyObject_t* pol, const char* name, int fsType, unsigned short type,
                  int funcType, int nodeType, char* pattern, unsigned* source);

// Adds the statement of mode (1 include, 2 exclude) and function to the file
// and to memory, or (mode 1, function 6) lifts the EXCLUDE.DIR displayed in
// pattern. 0, or one of the codes above.
int iePrepareStatement(clientOptions* opts, policyObject_t* pol, const char* pattern,
                       const char* rawPattern, int mode, int function);

// keyword "pattern" at the end of the current server's stanza (the end of
// the file without one), an equal statement of the stanza taken out first.
// No statement file is named on this platform: *statementFile stays empty.
int ieWriteToOptFile(clientOptions* opts, const char* keyword, const char* pattern,
                     char* statementFile, int* existed);

// Takes the statement out of the file of the source index (0 the stanza of
// rvq.sys, 4 + n the n-th statement file read); 970 when the file has none.
int ieRemoveExcludeDirFromFile(clientOptions* opts, const char* keyword, const char* name,
                               unsigned source);

// Removes every line of the range [from, to) that holds the statement (upper
// and lower case alike); *found whether one was.
int searchAndRemoveFromFile(osListElement_t** head, osListElement_t** tail, osListElement_t* from,
                            osListElement_t* to, clientOptions* opts, const char* keyword,
                            const char* name, int* found);
