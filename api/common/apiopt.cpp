// The interface library's options files, option string and option errors.
#include "api/common/apiopt.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiget.h"
#include "api/common/apiquery.h"
#include "api/common/apisetup.h"
#include "api/common/rvqapi.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/opt/optmgr.h"
#include "common/string/ansutil.h"
#include "common/string/match.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/errlog.h"
#include "common/ut/trobject.h"
#include "shared/util/secretmask.h"

// Builds an options object from the options files and the caller's string, prints what went wrong,
// and reports chosen options back to callers. SetAPIConfigOptions drives the order and parses the
// string twice, around the read of the system options file. One optError record travels through
// its steps and is either freed on success or printed and freed by ApiReportOptionError. The
// report calls fill the newer structure through fillOptions, and the classic twins convert that
// result. The DOMAIN query keeps its position in a record held by the handle's query between
// calls.
static const char trSrcFile[] = "apiopt.cpp";

namespace {

constexpr char kOptionString[] = "OPTIONS STRING";
constexpr char kPostProc[] = "OPTIONS POSTPROC";
// Values of the texts the option string sets are shorter than this.
constexpr size_t kTextValueMax = 64;
constexpr long kPortMax = 32767;
// The yes and no of the three options that keep them as 1 and 2.
constexpr int kYes12 = 1, kNo12 = 2;

// The option error messages; the detail printed after message 1036.
constexpr int kMsgOptInvalid = 1036;
constexpr int kMsgOptStringInvalid = 1044;  // the option string has no lines
struct ErrorMessage {
  int rc;
  int msg;
};
// A code listed here gets one message of its own in place of the general 1036 or 1044. A code in
// neither table prints the general message alone. A message number must not be 0, which messageOf
// returns for no match.
const ErrorMessage kOwnMessage[] = {
    {RC_OPT_FILE_NOT_FOUND, 1035}, {RC_API_NO_SYS_OPTIONS, 1035}, {RC_OPT_NO_SERVER_STANZA, 1217},
    {RC_OPT_FILE_UNPROCESSED, 1218}, {RC_NO_MEMORY, 1098}, {RC_FS_DUPLICATE_NAME, 1131},
    {RC_FS_REMOVABLE_NO_NAME, 1130}, {RC_FS_NOT_AVAILABLE, 1251},
    {RC_OPT_NODENAME_IS_MACHINE, 1156}, {4602, 1478}, {4604, 1480}, {4605, 1481},
    {RC_CLUSTER_VALUES_MISMATCH, 1482}, {RC_ERRLOG_MAX_RETENTION, 1465},
    {RC_SCHEDLOG_MAX_RETENTION, 1466},
};
constexpr int kMsgValueInvalid = 1038;  // names the refused value
const ErrorMessage kDetailMessage[] = {
    {RC_PATTERN_DIR_NO_SEP_AFTER, 1041}, {RC_PATTERN_DIR_NO_SEP_BEFORE, 1042},
    {RC_OPT_INVALID, kMsgValueInvalid}, {RC_OPT_BAD_QUOTES, 1043}, {RC_OPT_NODENAME_CONFLICT, 1219},
    {RC_OPT_BEFORE_STANZA, 1037}, {RC_OPT_PATTERN_TOO_LONG, 1039},
    {RC_OPT_PATTERN_UNFINISHED, 1040},
};
constexpr int kMsgSysOptMissing = 263;

int messageOf(const ErrorMessage* table, size_t n, int rc) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].rc == rc) return table[i].msg;
  return 0;
}

