// The command-line client's parser.
#include "client/clc/clcparse.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "client/clc/clcedit.h"
#include "client/clc/clcmsgs.h"
#include "client/clc/clcopts.h"
#include "client/clc/clcutil.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/startup/dscommon.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/thrd/instr.h"
#include "common/thrd/psthread.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/globalrc.h"
#include "shared/util/secretmask.h"

static const char trSrcFile[] = "clcparse.cpp";

namespace {

constexpr unsigned kTokenBuf = MAX_QUOTED_TOKEN + 1;
constexpr size_t kLineChunk = 512;  // the batch line grows by this much
constexpr size_t kLineSpare = 10;   // room kept free behind the next argument
constexpr int kEndOfInputWaitMs = 1000;
constexpr unsigned char kSessAttrOpen = 61;  // one byte, 1 while the session is open
constexpr int kVerbose = 4;                  // the verbosity value of VERBOSE
constexpr int kReplacePrompt = 1, kReplaceNo = 3;
constexpr int kSubdirYes = 1, kSubdirNo = 2;
const char kMore[] = "  (more) ...";
const char kTraceHead[] = "Current command:\n";

bool isWhite(char c) { return c != '\0' && isspace(static_cast<unsigned char>(c)); }
char* skipWhite(char* p) {
  while (isWhite(*p)) ++p;
  return p;
}

// The raw token at p up to its first blank or tab, for the messages.
struct RawWord {
  char text[kTokenBuf];
  explicit RawWord(const char* p) {
    size_t n = strcspn(p, " \t");
    if (n > MAX_QUOTED_TOKEN) n = MAX_QUOTED_TOKEN;
    memcpy(text, p, n);
    text[n] = '\0';
  }
};

// The option name in [name, end) abbreviates DESCRIPTION.
bool namesDescription(const char* name, const char* end) {
  std::string upper(name, end);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return optGetOptionId(upper.c_str()) == OPT_DESCRIPTION;
}

bool isQuoteChar(char c) { return c == '"' || c == '\''; }

int operandLimitFail() {
  nlprintf(CLC_MSG_TOO_MANY_OPERANDS);
  nlprintf(CLC_MSG_OPERAND_REJECTED);
  HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_OPERAND_REJECTED);
  return -1;
}

int noOperandsFail(const char* operand) {
  nlprintf(CLC_MSG_OPT_INVALID, operand);
  nlprintf(CLC_MSG_NO_OPERANDS_TAKEN);
  HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_NO_OPERANDS_TAKEN);
  return -1;
}

// Prints msgNum with the one text insert and raises the return code: -1.
int fail(int msgNum, const char* text) {
  nlprintf(msgNum, text);
  HandleConsistentRC(trSrcFile, __LINE__, msgNum);
  return -1;
}

int failPlain(int msgNum) {
  nlprintf(msgNum);
  HandleConsistentRC(trSrcFile, __LINE__, msgNum);
  return -1;
}

int tokenTooLong() {
  nlprintf(CLC_MSG_TOKEN_TOO_LONG, static_cast<int>(MAX_QUOTED_TOKEN));
  HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_TOKEN_TOO_LONG);
  return -1;
}

enum class OperandRule { take, tooMany, noneTaken, dropped };

