// The identity the stand-in server gives in IdentifyResp: name, type, level,
// character set and capability map, read from a profile file of "key value"
// lines ('#' starts a comment). Read once at start-up; constant afterwards.
//
//   name     text, 1 to 64 bytes          type     text, 1 to 32 bytes
//   level    V.R.L.S, each 0 to 65535     charset  21 (ASCII) or 22 (EBCDIC)
//   funcmap  32 hex digits: the 16-byte capability map, byte 0 first; a map
//            with bit 21 (server db server) must have bit 16 too
// Sign-on answers (srvauth.h), each 0 to 255:
//   authentication  SignOnResp's authentication: 0 off, 1 on (the default)
//   signonresult    SignOnResp's resultCode (default 0)
//   authresult      AuthResult's resultCode whatever the challenge showed
//   authresultex    "N U": AuthResultEx's node and user resultCodes likewise
// Passwords (srvpswd.h):
//   registration    open (SignOnResp's regMethod 1; OpenReg adds unknown
//                   nodes) or closed (the default)
//   expiry          none (the default); signon: SignOnResp result 19, or
//                   auth: AuthResult(Ex) result 3 on client sessions, for
//                   every node until its password is changed by VerUpd
// Transaction answers (srvtxn.h):
//   confirm         "yes" (the default) or "no": ConfirmResp's resp 1 or 2
// Schedules (srvsched.h): each line adds one schedule of every node,
//   schedule        NAME|ACTION|DESCRIPTION|OPTIONS|OBJECTS
//                   NAME 1 to 30 bytes, ACTION 0 to 9, the rest may be empty
// Remote operations (srvremote.h): each line scripts one running operation,
//   remoteop        TOKEN|PROCESSID|STATUS|PERCENT|NODE
// Name and type travel as the profile's bytes, whatever the character set says.
#pragma once

#include <string>
#include <vector>

constexpr unsigned SRV_NAME_MAX = 64;
constexpr unsigned SRV_TYPE_MAX = 32;
constexpr unsigned SRV_FUNCMAP_LEN = 16;
// ConfirmResp's resp.
constexpr unsigned char SRV_CONFIRM_YES = 1;
constexpr unsigned char SRV_CONFIRM_NO = 2;

enum class SrvExpiry { none, signOn, auth };

struct SrvRemoteOpDef {
  std::string token, node;
  unsigned processId = 0;
  unsigned status = 0;
  unsigned percent = 0;
};

struct SrvSchedDef {
  std::string name, description, options, objects;
  unsigned action = 0;
};

struct SrvProfile {
  std::string name = "RVQSERVER";
  std::string type = "Linux";
  unsigned short level[4] = {5, 5, 4, 0};
  unsigned char charSet = 21;
  unsigned char funcMap[SRV_FUNCMAP_LEN] = {};  // no capability unless the profile grants it
  unsigned char authentication = 1;
  unsigned char signOnResult = 0;
  int authResult = -1;  // -1: the challenge's outcome decides
  int authResultNode = -1;
  int authResultUser = -1;
  bool openRegistration = false;
  SrvExpiry expiry = SrvExpiry::none;
  unsigned char confirmResp = SRV_CONFIRM_YES;
  std::vector<SrvSchedDef> schedules;  // in the profile's order
  std::vector<SrvRemoteOpDef> remoteOps;
};

// Whether the capability map grants bit (byte bit / 8, mask 0x80 >> bit % 8).
bool srvHasCap(const SrvProfile& profile, unsigned bit);

// Reads the profile at path over the defaults in *out. 0, or RC_NOT_FOUND
// when it cannot be opened; RC_INVALID_PARM for a bad line, with the line
// number and the reason in *why.
int srvLoadProfile(const char* path, SrvProfile* out, std::string* why);
// Parses profile text as srvLoadProfile does.
int srvParseProfile(const std::string& text, SrvProfile* out, std::string* why);