// The option-string keywords handled here, with their shortest abbreviation.
enum class Kind { Toggle, Text, Port, YesNo12 };
// applyKeyword tells the entries of one kind apart by letters of the name, so a new or renamed
// entry needs a look at those tests as well as a line in the table.
struct StringKeyword {
  const char* name;
  int shortest;  // 0: the whole word
  Kind kind;
};
// The shortest lengths keep similar names apart: TCPS selects TCPSERVERADDRESS and TCPP selects
// TCPPORT, and FROMN and FROMO differ in their fifth letter. A keyword that matches nothing here
// goes to optValidateOption.
const StringKeyword kKeywords[] = {
    {"ENABLECLIENTENCRYPTKEY", 10, Kind::Toggle},
    {"ENABLEARCHIVERETENTIONPROTECTION", 23, Kind::Toggle},
    {"ENABLELANFREE", 7, Kind::Toggle},
    {"TCPSERVERADDRESS", 4, Kind::Text},
    {"TCPPORT", 4, Kind::Port},
    {"FROMNODE", 5, Kind::Text},
    {"FROMOWNER", 5, Kind::Text},
    {"ASNODENAME", 6, Kind::Text},
    {"FASTQUERYBACKUP", 5, Kind::YesNo12},
    {"ALLOWWILDCARDCH", 0, Kind::YesNo12},
    {"E2AOBJNAME", 0, Kind::YesNo12},
};

// The first match in table order wins. A length of 0 is replaced by the length of the name, so
// ALLOWWILDCARDCH needs all its 15 letters.
const StringKeyword* findKeyword(const char* kw) {
  for (const StringKeyword& k : kKeywords) {
    int shortest = k.shortest != 0 ? k.shortest : static_cast<int>(strlen(k.name));
    if (Abbrev(kw, k.name, shortest)) return &k;
  }
  return nullptr;
}

template <size_t N>
void setText(char (&field)[N], const char* value) {
  snprintf(field, N, "%s", value);
}

// One option the string handles itself; 0 or 400.
int applyKeyword(clientOptions* o, const StringKeyword& k, const char* value) {
  if (value[0] == '\0') return RC_OPT_INVALID;
  switch (k.kind) {
    case Kind::Toggle: {
      int v = utilParseToggle(value, 1, 0);
      if (v < 0) return RC_OPT_INVALID;
      // Letter 6, counted from 0, is the first after ENABLE: C, A or L.
      if (k.name[6] == 'C') o->opt.ENABLECLIENTENCRYPTKEY = v;
      else if (k.name[6] == 'A') o->opt.ENABLEARCHIVERETENTIONPROTECTION = v;
      else o->opt.ENABLELANFREE = v;
      return 0;
    }
    case Kind::Port: {
      char* end = nullptr;
      long port = strtol(value, &end, 10);
      // Refuses a text without digits, trailing characters as in 1500x, and numbers outside 1 to
      // 32767. A number too large for long comes back as the largest or smallest long and fails
      // the same range test.
      if (end == value || *end != '\0' || port < 1 || port > kPortMax) return RC_OPT_INVALID;
      o->opt.TCPPORT = static_cast<int>(port);
      return 0;
    }
    case Kind::Text: {
      if (strlen(value) >= kTextValueMax) return RC_OPT_INVALID;
      if (k.name[0] == 'T') setText(o->opt.TCPSERVERADDRESS, value);
      else if (k.name[0] == 'A') setText(o->opt.ASNODENAME, value);
      else if (strcmp(k.name, "FROMNODE") == 0) setText(o->ctl.fromNode, value);
      else setText(o->ctl.fromOwner, value);
      return 0;
    }
    case Kind::YesNo12: {
      // Only the all-lower and all-upper spellings count; Yes gives 0 here and ends in 400.
      int v = strcmp(value, "yes") == 0 || strcmp(value, "YES") == 0 ? kYes12
              : strcmp(value, "no") == 0 || strcmp(value, "NO") == 0 ? kNo12
                                                                      : 0;
      if (v == 0) return RC_OPT_INVALID;
      if (k.name[0] == 'F') o->opt.FASTQUERYBACKUP = v;
      else if (k.name[0] == 'A') o->opt.ALLOWWILDCARDCH = v;
      else o->opt.E2AOBJNAME = v;
      return 0;
    }
  }
  return RC_OPT_INVALID;
}

// Reads one options file into the object; 109 becomes 400. The error names
// the file when the record names nothing.
int readFile(clientOptions* o, optionStore_e store, char* file, optError* err,
             const char* errName) {
  char empty[1] = "";
  int rc = o->optProcessOptions(store, file != nullptr ? file : empty, OPT_FROM_FILE, err);
  if (rc == RC_INVALID_PARM) rc = RC_OPT_INVALID;
  if (rc != 0 && err->fileName[0] == '\0' && errName != nullptr)
    snprintf(err->fileName, sizeof err->fileName, "%s", errName);
  return rc;
}

