// The preference model's write-back: every preference the editor changed
// becomes one option line (or a removal) in the user options file or in the
// current server's stanza of the system options file; then both files are
// written back whole.
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/comgui/optcommon.h"
#include "common/filem/corrtabc.h"
#include "common/mem/rvqmem.h"
#include "common/opt/optfilelock.h"
#include "common/string/dstringutils.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "optwrite.cpp";

namespace {

// The attribute lets the compiler check the arguments against the format string at each call,
// which matters because many callers pass casts chosen to fit %d or %lu.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  va_list a;
  va_start(a, f);
  va_list b;
  // The first vsnprintf uses up its argument list while measuring, so the second needs a copy
  // taken beforehand. For "%s %d" with TCPPORT and 1500, the first pass returns 12 and the string
  // is made 12 characters long.
  va_copy(b, a);
  int n = vsnprintf(nullptr, 0, f, a);
  va_end(a);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size is one larger than the string because vsnprintf also writes a terminating null, which
  // lands on the null the string keeps behind its last character. An empty result or a formatting
  // error skips this and gives an empty string.
  if (n > 0) vsnprintf(&s[0], s.size() + 1, f, b);
  va_end(b);
  return s;
}

// A value with a line break would end the option line early and start lines
// of its own (a command run by the scheduler, say): such a line is refused
// like one that fails validation.
bool hasLineBreak(const char* line) { return strpbrk(line, "\r\n") != nullptr; }

const char kBlanks[] = " \t\r\n\f\v";

// The ninth character compared is the blank, so a PASSWORDACCESS or PASSWORDDIR line does not
// count as a password line and is still traced in full.
bool isPasswordLine(const char* line) { return strncasecmp(line, "PASSWORD ", 9) == 0; }

const char* yesNo(int v) { return v == 1 ? "YES" : "NO"; }

