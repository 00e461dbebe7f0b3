// The message catalogue, the two message caches and the message object.
#include "common/nls/nlscat.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsseam.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unx/unicode.h"

static const char trSrcFile[] = "nlscat.cpp";

const char sevCode[] = "ZTRKIWESL";
nlsObject_t nlsGlobalObject;
MutexDesc* nls_mutex = nullptr;

namespace {

const char kFallbackText[] = "QBS1111M Error retrieving message %d from rvqclientV3.cat.\n";
const nl_catd kClosedCat = reinterpret_cast<nl_catd>(-1);

// A zeroed object (before newNlsGlobalObject) holds null handles: closed too.
bool isOpen(nl_catd c) { return c != kClosedCat && c != nullptr; }

struct LangRow {
  const char* code;
  const char* locale;
};
const LangRow lang2To5[] = {
    {"Ja", "Ja_JP"}, {"Zh", "Zh_CN"}, {"de", "de_DE"}, {"en", "en_US"},
    {"es", "es_ES"}, {"fr", "fr_FR"}, {"it", "it_IT"}, {"ja", "ja_JP"},
    {"ko", "ko_KR"}, {"pt", "pt_BR"}, {"zh", "zh_CN"},
};

// A report collected under nls_mutex, printed and logged once it is released,
// so that no output function or log lock is entered with the message lock held.
struct Report {
  std::string text;
  bool toOutput;    // msgOut with severity E
  bool toErrorLog;  // to the error log
  bool raiseRc;     // the return code raised as for message 9999
};
thread_local std::vector<Report> tReports;

void queueReport(const char* text, bool toOutput, bool toErrorLog, bool raiseRc) {
  try {
    tReports.push_back({text, toOutput, toErrorLog, raiseRc});
  } catch (...) {
    // No memory for the report: the message is lost, the caller carries on.
  }
}

int severityOfLetter(char c) {
  const char* p = (c != '\0') ? strchr(sevCode, c) : nullptr;
  return p ? static_cast<int>(p - sevCode) : -1;
}

bool hasIdentifier(unsigned sev) { return sev >= NLS_SEV_K && sev <= NLS_SEV_S; }

// Index of the severity letter of an entry: the first non-digit from index 4;
// -1 when the entry has no identifier of at most 11 characters.
int letterIndex(const char* entry, size_t len) {
  if (len < 5) return -1;
  for (size_t i = 4; i < len && i < 11; ++i)
    if (entry[i] < '0' || entry[i] > '9') return static_cast<int>(i);
  return -1;
}

// A printf body must hold only conversions that inserts take.
bool printfBodyValid(const char* b) {
  for (const char* p = b; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    nlsSpecInfo si;
    if (!nlsParseSpec(p, &si)) return false;
    p += si.len - 1;
  }
  return true;
}

// Checks that an ordered body of len bytes is complete: a count of 0 to 10, the
// order bytes a permutation, each descriptor and segment terminated in range.
bool orderedBodyValid(const unsigned char* b, unsigned len) {
  if (len < 6) return false;
  int n = static_cast<signed char>(b[5]);
  if (n < 0 || n > NLS_MAX_INSERTS) return false;
  unsigned pos = 6 + static_cast<unsigned>(n);
  if (pos > len) return false;
  bool seen[NLS_MAX_INSERTS] = {};
  for (int i = 0; i < n; ++i) {
    unsigned d = b[6 + i];
    if (d >= static_cast<unsigned>(n) || seen[d]) return false;
    seen[d] = true;
  }
  for (int k = 0; k < n; ++k) {
    if (pos + 2 > len) return false;
    if (b[pos] > 2 || b[pos + 1] > 3) return false;
    unsigned type = b[pos + 1];
    pos += 2;
    if (pos >= len || b[pos] != '%') return false;
    const void* z = memchr(b + pos, 0, len - pos);
    if (z == nullptr) return false;
    // Exactly one conversion, and no more "*" values than the descriptor supplies.
    nlsSpecInfo si;
    if (!nlsParseSpec(reinterpret_cast<const char*>(b) + pos, &si)) return false;
    if (pos + si.len != static_cast<unsigned>(static_cast<const unsigned char*>(z) - b))
      return false;
    // The value type must be what the conversion reads.
    const char* convs = type == 0 ? "spc" : type == 3 ? "eEfgGaA" : "diouxXc";
    if (strchr(convs, si.conv) == nullptr) return false;
    pos = static_cast<unsigned>(static_cast<const unsigned char*>(z) - b) + 1;
  }
  // N+1 segments; the last one ends at the text's final zero (b[len]).
  for (int s = 0; s <= n; ++s) {
    if (pos > len) return false;
    const void* z = memchr(b + pos, 0, len + 1 - pos);
    if (z == nullptr) return false;
    pos = static_cast<unsigned>(static_cast<const unsigned char*>(z) - b) + 1;
  }
  return true;
}

// An entry's conversions must take the arguments that the callers pass, as our
// own catalogue source gives them: another one (a translation that turned a
// %d into a %s) would make formatting read what was never passed. A number
// our source does not hold has no callers to compare with.
bool takesWhatCallersPass(unsigned msgNum, const char* body, unsigned len) {
  const char* want = nlsBuiltSignature(msgNum);
  if (want == nullptr) return true;
  std::string got;
  return nlsBodySignature(body, len, got) && got == want;
}

}  // namespace

