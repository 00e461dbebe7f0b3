// Message system start-up, shut-down and printing.
#include "common/nls/nlprint.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/nls/nlsfmt.h"
#include "common/nls/nlsseam.h"
#include "common/string/pkfile.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unx/unicode.h"
#include "common/unxsvc/pseditor.h"

// Message start-up runs in two steps, followed by printing and shut-down. newNlsGlobalObject wipes
// the shared nlsGlobalObject and installs the output functions, so it has to run before nlinit,
// which stores settings in that object and opens the catalogues through NlinitSetup. The print
// calls obtain an allocated text and its severity, raise the program return code, copy the text to
// the logs, show it and free it. nlterm closes the catalogues and clears the initialised mark, so
// a later nlinit does the full set-up again.
static const char trSrcFile[] = "nlprint.cpp";

int logMsgCodepage = 0;
int msgReposCodepage = 1;
int displayCodepage = 0;
int inputCodepage = 1;
int actualNLSCode = 0;

namespace {

void freeText(char*& p) {
  if (p != nullptr) rvqFree(p, trSrcFile, __LINE__);
  // The pointer is passed by reference and cleared, so nlterm followed by destroyNlsGlobalObject
  // does not free errorLogName twice.
  p = nullptr;
}

// Schedule log and error log copies of a printed message.
void logCopies(char* text, unsigned char sev) {
  if (ScheduleMode == 1) nlSeamLogSchedMsg(text);
  // Severities W, E, S and L (5 to 8) reach the error log, and so does 255 for an unreadable
  // message; I (4) and below do not.
  if (sev > NLS_SEV_I) nlSeamLogMsg(text);
}

// Wide argument to multibyte text within room bytes; null or empty stays empty.
std::string toLocal(const wchar_t* w, size_t room) {
  std::string out;
  if (w == nullptr || w[0] == 0) return out;
  out.assign(room, '\0');
  size_t n = wcstombs(&out[0], w, room - 1);
  // One character that cannot be converted empties the whole text. For the language this makes the
  // narrow nlinit return RC_NLS_NAME_TOO_LONG.
  if (n == static_cast<size_t>(-1)) n = 0;
  out.resize(n);
  return out;
}

}  // namespace

void outDeflt(char* text) {
  if (text != nullptr) pkFputs(text, stdout);
}

nlsObject_t* newNlsGlobalObject(nlsOutFunc_t* outFuncs, int envMode) {
  nlsObject_t& o = nlsGlobalObject;
  // A second creation must not lose what the first one holds.
  o.FlushNLSCache(o.localCache);
  o.FlushNLSCache(o.engCache);
  freeText(o.engCatName);
  freeText(o.errorLogName);
  memset(&o, 0, sizeof o);
  actualNLSCode = psEnvInit(envMode);
  psNlsInit();
  o.schedLineStart = 1;
  // The value -1 is what catopen returns on failure; the catalogue code treats it, like null, as
  // closed.
  o.localCat = reinterpret_cast<nl_catd>(-1);
  o.engCat = reinterpret_cast<nl_catd>(-1);
  for (int s = 0; s < NLS_SEV_COUNT; ++s)
    o.outFuncs[s] = (outFuncs != nullptr && outFuncs[s] != nullptr) ? outFuncs[s] : outDeflt;
  return &o;
}

void destroyNlsGlobalObject() {
  nlsObject_t& o = nlsGlobalObject;
  freeText(o.errorLogName);
  o.FlushNLSCache(o.localCache);
  o.FlushNLSCache(o.engCache);
  freeText(o.engCatName);
}

// Frees every cached entry, so no nlsMsg pointer obtained from GetMsg may be used afterwards. The
// catalogues stay open and later lookups read from them again.
void destroyNlsGlobalCache() {
  nlsObject_t& o = nlsGlobalObject;
  o.FlushNLSCache(o.localCache);
  o.FlushNLSCache(o.engCache);
}

int NlinitSetup(const char* lang, const char* catName, int capacity, const char* dsDir,
                cliType_t type, unsigned dateFmt, unsigned timeFmt, unsigned numberFmt,
                nlsReturnInfo_t* info) {
  if (info != nullptr) {
    info->dateFmt = dateFmt;
    setDateFmt(static_cast<int>(dateFmt));
    info->timeFmt = timeFmt;
    setTimeFmt(static_cast<int>(timeFmt));
    info->numberFmt = numberFmt;
    setNumberFmt(static_cast<int>(numberFmt));
  }
  nlsObject_t& o = nlsGlobalObject;
  // A repeated call stops here with 0, but the formats above have already been applied when info
  // was given.
  if (o.initialised) return 0;
  // initMsgSys takes a null catalogue name as a request for English only, so null and empty are
  // both replaced by the default name first.
  const char* name = (catName != nullptr && catName[0] != '\0') ? catName : NLS_CATALOG_NAME;
  return o.initMsgSys(lang, name, type, capacity, dsDir, info);
}

