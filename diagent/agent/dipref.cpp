#include "diagent/agent/dipref.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "client/comgui/cgappstate.h"
#include "client/comgui/optcommon.h"
#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/mem/rvqmem.h"
#include "common/opt/optfilelock.h"
#include "common/string/dstringutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/distate.h"
#include "diagent/agent/doptguidata.h"
#include "diagent/agent/doptpanelbase.h"
#include "diagent/agent/doptstrings.h"

static const char trSrcFile[] = "dipref.cpp";

namespace {

constexpr unsigned kMsgRecvFailed = 20430;
constexpr uint8_t kUpdateBits = SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM;

struct FreeVerb {
  void operator()(unsigned char* p) const { rvqFree(p, trSrcFile, __LINE__); }
};
using VerbBuf = std::unique_ptr<unsigned char, FreeVerb>;

VerbBuf newVerb(unsigned code, unsigned length) {
  VerbBuf b(static_cast<unsigned char*>(rvqCalloc(1, length, trSrcFile, __LINE__)));
  if (b) {
    b.get()[2] = CU_EXTENDED_CODE_BYTE;
    b.get()[3] = CU_VERB_MAGIC;
    SetFour(b.get() + 4, code);
    SetFour(b.get() + 8, length);
  }
  return b;
}

int sendAndFlush(Sess_o* browser, unsigned char* verb) {
  int rc = browser->sessSendVerb(browser, verb);
  if (rc == RC_OK && browser->sessFlushVerb) rc = browser->sessFlushVerb(browser);
  return rc;
}

// diGetPrefResp or diSetPrefResp with its size.
int sendAnswer(Sess_o* browser, unsigned code, unsigned size, const char* name) {
  VerbBuf v = newVerb(code, DIPREF_ANSWER_LEN);
  if (!v) {
    TRLOG(TR_ERROR, "ERROR allocating %s verb buffer\n", name);
    return RC_NO_MEMORY;
  }
  SetFour(v.get() + DIPREF_SIZE_OFF, size);
  int rc = sendAndFlush(browser, v.get());
  if (rc != RC_OK) TRLOG(TR_ERROR, "Error %d while sending %s verb\n", rc, name);
  return rc;
}

// ---- the record between the panel readers and the write-back ----
//
// The record the model hands out shares its lists and texts with the model
// (and the model's options object). The panel readers free and replace what
// they read, so they work on copies of their own; afterwards every list that
// came back as it went out is the model's very list again, which the
// write-back takes for "unchanged".

DomainEntryList* copyDomains(const DomainEntryList* src) {
  DomainEntryList* head = nullptr;
  DomainEntryList** tail = &head;
  for (; src; src = src->next) {
    DomainEntryList* d = static_cast<DomainEntryList*>(dsCalloc(1, sizeof(DomainEntryList)));
    if (!d) break;
    d->name = src->name ? StrDup(src->name) : nullptr;
    *tail = d;
    tail = &d->next;
  }
  return head;
}

bool sameDomains(const DomainEntryList* a, const DomainEntryList* b) {
  for (; a && b; a = a->next, b = b->next)
    if (strcmp(a->name ? a->name : "", b->name ? b->name : "") != 0) return false;
  return !a && !b;
}

template <typename E>
std::vector<std::string> texts(const E* list) {
  std::vector<std::string> v;
  for (; list; list = list->next) v.emplace_back(list->text ? list->text : "");
  return v;
}

std::vector<std::string> words(const char* text) {
  std::vector<std::string> v;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

char* dupOrNull(const char* s) { return s ? StrDup(s) : nullptr; }

// Whether the document's panel carries the named value, available.
bool offered(const cXML_Utility& doc, const std::string& panel, const std::string& name) {
  cXML_Utility p = doc.GetNodeByName(panel);
  if (!p.ActivateNode(name)) return false;
  std::string avail;
  p.ReadNodeAttribute(coStrAvailable, avail, coStrNo);
  p.DeactivateNode();
  return avail == coStrYes;
}

// Whether the editor says it changed a statement list (the panel's switch,
// which the agent sends as "false"); a missing switch reads as "false".
bool listEdited(const cXML_Utility& doc, const std::string& panel, const std::string& name) {
  cXML_Utility p = doc.GetNodeByName(panel);
  if (!p.ActivateNode(name)) return false;
  std::string text;
  p.ReadNodeData(text, coStrFALSE);
  p.DeactivateNode();
  return text != coStrFALSE;
}

// The statements (file order) after the editor turned sent into mine while
// the files became disk: what the editor took out goes, what it added or
// kept stays in its order, what the files lost since stays lost, and what
// they gained since stays after the statement it followed there.
std::vector<std::string> mergedStatements(const std::vector<std::string>& sent,
                                          const std::vector<std::string>& mine,
                                          const std::vector<std::string>& disk) {
  auto holds = [](const std::vector<std::string>& v, const std::string& t) {
    return std::find(v.begin(), v.end(), t) != v.end();
  };
  std::vector<std::string> result;
  for (const std::string& t : mine)
    if (!holds(sent, t) || holds(disk, t)) result.push_back(t);
  size_t anchor = 0;
  for (const std::string& t : disk) {
    if (holds(sent, t) && !holds(mine, t)) continue;
    auto at = std::find(result.begin(), result.end(), t);
    if (at != result.end()) {
      anchor = static_cast<size_t>(at - result.begin()) + 1;
      continue;
    }
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(anchor++), t);
  }
  return result;
}

listElement_t* linesOf(const std::vector<std::string>& v) {
  listElement_t *head = nullptr, *tail = nullptr;
  for (const std::string& t : v) {
    listElement_t* e = static_cast<listElement_t*>(dsCalloc(1, sizeof(listElement_t)));
    if (e) e->text = StrDup(t.c_str());
    if (!e || !e->text) {
      if (e) dsFree(e);
      DOptPanelBase::FreeLines(head);
      return nullptr;
    }
    (tail ? tail->next : head) = e;
    tail = e;
  }
  return head;
}

// What the readers may replace, as the model handed it out.
struct Shared {
  DomainEntryList *domains, *removed, *images;
  listElement_t *statements, *memEfficient;
  osListElement_t* classes;
  char *defaultMC, *users, *groups;

