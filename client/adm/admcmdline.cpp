#include "client/adm/admcmdline.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/adm/admglobals.h"
#include "client/adm/admout.h"
#include "client/adm/admtext.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/string/pkfile.h"
#include "common/unx/clhooks.h"
#include "common/unx/trseam.h"
#include "common/ut/trobject.h"

static const char trSrcFile[] = "admcmdline.cpp";

namespace {

// Messages of the command line.
constexpr int kMsgArgTooLong = 8016;
constexpr int kMsgBadOption = 8017;
constexpr int kMsgCmdInConsole = 8018;
constexpr int kMsgCmdNeedsIdPswd = 8019;
constexpr int kMsgOutFileFailed = 8020;
constexpr int kMsgCmdTooLong = 8028;
constexpr int kMsgCmdInMount = 8036;
constexpr int kTextYes = 11088, kTextNo = 11089;
constexpr int kMsgLineBreak = 11281;
constexpr int kMsgMode = 18036, kTextSingle = 18037, kTextConsole = 18038,
              kTextInteractive = 18039, kTextMount = 18048;
constexpr int kMsgCommit = 18040, kTextItemCommit = 18041, kTextMacroCommit = 18042;
constexpr int kMsgConfirm = 18043, kMsgQuiet = 18044, kMsgOutFile = 18045, kMsgCommand = 18046;

constexpr int kIdMax = 32, kPswdMax = 64;

// argvPAenv holds "RVQADMC_PA_<pid>=<argument>" for putenv, which keeps the
// pointer: it lives as long as the process.
char argvPAenv[128];

bool isOptionStart(const char* a) { return a[0] == '-' || a[0] == '/'; }

void handOverName(char* out, size_t size) {
  snprintf(out, size, "%s%ld", ADM_PA_PREFIX, static_cast<long>(getpid()));
}

// The catalogue text of a number, "" when it has none (kept until the next call).
const char* catalogueText(int num, char* buf, size_t size) {
  char* text = nullptr;
  nlsprintf(text, num);
  snprintf(buf, size, "%s", text != nullptr ? text : "");
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
  return buf;
}

// The value after the first "=" of an argument (the argument itself has one).
char* valueOf(char* arg) { return strchr(arg, '=') + 1; }

// The "=" and value of an ID or PASSWORD argument become blanks, so that the
// process list shows neither.
void blankValue(char* arg) {
  char* eq = strchr(arg, '=');
  if (eq != nullptr) memset(eq, ' ', strlen(eq));
}

// Bounded copy of an upper-cased (outside quotes) value into a field.
void storeUpper(char* field, size_t size, const char* value) {
  snprintf(field, size, "%s", value);
  UpperCase(field);
}

// Whether word abbreviates full: at least minLength letters, compared
// without regard to case over the word's length.
bool abbreviates(const char* word, const char* full, size_t minLength) {
  const size_t n = strlen(word);
  if (n < minLength || n > strlen(full)) return false;
  return strncasecmp(word, full, n) == 0;
}

// One row of the command line's own options, tried in order. A handler that
// answers false does not take the argument, which goes on down the table.
struct OptionRow {
  const char* keyword;
  int minLength;
  int needsValue;
  int maxValue;
  bool (*take)(char* arg, char* value);
};

bool takeId(char* arg, char* value) {
  storeUpper(optionsP->ctl.adminId, sizeof optionsP->ctl.adminId, value);
  blankValue(arg);
  return true;
}
bool takePassword(char* arg, char* value) {
  storeUpper(optionsP->ctl.adminPassword, sizeof optionsP->ctl.adminPassword, value);
  blankValue(arg);
  return true;
}
bool takeNoConfirm(char*, char*) { return justdoit = 1, true; }
bool takeNoTrace(char*, char*) {
  trReset(1);
  return true;
}
bool takeConsole(char*, char*) { return mode = ADM_MODE_CONSOLE, true; }
bool takeMount(char*, char*) { return mode = ADM_MODE_MOUNT, true; }
bool takeItemCommit(char*, char*) { return itemcommit = 1, true; }
bool takeOutFileName(char*, char* value) {
  snprintf(outfile, sizeof outfile, "%s", value);
  fileout = 1;
  fileopenrc = OpenOutputFile(outfile);
  return true;
}
bool takeOutFileAlone(char*, char*) { return batchRedirectOutput = 1, true; }
bool takeQuiet(char*, char*) { return quietmode = 1, true; }
bool takeEcho(char*, char*) { return echoall = 1, true; }
bool takeComma(char*, char*) { return commadelim = 1, true; }
bool takeTab(char*, char*) { return tabdelim = 1, true; }
bool takeDisplayMode(char*, char* value) {
  if (abbreviates(value, "TABLE", 3)) return displayMode = ADM_DISPLAY_TABLE, true;
  if (abbreviates(value, "LIST", 3)) return displayMode = ADM_DISPLAY_LIST, true;
  return false;
}
bool takeDataOnly(char*, char* value) {
  char yes[64], no[64];
  catalogueText(kTextYes, yes, sizeof yes);
  catalogueText(kTextNo, no, sizeof no);
  if ((yes[0] != '\0' && abbreviates(value, yes, 1)) || abbreviates(value, "YES", 1))
    return dataOnly = 1, true;
  if ((no[0] != '\0' && abbreviates(value, no, 2)) || abbreviates(value, "NO", 1))
    return dataOnly = 0, true;
  return false;
}
bool takeNewline(char*, char*) { return newlineAfterPrompt = 1, true; }
bool takeAlwaysPrompt(char*, char*) { return alwaysPrompt = 1, true; }
bool takeCheckAliasHalt(char*, char*) { return checkAliasHalt = 1, true; }

const OptionRow kOptions[] = {
    {"ID", 2, 1, kIdMax, takeId},
    {"PASSWORD", 2, 1, kPswdMax, takePassword},
    {"NOCONFIRM", 3, 0, 0, takeNoConfirm},
    {"NOTRACE", 3, 0, 0, takeNoTrace},
    {"CONSOLEMODE", 3, 0, 0, takeConsole},
    {"MOUNTMODE", 5, 0, 0, takeMount},
    {"ITEMCOMMIT", 1, 0, 0, takeItemCommit},
    {"OUTFILE", 3, 1, ADM_OUTFILE_MAX, takeOutFileName},
    {"OUTFILE", 3, 0, 0, takeOutFileAlone},
    {"QUIET", 1, 0, 0, takeQuiet},
    {"ECHO", 4, 0, 0, takeEcho},
    {"COMMADELIMITED", 5, 0, 0, takeComma},
    {"TABDELIMITED", 3, 0, 0, takeTab},
    {"DISPLAYMODE", 5, 1, 6, takeDisplayMode},
    {"DATAONLY", 5, 1, 3, takeDataOnly},
    {"NEWLINEAFTERPROMPT", 13, 0, 0, takeNewline},
    {"ALWAYSPROMPT", 7, 0, 0, takeAlwaysPrompt},
    {"CHECKALIASHALT", 6, 0, 0, takeCheckAliasHalt},
};

// A client option of the option table, stored as a command-line value: 0, or
// -1 after message 8017.
int clientOption(int position, const char* arg) {
  char keyword[ADM_ARG_MAX + 1];
  snprintf(keyword, sizeof keyword, "%s", arg + 1);
  char* eq = strchr(keyword, '=');
  char empty[1] = "";
  char* value = empty;
  if (eq != nullptr) {
    *eq = '\0';
    value = eq + 1;
  }
  UpperCase(keyword);
  UpperCase(value);
  const unsigned short id = optGetOptionId(keyword);
  // The server is chosen by SERVERNAME and the system options file, never by
  // an address on this command line.
  bool ok = id != OPT_ZZZLASTENTRY && id != OPT_LANGUAGE && id != OPT_TCPPORT &&
            id != OPT_TCPSERVERADDRESS;
  if (ok) ok = optionsP->optValidateOptionCL(value, keyword, 0, 1, OPT_FROM_APPL) == 0;
  if (!ok) {
    OutMsg(kMsgBadOption, 0, position, arg + 1);
    return -1;
  }
  return 0;
}

// One option argument: a row of the table or a client option.
int option(int position, char* arg) {
  for (const OptionRow& row : kOptions) {
    if (!ValidateParam(arg + 1, row.keyword, row.minLength, row.needsValue, row.maxValue))
      continue;
    if (row.take(arg, row.needsValue ? valueOf(arg) : nullptr)) return 0;
  }
  return clientOption(position, arg);
}

// A command word after the first: appended after one blank, quoted when it
// names a macro file. false when the command would be too long.
bool appendWord(const char* prev, const char* arg) {
  const bool quote = ValidateParam(prev, "MACRO", 5, 0, 0) && strlen(prev) == strlen("MACRO");
  const size_t have = strlen(fullcmd);
  const size_t need = have + 1 + strlen(arg) + (quote ? 2 : 0);
  if (need > static_cast<size_t>(ADM_CMD_MAX)) return false;
  snprintf(fullcmd + have, sizeof fullcmd - have, quote ? " \"%s\"" : " %s", arg);
  return true;
}

}  // namespace