// What the next operand gets, count operands being stored already.
OperandRule operandRule(const RvqcGlobalCB_t* cb, bool batch, int count) {
  auto atMost = [count](int n) { return count < n ? OperandRule::take : OperandRule::tooMany; };
  switch (cb->cmdCode) {
    case CMD_HELP:
    case CMD_LOOP:
    case CMD_GENERATE:
    case CMD_CANCEL:
    case CMD_RESTART:
    case CMD_MONITOR: return OperandRule::noneTaken;
    case CMD_RESTORE:
    case CMD_RETRIEVE: return atMost(cb->subCmdCode == SUB_BACKUPSET ? 3 : 2);
    case CMD_QUERY:
      switch (cb->subCmdCode) {
        case SUB_ACCESS:
        case SUB_MGMTCLASS:
        case SUB_RESTORE:
        case SUB_SCHEDULE:
        case SUB_TRACESTATUS: return OperandRule::noneTaken;
        case SUB_SYSTEMINFO: return OperandRule::take;
        default: return atMost(1);
      }
    case CMD_DELETE:
      return cb->subCmdCode == SUB_ACCESS || cb->subCmdCode == SUB_FILESPACE
                 ? OperandRule::noneTaken
                 : atMost(1);
    case CMD_SET:
      switch (cb->subCmdCode) {
        case SUB_ACCESS: return atMost(4);
        case SUB_PASSWORD:
        case SUB_ZELPASSWORD: return atMost(2);
        default: return OperandRule::take;
      }
    case CMD_SCHEDULE:
    case CMD_MACRO: return atMost(1);
    default: break;
  }
  if (cb->fileListGiven && cb->cmdCode != CMD_BACKUP) return OperandRule::dropped;
  if (cb->fileListGiven || !batch || cb->removeOperandLimit) return OperandRule::take;
  if (!TEST_NOOPERANDLIMIT.set) return atMost(CLC_BATCH_OPERAND_LIMIT);
  if (count < CLC_TESTFLAG_OPERAND_LIMIT) return OperandRule::take;
  TRLOG(TR_ERROR, "Not more then %d operands allowed with NOOPERANDLIMIT testflag\n",
        CLC_TESTFLAG_OPERAND_LIMIT);
  return OperandRule::tooMany;
}

// The line traced and added to the instrumentation report.
void traceCommand(const char* line) {
  if (!TR_GENERAL && !TEST_INSTRUMENT.set) return;
  const std::string masked = clcShownLine(line);
  char text[CLC_LINE_BUF + sizeof kTraceHead + 2];
  size_t room = CLC_LINE_BUF;
  int n = snprintf(text, sizeof text, "%s%s\n", kTraceHead, masked.c_str());
  if (n < 0) return;
  if (static_cast<size_t>(n) > room) {
    // Cut to fit and say so.
    size_t keep = room - sizeof kMore;
    snprintf(text + keep, sizeof text - keep, "%s", kMore);
  }
  TRACE(TR_GENERAL, "%s", text);
  if (TEST_INSTRUMENT.set) instrObj.addMiscData(text);
}

// The options object may not set it from this command line: the server forces it.
bool serverForces(unsigned short id) {
  unsigned char source = 0;
  optionsP->optGetSourceEntry(id, &source);
  return (source & OPT_FROM_SERVER_FORCED) != 0;
}

// The state of one parse.
struct Parse {
  RvqcGlobalCB_t* cb;
  bool batch;
  bool sched;
  int collect;
  const cmdtab* row;  // the command's row
  const unsigned short* optionList;
  unsigned short lastOptionId = OPT_ZZZLASTENTRY;
  char* cursor = nullptr;
  char* rawStart = nullptr;  // where the current token begins in cmdLine
  int tokenRc = 0;
  char token[kTokenBuf];

  // The next token: 0, RC_QUOTE_ERROR or RC_TOKEN_TOO_LONG.
  void next() {
    rawStart = skipWhite(cursor);
    cursor = rawStart;
    tokenRc = GetQuotedToken(&cursor, token);
  }

  int option();
  int operand();
  int checks();
};

