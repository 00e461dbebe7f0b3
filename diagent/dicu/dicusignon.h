// The sign-on family of inter-client verbs: the readers of what the browser
// sends (identify, sign-on, authentication, verifier update, sign-on through
// the interface, the login information) and the builders of the agent's
// answers. Readers take the browser session's buffer and fail with 136 for
// another verb or an over-long field (outputs set before the failure stay
// set); builders clear the fixed part, fill it, send it on the browser
// session and return the send's result. Called in the connection's session
// thread.
#pragma once

#include "common/ut/nfdate.h"

struct Sess_o;

constexpr unsigned DICU_NAME_MAX = 64;      // node names, user ids
constexpr unsigned DICU_AUTH_MSG_MAX = 64;  // one authentication message
constexpr unsigned DICU_VERIFIER_MAX = 64;  // a verifier of the verifier update
constexpr unsigned DICU_CERT_MAX = 516;     // the certificate of diSignOn
constexpr unsigned DICU_TOKEN_MAX = 32;     // the agent token
constexpr unsigned DICU_CONTACT_MAX = 255;  // contact information

struct dicuIdentifyReq {
  int forceDES;
  int standAlone;
  char nodeName[DICU_NAME_MAX + 1];
};
// Also gives a non-empty multiNodeName to the server session as its as-node name.
int dicuGetIdentifyRequest(Sess_o* server, Sess_o* browser, dicuIdentifyReq* req);
// Sets the browser user id from id; the certificate (at most certMax bytes)
// into cert; the agent token must equal token exactly (empty outside library
// mode).
int dicuGetSignOnRequest(Sess_o* browser, unsigned char* cert, unsigned certMax, unsigned* certLen,
                         const char* token);
int dicuGetSignOnAuthRequest(Sess_o* browser, unsigned char* msg, unsigned* len);
int dicuGetSignOnAuthExRequest(Sess_o* browser, unsigned char* nodeMsg, unsigned* nodeLen,
                               unsigned char* userMsg, unsigned* userLen);
int dicuGetBeginVerUpdRequest(Sess_o* browser);
// Each verifier's length must be below its buffer's size.
int dicuGetVerUpdRequest(Sess_o* browser, unsigned char* oldVer, unsigned oldSize, unsigned* oldLen,
                         unsigned char* newVer, unsigned newSize, unsigned* newLen);
// Plug-in type 1 puts the browser session in interface mode with the NAS
// node name (empty: 113); other types read nothing.
int dicuGetSignOnThruApiRequest(Sess_o* browser);
// The answers of the login prompt; a null buffer skips its field.
struct dicuLoginInfo {
  char* nodeName;     // DICU_NAME_MAX + 1 bytes
  char* userId;       // DICU_NAME_MAX + 1
  char* verifier;     // DICU_NAME_MAX + 1
  char* newVerifier;  // DICU_NAME_MAX + 1
  char* contactInfo;  // DICU_CONTACT_MAX + 1
};
int dicuGetGetLoginInfoResp(Sess_o* browser, dicuLoginInfo* info);

int dicuSendSignOnResp(Sess_o* server, Sess_o* browser, int rc);
int dicuSendSignOnAuth(Sess_o* browser, const unsigned char* msg, unsigned len);
int dicuSendSignOnAuthEx(Sess_o* browser, const unsigned char* nodeMsg, unsigned nodeLen,
                         const unsigned char* userMsg, unsigned userLen);
int dicuSendAuthResult(Sess_o* server, Sess_o* browser, int rc);
int dicuSendAuthResultEx(Sess_o* server, Sess_o* browser, int nodeRc, int userRc,
                         const nfDate& nodeDate, const nfDate& userDate);
int dicuSendVerUpdResp(Sess_o* browser, int rc);
// The handler of the browser's diPing: answers with a diPing of its own.
int dicuSendPingResp(Sess_o* server, Sess_o* browser, void** privateWord);
int dicuSendSignOnThruApiResp(Sess_o* browser);
// Always 451 bytes long; absent texts have offset and length 0.
int dicuSendGetLoginInfo(Sess_o* browser, unsigned short kind, const char* nodeName,
                         unsigned short nodeMax, const char* userId, unsigned short userMax,
                         unsigned short verifierMax, unsigned short contactMax, int enablePassword,
                         int useEAuth);

// diIdentifyResp: the server session's identity and levels, the agent's
// platform and limits, its capability map, the support bits of the system
// objects, the client view and last backup, and the suppress-prompt flag of
// the data file. standAlone is the browser's stand-alone request.
int dicuSendIdentifyResp(Sess_o* server, Sess_o* browser, int rc, int standAlone = 0);
// The last backup from the report page's first line
// ("<!-- year month day hour minute second files -->"): 0 with date and files
// zero when the page cannot be read; values the line does not give are 0.
void dicuReadLastBackup(const char* reportPath, nfDate* date, unsigned* files);
