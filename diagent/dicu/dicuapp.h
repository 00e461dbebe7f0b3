// The browser's application-server, shadow-copy and format queries and its
// database backup: the requests' readers and the answers diZelQryResp,
// diQueryDTNFormatResp and diBackupDbResp.
// Texts travel as big-endian UCS-2. Called in the session thread that owns
// the browser session.
#pragma once

#include <cstdint>

struct Sess_o;

// zelType of diZelQry (0 for a verb too short to hold it).
uint32_t dicuGetZelQryRequest(Sess_o* browser);
int dicuSendZelQryResp(Sess_o* browser, const char* name, uint32_t zelType);
// type of diVSSQry and diVSSQryComponents.
uint16_t dicuGetVSSQryRequest(Sess_o* browser);
uint16_t dicuGetVSSQryComponentsRequest(Sess_o* browser);

// One shadow-copy writer or component of a listing. Texts may be null.
struct vssQuery_t {
  int usage;
  char* writerName;
  char* componentName;
  char* componentCaption;
  char* logicalPath;
  char* fullPath;
  char* extra;  // not sent
  int isWriter;
  int isSelectable;
  int isDisplayable;
  char* request;
  int level;
};
// Longest text of an entry, in characters.
constexpr unsigned DICU_VSS_TEXT_MAX = 256;
// diVSSQryComponentsResp for one entry: flags and level go as their low
// byte, a null or empty text leaves its field empty. 102 without the
// conversion buffer; 136 for a text over DICU_VSS_TEXT_MAX characters or
// one that cannot be converted (nothing sent); else the send's result.
int dicuSendVSSQryComponentsResp(Sess_o* browser, const vssQuery_t* entry);
// The 25-byte answer with the low bytes of the three formats: 102 without
// a buffer, else the send's result.
int dicuSendQueryDTNFormatResp(Sess_o* browser, unsigned dateFormat, unsigned timeFormat,
                               unsigned numberFormat);

// diBackupDb: the configuration name (UCS-2, its variable area taken to
// begin at byte 21) into 257 bytes, the backup and copy types and the
// preview mark. 136 for a name over 1,028 bytes on the wire or over 256
// bytes of local text, or one outside the verb (refused, never cut).
int dicuGetBackupDbRequest(Sess_o* browser, char* dbConfigName, unsigned char* backupType,
                           unsigned char* copyType, int* bPreview);
// The 23-byte answer with the total; the send's result.
int dicuSendBackupDbResp(Sess_o* browser, unsigned long long totalData);