int Parse::option() {
  char optionText[kTokenBuf];
  snprintf(optionText, sizeof optionText, "%s", token);
  char name[kTokenBuf];
  char value[kTokenBuf] = "";
  char* eq = strchr(token, '=');
  bool hasValue = eq != nullptr;
  if (hasValue) {
    size_t nameLen = static_cast<size_t>(eq - token);
    memcpy(name, token, nameLen);
    name[nameLen] = '\0';
    char* v = rawStart + nameLen + 1;
    if (*v == '\0' || isWhite(*v)) return fail(CLC_MSG_BAD_OPTION, name);
    int rc = GetQuotedToken(&v, value);
    if (rc == RC_QUOTE_ERROR) return fail(CLC_MSG_UNMATCHED_QUOTES, maskSecrets(RawWord(rawStart).text).c_str());
    if (rc == RC_TOKEN_TOO_LONG) return tokenTooLong();
  } else {
    snprintf(name, sizeof name, "%s", token);
  }
  if (TR_GENERAL) {
    char shown[kTokenBuf];
    snprintf(shown, sizeof shown, "%s", value);
    if (hasValue && secretOptionName(name + 1, strlen(name + 1)))
      snprintf(shown, sizeof shown, "%s", SECRET_MASK);
    TRACE(TR_GENERAL, "Argument is: '%s', value: '%s'\n", name,
          hasValue ? shown : "No value supplied");
  }
  StrUpper7Bit(name);
  unsigned short id = optGetOptionId(name + 1);
  if (id == OPT_ZZZLASTENTRY || id == OPT_LANGUAGE) return fail(CLC_MSG_BAD_OPTION, name);

  bool forcedTest = false;
  if (InTable(optionList, id) || InTable(commonOpts, id)) {
    forcedTest = !batch;
  } else if (batch) {
    if (!InTable(initialOpts, id)) {
      nlprintf(CLC_MSG_OPTION_NOT_ALLOWED, name, row->name);
      HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_OPTION_NOT_ALLOWED);
      return -1;
    }
  } else if (!sched) {
    nlprintf(CLC_MSG_OPTION_NOT_ALLOWED, name, row->name);
    HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_OPTION_NOT_ALLOWED);
    return -1;
  } else if (InTable(schedOpts, id)) {
    forcedTest = true;
  } else {
    // A scheduled command still runs: the option alone is dropped.
    nlprintf(CLC_MSG_SCHED_OPTION_IGNORED, name, row->name);
    HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_SCHED_OPTION_IGNORED);
    return 0;
  }
  if (forcedTest && serverForces(id)) id = OPT_ZZZLASTENTRY;

  const optionEntry* entry = id != OPT_ZZZLASTENTRY ? optionsP->optGetOptEntry(id) : nullptr;
  if (entry != nullptr && entry->parseKind != optParseCommand) {
    if (entry->modifier == OPTMOD_NOVALUE && hasValue)
      return fail(CLC_MSG_BAD_OPTION, maskSecrets(RawWord(rawStart).text).c_str());
    int rc = optionsP->optValidateOptionCL(value, name + 1, 0, 1, OPT_FROM_APPL);
    if (rc == RC_OPT_NODENAME_CONFLICT) return failPlain(CLC_MSG_NODENAME_CONFLICT);
    if (rc != 0) return fail(CLC_MSG_BAD_OPTION, maskSecrets(RawWord(rawStart).text).c_str());
    if (id == OPT_ASNODENAME && sched) cb->asNodeInSchedule = 1;
  } else {
    int rc = ProcessCLOnlyOpts(id, value, optionText, cb->cmdCode, cb->subCmdCode);
    if (rc != 0) return rc;
  }
  lastOptionId = id;
  return 0;
}

int Parse::operand() {
  if (!collect) return 0;
  if (clGetParsingSpace(&cb->operands, &cb->operandCount, &cb->operandCapacity, 0) != 0) {
    nlprintf(CLC_MSG_NO_MEMORY, trSrcFile, __LINE__);
    HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_NO_MEMORY);
    return -1;
  }
  switch (operandRule(cb, batch, cb->operandCount)) {
    case OperandRule::tooMany: return operandLimitFail();
    case OperandRule::noneTaken: return noOperandsFail(token);
    case OperandRule::dropped: nlprintf(CLC_MSG_OPERAND_WITH_FILELIST, token); return 0;
    case OperandRule::take: break;
  }
  // The operand stays in the command text: without its quotes, ended in place
  // behind it (the tokeniser has moved past that byte already).
  char* text = isQuoteChar(*rawStart) ? rawStart + 1 : rawStart;
  text[strlen(token)] = '\0';
  cb->operands[cb->operandCount++] = text;
  return 0;
}