bool ValidateParam(const char* arg, const char* keyword, int minLength, int needsValue,
                   int maxValueLength) {
  const size_t n = strlen(arg);
  if (n >= static_cast<size_t>(ADM_ARG_MAX)) return false;
  char buf[ADM_ARG_MAX];
  memcpy(buf, arg, n + 1);
  if (ParseString(buf, buf) < 0) return false;
  UpperCase(buf);
  char* eq = strchr(buf, '=');
  if (needsValue) {
    if (eq == nullptr) return false;
    const size_t v = strlen(eq + 1);
    if (v < 1 || v > static_cast<size_t>(maxValueLength)) return false;
    *eq = '\0';
  } else if (eq != nullptr) {
    return false;
  }
  const size_t k = strlen(buf);
  return k >= static_cast<size_t>(minLength) && k <= strlen(keyword) &&
         strncmp(buf, keyword, k) == 0;
}

int ParseCommandLine(int argc, char** argv) {
  int result = 0;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (strlen(arg) >= static_cast<size_t>(ADM_ARG_REPORT)) {
      OutMsg(kMsgArgTooLong, 0, i, arg);  // the message shows its first 1,499 characters
      result = -1;
      continue;
    }
    if (mode == ADM_MODE_SINGLE) {
      if (!appendWord(argv[i - 1], arg)) {
        OutMsg(kMsgCmdTooLong, 0, ADM_CMD_MAX);
        return -1;
      }
      continue;
    }
    if (isOptionStart(arg)) {
      if (option(i, arg) != 0) result = -1;
      continue;
    }
    if (mode == ADM_MODE_CONSOLE) {
      OutMsg(kMsgCmdInConsole, 0);
      result = -1;
    } else if (mode == ADM_MODE_MOUNT) {
      OutMsg(kMsgCmdInMount, 0);
      result = -1;
    } else if (optionsP->ctl.adminId[0] == '\0' || optionsP->ctl.adminPassword[0] == '\0') {
      OutMsg(kMsgCmdNeedsIdPswd, 0);
      result = -1;
    }
    mode = ADM_MODE_SINGLE;
    snprintf(fullcmd, sizeof fullcmd, "%s", arg);
  }
  return result;
}