int nlinit(const char* lang, int capacity, const char* errLogName, const char* dsDir,
           const char* schedLogName, unsigned short schedRetainDays, char schedRetainMode,
           unsigned short errRetainDays, char errRetainMode, cliType_t type, unsigned dateFmt,
           unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const char* catName) {
  if (lang == nullptr || lang[0] == '\0' || strlen(lang) > NLS_PATH_SIZE - 1)
    return RC_NLS_NAME_TOO_LONG;
  if (schedLogName != nullptr && strlen(schedLogName) > NLS_PATH_SIZE - 1)
    return RC_NLS_NAME_TOO_LONG;

  logMsgCodepage = TEST_OEMLOGMSGS.set ? 1 : 0;
  msgReposCodepage = TEST_ANSINLSREPOS.set ? 0 : 1;
  displayCodepage = TEST_OEMDISPLAY.set ? 1 : 0;
  // Unlike the three switches above, this one is not set back to 1 when the flag is clear.
  if (TEST_ANSIINPUT.set) inputCodepage = 0;

  nlsObject_t& o = nlsGlobalObject;
  nlSeamResetErrorLogName(const_cast<char*>(errLogName));
  nlSeamLogInit();

  // Provisional value: initMsgSys overwrites it with the locale it chose, or with en_US when it
  // falls back to English.
  if (info != nullptr) snprintf(info->language, sizeof info->language, "%s", lang);
  snprintf(o.schedLogName, sizeof o.schedLogName, "%s", schedLogName ? schedLogName : "");
  o.cliType = type;
  o.schedRetainDays = schedRetainDays;
  o.schedRetainMode = schedRetainMode;
  o.errRetainDays = errRetainDays;
  o.errRetainMode = errRetainMode;
  date_fmt = dateFmt;
  time_fmt = timeFmt;
  number_fmt = numberFmt;

  int rc = NlinitSetup(lang, catName, capacity, dsDir, type, dateFmt, timeFmt, numberFmt, info);

  setDateFmt();
  setTimeFmt();
  setNumberFmt();
  // A failed set-up must run again next time, not be taken as done.
  if (rc == 0) o.initialised = 1;
  return rc;
}

int nlinit(const wchar_t* lang, int capacity, const wchar_t* errLogName, const wchar_t* dsDir,
           const wchar_t* schedLogName, unsigned short schedRetainDays, char schedRetainMode,
           unsigned short errRetainDays, char errRetainMode, cliType_t type, unsigned dateFmt,
           unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const wchar_t* catName) {
  std::string l = toLocal(lang, NLS_PATH_SIZE);
  std::string e = toLocal(errLogName, NLS_PATH_SIZE);
  std::string s = toLocal(schedLogName, NLS_PATH_SIZE);
  std::string d = toLocal(dsDir, 1024);
  std::string c = toLocal(catName, 1024);
  // Null wide arguments arrive as empty strings, not as null; an empty catalogue name still
  // selects the default in NlinitSetup.
  return nlinit(l.c_str(), capacity, e.c_str(), d.c_str(), s.c_str(), schedRetainDays,
                schedRetainMode, errRetainDays, errRetainMode, type, dateFmt, timeFmt, numberFmt,
                info, c.c_str());
}

void nlterm() {
  nlsObject_t& o = nlsGlobalObject;
  freeText(o.errorLogName);
  // Also destroys nls_mutex and sets it to null; the next initMsgSys creates it again. The message
  // caches are left as they are.
  o.termMsgSys();
  nlSeamLogTerm();
  o.initialised = 0;
}

namespace {

// Raises the code, copies the formatted text to the logs, shows it and frees it.
void printFormatted(int msgNum, char* text, unsigned char sev) {
  // Without a text nothing is raised, logged or shown, whereas nlfprintf raises the code before it
  // formats.
  if (text == nullptr) return;
  nlSeamRaiseProgramRc(msgNum);
  logCopies(text, sev);
  // API clients get the log copies but no output. msgOut itself drops a severity outside 0 to 8,
  // such as 255.
  if (nlsGlobalObject.cliType != ctCLAPI) msgOut(sev, text);
  rvqFree(text, trSrcFile, __LINE__);
}

}  // namespace

// The stream is ignored: the severity's output function decides where the text goes.
int nlvfprintf(FILE*, int msgNum, va_list args) {
  char* text = nullptr;
  unsigned char sev = 0;
  nlVmessage(msgNum, text, args, &sev);
  printFormatted(msgNum, text, sev);
  return 0;
}

int nlprintf(int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  nlvfprintf(nullptr, msgNum, ap);
  va_end(ap);
  return 0;
}

int nlprintfNoInserts(int msgNum) {
  char* text = nullptr;
  unsigned char sev = 0;
  nlVmessageNoInserts(msgNum, text, &sev);
  printFormatted(msgNum, text, sev);
  return 0;
}

namespace {
// The terminal line editor prints its catalogue messages through this unit.
struct EditorPrinterInstaller {
  // Runs during static initialisation and only hands over the function pointer; no message is
  // printed at that point.
  EditorPrinterInstaller() { psEditorSetMessagePrinter(nlprintf); }
} installEditorPrinter;
}  // namespace

int nlfprintf(FILE* stream, int msgNum, ...) {
  nlSeamRaiseProgramRc(msgNum);
  char* text = nullptr;
  unsigned char sev = 0;
  va_list ap;
  va_start(ap, msgNum);
  nlVmessage(msgNum, text, ap, &sev);
  va_end(ap);
  if (text == nullptr) return 0;
  logCopies(text, sev);
  // An API client is kept quiet on stdout and stderr only; a message for another stream is still
  // written. The text goes straight to the stream, bypassing the output functions by severity.
  bool quiet = nlsGlobalObject.cliType == ctCLAPI && (stream == stdout || stream == stderr);
  if (stream != nullptr && !quiet) pkFputs(text, stream);
  rvqFree(text, trSrcFile, __LINE__);
  return 0;
}