// The checks of the whole line, in their order.
int Parse::checks() {
  if (cb->latest && cb->pick) return failPlain(CLC_MSG_LATEST_WITH_PICK);
  struct Pair {
    int given, needed;
    const char *option, *needs;
  };
  const Pair pairs[] = {{cb->toTimeGiven, cb->toDateGiven, "TOTIME", "TODATE"},
                        {cb->fromTimeGiven, cb->fromDateGiven, "FROMTIME", "FROMDATE"},
                        {cb->pitTimeGiven, cb->pitDateGiven, "PITTIME", "PITDATE"}};
  for (const Pair& p : pairs)
    if (p.given && !p.needed) {
      nlprintf(CLC_MSG_TIME_WITHOUT_DATE, p.option, p.needs);
      HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_TIME_WITHOUT_DATE);
      return -1;
    }
  if (cb->pitDateGiven) {
    cb->inactive = cb->latest = 0;
    if (cb->fromDateGiven || cb->toDateGiven) return failPlain(CLC_MSG_DATE_WITH_PITDATE);
  }
  if (cb->dirsOnly && cb->filesOnly) return failPlain(CLC_MSG_DIRSONLY_WITH_FILESONLY);
  if (cb->delType == CLC_DELTYPE_ALL && cb->pick && !TEST_ALLOWPICK.set)
    return failPlain(CLC_MSG_DELTYPE_ALL_WITH_PICK);
  if (cb->location == CLC_LOCATION_SERVER && cb->backupSetName[0] != '\0')
    StrUpper7Bit(cb->backupSetName);

  if (cb->snapshotRootGiven && collect) {
    if (cb->virtualFsNameGiven || cb->fileListGiven || cb->groupNameGiven)
      return failPlain(CLC_MSG_SNAPROOT_WITH_OTHERS);
    if (cb->operandCount != 1) {
      nlprintf(CLC_MSG_SNAPROOT_OPERAND_COUNT, cb->operandCount);
      HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_SNAPROOT_OPERAND_COUNT);
      return -1;
    }
    char* target = StrDup(cb->operands[0]);
    char* fsName = static_cast<char*>(dsCalloc(1, CLC_VFS_NAME_LEN));
    if (target == nullptr || fsName == nullptr) {
      if (target != nullptr) dsFree(target);
      if (fsName != nullptr) dsFree(fsName);
      return RC_NO_MEMORY;
    }
    int rc = RqcValidateSnapshotroot(target, cb->virtualFsName, fsName);
    int result = 0;
    if (rc == RC_NO_MEMORY) {
      nlprintf(CLC_MSG_NO_MEMORY, trSrcFile, __LINE__);
      HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_NO_MEMORY);
      result = -1;
    } else if (rc == RC_NO_MOUNT_POINT) {
      result = fail(CLC_MSG_SNAPROOT_NOT_LOCAL, fsName);
    } else if (rc != 0) {
      nlprintf(CLC_MSG_SNAPROOT_CHECK_FAILED, rc);
      HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_SNAPROOT_CHECK_FAILED);
      result = -1;
    }
    dsFree(target);
    dsFree(fsName);
    if (result != 0) return result;
  }

  if (!cb->fileListGiven) {
    if (sched && optionsP->opt.REPLACE == kReplacePrompt) optionsP->opt.REPLACE = kReplaceNo;
  } else {
    int allowed = cb->cmdCode == CMD_RESTORE || cb->cmdCode == CMD_RETRIEVE ? 1 : 0;
    if (cb->operandCount > allowed)
      for (int i = 0; i < cb->operandCount; ++i)
        nlprintf(CLC_MSG_OPERAND_WITH_FILELIST, cb->operands[i]);
    if (sched && optionsP->opt.REPLACE == kReplacePrompt) optionsP->opt.REPLACE = kReplaceNo;
    if (optionsP->opt.SUBDIR == kSubdirYes) {
      nlprintf(CLC_MSG_SUBDIR_WITH_FILELIST);
      optionsP->opt.SUBDIR = kSubdirNo;
    }
  }
  if (cb->v2Archive && cb->dirsOnly) return failPlain(CLC_MSG_V2ARCHIVE_WITH_DIRSONLY);
  if (optionsP->opt.ASNODENAME[0] != '\0' && cb->fromNodeGiven)
    return failPlain(CLC_MSG_FROMNODE_WITH_ASNODE);
  if (lastOptionId != OPT_ZZZLASTENTRY) {
    const optSharedOptionTableEntry_t* kw = optSTGetEntry(optionsP->optGetShTabP(), lastOptionId);
    if (kw != nullptr && kw->notFromServer == 1) nlprintf(CLC_MSG_OPTION_IGNORED, kw->keyword);
  }
  if (cb->cmdCode == CMD_BACKUP && cb->subCmdCode == SUB_GROUP &&
      !(cb->groupNameGiven && cb->virtualFsNameGiven && cb->fileListGiven))
    return failPlain(CLC_MSG_GROUP_OPTIONS_MISSING);
  if (cb->cmdCode == CMD_SET && cb->subCmdCode == SUB_EVENT && cb->eventType == 0)
    return failPlain(CLC_MSG_EVENT_WITHOUT_TYPE);
  if ((cb->subCmdCode == SUB_QD9UDB || cb->subCmdCode == SUB_QD9CONFIG) && !cb->databaseGiven)
    return failPlain(CLC_MSG_DATABASE_MISSING);
  if (cb->cmdCode == CMD_RESTORE && cb->subCmdCode == SUB_QD9UDB &&
      cb->dbPartitionName[0] != '\0' && cb->dbHostName[0] == '\0')
    return failPlain(CLC_MSG_DBHOSTNAME_MISSING);
  return 0;
}