  explicit Shared(const optCommonGuiData& r)
      : domains(r.backup.domainList),
        removed(r.backup.domainRemoveList),
        images(r.backup.imgDomainList),
        statements(r.inclExcl.inclExclInList),
        memEfficient(r.performanceTuning.memEfficientInList),
        classes(r.inclExcl.mcList),
        defaultMC(r.inclExcl.defaultMC),
        users(r.auth.unixUserListString),
        groups(r.auth.unixGroupListString) {}

  // The record gets copies the readers may free.
  void detach(optCommonGuiData& r) const {
    r.backup.domainList = copyDomains(domains);
    r.backup.domainRemoveList = copyDomains(removed);
    r.backup.imgDomainList = copyDomains(images);
    r.inclExcl.inclExclInList = listElementListDuplicate(statements);
    r.inclExcl.inclExclOutList = nullptr;
    r.performanceTuning.memEfficientInList = listElementListDuplicate(memEfficient);
    r.performanceTuning.memEfficientOutList = nullptr;
    r.inclExcl.mcList = listElementListDuplicate(static_cast<osListElement_t*>(nullptr), classes);
    r.inclExcl.defaultMC = dupOrNull(defaultMC);
    r.auth.unixUserListString = dupOrNull(users);
    r.auth.unixGroupListString = dupOrNull(groups);
  }