nlsObject_t* getNlsGlobalObjectHandle() { return &nlsGlobalObject; }

MutexDesc* nlInitMutex() {
  if (nls_mutex == nullptr) nls_mutex = pkCreateMutex();
  return nls_mutex;
}

int nlDestroyMutex() {
  int rc = pkDestroyMutex(nls_mutex);
  nls_mutex = nullptr;
  return rc;
}

void nlsFlushReports() {
  if (tReports.empty()) return;
  if (nls_mutex != nullptr && pkDoIhaveMutex(nls_mutex)) return;
  std::vector<Report> reports;
  reports.swap(tReports);
  for (Report& r : reports) {
    if (r.raiseRc) nlSeamRaiseInstanceRc(9999);
    if (r.toOutput) msgOut(NLS_SEV_E, r.text.data());
    if (r.toErrorLog) nlSeamLogMsg(r.text.data());
  }
}

unsigned ReplacePseudoNull(char* text, unsigned len) {
  if (text == nullptr || len == 0) return len;
  unsigned char* t = reinterpret_cast<unsigned char*>(text);
  if (t[0] == 1) {
    for (unsigned i = 0; i < len; ++i)
      if (t[i] == NLS_PSEUDO_NULL) t[i] = 0;
    return len;
  }
  if (t[0] == NLS_PSEUDO_NULL) t[0] = 0;
  unsigned char flag = len > 1 ? t[1] : 0;
  if (len > 1 && t[1] == NLS_PSEUDO_NULL && (flag & 0x08)) t[1] = 0;
  if (len > 2 && t[2] == NLS_PSEUDO_NULL && (flag & 0x04)) t[2] = 0;
  if (len > 3 && t[3] == NLS_PSEUDO_NULL && (flag & 0x02)) t[3] = 0;
  for (unsigned i = 4; i < len; ++i)
    if (t[i] == NLS_PSEUDO_NULL) t[i] = 0;
  return len;
}

void ReplacePseudoNull(char* text) {
  if (text != nullptr) ReplacePseudoNull(text, static_cast<unsigned>(strlen(text)));
}

unsigned nlsBodyOffset(const nlsMsg* msg) {
  if (!hasIdentifier(msg->severity)) return 0;
  int li = letterIndex(msg->text, msg->textLen);
  if (li < 0) return 0;
  unsigned off = static_cast<unsigned>(li) + 2;
  return off > msg->textLen ? msg->textLen : off;
}

void msgOut(int severity, char* text) {
  if (severity < 0 || severity >= NLS_SEV_COUNT || text == nullptr) return;
  nlsOutFunc_t out = nlsGlobalObject.outFuncs[severity];
  if (out == nullptr) out = outDeflt;
  // The output function gets its own copy, whole: a long message (long file
  // names among its inserts) is shown entire.
  size_t n = strlen(text) + 1;
  char small[NLS_MSGAREA_SIZE];
  char* copy = n <= sizeof small ? small : static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (copy == nullptr) {
    // No memory for a copy of a long text: show what the fixed buffer holds.
    snprintf(small, sizeof small, "%s", text);
    out(small);
    return;
  }
  memcpy(copy, text, n);
  out(copy);
  if (copy != small) rvqFree(copy, trSrcFile, __LINE__);
}