// The next line of the LOOP prompt or the macro into cmdLine: 0, or the
// parse's result.
int readLine(RvqcGlobalCB_t* cb, int* parseResult) {
  char* line = nullptr;
  int rc = argSetup(line);
  if (rc != 0) {
    if (line != nullptr) dsFree(line);
    *parseResult = rc == CLC_LINE_REFUSED ? -1 : rc < 0 ? 0 : rc;
    return -1;
  }
  if (cb->cmdLine != nullptr) dsFree(cb->cmdLine);
  cb->cmdLine = line;
  return 0;
}

}  // namespace

SecretOperands clcSecretOperands(const char* command, const char* subCommand) {
  // SET PASSWORD's and SET ZELPASSWORD's operands are the passwords.
  int index = -1;
  if (command == nullptr || command[0] == '\0' || ParseCommand(command, &index) != CMD_SET)
    return {};
  int subIndex = -1;
  const int sub = subCommand != nullptr && subCommand[0] != '\0'
                      ? ParseSubCommand(subCommand, cmdTable[index].subCmdTable, &subIndex)
                      : 0;
  if (sub == SUB_PASSWORD || sub == SUB_ZELPASSWORD) return {3, UINT_MAX};
  return {};
}

std::string clcShownLine(const char* line) {
  std::string copy = line != nullptr ? line : "";
  char* cursor = copy.data();
  char command[kTokenBuf], sub[kTokenBuf];
  GetToken(&cursor, command, sizeof command);
  GetToken(&cursor, sub, sizeof sub);
  return maskSecrets(line, clcSecretOperands(command, sub));
}

int InTable(const unsigned short* list, unsigned short id) {
  if (list == nullptr) return 0;
  for (; *list != 0; ++list)
    if (*list == id) return 1;
  return 0;
}

int FinalizeOpList(RvqcGlobalCB_t* cb) {
  if (cb->operandCount != 0) cb->operandCursor = cb->operands;
  return 0;
}

void HandleConsistentRC(const char* sourceFile, unsigned sourceLine, int msgNum) {
  (void)sourceFile, (void)sourceLine;
  if (gRC != nullptr) gRC->set(msgNum);
  if ((TEST_SHOWALLCONSISTENTRC.set || rvqcCB.macroDepth != 0) && !TEST_DISABLECONSISTENTRC.set) {
    int rc = gRC != nullptr ? gRC->get() : 0;
    nlprintf(CLC_MSG_RUNNING_RC, rc);
    TRACE(TR_EXTRC, "External RC is %ld\n", static_cast<long>(rc));
  }
}

