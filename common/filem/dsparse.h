// The file operands users type, made into file specifications: local objects
// to back up, server objects to restore or query, restore destinations, the
// journal's fully qualified names and mail-server database names; with the
// path canonicaliser, the command-line pre-scan for options, a path-component
// iterator, a growable pointer array and the network-name splitter. Called by
// the command-line client and the engines. Takes no lock: work buffers live on
// the stack; the server file-space table locks inside its own operations.
#pragma once

#include <cstdint>
#include <cwchar>

#include "common/filem/fmname.h"

struct corrSTable_t;
struct Sess_o;

// Limits of the operands, in bytes unless stated.
constexpr unsigned DSP_CWD_SIZE = 1025;          // current directory buffer
constexpr unsigned DSP_BACK_OPERAND_MAX = 1279;  // absolute, canonical, behind the file space
constexpr unsigned DSP_REST_OPERAND_MAX = 1023;  // a restore operand made absolute
constexpr unsigned DSP_BACK_NAME_MAX = 256;      // file name behind its delimiter
constexpr unsigned DSP_NAME_MAX = 512;           // file name with its delimiter
constexpr unsigned DSP_REST_PATH_MAX = 8192;     // restore path with its added delimiter
constexpr unsigned DSP_REST_FS_NAME_SIZE = DSP_REST_OPERAND_MAX + 1;  // see parseRestOperand
constexpr unsigned DSP_DEST_OPERAND_MAX = 2302;   // destination operand, characters
constexpr unsigned DSP_DEST_CONVERT_MAX = 2304;   // characters a narrow destination converts to
constexpr unsigned DSP_DEST_PATH_MAX = 1023;      // destination path
constexpr unsigned DSP_DEST_DIR_NAME_MAX = 256;   // one destination directory name
constexpr unsigned DSP_PRESCAN_TOKEN_MAX = 1279;  // one word of the pre-scan

// Catalogue messages of the parsers.
constexpr unsigned DSP_MSG_DEST_TOO_LONG = 14031;  // inserts: three parts of the destination
constexpr unsigned DSP_MSG_UNMATCHED_QUOTES = 1125;

// What the restore parser needs of the node's server file-space table,
// installed by the layer that keeps the table (which installs the platform's
// psServerFSTableHooks too). Until then no server file space is known: an
// operand without braces has an empty file space.
struct dsFsTableHooks {
  // Points the table at node and loads it from the server.
  void (*load)(corrSTable_t* table, Sess_o* sess, const char* node);
  // The table's entry of file space fs, or null.
  const void* (*find)(corrSTable_t* table, const char* fs);
  uint32_t (*fsID)(const void* entry);
  uint8_t (*csType)(const void* entry);  // code-set type
  int (*numEntries)(corrSTable_t* table);
};
void dsSetFsTableHooks(const dsFsTableHooks* hooks);  // null removes them

// A local object to back up or archive. Null with *rc set on failure: 102
// memory; 102, 106, 109, 128 or 114 when the current directory cannot be
// read; 128 an operand too long; 119 a file name over 256 bytes; 135 a
// wildcard in the file-space part. With lightParse the file-system type is
// not asked for (left unknown).
fileSpec_t* parseBackOperand(char* operand, int* rc, int lightParse);

// A server object to restore, retrieve or query. fsNameOut receives the
// server file-space name: room for DSP_REST_FS_NAME_SIZE bytes, or for the
// operand's length + 1 when that is more.
// pool -1: a specification with a pool of its own, else one in pool (left to
// the pool on failure). With load 1 the table is loaded for node first.
// Null on failure.
fileSpec_t* parseRestOperand(char* operand, char* node, char* fsNameOut, corrSTable_t* table,
                             Sess_o* sess, int pool, int load);
fileSpec_t* parseRestOperand(char* operand, char* node, char* fsNameOut, corrSTable_t* table,
                             Sess_o* sess);

// The local destination of a restore for the source specification; pool as
// above. Length failures are logged with message 14031. Null on failure. The
// narrow forms convert to wide text first (at most 2304 characters) and give
// null for text that is invalid or converts to nothing.
fileSpec_t* parseDestOperand(fileSpec_t* source, wchar_t* operand, int pool);
fileSpec_t* parseDestOperand(fileSpec_t* source, wchar_t* operand);
fileSpec_t* parseDestOperand(fileSpec_t* source, char* operand, int pool);
fileSpec_t* parseDestOperand(fileSpec_t* source, char* operand);

// A fully qualified local name as the journal records it: not canonicalised,
// no current directory. *fsList caches the local file systems for the
// caller's later calls (filled on first use; the caller frees it with
// psFreeFSList). Null on failure.
fileSpec_t* parseFullQName(char* name, char*** fsList);

// A mail-server database operand: file space "MORVEX", the operand split into
// path and name. Null on failure.
fileSpec_t* parseMvxOperand(char* operand);

// Canonicalises path in place: runs of '/' become one, "." and empty
// components go, ".." drops the component before it (never the root); a
// trailing delimiter is kept.
void DoCanon(char* path, char delim);

// One option of the pre-scan. A null name ends the table.
struct preScan_t {
  char* name;   // upper case, without the leading '-'
  char* value;  // filled: a copy in tagged memory (rvqFree), or null
  int minAbbrev;
  int given;  // filled: 1 when the option was found
};
// Finds the table's options on a command line ("-name", "-name=value",
// value quoted when it holds blanks; a later one replaces an earlier value).
// 0; 1 after a quote error (message 1125 on standard error, entries found
// before keep their values); 102 when a value cannot be copied.
int clPreScan(preScan_t* table, char* cmdLine);

// State of the path-component iterator.
constexpr unsigned DSP_PATH_PARSE_SIZE = 1024;
struct pathParse_t {
  char path[DSP_PATH_PARSE_SIZE];       // copy of the path, cut to fit
  char component[DSP_PATH_PARSE_SIZE];  // the last component, beginning with the delimiter
  char* scan;                           // next character of path to take
  char delim;                           // the path's first character
  char escape;  // a delimiter right behind it belongs to the component; 0 none
};
// With a path: starts an iteration over it (escape is the caller's, set
// before the first component is taken) and returns null. With null: the next
// component, or null at the end.
char* parsePath(pathParse_t* state, char* path);

// Makes room for one more pointer: an absent array gets 20 slots, a full one
// (used == capacity) 20 more, every new slot null. 0, or 102 (a growing array
// is then freed, *array null, *used and *capacity 0).
int getParsingSpace(char*** array, int* used, int* capacity);

// Splits a network name without its leading delimiters: server up to the
// first '/', share up to the next one (rest, when not null, points there or
// to the end; with rest null the share is all behind the server). Server and
// share are lower-cased; each needs room for the name's length + 1 bytes.
void parseUncName(char* name, char* server, char* share, char** rest);
