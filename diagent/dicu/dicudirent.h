// The local directory listing's verbs: the reader of diGetDirEntries and
// the builder of each diDirEntryResp. Called in the session thread that
// owns the browser session. Names travel as big-endian UCS-2; a received
// name longer than its destination refuses the request (136).
#pragma once

#include <cstdint>

struct Sess_o;
struct S_DirEntNode;
struct fileSpec_t;

struct dicuDirEntriesReq_t {
  uint16_t confirms;
  char fs[1025];
  char hl[1024];
  char ll[257];
  uint8_t dirsOnly, filesOnly, isWildcarded, isFullyWildcarded, subdirObjs, funcType;
};

// 0 or 136.
int dicuGetDirEntriesRequest(Sess_o* browserSess, dicuDirEntriesReq_t* req);

// One entry: the file space and path of spec, the entry's name, attributes
// in network form, type word, size, include/exclude state and source,
// times and class. The send's result.
int dicuSendDirEntryResp(Sess_o* browserSess, S_DirEntNode* entry, fileSpec_t* spec,
                         unsigned char dirEmpty, uint16_t type, unsigned char volMountPoint);
