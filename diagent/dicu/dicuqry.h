// The backup object query verbs: the reader of the browser's diBackQry and
// the builder of one diBackQryResp answer per object version. Names travel
// as big-endian UCS-2; objInfo and baseObjInfo go as raw bytes; the three
// spare words before the variable area are zero. Called in the session
// thread that owns the browser session.
#pragma once

#include <cstdint>

#include "common/unx/byteorder.h"
#include "common/ut/nfdate.h"

struct Sess_o;

// Buffers of the request's names: a name that does not fit refuses the
// request (136), it is never cut.
struct dicuBackQryReq_t {
  uint16_t confirms;
  char node[65];
  char fs[1025];
  uint32_t fsID;
  uint8_t objType;
  char hl[1024];
  char ll[257];
  uint32_t copyGroup;
  uint32_t mgmtClass;
  char owner[65];
  uint8_t objState;
  uint8_t ordering;
  nfDate pitRestDate;
  uint16_t codePage;
  uint32_t tocSetToken;
  uint8_t groupType;
  uint64_t groupObjId;
  uint8_t isZELGroupLeader;
  uint32_t vssType;
  uint8_t bIsNAS;
  uint8_t backupType;
  uint8_t backupDest;
  char requestToken[1025];
  nfDate fromDate;
  nfDate toDate;
  uint8_t isFromToSet;
  uint8_t bIsFSCaseSensitive;
  uint8_t bIsMacHfsFS;
};

// One answer. Texts may be null (empty fields).
struct dicuBackQryResp_t {
  const char* node;
  const char* fsName;
  uint32_t fsID;
  uint16_t type;
  const char* hl;
  const char* ll;
  uint32_t copyGroup;
  uint32_t mgmtClass;
  uint64_t objId;
  dsUint160_t restoreOrder;
  uint8_t objState;
  nfDate insDate;
  nfDate expDate;
  nfDate backupDate;
  const unsigned char* objInfo;
  uint16_t objInfoLen;
  uint64_t size;
  uint8_t inexstat;
  nfDate createDate;
  nfDate lastAccessDate;
  nfDate lastModifiedDate;
  uint8_t groupType;
  uint64_t groupObjId;
  dsUint160_t baseRestoreOrder;
  const unsigned char* baseObjInfo;
  uint16_t baseObjInfoLen;
  const char* mcName;
  uint8_t isGroupLeader;
  uint32_t fsType;
  uint8_t tocStatus;
  uint32_t nlsMsgId;
  uint8_t bVolMountPoint;
  uint8_t backupType;
  uint8_t backupDest;
  uint8_t bSelected;
  const char* displayStr;
  const char* requestToken;
};

// 0, or 136 for a damaged field or a name over its buffer.
int dicuGetBackQryRequest(Sess_o* browser, dicuBackQryReq_t* req);
// The send's result.
int dicuSendBackQryResp(Sess_o* browser, const dicuBackQryResp_t& r);
