#include "client/adm/admsession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/adm/admglobals.h"
#include "client/adm/admout.h"
#include "client/adm/admreply.h"
#include "client/adm/admstart.h"
#include "client/adm/admtext.h"
#include "client/clc/clcedit.h"
#include "client/clc/clcutil.h"
#include "common/ba/status/dccrcmap.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/cu/cuverb.h"
#include "common/enc/crypto.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/string/pkfile.h"
#include "common/unx/byteorder.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "shared/util/secretmask.h"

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
constexpr int kTextSignOnResult = 18031, kTextSessionClosed = 18033, kTextSessionTerminated = 18034;
constexpr int kTextImpliedCommit = 20701, kTextConfirmation = 20702, kTextSendFailed = 20705;
constexpr int kTextRecvFailed = 20707, kTextUnexpectedVerb = 20708;

// The reply stream's reader: resp[0, left) holds the unread bytes of the last
// AdmCmdResp.
unsigned char* resp = nullptr;
unsigned short left = 0;

char lastCommand[ADM_CMD_MAX + 1] = "";

// The server's alias of HALT (CHECKALIASHALT), fetched again after every
// new sign-on.
constexpr size_t kAliasMax = 69;
char aliasHalt[kAliasMax + 1] = "HALT";
int needAliasHalt = 1;

// The messages of the return codes the administrative client names itself;
// every other code has the general map's message.
struct RcMessage {
  int rc, msg;
};
constexpr RcMessage kRcMessages[] = {
    {-224, 8059}, {-57, 1275}, {-56, 1274}, {-54, 8053}, {-51, 8049}, {51, 8055},
    {53, 8034},   {60, 8057},  {61, 8056},  {64, 1317},  {65, 1316},  {70, 8061},
    {77, 8050},   {102, 8054}, {113, 1026}, {114, 1235}, {115, 1236}, {131, 8046},
    {132, 8055},  {137, 0},    {151, 8047}, {500, 8045},
};
// What the general map gives for a code it does not know.
constexpr int kMsgUnknownRc = 11574;

// maxrc takes rc when rc is further from 0.
void raiseMaxRc(int rc) {
  if (abs(rc) > abs(maxrc)) maxrc = rc;
}

// Closes the session and signs on again: true when that worked.
bool signOnAgain(Sess_o* session) {
  CloseServerSession(session);
  if (EstablishServerSession(session) != 0) return false;
  needAliasHalt = 1;
  return true;
}

// Whether the first word of command abbreviates word with at least min letters.
bool firstWordIs(const char* command, const char* word, size_t min) {
  char tok[kTokenMax];
  GetAToken(tok, command, 1, sizeof tok);
  const size_t n = strlen(tok);
  return n >= min && n <= strlen(word) && strncasecmp(tok, word, n) == 0;
}

// Where the password of "register|update admin|node NAME PASSWORD" lies in
// the command: true with its first byte and the byte after it; false for
// every other command.
bool passwordSpan(const char* command, size_t* from, size_t* to) {
  char w1[kTokenMax], w2[kTokenMax];
  GetAToken(w1, command, 1, sizeof w1);
  GetAToken(w2, command, 2, sizeof w2);
  const bool verb = (strlen(w1) >= 3 && strncasecmp(w1, "REGISTER", strlen(w1)) == 0) ||
                    (strlen(w1) >= 3 && strncasecmp(w1, "UPDATE", strlen(w1)) == 0);
  const bool object = (strlen(w2) >= 1 && strncasecmp(w2, "ADMIN", strlen(w2)) == 0) ||
                      (strlen(w2) >= 1 && strncasecmp(w2, "NODE", strlen(w2)) == 0);
  if (!verb || !object) return false;
  const size_t len = strlen(command);
  size_t pos = 0;
  for (int word = 1; pos < len; ++word) {
    while (pos < len && (command[pos] == ' ' || command[pos] == '\t')) ++pos;
    if (pos >= len) break;
    size_t end = pos;
    if (command[pos] == '"' || command[pos] == '\'') {
      const char* close = strchr(command + pos + 1, command[pos]);
      end = close == nullptr ? len : static_cast<size_t>(close - command) + 1;
    } else {
      while (end < len && command[end] != ' ' && command[end] != '\t') ++end;
    }
    if (word == 4) {
      *from = pos;
      *to = end;
      return true;
    }
    pos = end;
  }
  return false;
}

