// The backup-set verbs of the browser's restore view: the readers of
// diObjSetDescQry and diObjSetQry and the builders of their answers, one
// diObjSetDescQryResp per description and one diObjSetQryResp per backup
// set. Texts travel as big-endian UCS-2; the four spare words before each
// answer's variable area are zero. Called in the session thread that owns
// the browser session.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;

// The request's text buffers hold each text's byte limit plus the
// terminator: a text over its limit refuses the request (136), it is never
// cut into another name or pattern.
constexpr unsigned DICU_OBJSET_NODE_MAX = 64;
constexpr unsigned DICU_OBJSET_DESCR_MAX = 255;
constexpr unsigned DICU_OBJSET_LOCATION_MAX = 8705;
constexpr unsigned DICU_OBJSET_NAME_MAX = 54;
constexpr unsigned DICU_OBJSET_OWNER_MAX = 64;
// Kinds of local medium.
constexpr uint8_t DICU_OBJSET_DEVICE_FILE = 1;
constexpr uint8_t DICU_OBJSET_DEVICE_TAPE = 2;
// The node type of a backup set on local media.
constexpr uint16_t DICU_OBJSET_NODE_LOCAL = 1;
// The query type that asks for backup-set descriptions.
constexpr uint8_t DICU_OBJSET_QUERY_BACKUPSET = 8;
// The request's file on local media may not be read by the agent.
constexpr int DICU_OBJSET_FILE_DENIED = 42;

struct dicuObjSetDescQryReq_t {
  uint16_t confirms;
  char node[DICU_OBJSET_NODE_MAX + 1];
  char descr[DICU_OBJSET_DESCR_MAX + 1];
  char objsetLocation[DICU_OBJSET_LOCATION_MAX + 1];
  uint16_t nodeType;
  uint8_t deviceType;
  uint8_t queryType;
  char owner[DICU_OBJSET_OWNER_MAX + 1];  // read, not used
  nfDate insLower, insUpper;              // read, not used
};

struct dicuObjSetQryReq_t {
  uint16_t confirms;
  char node[DICU_OBJSET_NODE_MAX + 1];
  char owner[DICU_OBJSET_OWNER_MAX + 1];  // read, not used
  char descr[DICU_OBJSET_DESCR_MAX + 1];
  char objsetLocation[DICU_OBJSET_LOCATION_MAX + 1];
  uint8_t deviceType;
  char objectSetName[DICU_OBJSET_NAME_MAX + 1];
  uint16_t nodeType;
  uint8_t objectSetType;
  nfDate insLower, insUpper, expLower, expUpper;
  uint8_t objectSetDataType;
  uint8_t tocReqd;
};

// One backup set as diObjSetQryResp carries it. Texts may be null (empty
// fields).
struct dicuObjSetQryResp_t {
  const char* objectSetName;
  uint8_t objectSetType;
  uint8_t tocExists;
  const char* fsNameList;
  const char* command;
  const char* langAttr;
  uint32_t retention;
  uint8_t objectSetDataType;
  nfDate generationDate;
  uint32_t objIdHi, objIdLo;
  uint32_t baseObjIdHi, baseObjIdLo;
  const char* nodeNmList;
  uint8_t baseDataType;
  const char* owner;
  const char* serverName;
  const char* descr;
  uint8_t protocol;
};

// 0; 136 for a damaged text or one over its limit. With deviceType 1 and a
// location, the file is tested: 42 when the agent may not read it, 104 when
// it cannot be read for any other reason (missing, among them).
int dicuGetObjSetDescQryRequest(Sess_o* browser, dicuObjSetDescQryReq_t* req);
// 0, or 136 as above; the location is not tested.
int dicuGetObjSetQryRequest(Sess_o* browser, dicuObjSetQryReq_t* req);
// The send's result. descr is sent up to 255 characters, fsName up to 1024;
// the owner field is empty.
int dicuSendObjSetDescQryResp(Sess_o* browser, uint32_t fsID, const char* descr, const char* fsName,
                              const nfDate& insDate, uint8_t descrVer);
// The send's result. The set's name and owner are sent whole or not at all:
// over 54 and 64 characters they give 136 and nothing is sent, since the
// browser names the set by them. The two lists go whole; command, language
// attribute, server name and description are sent up to 1500, 256, 64 and
// 255 characters.
int dicuSendObjSetQryResp(Sess_o* browser, const dicuObjSetQryResp_t& r);