int nlsObject_t::openCat(const char* dsDir, const char* lang, const char* catName, nl_catd& cat) {
  TRACE(TR_NLS, "openCat(): lang: '%s', reposFile: '%s', dsdir: '%s', eitherCatP: %p\n",
        lang ? lang : "", catName ? catName : "", dsDir ? dsDir : "", static_cast<void*>(&cat));
  if (dsDir == nullptr) dsDir = "";
  if (lang == nullptr) lang = "";
  const char* file = (catName != nullptr && catName[0] != '\0') ? catName : NLS_CATALOG_NAME;
  size_t fileLen =
      strlen(file) > strlen(NLS_CATALOG_NAME) ? strlen(file) : strlen(NLS_CATALOG_NAME);

  char path[NLS_PATH_SIZE];
  auto tryOpen = [&](const char* language) -> int {
    if (strlen(dsDir) + strlen(language) + fileLen + 2 > NLS_PATH_SIZE - 1) {
      TRACE(TR_NLS, "openCat(): The passed arguments are too long\n");
      return 2;
    }
    snprintf(path, sizeof path, "%s/%s/%s", dsDir, language, file);
    errno = 0;
    cat = catopen(path, 0);
    int err = errno;
    TRACE(TR_NLS, "catopen() returned %p (%d) errno = %d '%s'\n", static_cast<void*>(cat),
          static_cast<int>(reinterpret_cast<intptr_t>(cat)), err, strerror(err));
    return cat != kClosedCat ? 0 : 1;
  };

  int rc = tryOpen(lang);
  if (rc == 0) return 0;
  if (rc == 2) return 2;

  // Retry under the short language name.
  char shortName[NLS_PATH_SIZE];
  if (strcmp(lang, "zh_TW.BIG5") == 0) {
    snprintf(shortName, sizeof shortName, "Zh_TW");
  } else if (strchr(lang, '.') != nullptr) {
    snprintf(shortName, sizeof shortName, "%.*s", static_cast<int>(strchr(lang, '.') - lang), lang);
  } else if (strlen(lang) == 2) {
    const char* found = nullptr;
    for (const LangRow& row : lang2To5)
      if (strcmp(row.code, lang) == 0) {
        found = row.locale;
        break;
      }
    if (found == nullptr) {
      TRACE(TR_NLS, "Language specification \"%s\" not found, substituting US English\n", lang);
      found = NLS_ENGLISH_LANG;
    }
    snprintf(shortName, sizeof shortName, "%s", found);
  } else {
    snprintf(shortName, sizeof shortName, "%s", lang);
  }
  rc = tryOpen(shortName);
  return rc == 0 ? 0 : 2;
}