// The command as traced: the password, its fourth word, masked.
std::string tracedCommand(const char* command) {
  size_t from = 0, to = 0;
  return maskSecrets(command,
                     passwordSpan(command, &from, &to) ? SecretOperands{4, 1} : SecretOperands{});
}

// Enciphers the command under the session key with the session's cipher;
// out has room for the text and the cipher's padding. 0, or the code of the
// cipher object's creation or of the cipher.
int encipherCommand(Sess_o* session, unsigned char* text, unsigned n, unsigned char* out,
                    unsigned* outLen) {
  int rc = RC_OK;
  Crypto* c = new_Crypto(session->sessGetUint8(session, SESS_ENCRYPT_TYPE), &rc);
  if (c == nullptr) return rc;
  uint32_t got = 0;
  rc = c->cipherData(CRYPT_ENCRYPT, session->sessGetSessKeyNew(session), text, n, out, &got);
  delete_Crypto(c);
  if (rc == RC_OK) *outLen = got;
  return rc;
}

// Sends the built verb. Its dump under the verb-detail class shows a
// command in clear (plain, when not enciphered) with the password of a
// register or update command as asterisks.
int sendAdmCmd(Sess_o* session, CuBuild& b, const char* plain) {
  if (b.rc != RC_OK) return b.rc;
  const unsigned total = cuBuildFinish(b);
  if (TR_VERBDETAIL) {
    std::vector<unsigned char> shown(b.verb, b.verb + total);
    size_t from = 0, to = 0;
    if (plain != nullptr && passwordSpan(plain, &from, &to)) {
      const size_t start = cuVarOff(VB_AdmCmd);
      for (size_t i = start + from; i < start + to && i < shown.size(); ++i) shown[i] = '*';
    }
    trPrintVerb(trSrcFile, __LINE__, shown.data());
    memset(shown.data(), 0, shown.size());
  }
  return session->sessSendVerb(session, b.verb);
}

}  // namespace

void admResetResponse() {
  resp = nullptr;
  left = 0;
}

void DisplayErrorMessage(int rc) {
  for (const RcMessage& m : kRcMessages) {
    if (m.rc != rc) continue;
    if (m.msg > 0) OutMsg(m.msg, 0, rc);  // the table's messages take the code, if any insert
    return;
  }
  if (rc == 0) return;
  // The general map's messages take inserts of their own, which a code alone
  // cannot fill: they are shown empty.
  const int msg = DccRCMap::ccMap(rc);
  if (msg > 0 && msg != kMsgUnknownRc) OutMsgNoInserts(msg, 0);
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
  if (rc != 0) {
    // A sign-on that an interrupt broke off ends the program, unreported.
    BreakHandler();
    DisplayErrorMessage(rc);
  }
  if (TR_GENERAL) trNlsPrintf(trSrcFile, __LINE__, kTextSignOnResult, rc);
  return rc;
}

void CloseServerSession(Sess_o* session) {
  if (session == nullptr) return;
  session->sessClose(session);
  if (TR_GENERAL) trNlsPrintf(trSrcFile, __LINE__, kTextSessionClosed);
  session->sessTerminate(session);
  if (TR_GENERAL) trNlsPrintf(trSrcFile, __LINE__, kTextSessionTerminated);
}