  // What came back unchanged is the model's again.
  // A list the document does not carry at all is left as it is: a document
  // without a panel must not empty the files' statements or domains.
  void reattach(optCommonGuiData& r, const cXML_Utility* doc) const {
    auto carried = [doc](const std::string& panel, const std::string& name) {
      return !doc || offered(*doc, panel, name);
    };
    auto domainsBack = [](DomainEntryList*& mine, DomainEntryList* model, bool always) {
      if (always || sameDomains(mine, model)) {
        DOptPanelBase::FreeDomainEntries(mine);
        mine = model;
      }
    };
    // A list the editor may not change went out unavailable and reads back
    // empty: it stays as it is.
    domainsBack(r.backup.domainList, domains,
                !(r.backup.domainListMask & kUpdateBits) || !carried(coStrBackupPanel, coStrDomainList));
    domainsBack(r.backup.domainRemoveList, removed, true);
    domainsBack(r.backup.imgDomainList, images,
                !(r.backup.imgDomainListMask & kUpdateBits) ||
                    !carried(coStrBackupPanel, coStrImgDomainList));
    // Another browser may have changed the statements since this document
    // went out: a list the editor left keeps the files' statements as they
    // are, an edited one moves only what the editor changed. What it
    // changed is told by the first list, as the statements went out, against
    // the second; an editor that made its change in both lists alike leaves
    // nothing to tell it by, and its list, the same in both, is written as
    // it stands (the second list decides).
    auto statementsBack = [](listElement_t*& in, listElement_t*& out, listElement_t* model,
                             bool keep, bool edited) {
      // The model's list and the document's second list run in processing
      // order, the document's first list in file order; the merge and the
      // file take file order.
      std::vector<std::string> was = texts(model);
      std::vector<std::string> disk(was.rbegin(), was.rend());
      std::vector<std::string> sent = texts(in);
      std::vector<std::string> now = texts(out);
      std::reverse(now.begin(), now.end());
      DOptPanelBase::FreeLines(in);
      in = model;
      if (!keep && edited && now != sent) now = mergedStatements(sent, now, disk);
      if (keep || !edited || now == disk) {
        DOptPanelBase::FreeLines(out);
        out = model;
        return;
      }
      listElement_t* merged = linesOf(now);
      if (!merged && !now.empty()) return;  // short of memory: the editor's list
      DOptPanelBase::FreeLines(out);
      out = merged;
    };
    statementsBack(r.inclExcl.inclExclInList, r.inclExcl.inclExclOutList, statements,
                   !carried(coStrInclExclPanel, coStrInclExclInList) &&
                       !carried(coStrInclExclPanel, coStrInclExclOutList),
                   doc && listEdited(*doc, coStrInclExclPanel, coStrInclExclUpdated));
    statementsBack(r.performanceTuning.memEfficientInList, r.performanceTuning.memEfficientOutList,
                   memEfficient,
                   !carried(coStrPerformanceTuningPanel, coStrMemEfficientInList) &&
                       !carried(coStrPerformanceTuningPanel, coStrMemEfficientOutList),
                   doc && listEdited(*doc, coStrPerformanceTuningPanel, coStrMemEffLIstUpdated));
    DOptPanelBase::FreeLines(r.inclExcl.mcList);
    r.inclExcl.mcList = classes;
    if (r.inclExcl.defaultMC) dsFree(r.inclExcl.defaultMC);
    r.inclExcl.defaultMC = defaultMC;
    auto textBack = [](char*& mine, char* model, bool keep) {
      if (!keep && words(mine) != words(model)) return;
      if (mine) dsFree(mine);
      mine = model;
    };
    textBack(r.auth.unixUserListString, users, !carried(coStrAuthPanel, coStrUnixUserListString));
    textBack(r.auth.unixGroupListString, groups,
             !carried(coStrAuthPanel, coStrUnixGroupListString));
  }

  // Frees what the record still holds of its own (the write-back may have
  // replaced the statement list by a merged one).
  void release(optCommonGuiData& r) const {
    if (r.backup.domainList != domains) DOptPanelBase::FreeDomainEntries(r.backup.domainList);
    if (r.backup.imgDomainList != images) DOptPanelBase::FreeDomainEntries(r.backup.imgDomainList);
    if (r.inclExcl.inclExclOutList != statements) DOptPanelBase::FreeLines(r.inclExcl.inclExclOutList);
    if (r.performanceTuning.memEfficientOutList != memEfficient)
      DOptPanelBase::FreeLines(r.performanceTuning.memEfficientOutList);
    if (r.auth.unixUserListString != users && r.auth.unixUserListString)
      dsFree(r.auth.unixUserListString);
    if (r.auth.unixGroupListString != groups && r.auth.unixGroupListString)
      dsFree(r.auth.unixGroupListString);
  }
};

using ErrPtr = std::unique_ptr<optError, void (*)(optError*)>;
using RecPtr = std::unique_ptr<optCommonGuiData, void (*)(optCommonGuiData*)>;

}  // namespace

// ---------------------------------------------------------------------------

int getXMLDocSize(void* document) {
  if (!document) return 0;
  kvrostringstream s;
  static_cast<cXML_Utility*>(document)->SaveToStream(s);
  if (!s) return 0;
  return static_cast<int>(s.str().size());
}

