// The in-memory directory tree: the server's inventory of a file space (or
// any set of directories and files) held by path, handed out one directory
// at a time in name order. Filled by the inventory loader, examined by the
// incremental walk, also used by the high-level queries and the senders.
// A tree is used by one thread at a time and has no lock.
#pragma once

#include <cstdint>

struct Attrib;
struct ServerAttrib;
struct fileSpec_t;

// A tree is a handle to a private header.
typedef char* treeHandle;

// Kinds of dtGetNext.
constexpr int DT_NEXT_SUBDIR = 1;
constexpr int DT_NEXT_FILE = 2;

// Modes and flags of the tree operations.
constexpr int DT_REMEMBER = 1;  // dtFindFile: remember the directory path

// Longest path (directory path plus name) the walk and the enumeration
// build; server paths reach 8,192 bytes. Beyond it they give
// RC_OPERAND_TOO_LONG for that directory.
constexpr unsigned DT_PATH_MAX = 8192;

// Result of dtInsDir when the directory already has attributes and no server
// attributes came with the call.
constexpr int DT_DIR_HAD_ATTRIB = 1;
// Result of dtInsDir when the server attributes cannot be copied, and of
// dtInsFile when the file entry cannot be allocated.
constexpr int DT_ALLOC_FAILED = -1;

// The walk function of dtWalk: a non-zero result stops the walk.
typedef int (*dtWalkFunc)(void* ctx, fileSpec_t* spec, Attrib* attr);

// Null when memory runs out. name may be null; ".[Root]" makes a backslash
// the second delimiter.
treeHandle dtCreate(uint32_t treeID, const char* name);
// 0; DT_DIR_HAD_ATTRIB; DT_ALLOC_FAILED; RC_NO_MEMORY for a directory entry.
int dtInsDir(treeHandle tree, const char* dirPath, const Attrib* attr, const ServerAttrib* srvAttr,
             uint64_t objId);
// 0; DT_ALLOC_FAILED; RC_NO_MEMORY for a directory entry. A file inserted
// twice keeps one entry: the later attributes, the first object id.
int dtInsFile(treeHandle tree, const char* dirPath, const char* fileName, const Attrib* attr,
              uint64_t objId);
// 1 when the directory exists (cursors set), 0 when not. No path: the root
// is handed out as the only directory.
int dtStrtExam(treeHandle tree, const char* dirPath, int caseSensitive);
// The next entry's name (attributes and object id copied out), or null at
// the end of the list or for an invalid kind.
char* dtGetNext(treeHandle tree, int kind, Attrib* attr, uint64_t* objId);
void dtInitFindFile(treeHandle tree);
// 1 found (attributes copied into attr), 0 not. attr's file-system type
// gives the case rule.
int dtFindFile(treeHandle tree, const char* dirPath, const char* fileName, Attrib* attr,
               int remember);
// 0 when every component of path exists with attributes (out emptied);
// RC_DIR_MISSING with out holding the path up to and including the first
// missing or attribute-less component. out must hold strlen(path) + 1 bytes.
int dtFindMissingDir(treeHandle tree, const char* path, char* out, int caseSensitive);
// Files before sub-directories, a directory after its contents; 0, the first
// non-zero result of f, or RC_OPERAND_TOO_LONG for a path over DT_PATH_MAX.
int dtWalk(treeHandle tree, fileSpec_t* spec, dtWalkFunc f, void* ctx);
// Depth-first, pre-order enumeration of every directory. A call with a tree
// starts (or restarts) that tree's enumeration and makes it the calling
// thread's; later calls pass null and go on with it. The enumeration state
// lives in the tree. parentPath and name point into the tree's state and stay
// valid until the next call. 0 with the next directory; RC_FINISHED after the
// last; RC_NO_MEMORY; RC_OPERAND_TOO_LONG for a path over DT_PATH_MAX.
int dtGetSubDir(treeHandle tree, char** parentPath, char** name, Attrib** attr,
                ServerAttrib** srvAttr, int* depth, int* lastSibling);
// The root and every directory below it.
unsigned dtCountSubDirs(treeHandle tree);
// Makes pool the pool of file entries, server attributes and work areas;
// returns the previous one.
int dtChgMemPool(treeHandle tree, int pool);
void dtDestroy(treeHandle tree);
void dtPrintDirTree(treeHandle tree);
// 0; out = the real path of the last alternate-name lookup when alternate
// names are on, else the remembered path of the last lookup.
int dtDirPath(treeHandle tree, char** out);
int dtSetUseAltName(treeHandle tree, int on);