// Cuts the text to size - 1 characters and terminates it; a null source gives an empty text. The
// size must be at least 1, as size - 1 would otherwise wrap to a huge number, and the two buffers
// must not overlap.
void copyText(char* dst, size_t size, const char* src) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// A null text and an empty one are equal here, so a list that was never set and one that was
// cleared do not cause a write.
bool sameText(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

// Gives an empty string, not null, when there is no options object or the id has no keyword, so
// that the result can go straight into a %s.
const char* optionCommonClass::keyword(unsigned short id) const {
  const char* kw = options ? optSTGetKeyWord(options->optGetShTabP(), id) : nullptr;
  return kw ? kw : "";
}

// ---------------------------------------------------------------------------
// Routing helpers

int optionCommonClass::setOptionString(optCommonGuiData* r, uint8_t mask, const char* line) {
  // With systemMode 1 both files have to exist, whichever one the line goes to; otherwise the user
  // file is enough. Failure is 0, and it makes setCommonGuiData give up the whole save.
  if (!line || !userFile || !r || (systemMode == 1 && !systemFile)) return 0;
  if (hasLineBreak(line)) {
    TRACE(TR_CONFIG, "setOptionString(): a value with a line break is refused\n");
    return 0;
  }
  // With one options file, either bit leads to it. A mask of 64, which would mean the stanza,
  // therefore edits the user file here.
  if (systemMode != 1)
    return (mask & (SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM)) ? userFile->setOptionString(line) : 1;
  // The order decides when both bits are set: the user file gets the line and the stanza stays as
  // it is.
  if (mask & SOURCE_UPDATE_USER) return userFile->setOptionString(line);
  if (mask & SOURCE_UPDATE_SYSTEM) return systemFile->setOptionString(r->currentServer, line);
  // A mask with neither bit is no failure: nothing is written, and the caller goes on to record
  // the new value as if it had been.
  return 1;
}

// This form changes a line where it already stands. The caller finds the two flags with
// isOptionInFile first and passes 1 for the file that should get the edit.
int optionCommonClass::setOptionString(optCommonGuiData* r, uint8_t mask, const char* line,
                                       int foundInUser, int foundInStanza) {
  if (!line || !userFile || !r || (systemMode == 1 && !systemFile)) return 0;
  if (hasLineBreak(line)) return 0;
  if (systemMode != 1)
    return (mask & (SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM)) ? userFile->setOptionString(line) : 1;
  if ((mask & SOURCE_UPDATE_USER) && foundInUser == 1) return userFile->setOptionString(line);
  // The stanza is chosen by foundInStanza alone and the mask is not consulted, unlike the user
  // file above, which needs both its bit and its flag. When neither file is chosen, the result is
  // still 1.
  if (foundInStanza == 1) return systemFile->setOptionString(r->currentServer, line);
  return 1;
}

// For options that may stand on several lines, such as domains and users: the line is added and
// none is replaced. With systemMode 1 the two bits are independent, so a mask of 96 would add the
// line to both files, where setOptionString would pick one.
int optionCommonClass::appendOptionString(optCommonGuiData* r, uint8_t mask, const char* line) {
  if (!line || !userFile || !r || (systemMode == 1 && !systemFile)) return 0;
  if (hasLineBreak(line)) return 0;
  if (systemMode != 1)
    return (mask & (SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM)) ? userFile->appendOptionString(line)
                                                                : 1;
  int rc = 1;
  if (mask & SOURCE_UPDATE_USER) rc = userFile->appendOptionString(line);
  if (mask & SOURCE_UPDATE_SYSTEM) rc = systemFile->appendOptionString(r->currentServer, line);
  return rc;
}

// With both equal to 1 the mask is ignored and the option leaves the user file and the stanza
// alike. Callers use that before they write a list anew, so that no old entry in the other file is
// left beside the new ones.
void optionCommonClass::removeLines(uint8_t mask, const char* kw, int both) {
  if (!kw || !userFile) return;
  bool toUser = both == 1 || (mask & SOURCE_UPDATE_USER);
  if (systemMode != 1) {
    // In the one-file mode the system bit also means the user file, the same rule setOptionString
    // follows.
    if (both == 1 || (mask & (SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM))) userFile->removeLines(kw);
    return;
  }
  if (toUser) userFile->removeLines(kw);
  if ((both == 1 || (mask & SOURCE_UPDATE_SYSTEM)) && systemFile && options) {
    // removeOptionStmt takes an option id, so the keyword is looked up in the table first.
    // Abbreviations of at least the minimum length match, the first row in table order wins, and
    // the row with OPT_ZZZLASTENTRY ends the search.
    for (const optSharedOptionTableEntry_t* row = options->keywordTable; row->id != OPT_ZZZLASTENTRY;
         ++row)
      if (row->keyword && ofcWordNames(kw, row->keyword, row->minAbbrev)) {
        // The stanza comes from the record, while setOptionString and appendOptionString take it
        // from the data handed in. Both must name the same server for a removal and the lines
        // written after it to meet in one stanza.
        systemFile->removeOptionStmt(record.currentServer, row->id);
        break;
      }
  }
}

void optionCommonClass::isOptionInFile(optCommonGuiData* r, const char* kw, int* inUser,
                                       int* inStanza) {
  // The results are cleared ahead of the checks below, so a caller that passes a null keyword or
  // has no user file reads 0 for both and not stale values.
  if (inUser) *inUser = 0;
  if (inStanza) *inStanza = 0;
  if (!r || !kw || !userFile) return;
  int known = 0;
  if (inUser && userFile->locateOption(kw, &known)) *inUser = 1;
  // The stanza is searched in the two-file mode alone; in the one-file mode inStanza stays 0 even
  // for a line that is present.
  if (systemMode == 1 && systemFile && inStanza &&
      systemFile->locateOption(r->currentServer, kw, &known))
    *inStanza = 1;
}

int optionCommonClass::setGuiString(optCommonGuiData* r, const char* kw, const char* newText,
                                    char* oldText, uint8_t mask, int limit, int quote) {
  // The common path of the text preferences: an unchanged text returns 1 with the file untouched,
  // a changed one becomes a line, and the record follows once the line is accepted. The oldText
  // buffer must hold limit + 1 bytes.
  if (!newText || !oldText) return 0;
  if (strcmp(newText, oldText) == 0) return 1;
  // Quoted for paths and commands, which may contain blanks. With the quotes, a path such as
  // /var/my logs/a.log stays one value.
  std::string line = quote ? format("%s \"%s\"", kw, newText) : format("%s %s", kw, newText);
  // For a password the trace shows the keyword in place of the line, so the value does not reach
  // the trace output here.
  if (TR_CONFIG)
    TRACE(TR_CONFIG, "Setting option: %s\n", isPasswordLine(line.c_str()) ? "PASSWORD" : line.c_str());
  if (!setOptionString(r, mask, line.c_str())) return 0;
  // Reached after the line was accepted, so a refused line leaves the record with the old text.
  // The limit cuts the record's copy alone; the file got newText in full.
  copyText(oldText, static_cast<size_t>(limit) + 1, newText);
  return 1;
}

int optionCommonClass::divideInLinesAndAppend(optCommonGuiData* r, const char* kw, uint8_t mask,
                                              const char* text) {
  // No text means no lines. Callers remove the old lines first, so an emptied list ends with the
  // option gone from the file.
  if (!text || !*text) return 1;
  std::vector<std::string> words;
  std::string all(text);
  for (size_t at = all.find_first_not_of(kBlanks); at != std::string::npos;
       at = all.find_first_not_of(kBlanks, at)) {
    // A word ends at the next blank or at the end of the text. Runs of blanks give no empty words:
    // "root  staff" yields two entries, because the loop header skips to the next character that
    // is not blank.
    size_t end = all.find_first_of(kBlanks, at);
    std::string word = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A word longer than OPT_KEYWORD_MAX is cut to that length, not refused.
    if (word.size() > OPT_KEYWORD_MAX) word.resize(OPT_KEYWORD_MAX);
    words.push_back(word);
    if (end == std::string::npos) break;
    at = end;
  }
  // A stanza takes each appended line first after its header: the words go
  // in last first, so the lines stand in the order of the text.
  bool toStanza = systemMode == 1 && !(mask & SOURCE_UPDATE_USER) && (mask & SOURCE_UPDATE_SYSTEM);
  // For the text "a b c" the words go in as c, b, a. Each lands directly under the header and
  // pushes the earlier ones down, which leaves a, b, c. The user file needs no reversal and takes
  // the words as they come.
  if (toStanza) std::reverse(words.begin(), words.end());
  for (const std::string& w : words)
    if (!appendOptionString(r, mask, format("%s %s", kw, w.c_str()).c_str())) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// The frame

int optionCommonClass::setCommonGuiData(optCommonGuiData* r) {
  // The save runs in four stages: load both files as line lists, let the write steps edit the
  // lists and the record, write the lists back, then load the options again. The steps touch no
  // file on disk themselves, which is what lets a refused line abandon the save without a
  // half-written file.
  TRACE(TR_CONFIG, "Entering setCommonGuiData()\n");
  if (TR_CONFIG && r) {
    TRACE(TR_CONFIG, "Tracing client options follows:\n");
    printCommonGuiData(r);
  }
  if (!userFile || !r || (systemMode == 1 && !systemFile)) return 0;

  int rc = 1;
  {
    // Two browsers editing at once: each edit reads the files as the other
    // left them.
    std::lock_guard<std::recursive_mutex> lock(optFileMutex());
    // Opening for update is tried first because its success is what later permits writing. If it
    // fails, reading is tried, so that the steps still have lines to look through.
    bool userForUpdate = userFile->getFile("r+") == 1;
    if (!userForUpdate && !userFile->getFile("r")) userFile->unGetFile();
    bool sysForUpdate = false;
    if (systemMode == 1) {
      sysForUpdate = systemFile->getFile("r+") == 1;
      if (!sysForUpdate && !systemFile->getFile("r")) systemFile->unGetFile();
    }
    // A file read only for reading is edited in memory and never written.
    bool ok = writeGeneral(r) && writeCmdLineWebAuth(r) && writeInclExcl(r) && writeBackup(r) &&
              writeScheduler(r) && writeImageComm(r) && writeNlsTraceHsm(r);
    // The steps are joined with &&, so the first refusal ends them and the remaining ones do not
    // run. Both lists are given up here, and the files on disk keep their content.
    if (!ok) {
      TRACE(TR_CONFIG, "setCommonGuiData(): a line was refused; no file is written\n");
      userFile->unGetFile();
      if (systemFile) systemFile->unGetFile();
      return 0;
    }
    // A failed write sets rc and does not return, so the system file is still written when the
    // user file could not be.
    if (userForUpdate && !userFile->setFile()) rc = 0;
    if (sysForUpdate) {
      // Has to come before setFile, which writes the list as it stands at that moment.
      systemFile->removeTemporaryServer();
      if (!systemFile->setFile()) rc = 0;
    }
  }
  // The options are read again after the lock block has ended, and just when no write failed, so
  // the reader sees the files as they were saved. Without reloadOptions the save ends here with
  // success.
  if (rc == 1 && reloadOptions) {
    optError* err = new_optError();
    if (!err) return 0;
    options->optReset();
    clientOptions* fresh = getClientOptions(err);
    if (fresh) reloadOptions = fresh;
    // Both conditions are needed: the reader can return an object and still report an error
    // through err. Either failure turns the result into 0 although the files have been written.
    rc = fresh && err->rc == 0 ? 1 : 0;
    delete_optError(err);
  }
  TRACE(TR_CONFIG, "Exiting setCommonGuiData(): %d\n", rc);
  return rc;
}

// ---------------------------------------------------------------------------
// The preference steps

namespace {

// Writes a yes/no, number or word preference when it changed and records it.
struct Steps {
  // Both members are borrowed, so a Steps object must not outlive the write method that creates
  // it. Its four methods share one contract: an equal value returns true with nothing written, a
  // refused line returns false with the model unchanged, and an accepted line updates the model.
  // Returning bool lets the callers chain them with &&.
  optionCommonClass& m;
  optCommonGuiData* r;

  template <typename T>
  bool yesno(const char* kw, T given, T& model, uint8_t mask) {
    if (given == model) return true;
    if (!m.setOptionString(r, mask, format("%s %s", kw, yesNo(static_cast<int>(given))).c_str()))
      return false;
    model = given;
    return true;
  }
  template <typename T>
  bool number(const char* kw, T given, T& model, uint8_t mask) {
    if (given == model) return true;
    // The cast makes fields of different widths fit %d, so one template serves 16-bit and 32-bit
    // numbers.
    if (!m.setOptionString(r, mask, format("%s %d", kw, static_cast<int>(given)).c_str()))
      return false;
    model = given;
    return true;
  }
  template <typename T>
  bool unsignedNumber(const char* kw, T given, T& model, uint8_t mask) {
    if (given == model) return true;
    // Passes the value as unsigned long, because a 32-bit field can exceed what int holds:
    // 3000000000 is written as it is, where %d would give a negative number.
    if (!m.setOptionString(r, mask, format("%s %lu", kw, static_cast<unsigned long>(given)).c_str()))
      return false;
    model = given;
    return true;
  }
  template <typename T>
  bool word(const char* kw, T given, T& model, uint8_t mask, const char* text) {
    // The caller has built text before this comparison runs, so an index into a word table must be
    // in range even for an unchanged value. That is why the callers check the range in front of or
    // inside the call.
    if (given == model) return true;
    if (!m.setOptionString(r, mask, format("%s %s", kw, text).c_str())) return false;
    model = given;
    return true;
  }
};

}  // namespace

// Pastes the name onto OPT_ and asks the member keyword() for its text, so KW(TCPPORT) is
// keyword(OPT_TCPPORT). It works inside methods of the class alone, which is why Steps receives
// finished keywords.
#define KW(name) keyword(OPT_##name)

// Reads the second word of the user file's SERVERNAME line and compares it with server in any
// case. The first word is dropped unchecked, as getOptionString already matched it and it may be
// abbreviated. A missing line, or one with no name after the keyword, gives false.
bool optionCommonClass::userFileNamesServer(const char* server) {
  const char* text = userFile->getOptionString(KW(SERVERNAME));
  if (!text) return false;
  std::istringstream in(text);
  std::string kw, name;
  in >> kw >> name;
  return !name.empty() && strcasecmp(name.c_str(), server) == 0;
}

// Runs first among the steps because it brings the record's serverName up to date, which
// writeStatements later uses to find the stanza for the include/exclude lines.
int optionCommonClass::writeGeneral(optCommonGuiData* r) {
  optGeneralPanel& g = r->general;
  optGeneralPanel& mg = record.general;
  Steps s{*this, r};

  // The server to use always goes into the user file; a server the system
  // file has no stanza for gets one, reached on this machine.
  const bool serverChanged = strcmp(g.serverName, mg.serverName) != 0;
  if (serverChanged || g.serverNameForceToWrite == 1) {
    // Cleared in the data handed in, so a second save of the same data does not force the line
    // again.
    g.serverNameForceToWrite = 0;
    std::string line = format("%s %s", KW(SERVERNAME), g.serverName);
    // Written again unchanged, a line that already names the server (in
    // any case, as servers are named) stays as the user wrote it.
    if (serverChanged || !userFileNamesServer(g.serverName))
      if (!setOptionString(r, SOURCE_UPDATE_USER, line.c_str())) return 0;
    // The record takes the name even when the file's line was left alone, since that line names
    // the same server apart from case.
    copyText(mg.serverName, sizeof mg.serverName, g.serverName);
    if (systemMode == 1 && systemFile && !systemFile->locateServer(g.serverName)) {
      // The SERVERNAME line becomes the header of a new stanza, and the address goes below it. The
      // header has to be there first, as appendOptionString places its line within the stanza of
      // the named server.
      systemFile->appendString(line.c_str());
      systemFile->appendOptionString(g.serverName,
                                     format("%s %s", KW(TCPSERVERADDRESS), "127.0.0.1").c_str());
    }
  }
  if (!setGuiString(r, KW(NODENAME), g.nodeName, mg.nodeName, g.nodeNameMask, OCG_NAME_LEN - 1, 0))
    return 0;
  if (!setGuiString(r, KW(ASNODENAME), g.asNodeName, mg.asNodeName, g.asNodeNameMask,
                    OCG_NAME_LEN - 1, 0))
    return 0;
  static const char* const kRename[] = {"NO", "YES", "PROMPT"};
  // The check for values above 2 stands before the s.word call, so || keeps kRename from being
  // read out of range; such a value counts as success and the chain goes on. The field is unsigned
  // and needs no lower check.
  bool ok = s.yesno(KW(TAPEPROMPT), g.promptBefMnt, mg.promptBefMnt, g.promptBefMntMask) &&
            (g.autoFsRename > 2 ||
             s.word(KW(AUTOFSRENAME), g.autoFsRename, mg.autoFsRename, g.autoFsRenameMask,
                    kRename[g.autoFsRename])) &&
            s.yesno(KW(ENABLELANFREE), g.enableLANFree, mg.enableLANFree, g.enableLANFreeMask) &&
            s.number(KW(RESOURCEUTILIZATION), g.resourceUtilization, mg.resourceUtilization,
                     g.resourceUtilizationMask) &&
            s.yesno(KW(SKIPNTSECURITYCRC), g.skipNTSecurityCRC, mg.skipNTSecurityCRC,
                    g.skipNTSecurityCRCMask) &&
            s.yesno(KW(SKIPNTPERMISSIONS), g.skipNTPermissions, mg.skipNTPermissions,
                    g.skipNTPermissionsMask) &&
            s.yesno(KW(GUITREEVIEWAFTERBACKUP), g.treeViewAfterBackup, mg.treeViewAfterBackup,
                    g.treeViewAfterBackupMask) &&
            s.word(KW(CLIENTVIEW), g.clientView, mg.clientView, g.clientViewMask,
                   g.clientView == 1 ? "LUMEX" : "STANDARD") &&
            s.unsignedNumber(KW(TXNBYTELIMIT), g.bytesPerTrans, mg.bytesPerTrans,
                             g.bytesPerTransMask);
  if (!ok) return 0;
  return writeLog(r, g.errorLog, mg.errorLog, OPT_ERRORLOGNAME, OPT_ERRORLOGRETENTION,
                  OPT_ERRORLOGMAX);
}

// The ids select the log, so the error log and the scheduler log share the same rules for name,
// retention and size.
int optionCommonClass::writeLog(optCommonGuiData* r, optLogFrame& f, optLogFrame& mf,
                                unsigned short nameId, unsigned short retentionId,
                                unsigned short maxId) {
  // An empty path is skipped, so clearing the field does not write an empty log name and the
  // existing line stays.
  if (f.pathFileName[0] &&
      !setGuiString(r, keyword(nameId), f.pathFileName, mf.pathFileName, f.pathFileNameMask,
                    OCG_PATH_LEN - 1, 1))
    return 0;
  if (f.pruneOldEntries != mf.pruneOldEntries || f.retentionDays != mf.retentionDays ||
      f.savePrunedEntries != mf.savePrunedEntries) {
    // With pruning on, 30 days and saving on, the values are "30 S"; with saving off, "30 D". With
    // pruning off, the line ends in N and the other two fields are left out. A change in any of
    // the three writes the whole line again.
    std::string line = !f.pruneOldEntries ? format("%s N", keyword(retentionId))
                                          : format("%s %d %s", keyword(retentionId), f.retentionDays,
                                                   f.savePrunedEntries == 1 ? "S" : "D");
    if (!setOptionString(r, f.retentionMask, line.c_str())) return 0;
    mf.pruneOldEntries = f.pruneOldEntries;
    mf.retentionDays = f.retentionDays;
    mf.savePrunedEntries = f.savePrunedEntries;
  }
  // With wrapping off, the removal is made on each save, changed or not, and needs no comparison
  // with the record.
  if (!f.enableWrap) {
    removeLines(f.maxLogSizeMask, keyword(maxId), 0);
  } else if (f.maxLogSize != mf.maxLogSize) {
    if (!setOptionString(r, f.maxLogSizeMask, format("%s %u", keyword(maxId), f.maxLogSize).c_str()))
      return 0;
    mf.maxLogSize = f.maxLogSize;
  }
  mf.enableWrap = f.enableWrap;
  return 1;
}

int optionCommonClass::writeCmdLineWebAuth(optCommonGuiData* r) {
  Steps s{*this, r};
  optCmdLinePanel& c = r->cmdLine;
  optCmdLinePanel& mc = record.cmdLine;
  if (c.processInfoDisplay != mc.processInfoDisplay) {
    // QUIET and VERBOSE are separate keywords for one choice, so writing the new one would not
    // replace the old. The opposite keyword goes first, or the file would hold both. The new line
    // is the bare keyword without a value.
    removeLines(c.processInfoDisplayMask, c.processInfoDisplay ? KW(QUIET) : KW(VERBOSE), 0);
    if (!setOptionString(r, c.processInfoDisplayMask, c.processInfoDisplay ? KW(VERBOSE) : KW(QUIET)))
      return 0;
    mc.processInfoDisplay = c.processInfoDisplay;
  }
  // The two scroll lines are written as a pair even if one value changed. The record is updated
  // once both are accepted.
  if (c.scrollToEnd != mc.scrollToEnd || c.scrollLines != mc.scrollLines) {
    if (!setOptionString(r, c.scrollToEndMask,
                         format("%s %s", KW(SCROLLPROMPT), yesNo(c.scrollToEnd)).c_str()) ||
        !setOptionString(r, c.scrollLinesMask, format("%s %d", KW(SCROLLLINES), c.scrollLines).c_str()))
      return 0;
    mc.scrollToEnd = c.scrollToEnd;
    mc.scrollLines = c.scrollLines;
  }

  optWebClientPanel& w = r->webClient;
  optWebClientPanel& mw = record.webClient;
  if (!s.number(KW(HTTPPORT), w.httpPort, mw.httpPort, w.httpPortMask)) return 0;
  // Both ports share a line, so a change of one writes the other again too: 2000 and 2001 give
  // "2000,2001" after the keyword.
  if (w.cadPort != mw.cadPort || w.agentPort != mw.agentPort) {
    if (!setOptionString(r, w.webPortsMask,
                         format("%s %d,%d", KW(WEBPORTS), w.cadPort, w.agentPort).c_str()))
      return 0;
    mw.cadPort = w.cadPort;
    mw.agentPort = w.agentPort;
  }
  if (!s.word(KW(REVOKEREMOTEACCESS), w.revokeRemoteAccess, mw.revokeRemoteAccess,
              w.revokeRemoteAccessMask, w.revokeRemoteAccess == 1 ? "ACCESS" : "NONE"))
    return 0;
  if (w.cadWebClientMode != mw.cadWebClientMode || w.cadScheduleMode != mw.cadScheduleMode) {
    // A mode that is off contributes an empty string, so the line can carry extra blanks: the web
    // client alone gives "WEBCLIENT" with a blank after it.
    std::string line = format("%s %s %s", KW(MANAGEDSERVICES), w.cadWebClientMode == 1 ? "WEBCLIENT" : "",
                              w.cadScheduleMode == 1 ? "SCHEDULE" : "");
    // The line is edited in the file where the option already stands, the user file being asked
    // first. If neither file has it, the mask alone decides where it goes.
    int inUser = 0, inStanza = 0;
    isOptionInFile(r, KW(MANAGEDSERVICES), &inUser, &inStanza);
    int ok;
    if (!inUser && !inStanza)
      ok = setOptionString(r, w.managedServicesMask, line.c_str());
    else if (inUser)
      ok = setOptionString(r, w.managedServicesMask, line.c_str(), 1, 0);
    else
      ok = setOptionString(r, w.managedServicesMask, line.c_str(), 0, 1);
    if (!ok) return 0;
    mw.cadWebClientMode = w.cadWebClientMode;
    mw.cadScheduleMode = w.cadScheduleMode;
  }

  optAuthPanel& a = r->auth;
  optAuthPanel& ma = record.auth;
  if (!s.word(KW(PASSWORDACCESS), a.passwordAccess, ma.passwordAccess, a.passwordAccessMask,
              a.passwordAccess == 1 ? "GENERATE" : "PROMPT") ||
      !setGuiString(r, KW(PASSWORD), a.password, ma.password, a.passwordMask, 64, 0) ||
      !setGuiString(r, KW(PASSWORDDIR), a.passwordDir, ma.passwordDir, a.passwordDirMask, 1023, 1))
    return 0;
  // The pointers are held by reference, because the loop below replaces the record's own pointer
  // and not a copy of it. The mask and keyword are plain values.
  struct ListText {
    char*& given;
    char*& model;
    uint8_t mask;
    const char* kw;
  };
  ListText lists[] = {{a.unixUserListString, ma.unixUserListString, a.usersMask, KW(USERS)},
                      {a.unixGroupListString, ma.unixGroupListString, a.groupsMask, KW(GROUPS)}};
  for (ListText& l : lists) {
    if (sameText(l.given, l.model)) continue;
    // The old lines have to go before the new ones are appended, as each name has its own line and
    // appending does not replace. For an emptied list nothing is appended afterwards.
    removeLines(l.mask, l.kw, 0);
    if (!divideInLinesAndAppend(r, l.kw, l.mask, l.given)) return 0;
    // The record gets its own copy, so it does not depend on how long the request's text lives.
    // The copy is made before the old text is freed, so running out of memory leaves the record
    // with a valid pointer.
    char* copy = l.given ? StrDup(l.given) : nullptr;
    if (l.given && !copy) return 0;
    if (l.model && l.model != l.given) dsFree(l.model);
    l.model = copy;
  }
  if (strcmp(a.mailprog, ma.mailprog) != 0) {
    if (!setOptionString(r, a.mailprogMask, format("%s %s", KW(MAILPROG), a.mailprog).c_str()))
      return 0;
    copyText(ma.mailprog, sizeof ma.mailprog, a.mailprog);
  }
  static const char* const kKey[] = {"PROMPT", "SAVE"};
  // The range test keeps kKey from being indexed with anything but 0 or 1; 2 and other values
  // become GENERATE.
  return s.word(KW(ENCRYPTKEY), a.encryptKey, ma.encryptKey, a.encryptKeyMask,
                a.encryptKey == 0 || a.encryptKey == 1 ? kKey[a.encryptKey] : "GENERATE") &&
         s.word(KW(ENCRYPTIONTYPE), a.encryptType, ma.encryptType, a.encryptTypeMask,
                a.encryptType == 0 ? "DES56" : "AES128");
}

int optionCommonClass::writeInclExcl(optCommonGuiData* r) {
  // Works in three parts: the memory-efficient method and cache location, the names of the two
  // include/exclude files, and last the statements. What changed decides whether the statements
  // are edited in place, written anew or left alone.
  optPerformanceTuningPanel& p = r->performanceTuning;
  optPerformanceTuningPanel& mp = record.performanceTuning;
  // The memory-efficient method goes straight into the stanza.
  if (p.memoryEfficientRadio != mp.memoryEfficientRadio && p.fileSpaceSelectionRadio == 0) {
    static const char* const kMethod[] = {"NO", "YES", "DISKCACHEMETHOD"};
    const char* w = p.memoryEfficientRadio >= 0 && p.memoryEfficientRadio <= 2
                        ? kMethod[p.memoryEfficientRadio]
                        : "NO";
    // This line goes to the file object directly, past the mask and the line-break check of
    // setOptionString. The value is one of three fixed words, with NO for a number out of range.
    std::string line = format("%s %s", KW(MEMORYEFFICIENTBACKUP), w);
    // The one options file of the one-file mode holds it there.
    int ok = systemFile ? systemFile->setOptionString(r->currentServer, line.c_str())
                        : userFile->setOptionString(line.c_str());
    if (!ok) return 0;
    mp.memoryEfficientRadio = p.memoryEfficientRadio;
  }
  // An empty location removes the option's lines, on each save, whereas a text is written just
  // when it differs from the record.
  if (!p.diskCacheLocation[0])
    removeLines(p.diskCacheLocationMask, KW(DISKCACHELOCATION), 0);
  else if (!setGuiString(r, KW(DISKCACHELOCATION), p.diskCacheLocation, mp.diskCacheLocation,
                         p.diskCacheLocationMask, 1279, 1))
    return 0;

  optInclExclPanel& ie = r->inclExcl;
  optInclExclPanel& mie = record.inclExcl;
  // Writes or removes one of the two file-name options and then updates the record. A refused line
  // returns false before the copy, so the record keeps the old name. One size serves both arrays
  // because they are equally long.
  auto fileLine = [&](const char* given, char* model, uint8_t mask, unsigned short id) {
    if (!given[0])
      removeLines(mask, keyword(id), 0);
    else if (!setOptionString(r, mask, format("%s %s", keyword(id), given).c_str()))
      return false;
    copyText(model, sizeof ie.inclExcl, given);
    return true;
  };
  bool inclChanged = strcmp(ie.inclExcl, mie.inclExcl) != 0;
  bool dfsChanged = strcmp(ie.inclExclDfs, mie.inclExclDfs) != 0;
  // The same pointer means the memory-efficient statements were not edited. Then a changed file
  // name has all statements written anew, a changed statement list alone is edited in place, and
  // with no change the method ends with success.
  if (p.memEfficientOutList == mp.memEfficientInList) {
    mp.memEfficientOutList = p.memEfficientOutList;
    if (inclChanged) {
      if (!fileLine(ie.inclExcl, mie.inclExcl, ie.inclExclMask, OPT_INCLEXCL)) return 0;
      if (dfsChanged && !fileLine(ie.inclExclDfs, mie.inclExclDfs, ie.inclExclDfsMask, OPT_DFSINCLEXCL))
        return 0;
      return writeStatements(r);
    }
    if (dfsChanged) {
      if (!fileLine(ie.inclExclDfs, mie.inclExclDfs, ie.inclExclDfsMask, OPT_DFSINCLEXCL)) return 0;
      return writeStatements(r);
    }
    if (ie.inclExclOutList != mie.inclExclInList) return writeStatements(r, true);
    return 1;
  }
  // The memory-efficient statements changed: they follow the others. An
  // unchanged list of the others is the model's own, in processing order.
  listElement_t* others = nullptr;
  // The record's in list runs from the last statement to the first, and merging it as it is would
  // turn the user's order around in the file. An edited list is in file order already and skips
  // this.
  if (ie.inclExclOutList == mie.inclExclInList && ie.inclExclOutList) {
    others = listElementListReversed(ie.inclExclOutList);
    size_t want = 0, got = 0;
    for (const listElement_t* e = ie.inclExclOutList; e; e = e->next) ++want;
    for (const listElement_t* e = others; e; e = e->next) ++got;
    // The reversing copy leaves out entries it cannot copy. A shorter result would drop statements
    // from the file without notice, so the save is refused when the counts differ.
    if (got != want) {
      listElementListDelete(&others);
      return 0;
    }
  }
  listElement_t* merged =
      mergeMemEfficientList(p.memEfficientOutList, others ? others : ie.inclExclOutList);
  // The reversed list is released as soon as the merge is done, so merged must hold its own copies
  // of the texts.
  listElementListDelete(&others);
  // The edited list is no longer needed after the merge and is released here. The record's in list
  // is left alone, because the record still points to it.
  if (ie.inclExclOutList != mie.inclExclInList) {
    listElement_t* old = ie.inclExclOutList;
    listElementListDelete(&old);
  }
  ie.inclExclOutList = merged;
  if (inclChanged && !fileLine(ie.inclExcl, mie.inclExcl, ie.inclExclMask, OPT_INCLEXCL)) return 0;
  if (dfsChanged && !fileLine(ie.inclExclDfs, mie.inclExclDfs, ie.inclExclDfsMask, OPT_DFSINCLEXCL))
    return 0;
  return writeStatements(r);
}

int optionCommonClass::writeStatements(optCommonGuiData* r, bool onlyTheStatements) {
  // Statements reach the line list without passing setOptionString, so the line-break check has to
  // be made here, before any line is touched.
  for (const listElement_t* e = r->inclExcl.inclExclOutList; e; e = e->next)
    if (e->text && hasLineBreak(e->text)) return 0;
  // Taken from the record and not from currentServer: writeGeneral has already stored the server
  // in use there, so the statements follow a change of server made in the same save.
  const char* server = record.general.serverName;
  if (onlyTheStatements) {
    // Only what changed moves: the lines of the statements that stay keep
    // their place and their form, comments between them included.
    std::vector<std::string> was, now;
    // Inserting at the front turns processing order into file order: a list holding C, B, A
    // becomes A, B, C. The edit pairs the k-th text with the k-th statement line, so the order
    // must match the file. The loop for the new statements keeps their order, as that list is in
    // file order.
    for (const listElement_t* e = record.inclExcl.inclExclInList; e; e = e->next)
      was.insert(was.begin(), e->text ? e->text : "");
    for (const listElement_t* e = r->inclExcl.inclExclOutList; e; e = e->next)
      now.emplace_back(e->text ? e->text : "");
    const bool edited =
        systemFile ? systemFile->editInclExclStmt(server, was, now) : userFile->editInclExclStmt(was, now);
    // When the lines do not pair with the old statements, the edit returns false and has changed
    // nothing, so the full rewrite below can start from the same lines.
    if (edited) {
      record.inclExcl.inclExclOutList = r->inclExcl.inclExclOutList;
      return 1;
    }
  }
  // The full rewrite empties the old statement lines and links the new ones behind a single
  // position. Comments that stood between statements stay but are no longer next to the same ones.
  int found = 0;
  osListElement_t* at;
  optionFileClass* file;
  if (systemFile) {
    at = systemFile->removeInclExclStmt(server, &found);
    // With no earlier statement to mark the place, the lines go directly under the header of the
    // server's stanza, or under the first server when that stanza does not exist.
    if (!found) {
      at = systemFile->locateServer(server);
      if (!at) at = systemFile->locateFirstServer();
    }
    file = systemFile;
  } else {
    // The one-file mode: the statements of the whole file, where the first
    // stood or after its last line.
    at = userFile->removeInclExclStmt(static_cast<osListElement_t*>(nullptr), &found);
    file = userFile;
  }
  // The list is converted to the element type the file class works with. The insert links copies
  // of its own, so this list is deleted whatever the outcome.
  osListElement_t* lines =
      listElementListDuplicate(static_cast<osListElement_t*>(nullptr), r->inclExcl.inclExclOutList);
  int rc = file->insertInclExclStmt(at, lines);
  listElementListDelete(lines);
  if (!rc) return 0;
  // The record now shares the list with the data handed in; no copy is made.
  record.inclExcl.inclExclOutList = r->inclExcl.inclExclOutList;
  return 1;
}

int optionCommonClass::writeBackup(optCommonGuiData* r) {
  Steps s{*this, r};
  optBackupPanel& b = r->backup;
  optBackupPanel& mb = record.backup;
  // The yes/no and number options go first, in a chain that stops at the first refused line. Lists
  // and options that depend on one another follow, as they need removals or a fixed order.
  bool ok = s.yesno(KW(COMPRESSION), b.compressObjects, mb.compressObjects, b.compressObjectsMask) &&
            s.yesno(KW(COMPRESSALWAYS), b.continueCompression, mb.continueCompression,
                    b.continueCompressionMask) &&
            s.yesno(KW(MEMORYEFFICIENTBACKUP), b.memoryEfficientIncr, mb.memoryEfficientIncr,
                    b.memoryEfficientIncrMask) &&
            s.yesno(KW(BACKUPREGISTRY), b.backupRegistry, mb.backupRegistry,
                    b.backupRegistryMask) &&
            s.yesno(KW(PRESERVELASTACCESSDATE), b.preserveLastAccessDate,
                    mb.preserveLastAccessDate, b.preserveLastAccessDateMask) &&
            s.yesno(KW(RESETARCHIVEATTRIBUTE), b.resetArchiveAttribute, mb.resetArchiveAttribute,
                    b.resetArchiveAttributeMask) &&
            s.yesno(KW(EFSDECRYPT), b.decryptEfs, mb.decryptEfs, b.decryptEfsMask) &&
            s.number(KW(CHANGINGRETRIES), b.retryFile, mb.retryFile, b.retryFileMask);
  if (!ok) return 0;
  // A null pointer means no choice and leaves the line in the file. The test compares pointers, so
  // an equal text at another address is written again.
  if (b.dirMC && b.dirMC != mb.dirMC) {
    if (!setOptionString(r, b.dirMCMask, format("%s %s", KW(DIRMC), b.dirMC).c_str())) return 0;
    char* copy = StrDup(b.dirMC);
    if (!copy) return 0;
    if (mb.dirMC) dsFree(mb.dirMC);
    mb.dirMC = copy;
  }
  if (!writeDomains(r)) return 0;
  if (b.imgDomainList != mb.imgDomainList) {
    // The lines are removed from both files and then written again, one quoted name to a line.
    // Entries without a name are passed over. The record then takes the pointer itself, not a
    // copy.
    removeLines(b.imgDomainListMask, KW(DOMAIN_IMAGE), 1);
    for (const DomainEntryList* d = b.imgDomainList; d; d = d->next)
      if (d->name &&
          !appendOptionString(r, b.imgDomainListMask, format("%s \"%s\"", KW(DOMAIN_IMAGE), d->name).c_str()))
        return 0;
    mb.imgDomainList = b.imgDomainList;
  }
  ok = s.yesno(KW(AFSBACKUPMNTPNT), b.backupOnlyAFSMountpoint, mb.backupOnlyAFSMountpoint,
               b.backupOnlyAFSMountpointMask) &&
       s.yesno(KW(DFSBACKUPMNTPNT), b.backupOnlyDFSMountpoint, mb.backupOnlyDFSMountpoint,
               b.backupOnlyDFSMountpointMask) &&
       s.yesno(KW(ARCHSYMLINKASFILE), b.archiveSymlinkedFiles, mb.archiveSymlinkedFiles,
               b.archiveSymlinkedFilesMask);
  if (!ok) return 0;
  mb.backupSymlinkedFiles = b.backupSymlinkedFiles;
  if (!s.word(KW(SNAPSHOTPROVIDERFS), b.snapProviderFs, mb.snapProviderFs, b.snapProviderFsMask,
              b.snapProviderFs == 1 ? "WLF2" : "NONE"))
    return 0;
  if (b.virtualMountPointListChanged == 1) {
    removeLines(b.virtualMountPointListMask, KW(VIRTUALMOUNTPOINT), 1);
    // The record owns its list here, unlike the domain lists, so the old one is deleted and the
    // new one duplicated.
    listElementListDelete(mb.virtualMountPointList);
    mb.virtualMountPointList =
        listElementListDuplicate(static_cast<osListElement_t*>(nullptr), b.virtualMountPointList);
    // The lines go to the stanza whatever the panel's mask says, or to the user file in the
    // one-file mode. The removal above covered both files, so none stays behind in the user file.
    for (const osListElement_t* e = b.virtualMountPointList; e; e = e->next)
      if (e->text &&
          !appendOptionString(r, SOURCE_UPDATE_SYSTEM, format("%s %s", KW(VIRTUALMOUNTPOINT), e->text).c_str()))
        return 0;
  }
  if (!s.yesno(KW(SUBFILEBACKUP), b.deltaCompress, mb.deltaCompress, b.deltaCompressMask))
    return 0;
  // Tests the record, which the step above has just brought up to the given value. While the
  // option is off, changed cache values are neither written nor recorded.
  if (mb.deltaCompress == 1) {
    if (!setGuiString(r, KW(SUBFILECACHEPATH), b.cachePath, mb.cachePath, b.cachePathMask,
                      OCG_DIR_LEN - 1, 1) ||
        !s.number(KW(SUBFILECACHESIZE), b.cacheSize, mb.cacheSize, b.cacheSizeMask))
      return 0;
  }

  optRestorePanel& rs = r->restore;
  optRestorePanel& mrs = record.restore;
  if (rs.replaceRadio != mrs.replaceRadio || rs.replaceReadOnlyFiles != mrs.replaceReadOnlyFiles) {
    // Two fields make one word. Choice 2 gives ALL with read-only files included and YES without
    // them, 1 gives NO, and anything else gives PROMPT. A change of the read-only box alone
    // therefore writes the REPLACE line again.
    const char* w = rs.replaceRadio == 1   ? "NO"
                    : rs.replaceRadio == 2 ? (rs.replaceReadOnlyFiles == 1 ? "ALL" : "YES")
                                           : "PROMPT";
    if (!setOptionString(r, rs.replaceRadioMask, format("%s %s", KW(REPLACE), w).c_str())) return 0;
    mrs.replaceRadio = rs.replaceRadio;
    mrs.replaceReadOnlyFiles = rs.replaceReadOnlyFiles;
  }
  return s.yesno(KW(MAKESPARSEFILE), rs.doSparseFile, mrs.doSparseFile, rs.doSparseFileMask);
}

int optionCommonClass::writeDomains(optCommonGuiData* r) {
  optBackupPanel& b = r->backup;
  optBackupPanel& mb = record.backup;
  // The list is compared by pointer and the five flags by value. One difference is enough to write
  // the whole domain anew, because the lines of all six belong to the same keyword.
  if (b.domainList == mb.domainList && b.domainAllLocal == mb.domainAllLocal &&
      b.domainLoopback == mb.domainLoopback && b.domainAutoLoopback == mb.domainAutoLoopback &&
      b.domainAutoNfs == mb.domainAutoNfs && b.domainNfs == mb.domainNfs)
    return 1;
  corrCTable_t* table = new_CorrCTable();
  removeLines(b.domainListMask, KW(DOMAIN), 1);
  if (b.domainAllLocal == 1 &&
      !appendOptionString(r, b.domainListMask, format("%s %s", KW(DOMAIN), "ALL-LOCAL").c_str())) {
    delete_CorrCTable(table);
    return 0;
  }
  mb.domainAllLocal = b.domainAllLocal;
  // The table of local file systems is needed for the comparison below. Without it the method
  // fails although the old lines are already gone from the lists; the failure stops the save, so
  // the files on disk still have them.
  if (!table || table->ctGetTable(table, PS_MNT_LOCAL, nullptr, nullptr, nullptr) != 0) {
    delete_CorrCTable(table);
    return 0;
  }
  for (const DomainEntryList* d = b.domainList; d; d = d->next) {
    if (!d->name) continue;
    // ALL-LOCAL already covers the local file systems, so their own entries are left out. If / and
    // /home are local and /data is not, a list of the three gives ALL-LOCAL and "/data". Without
    // ALL-LOCAL each named entry is written.
    if (b.domainAllLocal == 1 && table->ctFindItem(table, nullptr, d->name, nullptr)) continue;
    if (!appendOptionString(r, b.domainListMask, format("%s \"%s\"", KW(DOMAIN), d->name).c_str())) {
      delete_CorrCTable(table);
      return 0;
    }
  }
  delete_CorrCTable(table);
  mb.domainList = b.domainList;
  // The model is a reference, so the loop updates the record's flag. It does so after the line was
  // accepted, and a flag that is off is recorded without a line.
  struct Flag {
    ocgBool given;
    ocgBool& model;
    const char* word;
  } flags[] = {{b.domainLoopback, mb.domainLoopback, "ALL-LOFS"},
               {b.domainAutoLoopback, mb.domainAutoLoopback, "ALL-AUTO-LOFS"},
               {b.domainAutoNfs, mb.domainAutoNfs, "ALL-AUTO-NFS"},
               {b.domainNfs, mb.domainNfs, "ALL-NFS"}};
  for (Flag& f : flags) {
    if (f.given == 1 &&
        !appendOptionString(r, b.domainListMask, format("%s %s", KW(DOMAIN), f.word).c_str()))
      return 0;
    f.model = f.given;
  }
  return 1;
}

// Writes a command that may stand under a waiting or a non-waiting keyword and may be blocked
// altogether. The snapshot commands have one keyword: they pass 0 for noWaitId and null for
// modelWait, which drops the second keyword and the wait comparison.
int optionCommonClass::writeBlockedCommand(optCommonGuiData* r, int block, int& modelBlock,
                                           const char* text, char* modelText, int wait,
                                           int* modelWait, unsigned short waitId, uint8_t waitMask,
                                           unsigned short noWaitId, uint8_t noWaitMask) {
  bool waitSame = !modelWait || wait == *modelWait;
  if (block == modelBlock && strcmp(text, modelText) == 0 && waitSame) return 1;
  // When a command becomes blocked, its lines leave the file under both keywords. The text is
  // still stored in the record below, so the command is not lost from the editor's view.
  if (modelBlock == 0 && block == 1) {
    if (noWaitId) removeLines(noWaitMask, keyword(noWaitId), 0);
    removeLines(waitMask, keyword(waitId), 0);
  } else {
    // Both keywords are cleared first because a change of the wait choice moves the command from
    // one to the other, and the old line would otherwise stay beside the new one.
    removeLines(waitMask, keyword(waitId), 0);
    if (noWaitId) removeLines(noWaitMask, keyword(noWaitId), 0);
    // The line has just been removed, so an unchanged text must still be written. Emptying the
    // record's text makes setGuiString see a difference. An empty command equals the emptied text,
    // so nothing is written and the option stays removed.
    modelText[0] = '\0';
    // With a single keyword the wait value does not matter. With two, 1 selects the waiting
    // keyword and other values the non-waiting one.
    unsigned short id = !noWaitId || wait == 1 ? waitId : noWaitId;
    if (!setGuiString(r, keyword(id), text, modelText, waitMask, OCG_PATH_LEN - 1, 1)) return 0;
  }
  modelBlock = block;
  copyText(modelText, OCG_PATH_LEN, text);
  if (modelWait) *modelWait = wait;
  return 1;
}

int optionCommonClass::writeScheduler(optCommonGuiData* r) {
  Steps s{*this, r};
  optSchedModeFrame& f = r->scheduler.schedModeFrame;
  optSchedModeFrame& mf = record.scheduler.schedModeFrame;
  // There is no comparison with the record: a usable address is set on each save, while an empty
  // one or localhost leaves the file alone.
  if (f.tcpClientAddress[0] && strcasecmp(f.tcpClientAddress, "localhost") != 0) {
    if (!setOptionString(r, f.tcpClientAddressMask,
                         format("%s %s", KW(TCPCLIENTADDRESS), f.tcpClientAddress).c_str()))
      return 0;
    copyText(mf.tcpClientAddress, OCG_NAME_LEN, f.tcpClientAddress);
  }
  optSchedulerPanel& sp = r->scheduler;
  optSchedulerPanel& msp = record.scheduler;
  // The two command calls return int and join the chain as true or false. They sit among the plain
  // options, so a refused command also keeps the later options from being written.
  bool ok = s.number(KW(TCPCLIENTPORT), f.tcpClientPort, mf.tcpClientPort, f.tcpClientPortMask) &&
            s.word(KW(SESSIONINITIATION), f.sessionInit, mf.sessionInit, f.sessionInitMask,
                   f.sessionInit == 1 ? "SERVERONLY" : "CLIENT") &&
            s.unsignedNumber(KW(QUERYSCHEDPERIOD), f.queryHours, mf.queryHours, f.queryHoursMask) &&
            s.word(KW(SCHEDMODE), f.schedModeRadio, mf.schedModeRadio, f.schedModeRadioMask,
                   f.schedModeRadio == 1 ? "PROMPTED" : "POLLING") &&
            s.unsignedNumber(KW(RETRYPERIOD), sp.retryPeriod, msp.retryPeriod, sp.retryPeriodMask) &&
            s.unsignedNumber(KW(MAXCMDRETRIES), sp.maxCmdRetries, msp.maxCmdRetries,
                             sp.maxCmdRetriesMask) &&
            writeBlockedCommand(r, sp.postBlockCmd, msp.postBlockCmd, sp.postSchedCmd,
                                msp.postSchedCmd, sp.postSchedCmdWait, &msp.postSchedCmdWait,
                                OPT_POSTSCHEDULECMD, sp.postSchedCmdMask, OPT_POSTNSCHEDULECMD,
                                sp.postNSchedCmdMask) &&
            writeBlockedCommand(r, sp.blockCmd, msp.blockCmd, sp.preSchedCmd, msp.preSchedCmd,
                                sp.preSchedCmdWait, &msp.preSchedCmdWait, OPT_PRESCHEDULECMD,
                                sp.preSchedCmdMask, OPT_PRENSCHEDULECMD, sp.preNSchedCmdMask) &&
            s.yesno(KW(RUNASSERVICE), sp.runAsService, msp.runAsService, sp.runAsServiceMask) &&
            s.yesno(KW(SRVPREPOSTSCHEDDISABLED), sp.srvPrePostSchedDisabled,
                    msp.srvPrePostSchedDisabled, sp.srvPrePostSchedDisabledMask) &&
            s.yesno(KW(SCHEDCMDDISABLED), sp.schedCmdDisabled, msp.schedCmdDisabled,
                    sp.schedCmdDisabledMask) &&
            s.yesno(KW(SCHEDRESTRETRDISABLED), sp.schedRestRetrDisabled,
                    msp.schedRestRetrDisabled, sp.schedRestRetrDisabledMask);
  if (!ok) return 0;
  return writeLog(r, sp.schedLog, msp.schedLog, OPT_SCHEDLOGNAME, OPT_SCHEDLOGRETENTION,
                  OPT_SCHEDLOGMAX);
}

int optionCommonClass::writeImageComm(optCommonGuiData* r) {
  Steps s{*this, r};
  optImageSnapshotPanel& im = r->imageSnapshot;
  optImageSnapshotPanel& mim = record.imageSnapshot;
  // Number and unit form one value, so a change of either writes both: 5 with unit 2 gives "5M",
  // and with unit 3 "5G".
  if (im.imageGapSize != mim.imageGapSize || im.imageGapSizeUnit != mim.imageGapSizeUnit) {
    const char* unit = im.imageGapSizeUnit == 3 ? "G" : im.imageGapSizeUnit == 2 ? "M" : "K";
    if (!setOptionString(r, im.imageGapSizeMask,
                         format("%s %lu%s", KW(IMAGEGAPSIZE),
                                static_cast<unsigned long>(im.imageGapSize), unit)
                             .c_str()))
      return 0;
    mim.imageGapSize = im.imageGapSize;
    mim.imageGapSizeUnit = im.imageGapSizeUnit;
  }
  static const char* const kProvider[] = {"NONE", "WLF2", "LINUX_LVM"};
  // The range is checked before the table is read. A provider outside 0 to 2 is passed over
  // without failing the save.
  if (im.snapProviderImage >= 0 && im.snapProviderImage <= 2 &&
      !s.word(KW(SNAPSHOTPROVIDERIMAGE), im.snapProviderImage, mim.snapProviderImage,
              im.snapProviderImageMask, kProvider[im.snapProviderImage]))
    return 0;
  if (!s.unsignedNumber(KW(SNAPSHOTFSIDLERETRIES), im.snapshotFsIdleRetries,
                        mim.snapshotFsIdleRetries, im.snapshotFsIdleRetriesMask))
    return 0;
  if (im.snapshotFsIdleWait != mim.snapshotFsIdleWait ||
      im.snapshotFsIdleWaitUnit != mim.snapshotFsIdleWaitUnit ||
      im.snapshotFsIdleWaitMinimum != mim.snapshotFsIdleWaitMinimum ||
      im.snapshotFsIdleWaitMinimumUnit != mim.snapshotFsIdleWaitMinimumUnit ||
      im.snapshotFsIdleWaitMinimumSet != mim.snapshotFsIdleWaitMinimumSet) {
    // Integer division drops the rest: 2500 with unit 4 gives "2S". With unit 5 it gives "2500MS",
    // and with another unit "2500S".
    auto wait = [](uint32_t value, uint8_t unit) {
      unsigned long v = unit == 4 ? value / 1000 : value;
      return format("%lu%s", v, unit == 5 ? "MS" : "S");
    };
    std::string line = format("%s %s", KW(SNAPSHOTFSIDLEWAIT),
                              wait(im.snapshotFsIdleWait, im.snapshotFsIdleWaitUnit).c_str());
    // The minimum follows after a comma with no blank, as in "2S,500MS", and is left out unless it
    // was set. Setting or clearing it counts as a change of the line above.
    if (im.snapshotFsIdleWaitMinimumSet == 1)
      line += "," + wait(im.snapshotFsIdleWaitMinimum, im.snapshotFsIdleWaitMinimumUnit);
    if (!setOptionString(r, im.snapshotFsIdleWaitMask, line.c_str())) return 0;
    mim.snapshotFsIdleWait = im.snapshotFsIdleWait;
    mim.snapshotFsIdleWaitUnit = im.snapshotFsIdleWaitUnit;
    mim.snapshotFsIdleWaitMinimum = im.snapshotFsIdleWaitMinimum;
    mim.snapshotFsIdleWaitMinimumUnit = im.snapshotFsIdleWaitMinimumUnit;
    mim.snapshotFsIdleWaitMinimumSet = im.snapshotFsIdleWaitMinimumSet;
  }
  // The template needs both values of one type, and the record's field is signed. The cast views
  // it as the unsigned type of the same width, so the step can update the field in place.
  if (!s.unsignedNumber(KW(SNAPSHOTCACHESIZE), static_cast<uint32_t>(im.cacheSize),
                        reinterpret_cast<uint32_t&>(mim.cacheSize), im.cacheSizeMask) ||
      !setGuiString(r, KW(SNAPSHOTCACHELOCATION), im.cacheLoc, mim.cacheLoc, im.cacheLocMask,
                    OCG_DIR_LEN - 1, 1) ||
      !writeBlockedCommand(r, im.blockPreSnapCmd, mim.blockPreSnapCmd, im.preSnapCmd,
                           mim.preSnapCmd, 0, nullptr, OPT_PRESNAPSHOTCMD, im.preSnapCmdMask, 0, 0) ||
      !writeBlockedCommand(r, im.blockPostSnapCmd, mim.blockPostSnapCmd, im.postSnapCmd,
                           mim.postSnapCmd, 0, nullptr, OPT_POSTSNAPSHOTCMD, im.postSnapCmdMask, 0,
                           0) ||
      !s.yesno(KW(SRVPREPOSTSNAPDISABLED), im.srvPrePostSnapDisabled,
               mim.srvPrePostSnapDisabled, im.srvPrePostSnapDisabledMask))
    return 0;

  optCommPanel& c = r->comm;
  optCommPanel& mc = record.comm;
  static const char* const kMethods[] = {"TCPIP", "V6TCPIP", "NAMEDPIPES", "SHAREDMEM"};
  // The range check sits inside the argument because the word is looked up even when the selection
  // is unchanged. An index outside 0 to 3 is written as TCPIP while the record keeps the index
  // given.
  bool ok = s.word(KW(COMMMETHOD), c.commMethodListItemSelected, mc.commMethodListItemSelected,
                   c.commMethodMask,
                   c.commMethodListItemSelected >= 0 && c.commMethodListItemSelected <= 3
                       ? kMethods[c.commMethodListItemSelected]
                       : "TCPIP") &&
            s.yesno(KW(USEDIRECTORY), c.useDirectory, mc.useDirectory, c.useDirectoryMask) &&
            s.unsignedNumber(KW(COMMRESTARTDURATION), c.restartDuration, mc.restartDuration,
                             c.restartDurationMask) &&
            s.unsignedNumber(KW(COMMRESTARTINTERVAL), c.restartInterval, mc.restartInterval,
                             c.restartIntervalMask) &&
            s.yesno(KW(LARGECOMMBUFFERS), c.useLargeBuffers, mc.useLargeBuffers,
                    c.useLargeBuffersMask) &&
            (!c.namedPipe[0] ||
             setGuiString(r, KW(NAMEDPIPENAME), c.namedPipe, mc.namedPipe, c.namedPipeMask, 255, 0)) &&
            s.number(KW(SHMPORT), c.shmPort, mc.shmPort, c.shmPortMask) &&
            (!c.shmQueue[0] ||
             setGuiString(r, KW(SHMQUEUENAME), c.shmQueue, mc.shmQueue, c.shmQueueMask, 31, 0)) &&
            s.number(KW(TCPADMINPORT), c.adminPort, mc.adminPort, c.adminPortMask);
  if (!ok) return 0;

  optTcpipPanel& t = r->tcpip;
  optTcpipPanel& mt = record.tcpip;
  // The server address is skipped when empty, so clearing the field leaves the address in the
  // file. The method returns the result of this last chain directly.
  return s.unsignedNumber(KW(TCPBUFFSIZE), t.bufferSize, mt.bufferSize, t.bufferSizeMask) &&
         s.yesno(KW(TCPNODELAY), t.noDelay, mt.noDelay, t.noDelayMask) &&
         s.yesno(KW(SSL), t.useSSL, mt.useSSL, t.useSSLMask) &&
         s.number(KW(TCPPORT), t.port, mt.port, t.portMask) &&
         (!t.serverAddress[0] || setGuiString(r, KW(TCPSERVERADDRESS), t.serverAddress,
                                              mt.serverAddress, t.serverAddressMask, 64, 0)) &&
         s.number(KW(TCPWINDOWSIZE), t.windowSize, mt.windowSize, t.windowSizeMask) &&
         s.number(KW(TCPSENDDELAY), t.sendDelay, mt.sendDelay, t.sendDelayMask) &&
         s.number(KW(TCPRECVDELAY), t.recvDelay, mt.recvDelay, t.recvDelayMask);
}

int optionCommonClass::writeNlsTraceHsm(optCommonGuiData* r) {
  Steps s{*this, r};
  optNlsPanel& n = r->nls;
  optNlsPanel& mn = record.nls;
  if (strcasecmp(n.languageAbbrev, mn.languageAbbrev) != 0) {
    if (!setOptionString(r, n.languageAbbrevMask, format("%s %s", KW(LANGUAGE), n.languageAbbrev).c_str()))
      return 0;
    copyText(mn.languageAbbrev, sizeof mn.languageAbbrev, n.languageAbbrev);
  }
  // Turns a choice counted from 0 into the option's number counted from 1, with top as the highest
  // valid choice: 2 is written as 3. A choice outside the range is written as 1, while the record
  // keeps the value as given, so the same choice is not written again.
  auto fmtNumber = [&](const char* kw, int32_t given, int32_t& model, uint8_t mask, int top) {
    if (given == model) return true;
    int v = given >= 0 && given <= top ? given + 1 : 1;
    if (!setOptionString(r, mask, format("%s %d", kw, v).c_str())) return false;
    model = given;
    return true;
  };
  if (!fmtNumber(KW(DATEFORMAT), n.dateRadio, mn.dateRadio, n.dateRadioMask, 4) ||
      !fmtNumber(KW(TIMEFORMAT), n.timeRadio, mn.timeRadio, n.timeRadioMask, 3) ||
      !fmtNumber(KW(NUMBERFORMAT), n.numberRadio, mn.numberRadio, n.numberRadioMask, 5))
    return 0;

  optDiagnosticPanel& d = r->diagnostic;
  optDiagnosticPanel& md = record.diagnostic;
  md.traceEnable = d.traceEnable;
  // With tracing off, the four trace options are removed on each save and the texts and sizes in
  // the record stay as they were.
  if (!d.traceEnable) {
    removeLines(d.traceFileNameMask, KW(TRACEFILE), 0);
    removeLines(d.traceFlagsMask, KW(TRACEFLAGS), 0);
    removeLines(d.traceMaxSizeMask, KW(TRACEMAX), 0);
    removeLines(d.traceSegSizeMask, KW(TRACESEGSIZE), 0);
  } else {
    if (!setGuiString(r, KW(TRACEFILE), d.traceFileName, md.traceFileName, d.traceFileNameMask, 1279, 1) ||
        !setGuiString(r, KW(TRACEFLAGS), d.traceFlags, md.traceFlags, d.traceFlagsMask, 1279, 0))
      return 0;
    // The size limits depend on switches of their own: an option whose switch is off is removed,
    // and one whose switch is on is written when its number changed.
    if (!d.wrapEnable)
      removeLines(d.traceMaxSizeMask, KW(TRACEMAX), 0);
    else if (!s.unsignedNumber(KW(TRACEMAX), d.traceMaxSize, md.traceMaxSize, d.traceMaxSizeMask))
      return 0;
    if (!d.spanEnable)
      removeLines(d.traceSegSizeMask, KW(TRACESEGSIZE), 0);
    else if (!s.number(KW(TRACESEGSIZE), d.traceSegSize, md.traceSegSize, d.traceSegSizeMask))
      return 0;
  }

  optHsmPanel& h = r->hsm;
  optHsmPanel& mh = record.hsm;
  // The last step before the files are written. A refusal even here, after the other panels have
  // been handled, leaves both files on disk as they were.
  return s.number(KW(CHECKTHRESHOLDS), h.checkUsageInterval, mh.checkUsageInterval,
                  h.checkUsageIntervalMask) &&
         s.number(KW(RECONCILEINTERVAL), h.reconcileInterval, mh.reconcileInterval,
                  h.reconcileIntervalMask) &&
         s.number(KW(MAXRECALLDAEMONS), h.maxDaemons, mh.maxDaemons, h.maxDaemonsMask) &&
         s.number(KW(MINRECALLDAEMONS), h.minDaemons, mh.minDaemons, h.minDaemonsMask) &&
         s.number(KW(MAXRECONCILEPROC), h.reconcileProcesses, mh.reconcileProcesses,
                  h.reconcileProcessesMask) &&
         s.number(KW(MAXTHRESHOLDPROC), h.migrationProcesses, mh.migrationProcesses,
                  h.migrationProcessesMask) &&
         s.number(KW(MIGFILEEXPIRATION), h.keepFileDuration, mh.keepFileDuration,
                  h.keepFileDurationMask) &&
         s.word(KW(OPTIONFORMAT), h.optionFormat, mh.optionFormat, h.optionFormatMask,
                h.optionFormat == 1 ? "STANDARD" : "SHORT") &&
         s.yesno(KW(KERNELMESSAGES), h.displayKernelMessages, mh.displayKernelMessages,
                 h.displayKernelMessagesMask) &&
         s.yesno(KW(RESTOREMIGSTATE), h.restoreToStubfiles, mh.restoreToStubfiles,
                 h.restoreToStubfilesMask);
}

#undef KW