// Parses a private copy, since ParseOptString takes a writable text and the caller's string is
// needed again for the second pass. On failure the record's file name is overwritten without a
// test, because ApiReportOptionError compares it with this text to choose message 1044 over 1036.
int parseCopy(clientOptions* o, const char* text, optError* err) {
  size_t n = strlen(text);
  auto* copy = static_cast<char*>(rvqMalloc(n + 1, trSrcFile, __LINE__));
  if (copy == nullptr) return RC_NO_MEMORY;
  memcpy(copy, text, n + 1);
  int rc = ParseOptString(o, copy, err);
  rvqFree(copy, trSrcFile, __LINE__);
  if (rc != 0) snprintf(err->fileName, sizeof err->fileName, "%s", kOptionString);
  return rc;
}

bool given(const char* s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

// Quote characters stay in the token: from -ASNODE="my node" -TCPP=1500 the first call returns
// -ASNODE="my node" and leaves the cursor on the blank after it. While one quote character is
// open, the other is ordinary text. The cursor must already stand on a non-blank, otherwise the
// token is empty.
int GetFullToken(char** cursor, char* out, unsigned outSize) {
  char* p = *cursor;
  unsigned n = 0;
  char quote = 0;
  out[0] = '\0';
  while (*p != '\0' && (quote != 0 || !isspace(static_cast<unsigned char>(*p)))) {
    if (quote == 0 && (*p == '"' || *p == '\'')) quote = *p;
    else if (*p == quote) quote = 0;
    if (n + 1 >= outSize) {
      out[0] = '\0';
      return RC_OPT_INVALID;
    }
    out[n++] = *p++;
  }
  out[n] = '\0';
  *cursor = p;
  if (quote != 0) {
    out[0] = '\0';
    return RC_QUOTE_ERROR;
  }
  return 0;
}

// Each token is split at its first =, the value is unquoted, and the keyword goes either to the
// table above or to the general validator. For -TCPP=1500 the keyword is TCPP and the value 1500,
// and applyKeyword stores 1500 in TCPPORT. Options before a failing one stay applied; nothing is
// rolled back. A null text or one of blanks only is no error.
int ParseOptString(clientOptions* o, char* text, optError* err) {
  if (text == nullptr) return 0;
  char* cursor = text;
  bool ignoreErrors = false;
  char token[OPT_LINE_BUF_LEN];
  for (;;) {
    while (isspace(static_cast<unsigned char>(*cursor))) ++cursor;
    if (*cursor == '\0') return 0;
    int rc = GetFullToken(&cursor, token, sizeof token);
    if (rc == 0 && token[0] != '\0') {
      char* eq = strchr(token, '=');
      char value[OPT_LINE_BUF_LEN] = "";
      if (eq != nullptr) {
        *eq = '\0';
        char* v = eq + 1;
        if (*v != '\0') rc = GetQuotedToken(&v, value);
      }
      char keyword[OPT_ERR_KEYWORD_LEN];
      snprintf(keyword, sizeof keyword, "%s", token + 1);
      for (char* k = keyword; *k != '\0'; ++k) *k = static_cast<char>(toupper(*k));
      if (rc != 0) {
        // the quoted value's code stands
      } else if (strcmp(keyword, "IGNOREFAIL") == 0) {
        // The flag is local to this parse, so it covers only the tokens after it, and the second
        // pass starts without it until it meets the word again.
        ignoreErrors = true;
      } else if (const StringKeyword* k = findKeyword(keyword)) {
        rc = applyKeyword(o, *k, value);
      } else {
        // The caller's string may set any option, those of the system
        // options file too.
        const unsigned savedMode = o->validMode;
        o->validMode = OPT_SOURCE_ANY;
        rc = o->optValidateOption(value, keyword, 0, 1, OPT_FROM_APPL);
        // Put back whatever the result, or the files read after the first pass would be checked
        // under the widened mode.
        o->validMode = savedMode;
      }
      if (eq != nullptr) *eq = '=';
    }
    TRACE(TR_CONFIG, "ParseOptString: token >%s< rc %d\n", maskSecrets(token).c_str(), rc);
    if (rc != 0 && !ignoreErrors) {
      if (err != nullptr) {
        err->rc = rc;
        snprintf(err->line, sizeof err->line, "%s", maskSecrets(text).c_str());
        snprintf(err->keyword, sizeof err->keyword, "%s", maskSecrets(token).c_str());
      }
      return rc;
    }
  }
}

// Takes over the record, so the caller must not touch it afterwards. A refused value in a file
// prints 1036 with file, line number, keyword and text, then 1038 with the value; the same code
// from the option string starts with 1044. Without a record nothing is printed.
void ApiReportOptionError(int rc, optError* err) {
  if (err == nullptr) return;
  if (int msg = messageOf(kOwnMessage, std::size(kOwnMessage), rc)) {
    if (msg == 1035) nlprintf(msg, err->fileName);
    else if (msg == 1217) nlprintf(msg, err->keyword);
    else if (msg == 1482) nlprintf(msg, rc);
    else nlprintf(msg);
    if (rc == RC_API_NO_SYS_OPTIONS) nlprintf(kMsgSysOptMissing);
  } else {
    if (strcmp(err->fileName, kOptionString) == 0)
      nlprintf(kMsgOptStringInvalid, err->keyword, err->line);
    else
      nlprintf(kMsgOptInvalid, err->fileName, err->lineNumber, err->keyword, err->line);
    // The refused value is named; the other details take no insert.
    if (int detail = messageOf(kDetailMessage, std::size(kDetailMessage), rc))
      detail == kMsgValueInvalid ? nlprintf(detail, optErrorValue(err)) : nlprintf(detail);
  }
  delete_optError(err);
}

int SetAPIConfigOptions(clientOptions* o, char* configFile, char* optionString) {
  optError* err = new_optError();
  if (err == nullptr) return RC_EVENT_NO_MEMORY;
  // Prints the error and frees err, so each use must be followed by the return; a later step would
  // work on a freed record.
  auto fail = [&](int rc) {
    ApiReportOptionError(rc, err);
    return rc;
  };
  int rc = readFile(o, optStoreUserFile, nullptr, err, o->ctl.optFileName);
  if (rc != 0) return fail(rc);
  if (given(configFile)) {
    rc = readFile(o, optStoreSingleFile, configFile, err, configFile);
    if (rc != 0) return fail(rc);
  }
  // First pass: the string's values choose the system options stanza.
  if (given(optionString) && (rc = parseCopy(o, optionString, err)) != 0) return fail(rc);
  // Starts the trace before the system options file is looked at, so a trace file named only there
  // does not start it here.
  if (o->opt.TRACEFILE[0] != '\0' && (rc = trBegin(o->opt.TRACEFILE, 1)) != 0) return fail(rc);
  rc = o->optPrescanSysOptFile(err);
  if (rc == RC_INVALID_PARM) rc = RC_OPT_INVALID;
  if (rc != 0) return fail(rc);
  nlResetErrorLogName(o->opt.ERRORLOGNAME);
  rc = readFile(o, optStoreSysFile, nullptr, err, nullptr);
  // A system options file that is not found gets its own code, which makes the report add message
  // 263 to 1035.
  if (rc == RC_OPT_FILE_NOT_FOUND) rc = RC_API_NO_SYS_OPTIONS;
  if (rc != 0) return fail(rc);
  // Second pass: the string's values win over the system options file.
  if (given(optionString) && (rc = parseCopy(o, optionString, err)) != 0) return fail(rc);
  rc = o->optPostProcessOptions(err);
  if (rc != 0) {
    if (err->fileName[0] == '\0') snprintf(err->fileName, sizeof err->fileName, "%s", kPostProc);
    return fail(rc);
  }
  delete_optError(err);
  return 0;
}

namespace {

constexpr unsigned kCommTcpip = 1, kCommNamedPipe = 2, kCommShm = 3;
constexpr unsigned kPswdGenerate = 1;

// Clears the whole structure but carries stVersion across, since the caller set it. Texts longer
// than their field are cut. The address follows the communication method: 1 gives
// TCPSERVERADDRESS, 2 NAMEDPIPENAME, 3 SHMQUEUENAME, and any other method an empty text.
void fillOptions(const clientOptions* o, kvrOptStruct* out) {
  const uint16_t version = out->stVersion;
  memset(out, 0, sizeof *out);
  out->stVersion = version;
  snprintf(out->rvqiDir, sizeof out->rvqiDir, "%s", o->ctl.dsDir);
  snprintf(out->rvqiConfig, sizeof out->rvqiConfig, "%s", o->ctl.optFileName);
  snprintf(out->serverName, sizeof out->serverName, "%s", o->opt.SERVERNAME);
  out->commMethod = static_cast<uint16_t>(o->opt.COMMMETHOD);
  const char* address = o->opt.COMMMETHOD == kCommTcpip       ? o->opt.TCPSERVERADDRESS
                        : o->opt.COMMMETHOD == kCommNamedPipe ? o->opt.NAMEDPIPENAME
                        : o->opt.COMMMETHOD == kCommShm       ? o->opt.SHMQUEUENAME
                                                              : "";
  snprintf(out->serverAddress, sizeof out->serverAddress, "%s", address);
  snprintf(out->nodeName, sizeof out->nodeName, "%s", o->opt.NODENAME);
  out->compression = o->opt.COMPRESSION;
  out->compressAlways = o->opt.COMPRESSALWAYS;
  out->passwordAccess = o->opt.PASSWORDACCESS == kPswdGenerate ? 1 : 0;
}

// Copies as many bytes as the classic field holds, so no classic field may be larger than its
// counterpart, or the copy would read past it.
void toClassic(const kvrOptStruct& k, rvqOptStruct* c) {
  memcpy(c->rvqiDir, k.rvqiDir, sizeof c->rvqiDir);
  memcpy(c->rvqiConfig, k.rvqiConfig, sizeof c->rvqiConfig);
  memcpy(c->serverName, k.serverName, sizeof c->serverName);
  c->commMethod = k.commMethod;
  memcpy(c->serverAddress, k.serverAddress, sizeof c->serverAddress);
  memcpy(c->nodeName, k.nodeName, sizeof c->nodeName);
  c->compression = k.compression;
  c->compressAlways = k.compressAlways;
  c->passwordAccess = k.passwordAccess;
}

}  // namespace

// ---- The option query ----

namespace {

// The query's own record: the next entry of the list it walks; null when
// there is nothing (more) to return.
struct OptionQuery {
  const DomainEntryList* next;
};

void freeOptionQuery(void* q) { rvqFree(q, trSrcFile, __LINE__); }

}  // namespace

// Looks the name up in upper case, so domain and DOMAIN are alike. The record starts zeroed, and
// for an option other than the two domain lists next stays null, which makes the first
// getNextOptionValue return 121.
int beginQueryOption(S_DSANCHOR* anchor, kvrQryOptionData* query) {
  DSDATA* d = anchor->data;
  char name[sizeof query->optName];
  const size_t n = strnlen(query->optName, sizeof name - 1);
  for (size_t i = 0; i < n; ++i)
    name[i] = static_cast<char>(toupper(static_cast<unsigned char>(query->optName[i])));
  name[n] = '\0';
  const unsigned short id = optGetOptionId(name);
  if (id == OPT_ZZZLASTENTRY || id == OPT_LANGUAGE) return RC_OPT_INVALID;
  auto* q = static_cast<OptionQuery*>(rvqCalloc(1, sizeof(OptionQuery), trSrcFile, __LINE__));
  if (q == nullptr) return RC_NO_MEMORY;
  if ((id == OPT_DOMAIN || id == OPT_DOMAIN_NAS) && d->options != nullptr) {
    TRACE(TR_API, "beginQueryOpt optName >%s< \n", name);
    q->next = id == OPT_DOMAIN ? d->options->domainList : d->options->nasDomains;
  }
  apiSetQuerySave(d, q, freeOptionQuery);
  return 0;
}

int getNextOptionValue(S_DSANCHOR* anchor, DataBlk* blk) {
  if (blk == nullptr) return RC_API_NULL_DATABLK;
  auto* q = static_cast<OptionQuery*>(anchor->data->query->saveArea);
  // The end of the list is tested before the buffer, so after the last value a call returns 121
  // even with a null buffer.
  if (q == nullptr || q->next == nullptr) return RC_FINISHED;
  if (blk->bufferPtr == nullptr) return RC_API_NULL_BUFPTR;
  const char* value = q->next->name != nullptr ? q->next->name : "";
  // Two bytes of version, the text and its null: the value /home needs 2 + 5 + 1 = 8 bytes.
  const size_t need = sizeof(uint16_t) + strlen(value) + 1;
  if (blk->bufferLen < need) return RC_API_BUFFER_TOO_SMALL;
  const uint16_t version = 1;
  memcpy(blk->bufferPtr, &version, sizeof version);
  memcpy(blk->bufferPtr + sizeof version, value, need - sizeof version);
  blk->numBytes = static_cast<uint32_t>(need);
  q->next = q->next->next;
  return 0;
}

extern "C" {

static kvrRC kvrQueryCliOptionsWork(kvrOptStruct* options) {
  if (options == nullptr) return RC_INVALID_PARM;
  // Without this test the clean-up below would run in single-thread mode while a handle is still
  // open.
  if (bIsSingleThread && anAnyAnchor()) return RC_API_BAD_CALL_SEQUENCE;
  if (optionsP == nullptr) {
    int rc = ApiSetUp(0, nullptr, nullptr, nullptr, "rvqQueryCliOptions");
    if (rc != 0) {
      uint32_t none = 0;
      ApiCleanUp(&none, static_cast<int16_t>(rc));
      return static_cast<kvrRC>(rc);
    }
  }
  fillOptions(optionsP, options);
  if (bIsSingleThread) {
    uint32_t none = 0;
    ApiCleanUp(&none, 0);
  }
  return 0;
}

static kvrRC rvqQueryCliOptionsWork(rvqOptStruct* options) {
  if (options == nullptr) return RC_INVALID_PARM;
  kvrOptStruct k;
  memset(&k, 0, sizeof k);
  // fillOptions keeps the version it finds, so it is set here. The local block leaves the caller's
  // structure untouched when the call fails.
  k.stVersion = kvrOptStructVersion;
  kvrRC rc = kvrQueryCliOptions(&k);
  if (rc == 0) toClassic(k, options);
  return rc;
}

// Reads the handle's own options, not optionsP, so it needs a handle that anFindAnchor knows and a
// state that admits the event.
static kvrRC kvrQuerySessOptionsWork(uint32_t handle, kvrOptStruct* options) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, AN_EV_QUERY_SESS_OPTIONS);
  if (rc == 0 && options == nullptr) rc = RC_INVALID_PARM;
  if (rc == 0) {
    fillOptions(a->data->options, options);
    rc = anFinishStateMachine(a);
  }
  return static_cast<kvrRC>(rc);
}

