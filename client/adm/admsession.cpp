#include "client/adm/admsession.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/adm/admglobals.h"
#include "client/adm/admout.h"
#include "client/adm/admreply.h"
#include "client/adm/admtext.h"
#include "common/com/sesscntl.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/cu/cuverb.h"
#include "common/opt/clientopt.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "admsession.cpp";

namespace {

constexpr unsigned char kIdTypeAdmin = 1;
constexpr unsigned char kTypeConsole = 6, kTypeGeneral = 7, kTypeMount = 10;
constexpr unsigned kCmdDescOff = 4, kImpliedOff = 8, kConfirmOff = 9;
constexpr unsigned kRespHdrLen = 4;
constexpr int kMsgCommandEcho = 8000;
constexpr int kMsgCommandFailed = 8001;
constexpr int kMsgServerLost = 8041;
constexpr int kMsgReplyLost = 8064;
constexpr int kTraceChunk = 80;
constexpr int kTokenMax = 30;

// The reply stream's reader: resp[0, left) holds the unread bytes of the last
// AdmCmdResp.
unsigned char* resp = nullptr;
unsigned short left = 0;

char lastCommand[ADM_CMD_MAX + 1] = "";

// Whether the first word of command abbreviates word with at least min letters.
bool firstWordIs(const char* command, const char* word, size_t min) {
  char tok[kTokenMax];
  GetAToken(tok, command, 1, sizeof tok);
  const size_t n = strlen(tok);
  return n >= min && n <= strlen(word) && strncasecmp(tok, word, n) == 0;
}

// The password of "register|update admin|node NAME PASSWORD" is traced as
// "****"; every other command as it is.
std::string tracedCommand(const char* command) {
  char w1[kTokenMax], w2[kTokenMax];
  GetAToken(w1, command, 1, sizeof w1);
  GetAToken(w2, command, 2, sizeof w2);
  const bool verb = (strlen(w1) >= 3 && strncasecmp(w1, "REGISTER", strlen(w1)) == 0) ||
                    (strlen(w1) >= 3 && strncasecmp(w1, "UPDATE", strlen(w1)) == 0);
  const bool object = (strlen(w2) >= 1 && strncasecmp(w2, "ADMIN", strlen(w2)) == 0) ||
                      (strlen(w2) >= 1 && strncasecmp(w2, "NODE", strlen(w2)) == 0);
  if (!verb || !object) return command;
  // Cut before the fourth word's start and mask it.
  std::string s = command, out;
  size_t pos = 0;
  int word = 0;
  while (pos < s.size()) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) out += s[pos++];
    if (pos >= s.size()) break;
    size_t end = pos;
    if (s[pos] == '"' || s[pos] == '\'') {
      end = s.find(s[pos], pos + 1);
      end = end == std::string::npos ? s.size() : end + 1;
    } else {
      while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
    }
    ++word;
    out += word == 4 ? std::string("****") : s.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

}  // namespace

void admResetResponse() {
  resp = nullptr;
  left = 0;
}

void DisplayErrorMessage(int rc) {
  // The messages of the return codes come with the code map's catalogue
  // entries; until then the code alone is shown by the caller's message.
  (void)rc;
}

int EstablishServerSession(Sess_o* session) {
  clientOptions* opts = session->sessGetOptions(session);
  // The session layer signs on with the options' name and password: for this
  // program they are the administrator's.
  snprintf(opts->opt.NODENAME, sizeof opts->opt.NODENAME, "%s", opts->ctl.adminId);
  snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", opts->ctl.adminPassword);
  session->sessSetUint8(session, SESS_ID_TYPE, kIdTypeAdmin);
  session->sessSetUint8(session, SESS_SESSION_TYPE,
                        mode == ADM_MODE_CONSOLE ? kTypeConsole
                        : mode == ADM_MODE_MOUNT ? kTypeMount
                                                 : kTypeGeneral);
  session->sessFillSCBadmin(session, '*', '?', 1);
  const int rc = CheckSession(session, SESS_CHECK_ONLY);
  memset(opts->opt.PASSWORD, 0, sizeof opts->opt.PASSWORD);
  if (rc != 0) DisplayErrorMessage(rc);
  TRACE(TR_GENERAL, "EstablishServerSession: sign-on result %d\n", rc);
  return rc;
}

void CloseServerSession(Sess_o* session) {
  if (session == nullptr) return;
  session->sessClose(session);
  session->sessTerminate(session);
}