void TraceXMLDocument(std::string text) {
  if (!TR_CONFIG) return;
  TRACE(TR_CONFIG, "Tracing XML-Document:\n");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The password element's text never reaches a trace.
    size_t open = line.find("<Password");
    if (open != std::string::npos && (line.size() == open + 9 || line[open + 9] == ' ' ||
                                      line[open + 9] == '>')) {
      size_t textAt = line.find('>', open);
      size_t close = line.find("</Password>", open);
      if (textAt != std::string::npos && close != std::string::npos && close > textAt)
        line.erase(textAt + 1, close - textAt - 1);
    }
    TRACE(TR_CONFIG, "%s\n", line.c_str());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  TRACE(TR_CONFIG, "Tracing XML-Document ended!\n");
}

int diBuildPrefDocument(std::string* text) {
  ErrPtr err(new_optError(), delete_optError);
  if (!err) return RC_NO_MEMORY;
  optionCommonClass model(1, optionsP, 0);
  RecPtr rec(model.getCommonGuiData(err.get()), optionCommonClass::freeCommonGuiDataCopy);
  if (!rec) {
    TRLOG(TR_ERROR, "diGetPreferences(): the options files cannot be read (rc %d)\n", err->rc);
    return RC_SESSION_FAILURE;
  }
  optBackupPanel& b = rec->backup;
  b.localFileSpaceList = model.getFileSpaceList(OCC_FS_LOCAL);
  b.networkFileSpaceList = model.getFileSpaceList(OCC_FS_NETWORK);
  b.removableFileSpaceList = model.getFileSpaceList(OCC_FS_REMOVABLE);
  osListElement_t* lists[] = {b.localFileSpaceList, b.networkFileSpaceList, b.removableFileSpaceList};
  b.domainNotFoundList = model.getDomainNotFoundList(b.domainList, lists, 3);

  // The model's statement lists run in processing order (the file's last
  // statement first); each panel sends its statements in file order and the
  // same ones again in processing order.
  optInclExclPanel& ie = rec->inclExcl;
  optPerformanceTuningPanel& pt = rec->performanceTuning;
  listElement_t* const statements = ie.inclExclInList;
  listElement_t* const memEfficient = pt.memEfficientInList;
  ie.inclExclInList = DOptPanelBase::getReversedList(statements);
  ie.inclExclOutList = statements;
  pt.memEfficientInList = DOptPanelBase::getReversedList(memEfficient);
  pt.memEfficientOutList = memEfficient;
  int rc = RC_OK;
  if ((statements && !ie.inclExclInList) || (memEfficient && !pt.memEfficientInList)) {
    TRLOG(TR_ERROR, "diGetPreferences(): no memory for the statement lists\n");
    rc = RC_NO_MEMORY;
  } else {
    // Written as text straight from the panels' elements: the same bytes the
    // library's writer gives, without building its tree.
    DOptDocument xml;
    DOptCommonGuiData(*rec).WriteToXML(xml);
    *text = xml.Text();
    if (text->empty()) {
      TRLOG(TR_ERROR, "ERROR getting XML Document size\n");
      rc = RC_SESSION_FAILURE;
    }
  }
  DOptPanelBase::FreeLines(ie.inclExclInList);
  DOptPanelBase::FreeLines(pt.memEfficientInList);
  ie.inclExclInList = statements;
  pt.memEfficientInList = memEfficient;
  ie.inclExclOutList = pt.memEfficientOutList = nullptr;
  listElementListDelete(b.localFileSpaceList);
  listElementListDelete(b.networkFileSpaceList);
  listElementListDelete(b.removableFileSpaceList);
  DOptPanelBase::FreeDomainEntries(b.domainNotFoundList);
  b.localFileSpaceList = b.networkFileSpaceList = b.removableFileSpaceList = nullptr;
  if (rc == RC_OK) TraceXMLDocument(*text);
  return rc;
}