int nlsObject_t::initMsgSys(const char* lang, const char* catName, cliType_t type, int capacity,
                            const char* dsDir, nlsReturnInfo_t* info) {
  if ((lang && strlen(lang) > NLS_PATH_SIZE - 1) || (dsDir && strlen(dsDir) > 1023))
    return RC_NLS_NAME_TOO_LONG;
  // A second set-up reopens the catalogues: close a localized one of the first.
  if (isOpen(localCat) && localCat != engCat) catclose(localCat);
  localCat = kClosedCat;
  cacheCapacity = capacity > 0 ? static_cast<unsigned>(capacity) : 1;
  cliType = type;
  nlInitMutex();

  const char* localFile = NLS_CATALOG_NAME;
  const char* engFile = NLS_CATALOG_NAME;
  bool haveLang = lang != nullptr && lang[0] != '\0';
  if (haveLang) {
    FlushNLSCache(localCache);
    FlushNLSCache(engCache);
    if (type == ctUtlAppl || type == ctCLUtlAppl || type == ctGUIUtlAppl) {
      localFile = lang;
      engFile = (catName != nullptr && catName[0] != '\0') ? catName : NLS_CATALOG_NAME;
    }
  }
  size_t engLen = strlen(engFile) + 1;
  char* engCopy = static_cast<char*>(rvqMalloc(engLen, trSrcFile, __LINE__));
  if (engCopy != nullptr) {
    memcpy(engCopy, engFile, engLen);
    if (engCatName != nullptr) rvqFree(engCatName, trSrcFile, __LINE__);
    engCatName = engCopy;
  }

  // A second set-up reopens the catalogues: close what the first one opened.
  if (isOpen(engCat)) {
    if (localCat == engCat) localCat = kClosedCat;
    catclose(engCat);
    engCat = kClosedCat;
  }
  if (openCat(dsDir, NLS_ENGLISH_LANG, engFile, engCat) != 0) {
    engCat = kClosedCat;
    snprintf(msgArea, sizeof msgArea, "QBS0101E Unable to open English message repository '%s'.\n",
             engFile);
    msgOut(NLS_SEV_E, msgArea);
    return RC_NLS_NAME_TOO_LONG;
  }

  if (!haveLang || catName == nullptr) {
    localCat = engCat;
    return 0;
  }

  // The localized catalogue: the locale chosen for messages, else the process's.
  char chosen[NLS_PATH_SIZE];
  if (rvqLocale[0] != '\0') {
    snprintf(chosen, sizeof chosen, "%s", rvqLocale);
  } else {
    const char* name = nullptr;
    if (type == ctCLAPI || type == ctUtlAppl) {
      name = setlocale(LC_MESSAGES, nullptr);
    } else {
      setlocale(LC_ALL, "");
      name = setlocale(LC_MESSAGES, nullptr);
    }
    if (name == nullptr || name[0] == '\0') name = "C";
    if (strcmp(name, "C") == 0) name = NLS_ENGLISH_LANG;
    snprintf(chosen, sizeof chosen, "%s", name);
  }
  // A locale name longer than the field cannot name a message language.
  snprintf(rvqLocale, sizeof rvqLocale, "%.*s", static_cast<int>(sizeof rvqLocale) - 1, chosen);
  if (info != nullptr) snprintf(info->language, sizeof info->language, "%s", chosen);

  if (strcmp(chosen, "C") != 0 && openCat(dsDir, chosen, localFile, localCat) == 0) return 0;

  // Fallback: English serves as both catalogues.
  snprintf(rvqLocale, sizeof rvqLocale, "%s", NLS_ENGLISH_LANG);
  if (info != nullptr) snprintf(info->language, sizeof info->language, "%s", NLS_ENGLISH_LANG);
  localCat = engCat;
  char path[NLS_PATH_SIZE];
  if (snprintf(path, sizeof path, "%s/%s/%s", dsDir ? dsDir : "", Language, localFile) >=
      static_cast<int>(sizeof path))
    snprintf(path, sizeof path, "???");
  snprintf(msgArea, sizeof msgArea,
           "QBS0102W Unable to open the message repository %s. The American English repository "
           "will be used instead.\n",
           path);
  msgOut(NLS_SEV_W, msgArea);
  return 0;
}

void nlsObject_t::termMsgSys() {
  if (isOpen(localCat)) catclose(localCat);
  if (isOpen(engCat) && engCat != localCat) catclose(engCat);
  localCat = kClosedCat;
  engCat = kClosedCat;
  nlDestroyMutex();
}

void nlsObject_t::AddList(nlsMsg*& head, nlsMsg* entry) {
  if (entry == nullptr || entry->next != nullptr) return;  // must be unlinked
  if (head == nullptr) {
    entry->next = entry->previous = entry;
  } else {
    entry->next = head;
    entry->previous = head->previous;
    head->previous->next = entry;
    head->previous = entry;
  }
  head = entry;
}

void nlsObject_t::DeleteList(nlsMsg*& head, nlsMsg* entry) {
  if (entry == nullptr || entry->next == nullptr || entry->previous == nullptr) return;
  if (entry->next == entry) {
    head = nullptr;
  } else {
    entry->previous->next = entry->next;
    entry->next->previous = entry->previous;
    if (head == entry) head = entry->next;
  }
  entry->next = entry->previous = nullptr;
}