int cuAdmCmd(Sess_o* session, const char* commandText, unsigned char impliedCommit,
             unsigned char confirmation) {
  if (TR_VERBINFO) {
    trNlsPrintf(trSrcFile, __LINE__, kTextImpliedCommit, impliedCommit ? "TRUE" : "FALSE");
    trNlsPrintf(trSrcFile, __LINE__, kTextConfirmation, confirmation ? "REQUESTED" : "NONE");
  }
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
  // The command in the server's character set, in a copy of its own that is
  // wiped once the verb holds it (a command may carry a password).
  unsigned char* text = static_cast<unsigned char*>(rvqMalloc(n + 1, trSrcFile, __LINE__));
  if (text == nullptr) return RC_NO_MEMORY;
  memcpy(text, commandText, n);
  Cvt2ServerCS(session->sessGetUint8(session, SESS_SERVER_CHARSET), text,
               static_cast<unsigned>(n));
  unsigned char* at = cuVarEnd(b);
  unsigned len = static_cast<unsigned>(n);
  const bool enciphered = session->sessGetUint8(session, SESS_AUTHENTICATED) == 1;
  if (enciphered)
    rc = encipherCommand(session, text, len, at, &len);
  else
    memcpy(at, text, n);
  memset(text, 0, n);
  rvqFree(text, trSrcFile, __LINE__);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuAdmCmd: the command could not be enciphered, rc %d\n", rc);
    return rc;
  }
  cuSetDesc(b, kCmdDescOff, len);
  cuPutU8(b, kImpliedOff, impliedCommit);
  cuPutU8(b, kConfirmOff, confirmation);
  rc = sendAdmCmd(session, b, enciphered ? nullptr : commandText);
  if (rc == RC_OK) rc = session->sessFlushVerb(session);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_VERBINFO, kTextSendFailed, rc);
  return rc;
}

