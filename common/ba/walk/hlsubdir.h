// The sub-directory enumerations of the high-level queries: every directory
// of a file space as the local file system has it, or as the server's
// inventory holds it, handed out one at a time from a directory tree. One
// enumeration runs at a time, on one thread, from its "first" call until the
// "next" call that returns RC_FINISHED; no lock.
#pragma once

#include <cstdint>

#include "common/ba/walk/dirtree.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct Attrib;
struct ServerAttrib;
struct policyObject_t;

// Longest local path the local enumeration reads; beyond it
// RC_OPERAND_TOO_LONG.
constexpr unsigned HL_CLNT_PATH_MAX = 1023;

// Catalogue message: a directory of the local enumeration could not be read
// (path, code); written to the error log.
constexpr unsigned HL_MSG_SUBDIR_READ_FAILED = 21908;

// Reads every directory below fsName + path into a tree for the file space
// (keys: paths below the file space), adds the file-space root under ""
// and hands out the first directory. *name is its path below the file
// space ("" for the root), *attr its local attributes; both stay valid
// until the next call. *count is the number of directories, root included.
// 0; RC_NO_MEMORY when the tree cannot be made or extended;
// RC_OPERAND_TOO_LONG for a path over HL_CLNT_PATH_MAX; a read failure.
int hlGetFirstClntSubDir(policyObject_t* policy, const char* fsName, const char* path, char** name,
                         Attrib** attr, unsigned* count);
// The next directory; RC_FINISHED after the last, and the tree is gone.
int hlGetNextClntSubDir(char** name, Attrib** attr);
// Inserts every directory below fsName + path into tree, recursively.
// Missing (RC_DIR_MISSING) or denied (RC_ACCESS_DENIED) directories are
// passed over; any other read failure is logged and returned.
int hlGetClntSubDir(policyObject_t* policy, treeHandle tree, const char* fsName, const char* path);

// The same over the server's inventory of file space fsId: backup versions
// (kind 11, HL_QRY_BACKUP) of the node and owner in state, as of date (null:
// now), or archive copies (kind 10). With an empty path (or "/" for
// backups) the file-space root's stored version is added. *srvAttr is null
// for a directory known only from a path. 0; RC_SRV_NO_MATCH when none of
// the backup queries found anything; RC_NO_MEMORY; a query's failure.
int hlGetFirstServSubDir(Sess_o* sess, uint8_t kind, uint32_t fsId, uint8_t state, const char* path,
                         char** name, Attrib** attr, ServerAttrib** srvAttr, unsigned* count,
                         const char* node, const char* owner, const nfDate* date, uint8_t csType);
int hlGetNextServSubDir(char** name, Attrib** attr, ServerAttrib** srvAttr);
int hlGetServSubDir(treeHandle tree, Sess_o* sess, uint8_t kind, uint32_t fsId, const char* path,
                    uint8_t state, const char* node, const char* owner, const nfDate* date,
                    uint8_t csType);
