// The sparse tree: per file space, the directories a producer has already
// dealt with in this operation, so that a parent directory the server does not
// know is sent once, before the first object below it, and queried once.
// Runs on the producer thread that owns the state; no lock of its own (the
// server query takes the producer's session lock inside the query function).
#pragma once

#include <cstdint>

struct Attrib;
struct fileSpec_t;
struct spTreeRec_t;

constexpr unsigned SP_PATH_SIZE = 1280;   // sparsePath and sparseName
constexpr unsigned char SP_OP_ARCHIVE = 10;
constexpr unsigned char SP_OP_BACKUP = 11;

constexpr int SP_STATUS_GROUP_MEMBER = 96;  // status callback: a directory of a group
constexpr int SP_STATUS_DIR_SENT = 68;      // status callback: a missing directory goes out
constexpr int SP_QRY_GROUP_MEMBER = 982;    // query answer: the directory belongs to a group
constexpr int SP_FUNCMAP_ARCH_OWNER = 9;    // function-map entry: archive owner queries
constexpr int SP_FUNCMAP_ARCH_FILES = 18;   // function-map entry: files-only archives
constexpr uint32_t SP_ITEM_ARCH_DIR = 29;   // the archive item kind of a directory
constexpr uint32_t SP_ITEM_ARCH_AGAIN = 36; // a known directory archived again

// The producer's part of the tree.
struct spTreeState_t {
  int sparseTree;          // 1: resolve missing parents before each object
  int reportDirs;          // 1: report archived missing directories (code 68)
  int txnFilesOnly;        // the transactions take files only
  spTreeRec_t* list;       // one record per file space; null when none
  char sparsePath[SP_PATH_SIZE];  // file space name, then the examined path
  char sparseName[SP_PATH_SIZE];  // the last component of that path
};

// What a server query of one directory found.
struct spQryResult_t {
  uint64_t objId;  // SP_QRY_GROUP_MEMBER: the server's object id
  Attrib* srvAttrib;  // 0 (found): the server's attributes, owned by the caller
};

// What the tree asks of its producer. Every slot must be set.
struct spTreeOps_t {
  // The directory's attributes; nonzero leaves the remaining parents to the server.
  int (*getAttrib)(void* ctx, fileSpec_t* dir, Attrib* out);
  // Binds the directory (kind 0 backup, 3 archive) as the walk would.
  void (*bind)(void* ctx, fileSpec_t* dir, Attrib* attrib, int bindKind);
  int (*serverSupports)(void* ctx, int funcMapEntry);
  // Asks the server whether dir exists: 0 found, 2 not found, 982 a group
  // member, another code a failure. The producer takes its session lock and
  // reopens a lost session here.
  int (*query)(void* ctx, fileSpec_t* dir, unsigned char op, const char* description,
               spQryResult_t* out);
  // Adds dir as an item of the open transaction (tlBackObj kind 2 or
  // tlArchFile kind 29 / 36); its code.
  int (*addDir)(void* ctx, fileSpec_t* dir, Attrib* attrib, unsigned char op, uint32_t itemKind,
                const char* description);
  int (*insertObjId)(void* ctx, uint64_t objId, fileSpec_t* dir);
  void (*status)(void* ctx, int code, fileSpec_t* dir, Attrib* attrib);
  int (*openTxnEmpty)(void* ctx);  // 1 when the open transaction holds no item
  void* ctx;
};

// Sends the missing parents of spec before spec itself; 0, 102, or the code
// of a failing query or add. Memory failures destroy every tree first.
int tlSolveSparseTree(spTreeState_t* st, const spTreeOps_t* ops, fileSpec_t* spec,
                      unsigned char op, const char* description);
// Marks the path of spec (a directory the walk sends itself) as known; 0 or 102.
int tlAddToSparseTree(spTreeState_t* st, fileSpec_t* spec, Attrib* attrib);
// Destroys every tree; the next object starts afresh.
void SpTrDestroy(spTreeState_t* st);