int cuGetAdmCmdResp(Sess_o* session, unsigned char** data, unsigned short* length) {
  *data = nullptr;
  *length = 0;
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(session, &verb, &code);
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_VERBINFO, kTextRecvFailed, rc);
    return rc;
  }
  if (code != VB_AdmCmdResp) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_VERBINFO, kTextUnexpectedVerb, code);
    if (TR_VERBINFO) trPrintVerb(trSrcFile, __LINE__, verb);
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
      // An interrupt is taken between two verbs of the reply.
      BreakHandler();
      const int rc = cuGetAdmCmdResp(session, &resp, &left);
      if (rc != RC_OK) {
        BreakHandler();
        raiseMaxRc(rc);
        DisplayErrorMessage(rc);
        OutMsg(kMsgCommandFailed, 0, rc);
        OutMsg(kMsgReplyLost, 0);
        admResetResponse();
        // Only an administrator at the terminal goes on with a new session.
        if (mode != ADM_MODE_INTERACTIVE) ExitClient(session, maxrc);
        if (!signOnAgain(session)) return ADM_RC_QUIT;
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

namespace {

// Reads the reply of "query option aliashalt" without showing it: the text
// after the first tab of a row, upper-cased, is the alias when it is short
// enough. A zero status means the alias is known; a positive one that the
// server has none to give, and it is no longer asked for.
int ProcessAliasHalt(Sess_o* session) {
  std::vector<std::string> rows;
  const int rc = admReadReplyRows(session, &rows);
  for (const std::string& row : rows) {
    const size_t tab = row.find('\t');
    if (tab == std::string::npos) continue;
    std::string value = row.substr(tab + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    for (char& c : value)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    snprintf(aliasHalt, sizeof aliasHalt, "%s", value.size() <= kAliasMax ? value.c_str() : "HALT");
  }
  if (rc == 0) needAliasHalt = 0;
  if (rc > 0) checkAliasHalt = 0;
  return rc;
}

int GetAliasHalt(Sess_o* session) {
  snprintf(aliasHalt, sizeof aliasHalt, "HALT");
  admResetResponse();
  const int rc = cuAdmCmd(session, "query option aliashalt", 1, 0);
  if (rc != RC_OK) return rc;
  return ProcessAliasHalt(session);
}

// Whether the command stops the server: HALT, or the server's alias of it.
bool haltsServer(const char* command) {
  if (firstWordIs(command, "HALT", 4)) return true;
  if (!checkAliasHalt) return false;
  char tok[kTokenMax];
  GetAToken(tok, command, 1, sizeof tok);
  return strcasecmp(tok, aliasHalt) == 0;
}

}  // namespace

int SendCommandToServer(Sess_o* session, char* command, int showCommand, int askConfirm) {
  // A connection that went while the program waited is made again before
  // the command; a server that cannot be reached ends the program.
  const int ping = cuPing(session);
  if (ping != RC_OK) {
    BreakHandler();
    TRACE(TR_GENERAL, "SendCommandToServer: ping failed, rc %d\n", ping);
    if (!signOnAgain(session)) {
      raiseMaxRc(ping);
      OutMsg(kMsgServerLost, 0);
      return ADM_RC_QUIT;
    }
  }
  if (checkAliasHalt && needAliasHalt) GetAliasHalt(session);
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
    BreakHandler();
    if (!showCommand) return rc;
    raiseMaxRc(rc);
    DisplayErrorMessage(rc);
    if (!signOnAgain(session)) return ADM_RC_QUIT;
    return rc;
  }
  if (haltsServer(command) && !askConfirm) return ADM_RC_QUIT;
  return ProcessCommandResponse(session);
}

namespace {

constexpr int kMsgConfirm = 11005, kMsgConfirmAsk = 11166;
constexpr int kTextYes = 11088, kTextNo = 11089;
constexpr int kMsgLineBreak = 11281;
constexpr int kMsgPrompt = 18023;
constexpr int kMsgEndOfInput = 8025;
constexpr int kMsgLineTooLong = 8026, kMsgOpenComment = 8027, kMsgCmdTooLong = 8028;
constexpr int kMsgUnbalancedQuotes = 1043;
constexpr int kMsgNoRedirectFile = 8037, kMsgRedirectFailed = 8038, kMsgRedirected = 18047;
constexpr int kMsgAlreadyRedirected = 8008;
constexpr int kMsgContinuePrompt = 18024, kMsgContinuedAtEnd = 8024, kMsgMacroAbandoned = 8029;
constexpr int kMsgMacroTooLong = 8030, kMsgNoMacroFile = 8031, kMsgMacroNoMemory = 8032;
constexpr int kMsgMacroNesting = 1145, kMsgMacroOpenFailed = 1146;
constexpr int kLineMax = 1600, kLineBuf = 1602 + 2;
constexpr int kRcInput = 12, kRcRedirect = 11, kRcMacroArgs = 13, kRcMacro = 16;

void* editor = nullptr;

std::string catalogueWord(int num) {
  char* text = nullptr;
  nlsprintf(text, num);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
  return out;
}

bool abbreviates(const char* answer, const std::string& word, size_t min) {
  const size_t n = strlen(answer);
  return n >= min && n <= word.size() && strncasecmp(answer, word.c_str(), n) == 0;
}

// The confirmation dialogue: 1 yes, 0 no, -1 at end of input.
int askYesNo() {
  const std::string yes = catalogueWord(kTextYes), no = catalogueWord(kTextNo);
  for (;;) {
    OutMsg(kMsgConfirm, 0);
    OutMsg(kMsgConfirmAsk, 0);
    fflush(stdout);
    char line[ADM_CMD_MAX + 2];
    if (fgets(line, sizeof line, stdin) == nullptr) {
      BreakHandler();
      return -1;
    }
    line[strcspn(line, "\r\n")] = '\0';
    if (abbreviates(line, yes, 1) || abbreviates(line, "YES", 1)) return 1;
    if (abbreviates(line, no, 1) || abbreviates(line, "NO", 1)) return 0;
  }
}

// Sets up a ">" or ">>" among the command's tokens from the second on and
// cuts it from the text: 0, or 11 after its message (the command is not run).
int redirect(char* command) {
  for (int n = 2;; ++n) {
    char tok[ADM_CMD_MAX + 1];
    GetAToken(tok, command, n, sizeof tok);
    if (tok[0] == '\0') break;
    const bool append = strcmp(tok, ">>") == 0;
    if (!append && strcmp(tok, ">") != 0) continue;
    char name[ADM_OUTFILE_MAX + 2];
    GetAToken(tok, command, n + 1, sizeof tok);
    if (tok[0] == '\0' || strlen(tok) > ADM_OUTFILE_MAX) {
      OutMsg(kMsgNoRedirectFile, 0);
      return kRcRedirect;
    }
    if (redirectlevel >= 0) {
      OutMsg(kMsgAlreadyRedirected, 0);
    } else {
      stripChar(name, tok, '"');
      FILE* f = pkFopen(name, append ? "a" : "w");
      if (f == nullptr) {
        OutMsg(kMsgRedirectFailed, 0, name);
        return kRcRedirect;
      }
      setvbuf(f, nullptr, _IONBF, 0);
      redirectfileout = f;
      OutMsg(kMsgRedirected, 0, name);
      redirectlevel = macrolevel;
    }
    break;
  }
  if (batchRedirectOutput && redirectlevel < 0) redirectlevel = macrolevel;
  // Cut the text at the leftmost ">" or ">>" with white space before it and
  // white space or a quote after it; a "\>" stays as ">" after a blank.
  char quote = 0;
  for (char* p = command; *p != '\0'; ++p) {
    if (quote != 0) {
      if (*p == quote) quote = 0;
      continue;
    }
    if (*p == '"' || *p == '\'') {
      quote = *p;
      continue;
    }
    if (*p != '>') continue;
    if (p > command && p[-1] == '\\') {
      p[-1] = ' ';
      if (p[1] == '>') ++p;
      continue;
    }
    const char* after = p[1] == '>' ? p + 2 : p + 1;
    const bool before = p > command && (p[-1] == ' ' || p[-1] == '\t');
    if (before && (*after == ' ' || *after == '\t' || *after == '"' || *after == '\'')) {
      *p = '\0';
      break;
    }
  }
  return 0;
}

// Outside macros every token goes through the file-space expansion and the
// tokens are joined again, one blank after each that does not end in "=".
void expandTokens(char* command) {
  std::string out;
  for (int n = 1;; ++n) {
    char tok[ADM_CMD_MAX + 1];
    GetAToken(tok, command, n, sizeof tok);
    if (tok[0] == '\0') break;
    char expanded[FM_MAX_NAME_LEN + 1];
    snprintf(expanded, sizeof expanded, "%s", tok);
    fioFileSpaceExpand(tok, expanded);
    if (!out.empty() && out.back() != '=') out += ' ';
    out += expanded;
  }
  snprintf(command, ADM_CMD_MAX + 1, "%s", out.c_str());
}

// The macro stack: each open level's file and the MACRO command that opened
// it (for its %n arguments); macrorc is the highest return code within the
// outermost macro.
constexpr int kMacroLevels = 10;
FILE* inmacro[kMacroLevels] = {};
char* macrocmd[kMacroLevels] = {};
int macrorc = 0;

// Closes a redirection that belongs to the current macro level or one
// nested in it.
void closeRedirection() {
  if (redirectlevel < 0 || macrolevel > redirectlevel) return;
  if (redirectfileout != nullptr && !batchRedirectOutput) fclose(redirectfileout);
  redirectfileout = nullptr;
  redirectlevel = -1;
}

void endMacroLevel() {
  --macrolevel;
  fclose(inmacro[macrolevel]);
  inmacro[macrolevel] = nullptr;
  rvqFree(macrocmd[macrolevel], trSrcFile, __LINE__);
  macrocmd[macrolevel] = nullptr;
  closeRedirection();
}

// After a failed command: every macro is given up, input is the terminal's
// again.
void abandonMacros() {
  while (macrolevel > 0) endMacroLevel();
  closeRedirection();
  OutMsg(kMsgMacroAbandoned, 0);
}

// The line's end: trailing line breaks, carriage returns and tabs go; a last
// non-blank "-" or "\" is cut with what follows and asks for another line.
bool cutContinuation(char* line) {
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == '\t')) --n;
  line[n] = '\0';
  size_t last = n;
  while (last > 0 && line[last - 1] == ' ') --last;
  if (last == 0 || (line[last - 1] != '-' && line[last - 1] != '\\')) return false;
  line[last - 1] = '\0';
  return true;
}