int clBetweenFiles(int argc, char** argv) { return ParseCommandLine(argc, argv); }

// The administrative client runs no restore, so it has no pick list to show:
// the request this program does not serve.
int pkPickHandler(void*, char*, int) { return 4321; }

int KeepPwdWithinEnv(int argc, char*** argv) {
  char** av = *argv;
  for (int i = 1; i < argc; ++i) {
    char* arg = av[i];
    if (!isOptionStart(arg) || !ValidateParam(arg + 1, "PASSWORD", 2, 1, kPswdMax)) continue;
    char name[40];
    handOverName(name, sizeof name);
    const int n = snprintf(argvPAenv, sizeof argvPAenv, "%s=%s", name, arg);
    if (n < 0 || static_cast<size_t>(n) >= sizeof argvPAenv || putenv(argvPAenv) != 0) {
      memset(argvPAenv, 0, sizeof argvPAenv);
      return 0;
    }
    char* eq = strchr(arg, '=');
    memset(eq + 1, ' ', strlen(eq + 1));
    return 1;
  }
  return 0;
}

void RestorePwd(int argc, char*** argv, const char* savedText) {
  char** av = *argv;
  for (int i = 1; i < argc; ++i) {
    char* arg = av[i];
    if (!isOptionStart(arg) || !ValidateParam(arg + 1, "PASSWORD", 2, 1, kPswdMax)) continue;
    // The argument's room is what the process was started with: the saved
    // text has that length, and nothing longer is written into it.
    const size_t room = strlen(arg);
    memset(arg, 0, room);
    size_t n = strlen(savedText);
    if (n > room) n = room;
    memcpy(arg, savedText, n);
    return;
  }
}

