// The policy verbs: the readers of the browser's diMCQry, diPolicyInfoQry
// and diObjInfoQry and the builders of their answers. Every name travels as
// big-endian UCS-2, also where the catalogue types it as text; the four
// spare words before each answer's variable area are zero. Called in the
// session thread that owns the browser session.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;
struct S_mclass;
struct PSObjInfo;

// The bytes of an object's network attributes the object-information
// request takes; a longer field is refused (136), never cut.
constexpr unsigned DICU_OBJINFO_QRY_MAX = 1536;

// 0, or 136 for a damaged verb.
int dicuGetMCQryRequest(Sess_o* browser, uint16_t* confirms);
int dicuGetPolicyInfoQryRequest(Sess_o* browser);
// objInfo has DICU_OBJINFO_QRY_MAX bytes; *len its length. 0, or 136.
int dicuGetObjInfoQryRequest(Sess_o* browser, uint16_t* confirms, unsigned char* objInfo,
                             unsigned* len);

// The send's result, or 136 for a name that cannot be converted.
int dicuSendMCQryResp(Sess_o* browser, const S_mclass* mc, const char* defaultMC);
int dicuSendPolicyInfoQryResp(Sess_o* browser, const char* domain, const char* policySet,
                              const nfDate& activated, const char* defaultMC);
int dicuSendObjInfoQryResp(Sess_o* browser, const PSObjInfo& info);