// Appends a continuation line: a quoted string that the command so far ends
// and the line starts with the same quote runs on, without the two quotes and
// the blanks around the join.
void joinLine(std::string& command, const char* line) {
  const char* first = line;
  while (*first == ' ') ++first;
  size_t last = command.size();
  while (last > 0 && command[last - 1] == ' ') --last;
  if ((*first == '"' || *first == '\'') && last > 0 && command[last - 1] == *first) {
    command.resize(last - 1);
    command += first + 1;
    return;
  }
  command += line;
}

// What readCommand found.
constexpr int kReadCommand = 1, kReadEnd = 0, kReadNothing = 2;

// One command, over as many lines as it continues on, from the current macro
// or standard input into fullcmd: kReadCommand; kReadEnd when the loop is to
// end; kReadNothing for nothing to run; -code for a command dropped with its
// code.
int readCommand(Sess_o* session) {
  std::string command;
  bool continued = false;
  for (;;) {
    const bool prompt = (macrolevel == 0 && !clUtIsStdinRedirected()) || alwaysPrompt;
    if (prompt) {
      if (!continued) {
        OutMsg(kMsgLineBreak, 0);
        const char* server = session->sessGetString(session, SESS_SERVER_NAME);
        OutMsg(kMsgPrompt, 0, server != nullptr ? server : "");
      } else {
        OutMsg(kMsgContinuePrompt, 0);
      }
      if (newlineAfterPrompt) OutMsg(kMsgLineBreak, 0);
      fflush(stdout);
    }
    char line[kLineBuf];
    const char* got = nullptr;
    if (macrolevel > 0)
      got = pkFgets(line, sizeof line, inmacro[macrolevel - 1]);
    else
      got = editor != nullptr ? Edit(editor, line, sizeof line, 0)
                              : fgets(line, sizeof line, stdin);
    if (got == nullptr) {
      BreakHandler();
      if (macrolevel == 0) {
        if (!clUtIsStdinRedirected()) OutMsg(kMsgEndOfInput, 0);
        return kReadEnd;
      }
      endMacroLevel();
      if (continued) {
        OutMsg(kMsgContinuedAtEnd, 0);
        macrorc = kRcInput;
      } else if (macrolevel == 0 && !itemcommit && macrorc == 0) {
        ProcessCommand(session, CommitCmd, 0);
      }
      if (mode == ADM_MODE_SINGLE && macrolevel == 0) return continued ? -kRcInput : kReadEnd;
      return continued ? -kRcInput : kReadNothing;
    }
    if (macrolevel == 0 && outlist != nullptr) fputs(line, outlist);
    line[strcspn(line, "\n")] = '\0';
    if (strlen(line) > static_cast<size_t>(kLineMax)) {
      OutMsg(kMsgLineTooLong, 0, kLineMax);
      return -kRcInput;
    }
    const int kept = ParseString(line, line);
    if (kept == -1 || kept == -2) {
      OutMsg(kept == -1 ? kMsgUnbalancedQuotes : kMsgOpenComment, 0);
      return -kRcInput;
    }
    const bool more = cutContinuation(line);
    if (line[0] == '\0' && !more && !continued) return kReadNothing;
    joinLine(command, line);
    if (command.size() >= static_cast<size_t>(ADM_CMD_MAX)) {
      OutMsg(kMsgCmdTooLong, 0, ADM_CMD_MAX);
      return -kRcInput;
    }
    continued = more;
    if (!more) break;
  }
  memcpy(fullcmd, command.c_str(), command.size() + 1);
  return kReadCommand;
}

