// The browser's mail-server verbs: the database query diQueryDataBase and
// its answers diQueryDataBaseResp (whose fields depend on the query kind),
// and the configured-node answers diQueryMvxNodesResp. Texts travel as
// big-endian UCS-2. Called in the session thread that owns the browser
// session.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;

constexpr unsigned DICU_MVX_TEXT_SIZE = 1281;  // names and paths, terminator included
constexpr unsigned DICU_MVX_SERVER_SIZE = 65;
constexpr unsigned DICU_MVX_BACKUP_RECORD = 3056;

struct dicuMvxQryReq_t {
  uint32_t queryType;
  uint8_t bsubdir;
  uint8_t bfilterlist;
  uint8_t active;
  char databaseName[DICU_MVX_TEXT_SIZE];
  char mvxCfgPath[DICU_MVX_TEXT_SIZE];
  char mvxServerName[DICU_MVX_SERVER_SIZE];
  nfDate pitDate;
};
// The variable area is taken to begin at byte 52. 136 for a damaged text or
// one over its buffer (refused, never cut).
int dicuGetMvxQryRequest(Sess_o* browser, dicuMvxQryReq_t* req);

// One answer's values; the encoder writes only the fields of the kind.
struct dicuMvxResp_t {
  const char* databaseName;
  nfDate lastBackupDate;
  uint64_t size;
  uint8_t active;
  uint16_t logged;
  const char* databaseTitle;
  const char* serverName;
  const char* serverBuild;
  uint16_t serverLevel;
  uint16_t serverLogged;
  const unsigned char* backupRecord;  // DICU_MVX_BACKUP_RECORD bytes, or null
  uint8_t isDir;
  const char* mcName;
  uint8_t qd9Enabled;
  const char* qd9DatabaseName;
  const char* qd9InstanceName;
  const char* qd9ClassName;
  const char* qd9GroupName;
};
int dicuSendMvxQryResp(Sess_o* browser, uint32_t kind, const dicuMvxResp_t& r);

int dicuSendMvxNodeQryResp(Sess_o* browser, const char* nodeName, const char* serverName,
                           const char* cfgPath);
