// Include/exclude editing from the browser (ready state): diGetIEInfo tells
// which statement decides an object and where it comes from, diInclExcl adds
// one statement or lifts an EXCLUDE.DIR. Installed in the handler table at
// start-up; run on the connection's session thread.
//
// diInclExcl      0x14800  12 version, 14 mode (u8), 15 function (u8),
//                          16 pattern (UCS-2 descriptor); variable area at 36
// diGetIEInfo     0x15800  14 fsType, 15 type, 16 funcType, 17 nodeType (u8),
//                          18 fullName (UCS-2 descriptor); variable area at 38
// diGetIEInfoResp 0x15900  12 version, 14 iePattern, 18 srcFile (UCS-2
//                          descriptors); variable area at 38; total length
//                          32,811 plus the texts' bytes
#pragma once

struct Sess_o;

constexpr unsigned DIIE_INCLEXCL_VAR_OFF = 36;
constexpr unsigned DIIE_INFO_VAR_OFF = 38;
constexpr unsigned DIIE_INFO_RESP_BASE_LEN = 32811;
constexpr unsigned DIIE_PATTERN_MAX = 9728;  // local bytes of a diInclExcl pattern

int diGetIEInfo(Sess_o* server, Sess_o* browser, void** privateWord);
int diInclExcl(Sess_o* server, Sess_o* browser, void** privateWord);