int clGetParsingSpace(char*** array, int* count, int* capacity, int ownsEntries) {
  if (*array == nullptr) {
    *array = static_cast<char**>(dsCalloc(CLC_OPERAND_SLOTS, sizeof(char*)));
    if (*array == nullptr) {
      *count = 0;
      return RC_NO_MEMORY;
    }
    *capacity = CLC_OPERAND_SLOTS;
    return 0;
  }
  if (*count < *capacity) return 0;
  size_t slots = static_cast<size_t>(*capacity) + CLC_OPERAND_SLOTS;
  auto* grown = static_cast<char**>(dsRealloc(*array, slots * sizeof(char*)));
  if (grown == nullptr) {
    if (ownsEntries)
      for (int i = 0; i < *count; ++i)
        if ((*array)[i] != nullptr) dsFree((*array)[i]);
    dsFree(*array);
    *array = nullptr;
    *count = 0;
    *capacity = 0;
    return RC_NO_MEMORY;
  }
  memset(grown + *capacity, 0, CLC_OPERAND_SLOTS * sizeof(char*));
  *array = grown;
  *capacity = static_cast<int>(slots);
  return 0;
}

int ParseSubCommand(const char* word, const cmdtab* table, int* index) {
  *index = -1;
  if (table == nullptr || word == nullptr) return 0;
  char upper[kTokenBuf];
  snprintf(upper, sizeof upper, "%s", word);
  StrUpper7Bit(upper);
  for (int i = 0; table[i].name != nullptr; ++i)
    if (Abbrev(upper, table[i].name, static_cast<int>(table[i].minAbbrev))) {
      *index = i;
      return table[i].code;
    }
  return 0;
}

int ParseCommand(const char* word, int* index) {
  *index = -1;
  if (word != nullptr && word[0] == CLC_ESCAPE_CHAR) return CMD_ESCAPE;
  int code = ParseSubCommand(word, cmdTable, index);
  // SCHEDULE runs only as the first command of a process.
  if (code == CMD_SCHEDULE && rvqcCB.commandDispatched) {
    *index = -1;
    return 0;
  }
  return code;
}

int remakeCmdLine(int argc, char** argv, char*& line) {
  size_t capacity = kLineChunk;
  char* buf = static_cast<char*>(dsMalloc(capacity));
  if (buf == nullptr) {
    nlprintf(CLC_MSG_NO_MEMORY, trSrcFile, __LINE__);
    return -1;
  }
  size_t used = 0;
  buf[0] = '\0';
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    size_t n = strlen(arg);
    if (n > CLC_MAX_ARG_LEN) {
      nlprintf(CLC_MSG_TOKEN_TOO_LONG, static_cast<int>(MAX_QUOTED_TOKEN));
      dsFree(buf);
      return -1;
    }
    // The argument as it goes into the line.
    std::string word;
    char* eq = strchr(arg, '=');
    if (strpbrk(arg, " \t") != nullptr) {
      if (arg[0] == '-' && eq != nullptr)
        word = std::string(arg, eq + 1) + "\"" + (eq + 1) + "\"";
      else
        word = std::string("\"") + arg + "\"";
    } else if (arg[0] == '-' && eq != nullptr && eq[1] == '\0' && namesDescription(arg + 1, eq)) {
      // An empty description must survive re-tokenising.
      word = std::string(arg) + "\"\"";
    } else {
      word = arg;
    }
    while (used + word.size() + 1 + kLineSpare > capacity) {
      char* grown = static_cast<char*>(dsRealloc(buf, capacity + kLineChunk));
      if (grown == nullptr) {
        nlprintf(CLC_MSG_NO_MEMORY, trSrcFile, __LINE__);
        dsFree(buf);
        return -1;
      }
      buf = grown;
      capacity += kLineChunk;
    }
    memcpy(buf + used, word.data(), word.size());
    used += word.size();
    buf[used++] = ' ';
    buf[used] = '\0';
    // The password stays in the line, but no longer in the process listing.
    if (arg[0] == '-' && eq != nullptr &&
        secretOptionName(arg + 1, static_cast<size_t>(eq - arg - 1)))
      memset(eq, 0, strlen(eq));
  }
  line = buf;
  return 0;
}