static kvrRC rvqQuerySessOptionsWork(uint32_t handle, rvqOptStruct* options) {
  if (options == nullptr) return RC_INVALID_PARM;
  kvrOptStruct k;
  memset(&k, 0, sizeof k);
  k.stVersion = kvrOptStructVersion;
  kvrRC rc = kvrQuerySessOptions(handle, &k);
  if (rc == 0) toClassic(k, options);
  return rc;
}

kvrRC kvrQueryCliOptions(kvrOptStruct* options) {
  return apiCall(
      "kvrQueryCliOptions", [&] { return kvrQueryCliOptionsWork(options); },
      apicall::Entry::traced);
}

kvrRC rvqQueryCliOptions(rvqOptStruct* options) {
  return apiCall(
      "rvqQueryCliOptions", [&] { return rvqQueryCliOptionsWork(options); },
      apicall::Entry::traced);
}

kvrRC kvrQuerySessOptions(uint32_t handle, kvrOptStruct* options) {
  return apiCall(
      "kvrQuerySessOptions", [&] { return kvrQuerySessOptionsWork(handle, options); },
      apicall::Entry::traced);
}

kvrRC rvqQuerySessOptions(uint32_t handle, rvqOptStruct* options) {
  return apiCall(
      "rvqQuerySessOptions", [&] { return rvqQuerySessOptionsWork(handle, options); },
      apicall::Entry::traced);
}

}  // extern "C"