void nlsObject_t::FlushNLSCache(nlsMsg*& head) {
  while (head != nullptr) {
    nlsMsg* e = head;
    TRACE(TR_NLS, "Flushing cache entry for message: %d\n", e->msgNum);
    DeleteList(head, e);
    rvqFree(e, trSrcFile, __LINE__);
  }
}

nlsMsg* nlsObject_t::ReadMsg(unsigned msgNum, int english) {
  nl_catd cat = english == 1 ? engCat : localCat;
  if (!isOpen(cat)) {
    static const char closedText[] = "Cannot get an NLS message due to catalog file is closed\n";
    TRACE(TR_NLS, "%s", closedText);
    queueReport(closedText, false, true, false);
    return nullptr;
  }

  TRACE(TR_NLS, "Going to catgets() for localCatP = %p (%d)\n", static_cast<void*>(cat),
        static_cast<int>(reinterpret_cast<intptr_t>(cat)));
  errno = 0;
  const char* answer = catgets(cat, 1, static_cast<int>(msgNum), kFallbackText);
  int err = errno;
  if (err != 0)
    TRACE(TR_NLS, "Returned from catgets() errno = %d/%s\n", err, strerror(err));
  else
    TRACE(TR_NLS, "Returned from catgets() msgP = %s\n", answer ? answer : "(null)");

  if (answer == nullptr || strcmp(answer, kFallbackText) == 0) {
    snprintf(msgArea, sizeof msgArea, "QBS9999E %s(%u): Message No %u could not be found.\n",
             trSrcFile, static_cast<unsigned>(__LINE__), msgNum);
    TRACE(TR_NLS, "%s", msgArea);
    queueReport(msgArea, true, true, false);
    return nullptr;
  }

  size_t len = strlen(answer);
  int li = letterIndex(answer, len);
  int sev = li >= 0 ? severityOfLetter(answer[li]) : -1;
  if (li >= 0 && answer[li] == 'M') return nullptr;
  if (sev < 0) {
    snprintf(msgArea, sizeof msgArea, "QBS9999E %s(%u): Message No %u is corrupted.\n", trSrcFile,
             static_cast<unsigned>(__LINE__), msgNum);
    TRACE(TR_NLS, "%s", msgArea);
    queueReport(msgArea, true, true, false);
    return nullptr;
  }

  // The response part: 0x12 among the last 7 characters, searched from the end.
  size_t textEnd = len;
  char response[8] = "";
  for (size_t i = len; i > 0 && len - i < 7; --i) {
    // A mark inside the identifier is no response part.
    if (static_cast<unsigned char>(answer[i - 1]) == NLS_RESPONSE_MARK &&
        i - 1 > static_cast<size_t>(li)) {
      snprintf(response, sizeof response, "%s", answer + i);
      textEnd = i - 1;
      break;
    }
  }

  // The stored text: the body alone for Z, T, R and L, else the whole entry,
  // with a five-or-more-digit identifier losing its first digit.
  std::string stored;
  size_t bodyStart = static_cast<size_t>(li) + 2;
  if (!hasIdentifier(static_cast<unsigned>(sev))) {
    if (bodyStart < textEnd) stored.assign(answer + bodyStart, textEnd - bodyStart);
  } else if (li >= 8) {
    stored.assign(answer, 3);
    stored.append(answer + 4, textEnd - 4);
  } else {
    stored.assign(answer, textEnd);
  }
  unsigned storedLen = static_cast<unsigned>(stored.size());

  size_t bytes = offsetof(nlsMsg, text) + storedLen + 1;
  nlsMsg* m = static_cast<nlsMsg*>(rvqMalloc(bytes, trSrcFile, __LINE__));
  if (m == nullptr) {
    snprintf(msgArea, sizeof msgArea,
             "QBS0109E Insufficient memory for allocation of message structure.\n");
    TRACE(TR_NLS, "%s", msgArea);
    queueReport(msgArea, true, false, true);
    return nullptr;
  }
  memset(m, 0, offsetof(nlsMsg, text));
  m->msgNum = static_cast<unsigned short>(msgNum);
  m->severity = static_cast<unsigned char>(sev);
  memcpy(m->response, response, sizeof response);
  memcpy(m->text, stored.data(), storedLen);
  m->text[storedLen] = '\0';
  m->textLen = storedLen;
  ReplacePseudoNull(m->text, storedLen);

  // An ordered body must be complete before formatting may walk it.
  unsigned off = nlsBodyOffset(m);
  bool valid = true;
  if (off < storedLen && m->text[off] == 0)
    valid =
        orderedBodyValid(reinterpret_cast<const unsigned char*>(m->text) + off, storedLen - off);
  else if (off < storedLen)
    valid = printfBodyValid(m->text + off + (m->text[off] == 1 ? 1 : 0));
  if (valid)
    valid = takesWhatCallersPass(msgNum, m->text + off, off < storedLen ? storedLen - off : 0);
  if (!valid) {
    rvqFree(m, trSrcFile, __LINE__);
    snprintf(msgArea, sizeof msgArea, "QBS9999E %s(%u): Message No %u is corrupted.\n", trSrcFile,
             static_cast<unsigned>(__LINE__), msgNum);
    TRACE(TR_NLS, "%s", msgArea);
    queueReport(msgArea, true, true, false);
    return nullptr;
  }
  return m;
}