// A line read without its line end that did not end the input is longer
// than a line may be: the rest of it is read and dropped, so that no part of
// it runs as a command of its own.
bool lineCut(const char* buf, FILE* in) {
  const size_t n = strlen(buf);
  if (n == 0 || buf[n - 1] == '\n' || feof(in)) return false;
  int c;
  while ((c = fgetc(in)) != EOF && c != '\n') {
  }
  return true;
}

int argSetup(char*& line) {
  RvqcGlobalCB_t* cb = &rvqcCB;
  line = nullptr;
  char* prompt = nullptr;
  int promptLength = 0;
  if (cb->macroDepth == 0 && !clUtIsStdinRedirected()) {
    nlprintf(CLC_MSG_PROMPT);
    fflush(stdout);
    promptLength = nlsprintf(prompt, CLC_MSG_PROMPT);
    if (prompt != nullptr) dsFree(prompt);
  }
  // Room for the longest line, its line end and the NUL.
  char buf[CLC_LINE_BUF + 1];
  char* got;
  FILE* in = cb->inputFile != nullptr ? cb->inputFile : stdin;
  const bool edited = cb->inputFile == stdin && cb->editor != nullptr;
  if (edited)
    got = Edit(cb->editor, buf, CLC_LINE_BUF, promptLength);
  else
    got = fgets(buf, sizeof buf, in);

  if (got == nullptr) {
    if (cb->macroDepth > 0) {
      int top = --cb->macroDepth;
      fclose(cb->macroFiles[top]);
      cb->macroFiles[top] = nullptr;
      cb->inputFile = top > 0 ? cb->macroFiles[top - 1] : stdin;
      return -1;
    }
    psThreadDelay(kEndOfInputWaitMs);
    if (!clUtIsStdinRedirected() && !psCanPrompt()) nlprintf(CLC_MSG_END_OF_INPUT);
    int rc = gRC != nullptr ? gRC->get() : 12;
    if (cb->session != nullptr && cb->session->sessGetUint8(cb->session, kSessAttrOpen) == 1)
      cb->session->sessClose(cb->session);
    dsCommonExit();
    clUtExit(rc);
  }
  if (!edited && lineCut(buf, in)) {
    nlprintf(CLC_MSG_TOKEN_TOO_LONG, CLC_LINE_BUF - 1);
    HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_TOKEN_TOO_LONG);
    return CLC_LINE_REFUSED;
  }
  if (cb->echoMacroLines && cb->macroDepth > 0) {
    fputs(buf, stdout);
    fflush(stdout);
  }
  size_t n = strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
  line = StrDup(skipWhite(buf));
  if (line == nullptr) {
    nlprintf(CLC_MSG_NO_MEMORY, trSrcFile, __LINE__);
    return 1;
  }
  return line[0] == '\0' ? 1 : 0;
}