int cuAdmCmd(Sess_o* session, const char* commandText, unsigned char impliedCommit,
             unsigned char confirmation) {
  TRACE(TR_VERBINFO, "cuAdmCmd: impliedCommit %s, confirmation %s\n",
        impliedCommit ? "TRUE" : "FALSE", confirmation ? "REQUESTED" : "NONE");
  if (TR_ADMIN) {
    const std::string shown = tracedCommand(commandText);
    for (size_t at = 0; at < shown.size(); at += kTraceChunk)
      TRACE(TR_ADMIN, at == 0 ? "cuAdmCmd:  %s\n" : "        +  %s\n",
            shown.substr(at, kTraceChunk).c_str());
  }
  CuBuild b;
  int rc = cuBuildStart(session, VB_AdmCmd, b);
  if (rc != RC_OK) return rc;
  const size_t n = strlen(commandText);
  if (n > ADM_CMD_MAX) return RC_INVALID_PARM;
  unsigned char* at = cuVarEnd(b);
  memcpy(at, commandText, n);
  Cvt2ServerCS(session->sessGetUint8(session, SESS_SERVER_CHARSET), at,
               static_cast<unsigned>(n));
  cuSetDesc(b, kCmdDescOff, static_cast<unsigned>(n));
  cuPutU8(b, kImpliedOff, impliedCommit);
  cuPutU8(b, kConfirmOff, confirmation);
  rc = cuBuildSend(session, b);
  if (rc == RC_OK) rc = session->sessFlushVerb(session);
  if (rc != RC_OK) TRACE(TR_VERBINFO, "cuAdmCmd: send failed, rc %d\n", rc);
  return rc;
}

int cuGetAdmCmdResp(Sess_o* session, unsigned char** data, unsigned short* length) {
  *data = nullptr;
  *length = 0;
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(session, &verb, &code);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuGetAdmCmdResp: receive failed, rc %d\n", rc);
    return rc;
  }
  if (code != VB_AdmCmdResp) {
    TRACE(TR_VERBINFO, "cuGetAdmCmdResp: unexpected verb %#x\n", code);
    return RC_SESSION_FAILURE;
  }
  const unsigned total = GetTwo(verb);
  if (total < kRespHdrLen) return RC_SESSION_FAILURE;
  *data = verb + kRespHdrLen;
  *length = static_cast<unsigned short>(total - kRespHdrLen);
  return RC_OK;
}

int GetResponseBytes(void* destination, unsigned count, Sess_o* session) {
  unsigned char* out = static_cast<unsigned char*>(destination);
  while (count > 0) {
    if (left == 0) {
      const int rc = cuGetAdmCmdResp(session, &resp, &left);
      if (rc != RC_OK) {
        if (rc > maxrc) maxrc = rc;
        DisplayErrorMessage(rc);
        OutMsg(kMsgCommandFailed, 0, rc);
        OutMsg(kMsgReplyLost, 0);
        admResetResponse();
        return rc;
      }
      continue;  // an empty verb is passed over
    }
    const unsigned n = count < left ? count : left;
    if (out != nullptr) {
      memcpy(out, resp, n);
      out += n;
    }
    resp += n;
    left = static_cast<unsigned short>(left - n);
    count -= n;
  }
  return RC_OK;
}

int SendCommandToServer(Sess_o* session, char* command, int showCommand, int askConfirm) {
  size_t n = strlen(command);
  while (n > 0 && command[n - 1] == ' ') command[--n] = '\0';
  if (n == 0) return 0;
  const char* p = command;
  while (*p == ' ') ++p;
  if (strcmp(p, "=") == 0) {
    if (lastCommand[0] == '\0') return 0;
    command = lastCommand;
  } else {
    snprintf(lastCommand, sizeof lastCommand, "%s", command);
  }
  if (!dataOnly && (echoall || (showCommand && (mode == ADM_MODE_SINGLE || macrolevel > 0))))
    OutMsg(kMsgCommandEcho, 1, command);
  admResetResponse();
  const int rc = cuAdmCmd(session, command, macrolevel == 0 || itemcommit ? 1 : 0,
                          static_cast<unsigned char>(askConfirm));
  if (rc != RC_OK) {
    if (!showCommand) return rc;
    if (rc > maxrc) maxrc = rc;
    DisplayErrorMessage(rc);
    return rc;
  }
  if (firstWordIs(command, "HALT", 4) && !askConfirm) return ADM_RC_QUIT;
  return ProcessCommandResponse(session);
}

int ProcessCommand(Sess_o* session, char* command, int showCommand) {
  if (firstWordIs(command, "QUIT", 4)) return ADM_RC_QUIT;
  return SendCommandToServer(session, command, showCommand, 0);
}

void CommandModeProcessing(Sess_o* session) {
  if (mode == ADM_MODE_SINGLE) {
    int rc = ParseString(fullcmd, fullcmd);
    if (rc >= 0) {
      rc = ProcessCommand(session, fullcmd, 1);
      if (rc != 0 && rc != ADM_RC_QUIT) {
        OutMsg(kMsgCommandFailed, 0, rc);
        ProcessCommand(session, RollbackCmd, 0);
      }
    } else {
      rc = 12;
    }
    if (rc > maxrc) maxrc = rc;
    fullcmd[0] = '\0';
  }
  (void)kMsgServerLost;
}

void ConsoleModeProcessing(Sess_o* session) {
  admResetResponse();
  const int rc = ProcessCommandResponse(session);
  if (rc > maxrc) maxrc = rc;
}

void MountModeProcessing(Sess_o* session) { ConsoleModeProcessing(session); }