int diSendPrefChunks(Sess_o* browser, const std::string& text) {
  const unsigned long long length = text.size();
  VerbBuf chunk = newVerb(VB_diPrefChunkResp, DIPREF_CHUNK_LEN);
  if (!chunk) {
    TRLOG(TR_ERROR, "ERROR allocating diPrefChunkResp verb buffer\n");
    return RC_NO_MEMORY;
  }
  unsigned long long offset = 0;
  while (true) {
    unsigned char* verb = nullptr;
    unsigned code = 0;
    int rc = cuRecvVerb(browser, &verb, &code);
    if (rc != RC_OK) {
      TRLOG(TR_ERROR, "Error %d while recieving diPrefChunk verb\n", rc);
      return rc;
    }
    if (code != VB_diPrefChunk || cuVerbLen(verb) < DIPREF_SIZE_OFF + 4) {
      TRLOG(TR_ERROR, "Verbtype is not diPrefChunk!\n");
      return RC_SESSION_FAILURE;
    }
    offset += GetFour(verb + DIPREF_SIZE_OFF);
    if (offset == length) return RC_OK;
    // An acknowledgement beyond the end waits for the next one.
    if (offset > length) continue;
    const unsigned n = static_cast<unsigned>(
        length - offset < DIPREF_CHUNK_TEXT_MAX ? length - offset : DIPREF_CHUNK_TEXT_MAX);
    memset(chunk.get() + DIPREF_SIZE_OFF, 0, DIPREF_CHUNK_LEN - DIPREF_SIZE_OFF);
    SetFour(chunk.get() + DIPREF_SIZE_OFF, n);
    memcpy(chunk.get() + DIPREF_GET_TEXT_OFF, text.data() + offset, n);
    rc = sendAndFlush(browser, chunk.get());
    if (rc != RC_OK) {
      TRLOG(TR_ERROR, "Error %d while sending pChunkVerbResp verb\n", rc);
      return rc;
    }
  }
}

int diRecvPrefChunks(Sess_o* browser, unsigned size, std::string* text) {
  text->clear();
  VerbBuf answer = newVerb(VB_diPrefChunkResp, DIPREF_CHUNK_LEN);
  if (!answer) {
    TRLOG(TR_ERROR, "ERROR allocating diPrefChunkResp verb buffer\n");
    return RC_NO_MEMORY;
  }
  unsigned received = 0;
  while (true) {
    unsigned char* verb = nullptr;
    unsigned code = 0;
    int rc = cuRecvVerb(browser, &verb, &code);
    if (rc != RC_OK) {
      if (TR_SESSION) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgRecvFailed, rc);
      return rc;
    }
    if (code != VB_diPrefChunk) {
      TRLOG(TR_ERROR, "Verbtype is not diPrefChunk!\n");
      return RC_SESSION_FAILURE;
    }
    // The count must lie within the verb and within the announced size.
    const unsigned length = cuVerbLen(verb);
    const unsigned count = length >= DIPREF_SET_TEXT_OFF ? GetFour(verb + DIPREF_SIZE_OFF) : ~0u;
    if (length < DIPREF_SET_TEXT_OFF || count > length - DIPREF_SET_TEXT_OFF ||
        count > size - received) {
      TRLOG(TR_ERROR, "diSetPreferences(): a chunk of %u bytes does not fit (verb %u, %u of %u)\n",
            count, length, received, size);
      return RC_SESSION_FAILURE;
    }
    text->append(reinterpret_cast<const char*>(verb) + DIPREF_SET_TEXT_OFF, count);
    received += count;
    if (received == size) return RC_OK;
    SetFour(answer.get() + DIPREF_SIZE_OFF, received);
    rc = sendAndFlush(browser, answer.get());
    if (rc != RC_OK) {
      TRLOG(TR_ERROR, "Error %d while sending pChunkVerbResp verb\n", rc);
      return rc;
    }
  }
}

namespace {

// The XML library reports a document it cannot read by throwing; no
// exception leaves a handler.
bool parsed(cXML_Utility& xml, const std::string& text) {
  if (text.empty()) return false;
  try {
    return xml.Parse(text.data(), static_cast<unsigned>(text.size()), false);
  } catch (const std::exception& e) {
    TRLOG(TR_ERROR, "diSetPreferences(): %s\n", e.what());
  } catch (...) {
  }
  return false;
}

}  // namespace