// %n outside quotes becomes token n + 2 of the MACRO command that opened the
// current level (%0 its file name, %1 the first word after it); a missing
// token is empty. 0, or 13 after message 8030 when the result is too long.
int substituteArguments(char* command) {
  const char* opener = macrocmd[macrolevel - 1];
  std::string out;
  char quote = 0;
  for (const char* p = command; *p != '\0';) {
    if (quote != 0) {
      if (*p == quote) quote = 0;
      out += *p++;
      continue;
    }
    if (*p == '"' || *p == '\'') {
      quote = *p;
      out += *p++;
      continue;
    }
    if (*p == '%' && p[1] >= '0' && p[1] <= '9') {
      int n = 0;
      ++p;
      while (*p >= '0' && *p <= '9' && n < 1000) n = n * 10 + (*p++ - '0');
      while (*p >= '0' && *p <= '9') ++p;
      char tok[ADM_CMD_MAX + 1];
      GetAToken(tok, opener, n + 2, sizeof tok);
      out += tok;
      continue;
    }
    out += *p++;
  }
  if (out.size() > static_cast<size_t>(ADM_CMD_MAX) - 1) {
    OutMsg(kMsgMacroTooLong, 0, ADM_CMD_MAX);
    return kRcMacroArgs;
  }
  memcpy(command, out.c_str(), out.size() + 1);
  return 0;
}

}  // namespace

void admEndEditor() {
  if (editor != nullptr) EndEditor(editor);
  editor = nullptr;
}