void admHandOverPassword(int argc, char*** argv) {
  char name[40];
  handOverName(name, sizeof name);
  char* value = getenv(name);
  if (value != nullptr) {
    char saved[sizeof argvPAenv];
    snprintf(saved, sizeof saved, "%s", value);
    // value points into the environment block the process was started with,
    // which is what /proc/<pid>/environ shows. The variable leaves the
    // environment first, so that no child inherits it, then its whole
    // "NAME=value" is wiped where the block holds it.
    char* entry = value - strlen(name) - 1;
    const size_t entryLen = strlen(entry);
    unsetenv(name);
    memset(entry, 0, entryLen);
    RestorePwd(argc, argv, saved);
    memset(saved, 0, sizeof saved);
    return;
  }
  if (KeepPwdWithinEnv(argc, argv) != 1) return;
  const int rc = execvp((*argv)[0], *argv);
  TRACE(TR_GENERAL, "execvp failed with rc_exec=%d: '%s'\n", rc, strerror(errno));
  // The same process goes on: the argument gets its password back.
  const char* saved = strchr(argvPAenv, '=');
  if (saved != nullptr) RestorePwd(argc, argv, saved + 1);
  unsetenv(name);
  memset(argvPAenv, 0, sizeof argvPAenv);
}

int OpenOutputFile(const char* name) {
  FILE* f = pkFopen(name, "w");
  if (f == nullptr) {
    fileout = 0;
    OutMsg(kMsgOutFileFailed, 0, name);
    return 8;
  }
  setvbuf(f, nullptr, _IONBF, 0);
  outlist = f;
  return 0;
}

void DisplayProcessingOptions() {
  char word[128], yes[64], no[64];
  catalogueText(kTextYes, yes, sizeof yes);
  catalogueText(kTextNo, no, sizeof no);
  const int modeText = mode == ADM_MODE_SINGLE    ? kTextSingle
                       : mode == ADM_MODE_CONSOLE ? kTextConsole
                       : mode == ADM_MODE_MOUNT   ? kTextMount
                                                  : kTextInteractive;
  OutMsg(kMsgMode, 1, catalogueText(modeText, word, sizeof word));
  OutMsg(kMsgCommit, 1,
         catalogueText(itemcommit ? kTextItemCommit : kTextMacroCommit, word, sizeof word));
  OutMsg(kMsgConfirm, 1, justdoit == 0 ? yes : no);
  OutMsg(kMsgQuiet, 1, quietmode == 0 ? no : yes);
  if (fileout) OutMsg(kMsgOutFile, 1, outfile);
  if (fullcmd[0] != '\0') OutMsg(kMsgCommand, 1, fullcmd);
  OutMsg(kMsgLineBreak, 1);
}
