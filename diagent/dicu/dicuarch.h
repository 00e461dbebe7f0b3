// The archive query verbs: the readers of the browser's diArchQry and
// diArchDescQry and the builders of their answers, one diArchQryResp per
// archived object version and one diArchDescQryResp per description. Names
// travel as big-endian UCS-2; objInfo as raw bytes; the four spare words
// before each answer's variable area are zero. Called in the session thread
// that owns the browser session.
#pragma once

#include <cstdint>

#include "common/unx/byteorder.h"
#include "common/ut/nfdate.h"

struct Sess_o;

// Buffers of the request's names: a name that does not fit refuses the
// request (136), it is never cut.
struct dicuArchQryReq_t {
  uint16_t confirms;
  char node[65];
  uint32_t fsID;
  uint8_t objType;
  char hl[1024];
  char ll[257];
  uint32_t copyGroup;
  uint32_t mgmtClass;
  char owner[65];
  uint8_t ordering;
  nfDate insLower, insUpper, expLower, expUpper;
  char descr[256];
  uint16_t codePage;
  uint8_t bIsFSCaseSensitive;
  uint8_t bIsMacHfsFS;
};

struct dicuArchDescQryReq_t {
  uint16_t confirms;
  char node[65];
  char descr[256];
  char owner[65];
  nfDate insLower, insUpper;  // read, not used
  uint16_t codePage;
};

// One archived object version. Texts may be null (empty fields).
struct dicuArchQryResp_t {
  uint32_t fsID;
  uint16_t type;
  const char* hl;
  const char* ll;
  uint32_t copyGroup;
  uint32_t mgmtClass;
  uint64_t objId;
  dsUint160_t restoreOrder;
  nfDate insDate;
  nfDate expDate;
  const char* descr;
  const unsigned char* objInfo;
  uint16_t objInfoLen;
  uint64_t size;
  uint8_t inexstat;
  nfDate createDate;
  nfDate lastAccessDate;
  nfDate lastModifiedDate;
  uint8_t retentionInitiated;
  uint8_t objHeld;
};

// 0, or 136 for a damaged field or a name over its buffer.
int dicuGetArchQryRequest(Sess_o* browser, dicuArchQryReq_t* req);
int dicuGetArchDescQryRequest(Sess_o* browser, dicuArchDescQryReq_t* req);
// The send's result.
int dicuSendArchQryResp(Sess_o* browser, const dicuArchQryResp_t& r);
int dicuSendArchDescQryResp(Sess_o* browser, uint32_t fsID, const char* descr, const char* fsName,
                            const nfDate& insDate, uint8_t descrVer, uint16_t codePage,
                            const char* owner);