int ProcessMacro(char* command) {
  if (macrolevel >= kMacroLevels) {
    OutMsg(kMsgMacroNesting, 0);
    return kRcMacro;
  }
  char tok[ADM_CMD_MAX + 1];
  GetAToken(tok, command, 2, sizeof tok);
  if (tok[0] == '\0' || strlen(tok) >= static_cast<size_t>(ADM_CMD_MAX)) {
    OutMsg(kMsgNoMacroFile, 0);
    return kRcMacro;
  }
  char name[ADM_CMD_MAX + 1];
  stripChar(name, tok, '"');
  FILE* f = pkFopen(name, "r");
  if (f == nullptr) {
    OutMsg(kMsgMacroOpenFailed, 0, name);
    return kRcMacro;
  }
  const size_t n = strlen(command) + 1;
  char* copy = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (copy == nullptr) {
    OutMsg(kMsgMacroNoMemory, 0, name);
    fclose(f);
    return kRcMacro;
  }
  memcpy(copy, command, n);
  if (macrolevel == 0) macrorc = 0;
  inmacro[macrolevel] = f;
  macrocmd[macrolevel] = copy;
  ++macrolevel;
  return 0;
}

int ProcessCommand(Sess_o* session, char* command, int showCommand) {
  if (firstWordIs(command, "QUIT", 4)) return ADM_RC_QUIT;
  if (macrolevel > 0) {
    const int rc = substituteArguments(command);
    if (rc != 0) return rc;
  }
  if (macrolevel == 0 && strcmp(command, RollbackCmd) != 0) expandTokens(command);
  if (firstWordIs(command, "MACRO", 5)) return ProcessMacro(command);
  if (mode == ADM_MODE_INTERACTIVE && macrolevel == 0 && !justdoit) {
    int rc = SendCommandToServer(session, command, showCommand, 1);
    while (rc == 1) {
      const int answer = askYesNo();
      if (answer == 1) return SendCommandToServer(session, command, showCommand, 0);
      if (answer <= 0) return 0;
    }
    return rc;
  }
  return SendCommandToServer(session, command, showCommand, 0);
}

void CommandModeProcessing(Sess_o* session) {
  if (mode == ADM_MODE_INTERACTIVE) {
    const int rc = StartEditor(&editor, clUtUseFget() || clUtIsStdinRedirected());
    if (rc != 0) ExitClient(session, rc);
  }
  for (;;) {
    int rc = 0;
    bool run = true;
    if (fullcmd[0] == '\0') {
      const int got = readCommand(session);
      if (got == kReadEnd) break;
      if (got == kReadNothing) continue;
      if (got < 0) {
        rc = -got;
        run = false;
      }
    } else if (ParseString(fullcmd, fullcmd) < 0) {
      // The command line's own command.
      OutMsg(kMsgUnbalancedQuotes, 0);
      rc = kRcInput;
      run = false;
    }
    if (run && fullcmd[0] != '\0') {
      rc = redirect(fullcmd);
      if (rc == 0) {
        // Delimited rows going to a file get no echo of the command among
        // them.
        const int showCommand =
            (commadelim || tabdelim) && (redirectlevel >= 0 || fileout) ? 0 : 1;
        rc = ProcessCommand(session, fullcmd, showCommand);
        closeRedirection();
        if (rc != 0 && rc != ADM_RC_QUIT) {
          OutMsg(kMsgCommandFailed, 0, rc);
          ProcessCommand(session, RollbackCmd, 0);
          if (macrolevel > 0 && !itemcommit) abandonMacros();
        }
        if (macrolevel > 0 && abs(rc) > macrorc) macrorc = abs(rc);
      }
    }
    if (rc > maxrc) maxrc = rc;
    fullcmd[0] = '\0';
    if (rc == ADM_RC_QUIT || (mode == ADM_MODE_SINGLE && macrolevel == 0)) break;
  }
  admEndEditor();
}

void ConsoleModeProcessing(Sess_o* session) {
  admResetResponse();
  const int rc = ProcessCommandResponse(session);
  if (rc > maxrc) maxrc = rc;
}

void MountModeProcessing(Sess_o* session) { ConsoleModeProcessing(session); }