nlsMsg* nlsObject_t::GetMsg(unsigned msgNum) {
  TRACE(TR_NLS, "Searching for message number: %d\n", msgNum);
  int english = engSelect == 1 ? 1 : 0;
  nlsMsg*& head = english ? engCache : localCache;
  unsigned count = 0;
  if (head != nullptr) {
    nlsMsg* e = head;
    do {
      ++count;
      if (e->msgNum == msgNum) {
        TRACE(TR_NLS, "Found message: %d in cache.\n", msgNum);
        DeleteList(head, e);
        AddList(head, e);
        engSelect = 0;
        return e;
      }
      e = e->next;
    } while (e != head);
  }
  nlsMsg* m = ReadMsg(msgNum, english);
  if (m == nullptr) {
    engSelect = 0;
    return nullptr;
  }
  if (count >= cacheCapacity && head != nullptr) {
    nlsMsg* tail = head->previous;
    TRACE(TR_NLS, "Deleting message: %d from the cache.\n", tail->msgNum);
    DeleteList(head, tail);
    rvqFree(tail, trSrcFile, __LINE__);
  }
  TRACE(TR_NLS, "Adding message: %d to the cache.\n", msgNum);
  AddList(head, m);
  engSelect = 0;
  return m;
}

unsigned char nlGetMsgSev(int msgNum) {
  if (TR_NLS || TR_EXTRC_DETAIL)
    trSeamPrintf(trSrcFile, __LINE__, "Getting severity for message %d\n", msgNum);
  if (nls_mutex == nullptr || pkAcquireMutexNested(nls_mutex) != 0) {
    TRACE(TR_NLS, "Unable to acquire NLS mutex\n");
    return NLS_SEV_E;
  }
  nlsMsg* m = nlsGlobalObject.GetMsg(static_cast<unsigned>(msgNum));
  unsigned char sev = m ? m->severity : static_cast<unsigned char>(NLS_SEV_UNKNOWN);
  if (pkReleaseMutexNested(nls_mutex) != 0) {
    TRACE(TR_NLS, "Unable to release NLS mutex\n");
    nlsFlushReports();
    nlprintf(9999, trSrcFile, __LINE__, "Unable to release NLS mutex\n");
    return NLS_SEV_UNKNOWN;
  }
  nlsFlushReports();
  if (TR_NLS || TR_EXTRC_DETAIL) trSeamPrintf(trSrcFile, __LINE__, "Severity is %d\n", sev);
  return sev;
}

int nlresponse(int msgNum, char* out) {
  if (nls_mutex == nullptr || pkAcquireMutexNested(nls_mutex) != 0) return -1;
  nlsMsg* m = nlsGlobalObject.GetMsg(static_cast<unsigned>(msgNum));
  if (m != nullptr && out != nullptr) strcpy(out, m->response);
  pkReleaseMutexNested(nls_mutex);
  nlsFlushReports();
  return m ? 0 : -1;
}