int diApplyPrefDocument(const std::string& text) {
  cXML_Utility xml(kXmlReadMode);
  if (!parsed(xml, text)) {
    // Panels read from no document would write every value they miss.
    TRLOG(TR_ERROR, "diSetPreferences(): the preferences document does not parse; nothing is "
                    "written\n");
    return 0;
  }
  ErrPtr err(new_optError(), delete_optError);
  if (!err) return 0;
  // The files are read under the lock they are written under: a statement
  // another browser adds meanwhile is either in what this save reads or
  // waits until it is written.
  std::lock_guard<std::recursive_mutex> lock(optFileMutex());
  optionCommonClass model(1, optionsP, 0);
  RecPtr rec(model.getCommonGuiData(err.get()), optionCommonClass::freeCommonGuiDataCopy);
  if (!rec) {
    TRLOG(TR_ERROR, "diSetPreferences(): the options files cannot be read (rc %d)\n", err->rc);
    return 0;
  }
  TRACE(TR_CONFIG, "diSetPreferences(): the options files are read\n");
  Shared shared(*rec);
  shared.detach(*rec);
  try {
    DOptCommonGuiData(*rec, xml);
  } catch (...) {
    TRLOG(TR_ERROR, "diSetPreferences(): the preferences document cannot be read; nothing is "
                    "written\n");
    shared.reattach(*rec, nullptr);
    shared.release(*rec);
    return 0;
  }
  shared.reattach(*rec, &xml);
  int rc = model.setCommonGuiData(rec.get());
  shared.release(*rec);
  TRACE(TR_CONFIG, "diSetPreferences(): the preferences written back: %d\n", rc);
  return rc;
}

// ---------------------------------------------------------------------------

int diGetPreferences(Sess_o* server, Sess_o* browser, void**) {
  unsigned char* verb = browser->sessGetBufferP(browser);
  if (!verb || cuVerbCode(verb) != VB_diGetPref) {
    TRLOG(TR_ERROR, "Verbtype is not diGetPref!\n");
    return RC_SESSION_FAILURE;
  }
  if (DcgAppState* state = gSoup.getOrMakeState()) state->cgSetCurrentSession(server);
  std::string text;
  int rc = diBuildPrefDocument(&text);
  if (rc != RC_OK) return rc;
  rc = sendAnswer(browser, VB_diGetPrefResp, static_cast<unsigned>(text.size()), "diGetPrefResp");
  if (rc != RC_OK) return rc;
  return diSendPrefChunks(browser, text);
}

int diSetPreferences(Sess_o* server, Sess_o* browser, void**) {
  unsigned char* verb = browser->sessGetBufferP(browser);
  if (!verb || cuVerbCode(verb) != VB_diSetPref || cuVerbLen(verb) < DIPREF_SIZE_OFF + 4) {
    TRLOG(TR_ERROR, "Verbtype is not diSetPref!\n");
    return RC_SESSION_FAILURE;
  }
  const unsigned size = GetFour(verb + DIPREF_SIZE_OFF);
  if (size > DIPREF_DOCUMENT_MAX) {
    TRLOG(TR_ERROR, "diSetPreferences(): a document of %u bytes is refused\n", size);
    return RC_SESSION_FAILURE;
  }
  if (DcgAppState* state = gSoup.getOrMakeState()) state->cgSetCurrentSession(server);
  std::string text;
  try {
    text.reserve(size);
  } catch (const std::bad_alloc&) {
    TRLOG(TR_ERROR, "ERROR allocating XML data buffer\n");
    return RC_NO_MEMORY;
  }
  int rc = sendAnswer(browser, VB_diSetPrefResp, size, "diSetPrefResp");
  if (rc != RC_OK) return rc;
  rc = diRecvPrefChunks(browser, size, &text);
  if (rc != RC_OK) return rc;
  // The answer has no field for a failure: the browser learns of none.
  diApplyPrefDocument(text);
  VerbBuf last = newVerb(VB_diPrefChunkResp, DIPREF_CHUNK_LEN);
  if (!last) {
    TRLOG(TR_ERROR, "ERROR allocating diPrefChunkResp verb buffer\n");
    return RC_NO_MEMORY;
  }
  SetFour(last.get() + DIPREF_SIZE_OFF, size);
  sendAndFlush(browser, last.get());
  return RC_OK;
}

namespace {
// Installed at start-up, before any connection.
const bool installed =
    (diSetHandler(dhGetPreferences, diGetPreferences), diSetHandler(dhSetPreferences, diSetPreferences),
     true);
}  // namespace