int clcParseCmdLine(int argc, char** argv, int collectOperands) {
  RvqcGlobalCB_t* cb = &rvqcCB;
  cb->cmdCode = 0;
  cb->subCmdCode = 0;
  const bool loop = cb->loopMode != 0 || cb->macroDepth != 0;
  // argc 0 stands for a scheduled line only where the line comes from argv.
  const bool sched = ScheduleMode != 0 || (!loop && argc == 0);
  Parse ps{};
  ps.cb = cb;
  ps.batch = !loop && !sched;
  ps.sched = sched;
  ps.collect = collectOperands;

  if (loop) {
    int result = 0;
    if (readLine(cb, &result) != 0) return result;
  } else if (sched) {
    if (cb->cmdLine != nullptr) dsFree(cb->cmdLine);
    cb->cmdLine = StrDup(argv != nullptr && argv[0] != nullptr ? argv[0] : "");
    if (cb->cmdLine == nullptr) {
      nlprintf(CLC_MSG_NO_MEMORY, trSrcFile, __LINE__);
      return -1;
    }
  } else if (cb->cmdLine == nullptr) {
    if (remakeCmdLine(argc, argv, cb->cmdLine) != 0) return -1;
  }
  // A line read afresh has no operands yet.
  if (loop || sched) {
    cb->operandCount = 0;
    cb->operandCursor = nullptr;
  }
  traceCommand(cb->cmdLine);

  char word[kTokenBuf];
  char* start = cb->cmdLine;
  char* after = start;
  GetToken(&after, word, sizeof word);
  int index = -1;
  int code = word[0] != '\0' ? ParseCommand(word, &index) : 0;
  if (code == CMD_ESCAPE) {
    cb->cmdCode = CMD_ESCAPE;
    return 0;
  }
  if (code == 0) {
    if (!ps.batch) return fail(CLC_MSG_UNKNOWN_COMMAND, word);
    // A program command line without a command word starts the interactive
    // loop; its first word is the loop's first option or operand.
    code = ParseCommand("LOOP", &index);
    ps.row = &cmdTable[index];
    ps.optionList = nullptr;
    ps.cursor = start;
  } else {
    ps.row = &cmdTable[index];
    ps.optionList = ps.row->options;
    ps.cursor = after;
  }
  cb->cmdCode = code;
  if (code == CMD_PREVIEW) {
    cb->previewFilter = CLC_FILTER_ALL;
    if (cb->previewFile[0] == '\0' || strcmp(cb->previewFile, CLC_PREVIEW_FILE) == 0) {
      const char* dir = optionsP != nullptr ? optionsP->ctl.logDir : "";
      if (dir[0] != '\0')
        snprintf(cb->previewFile, sizeof cb->previewFile, "%s/%s", dir, CLC_PREVIEW_FILE);
      else
        snprintf(cb->previewFile, sizeof cb->previewFile, "%s", CLC_PREVIEW_FILE);
    }
  }

  ps.next();
  if (ps.tokenRc == RC_TOKEN_TOO_LONG) return tokenTooLong();
  if (ps.row->subCmdMode == CMD_SUB_NONE) {
    cb->subCmdCode = SUB_NONE;
  } else {
    int subIndex = -1;
    int sub = ps.tokenRc == 0 && ps.token[0] != '\0'
                  ? ParseSubCommand(ps.token, ps.row->subCmdTable, &subIndex)
                  : 0;
    if (sub != 0) {
      cb->subCmdCode = sub;
      ps.optionList = ps.row->subCmdTable[subIndex].options;
      ps.next();
      if (ps.tokenRc == RC_TOKEN_TOO_LONG) return tokenTooLong();
    } else if (ps.row->subCmdMode == CMD_SUB_REQUIRED) {
      return fail(CLC_MSG_BAD_SUBCOMMAND, ps.row->name);
    } else {
      cb->subCmdCode = SUB_NONE;
    }
  }
  if (code == CMD_QUERY) cb->zelType = CLC_ZELTYPE_ANY;
  cb->operandCount = 0;

  while (ps.tokenRc != 0 || ps.token[0] != '\0') {
    // A quote left open or closed inside a word, whether the token is an
    // option or an operand.
    if (ps.tokenRc == RC_QUOTE_ERROR)
      return fail(CLC_MSG_UNMATCHED_QUOTES, maskSecrets(RawWord(ps.rawStart).text).c_str());
    if (ps.tokenRc == RC_TOKEN_TOO_LONG) return tokenTooLong();
    int rc = ps.token[0] == '-' && !isQuoteChar(*ps.rawStart) ? ps.option() : ps.operand();
    if (rc != 0) return rc;
    ps.next();
  }
  if (optionsP == nullptr) return -1;
  int rc = ps.checks();
  if (rc != 0) return rc;
  cb->echoMacroLines = optionsP->opt.VERBOSE == kVerbose;
  return FinalizeOpList(cb);
}
