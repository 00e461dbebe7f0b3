// The browser's application-server, shadow-copy and format queries: the
// requests' readers and the answers diZelQryResp and diQueryDTNFormatResp.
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
// The 25-byte answer with the low bytes of the three formats: 102 without
// a buffer, else the send's result.
int dicuSendQueryDTNFormatResp(Sess_o* browser, unsigned dateFormat, unsigned timeFormat,
                               unsigned numberFormat);
