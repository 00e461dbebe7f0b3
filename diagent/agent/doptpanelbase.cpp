/*
 * Writes single preference values and lists as child elements of the active panel element, and
 * reads them back. A writer opens a child, sets its attributes and text and closes it again, so
 * the same element is active before and after the call. Readers go through openValue, which leaves
 * a child active only when it is marked available, and they close what it opened. Scalars that are
 * not available keep their old value, while lists are freed first and end up empty. List nodes and
 * their texts come from dsCalloc and StrDup and are released with dsFree.
 */
#include "diagent/agent/doptpanelbase.h"

#include <cstring>
#include <sstream>

#include "client/comgui/optfileclass.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optfile.h"
#include "common/opt/optmgr.h"
#include "common/pol/inclexcl.h"
#include "common/string/dstringutils.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "diagent/agent/doptstrings.h"
#include "shared/xml/xmlutil/base64.h"

static const char trSrcFile[] = "doptpanelbase.cpp";

namespace {

// Entry and exit lines of one operation.
struct TraceScope {
  // Only the pointer is kept, so the name must live as long as the scope; the callers pass
  // literals.
  const char* name;
  explicit TraceScope(const char* n) : name(n) {
    TRACE(TR_ENTER, "=========> Entering DOptPanelBase::%s()\n", name);
  }
  // Being a destructor, this also writes the exit line on the early returns of the writers and
  // readers.
  ~TraceScope() { TRACE(TR_ENTER, "<========= Exiting DOptPanelBase::%s()\n", name); }
};

// The named child becomes active when it exists; true when it is also marked
// available="yes" (otherwise the panel element is active again).
bool openValue(const cXML_Utility& xml, const std::string& name, std::string& avail) {
  // Set before the lookup, so that the callers' trace shows "no" for a child that does not exist.
  avail = coStrNo;
  if (!xml.ActivateNode(name)) return false;
  xml.ReadNodeAttribute(coStrAvailable, avail, coStrNo);
  if (avail == coStrYes) return true;
  // The handle is put back here because callers deactivate only after a true result; without this,
  // the next lookup would start inside the wrong element.
  xml.DeactivateNode();
  return false;
}

// The active element's text, decoded when it is marked Base64. False when
// Base64 text does not decode (the caller then keeps what it had).
bool itemText(const cXML_Utility& xml, std::string& text, const char* who) {
  std::string encoding;
  xml.ReadNodeData(text, coStr);
  xml.ReadNodeAttribute(coStrEncoding, encoding, coStr);
  // Empty text counts as success even when marked Base64, so there is nothing to decode; the
  // callers decide what an empty value means.
  if (text.empty() || encoding != coStrEncodingBase64) return true;
  TRACE(TR_CONFIG, "%s: found base64 string \"%s\"\n", who, text.c_str());
  // Decodes in place: the caller's string holds the plain text afterwards.
  return ConvertBase64ToString(text);
}

// Calls take(text) for each non-empty "ListEntry" child of the active list
// element, in document order.
template <class Take>
void forEachItem(const cXML_Utility& xml, const char* who, Take take) {
  for (cXMLiterator it(xml, coStrListEntry); !it.end(); ++it) {
    cXML_Utility item = *it;
    std::string text;
    // An entry that does not decode is skipped by itself and the walk goes on. Since empty entries
    // are dropped as well, an empty item that was written does not return when the list is read.
    if (!itemText(item, text, who) || text.empty()) continue;
    take(text);
  }
}

// Stream extraction into a temporary: a text that does not begin with a
// number gives a failed extraction of 0 and leaves dest; an overflow stores
// the limit the extraction gives, as extraction into dest would.
template <class T>
void extractNumber(const std::string& text, T& dest) {
  // The initial zero matters for empty text, where extraction stops before it touches the value.
  // Examples: "abc" fails with 0 and dest stays; "12ab" stores 12; "0" succeeds and stores 0;
  // "70000" into a 16-bit unsigned fails but leaves 65535, which is not zero and is therefore
  // stored.
  std::istringstream in(text);
  T value{};
  in >> value;
  if (!in.fail() || value != 0) dest = value;
}

// There are three outcomes. A child that is missing or not available leaves dest alone, and dflt
// is not used; when ReadNodeData reports false, dest becomes dflt; otherwise the text is
// extracted, which may again leave dest alone.
template <class T>
void readNumber(const cXML_Utility& xml, const std::string& name, T& dest, T dflt,
                const char* who) {
  std::string avail;
  if (openValue(xml, name, avail)) {
    std::string text;
    if (xml.ReadNodeData(text, coStr))
      extractNumber(text, dest);
    else
      dest = dflt;
    xml.DeactivateNode();
  }
  // The cast is for the trace format only: an unsigned 4294967295 shows up as -1 here while dest
  // keeps its full value.
  TRACE(TR_CONFIG, "%s: %s = \"%d\" avail = %s\n", who, name.c_str(), static_cast<int>(dest),
        avail.c_str());
}

// The list element with its attributes; true when items follow.
template <class Doc>
bool beginList(Doc& xml, const std::string& name, uint8_t available, unsigned itemMaxLength) {
  // The new element stays active whichever result is returned, so every caller deactivates it
  // outside its own condition. Moving that call into the branch for items would leave an
  // unavailable list open and nest the following values inside it.
  xml.CreateAndActivateNewElement(name);
  if (!available) {
    xml.SaveNodeAttribute(coStrAvailable, coStrNo);
    return false;
  }
  xml.SaveNodeAttribute(coStrAvailable, coStrYes);
  xml.SaveNodeAttribute(coStrType, coStrTypeList);
  SaveNodeAttribute(xml, coStrMaxLength, itemMaxLength);
  return true;
}

// Releases the text before its node and fetches next before the node is gone. The list is taken by
// reference and is null at the end, so a second call does nothing.
template <class E>
void freeLines(E*& list) {
  while (list) {
    E* next = list->next;
    if (list->text) dsFree(list->text);
    dsFree(list);
    list = next;
  }
}

// A new last element holding a copy of text, its other fields empty; false
// when memory runs out (the list unchanged).
template <class E>
bool appendLine(E*& head, E*& tail, const char* text) {
  // The zeroed memory also supplies the null next pointer that ends the list.
  E* e = static_cast<E*>(dsCalloc(1, sizeof(E)));
  if (!e) return false;
  e->text = StrDup(text);
  // The node is linked in only after its text exists, so no reader of the list meets an element
  // with a null text from here.
  if (!e->text) {
    dsFree(e);
    return false;
  }
  (tail ? tail->next : head) = e;
  // A null tail means an empty list, in which case the element has just become the head; from now
  // on new ones are hung behind it, which keeps document order without walking the list.
  tail = e;
  return true;
}

// Replaces the list with the entries of the named element. The old list is released before the
// lookup, so a missing or unavailable element gives an empty list and not the earlier one. keep
// may be null, which takes every entry; otherwise it decides on each one.
template <class E>
void readLines(const cXML_Utility& xml, const std::string& name, const char* who, E*& list,
               bool (*keep)(const std::string&)) {
  DOptPanelBase::FreeLines(list);
  std::string avail;
  bool open = openValue(xml, name, avail);
  TRACE(TR_CONFIG, "%s: %s avail = %s\n", who, name.c_str(), avail.c_str());
  if (!open) return;
  E* tail = nullptr;
  forEachItem(xml, who, [&](const std::string& text) {
    // Skips the four letters of "Read" in the caller's name, so "ReadListElement" is traced as
    // "ListElement"; who must therefore begin with that prefix.
    TRACE(TR_CONFIG, "%s: \"%s\"\n", who + 4, text.c_str());
    // This leaves the lambda only: a refused entry is dropped and the following ones are still
    // read.
    if (keep && !keep(text)) return;
    if (appendLine(list, tail, text.c_str())) TRACE(TR_CONFIG, "newString: \"%s\"\n", text.c_str());
  });
  xml.DeactivateNode();
}

// Whether the entry names an include/exclude statement or file: any other
// option line would reach the options file through the list.
bool namesStatement(const std::string& text) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  // Takes the first word. For "  include /a" at is 2 and the next blank is at 9, giving 7
  // characters. When no blank follows, the count is huge and substr cuts it at the end of the
  // text.
  std::string word = text.substr(at, text.find_first_of(" \t", at) - at);
  // Overlong words are turned away before the option lookup sees them.
  if (word.size() > OPT_KEYWORD_MAX) return false;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes beyond ASCII give where char is signed.
  for (char& c : word) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const unsigned short id = optGetOptionId(word.c_str());
  return id == OPT_INCLEXCL || mxIsStatementOption(id);
}

// The statement check of the include/exclude lists: every entry is read as
// the options reader will read it.
bool statementAccepted(const std::string& text) {
  // With no options object, or with an entry of blanks and tabs alone, no check is made and the
  // entry is kept.
  if (!optionsP || text.find_first_not_of(" \t") == std::string::npos) return true;
  // The validator takes a writable buffer, so it works on a copy; the unchanged text is what gets
  // traced, reported and stored. It is called only for entries that pass namesStatement; the
  // others get RC_OPT_INVALID directly.
  std::string copy = text;
  int rc =
      namesStatement(text) ? optionsP->optValidateAnyOptionStr(copy.data(), 0, 16) : RC_OPT_INVALID;
  if (rc == 0) {
    TRACE(TR_CONFIG, "Valid option: \"%s\"\n", text.c_str());
    return true;
  }
  TRACE(TR_CONFIG, "Invalid option: \"%s\"\n", text.c_str());
  optError err;
  optErrorReset(&err);
  // Cuts an entry longer than the error record's line and still terminates it.
  snprintf(err.line, sizeof err.line, "%s", text.c_str());
  err.rc = rc;
  clReportOptionError(&err);
  return false;
}

}  // namespace

// Writes one text element. With itemForm set it is an entry of a list, and the available, type and
// length attributes are left out because the list element carries them. maxLength is only
// announced in an attribute; the text is not shortened to it.
template <class Doc>
void DOptPanelBase::SaveString(Doc& xml, const std::string& name, const char* text,
                               unsigned maxLength, uint8_t available, int itemForm, int base64) {
  TraceScope scope("SaveString");
  xml.CreateAndActivateNewElement(name);
  if (!available) {
    // An unavailable value is an element without text, marked "no", which is what makes openValue
    // leave the reader's field alone.
    if (!itemForm) xml.SaveNodeAttribute(coStrAvailable, coStrNo);
    xml.DeactivateNode();
    return;
  }
  if (!itemForm) {
    xml.SaveNodeAttribute(coStrAvailable, coStrYes);
    xml.SaveNodeAttribute(coStrType, coStrTypeString);
    SaveNodeAttribute(xml, coStrMaxLength, maxLength);
  }
  // A null text is written as an empty value.
  std::string value = text ? text : "";
  if (base64) {
    TRACE(TR_CONFIG, "SaveString(): Converting string \"%s\" to Base64\n", value.c_str());
    // Encodes in place, after which value is the text to store. The encoding attribute is set for
    // list items too, since itemText looks for it on each entry separately.
    ConvertStringToBase64(value);
    xml.SaveNodeAttribute(coStrEncoding, coStrEncodingBase64);
    TRACE(TR_CONFIG, "SaveString(): created tag: <%s %s=\"%s\">%s</%s>\n", name.c_str(),
          coStrEncoding.c_str(), coStrEncodingBase64.c_str(), value.c_str(), name.c_str());
  } else {
    TRACE(TR_CONFIG, "SaveString(): created tag: <%s>%s</%s>\n", name.c_str(), value.c_str(),
          name.c_str());
  }
  xml.SaveDataToNode(value);
  xml.DeactivateNode();
}

// Any nonzero value is written as coStrTRUE, so 5 comes back from ReadBool as 1.
template <class Doc>
void DOptPanelBase::SaveBool(Doc& xml, const std::string& name, int value, uint8_t available,
                             int itemForm) {
  TraceScope scope("SaveBool");
  xml.CreateAndActivateNewElement(name);
  if (!available) {
    if (!itemForm) xml.SaveNodeAttribute(coStrAvailable, coStrNo);
    xml.DeactivateNode();
    return;
  }
  if (!itemForm) {
    xml.SaveNodeAttribute(coStrAvailable, coStrYes);
    xml.SaveNodeAttribute(coStrType, coStrTypeBool);
  }
  const std::string& text = value ? coStrTRUE : coStrFALSE;
  xml.SaveDataToNode(text);
  TRACE(TR_CONFIG, "SaveBool(): created tag <%s>%s<%s>\n", name.c_str(), text.c_str(),
        name.c_str());
  xml.DeactivateNode();
}

// minimum and maximum travel as attributes for whoever reads the document; the value is written as
// it is, even outside that range.
template <class Doc>
void DOptPanelBase::SaveUInt(Doc& xml, const std::string& name, uint32_t value, uint32_t minimum,
                             uint32_t maximum, uint8_t available) {
  TraceScope scope("SaveUInt");
  xml.CreateAndActivateNewElement(name);
  if (available) {
    xml.SaveNodeAttribute(coStrAvailable, coStrYes);
    xml.SaveNodeAttribute(coStrType, coStrTypeUInt);
    // Numbers go through the free templates that turn them into text, while the plain string
    // attributes above use the document's own member.
    SaveNodeAttribute(xml, coStrMax, maximum);
    SaveNodeAttribute(xml, coStrMin, minimum);
    SaveDataToNode(xml, value);
  } else {
    xml.SaveNodeAttribute(coStrAvailable, coStrNo);
  }
  xml.DeactivateNode();
}

// The signed counterpart of SaveUInt, differing in the type attribute and in the limits and value
// being able to go below zero.
template <class Doc>
void DOptPanelBase::SaveInt(Doc& xml, const std::string& name, int32_t value, int32_t minimum,
                            int32_t maximum, uint8_t available) {
  TraceScope scope("SaveInt");
  xml.CreateAndActivateNewElement(name);
  if (available) {
    xml.SaveNodeAttribute(coStrAvailable, coStrYes);
    xml.SaveNodeAttribute(coStrType, coStrTypeInt);
    SaveNodeAttribute(xml, coStrMax, maximum);
    SaveNodeAttribute(xml, coStrMin, minimum);
    SaveDataToNode(xml, value);
  } else {
    xml.SaveNodeAttribute(coStrAvailable, coStrNo);
  }
  xml.DeactivateNode();
}

// The unnamed string is ignored: entries are named coStrListEntry whatever the caller passes. The
// length 30 reaches the document only on the list element, as SaveString does not write it for
// items.
template <class Doc>
void DOptPanelBase::SaveDomainEntry(Doc& xml, const std::string& name, const std::string&,
                                    const DomainEntryList* list, uint8_t available, int base64) {
  TraceScope scope("SaveDomainEntry");
  if (beginList(xml, name, available, 30))
    for (const DomainEntryList* d = list; d; d = d->next)
      SaveString(xml, coStrListEntry, d->name, 30, 1, 1, base64);
  xml.DeactivateNode();
}

// A null list that is available gives an element with its attributes and no entries, which is
// distinct from one marked "no".
template <class Doc>
void DOptPanelBase::SaveOsListElement(Doc& xml, const std::string& name, const std::string&,
                                      const osListElement_t* list, uint8_t available,
                                      unsigned itemMaxLength, int base64) {
  TraceScope scope("SaveOsListElement");
  if (beginList(xml, name, available, itemMaxLength))
    for (const osListElement_t* e = list; e; e = e->next)
      SaveString(xml, coStrListEntry, e->text, itemMaxLength, 1, 1, base64);
  xml.DeactivateNode();
}

// The same walk as SaveOsListElement over the other node type, again in list order.
template <class Doc>
void DOptPanelBase::SaveListElement(Doc& xml, const std::string& name, const std::string&,
                                    const listElement_t* list, uint8_t available,
                                    unsigned itemMaxLength, int base64) {
  TraceScope scope("SaveListElement");
  if (beginList(xml, name, available, itemMaxLength))
    for (const listElement_t* e = list; e; e = e->next)
      SaveString(xml, coStrListEntry, e->text, itemMaxLength, 1, 1, base64);
  xml.DeactivateNode();
}

// Writes the entries of a list reached through its own function pointers. The data of each node is
// taken as a terminated string, so only lists of strings may be passed.
template <class Doc>
void DOptPanelBase::SaveLinkedList(Doc& xml, const std::string& name, const std::string&,
                                   LinkedList_t* list, uint8_t available, unsigned itemMaxLength,
                                   int base64) {
  TraceScope scope("SaveLinkedList");
  // beginList stands first in the condition so that the element is made even when list is null;
  // the closing call below relies on it.
  if (beginList(xml, name, available, itemMaxLength) && list) {
    unsigned n = list->llGetNumItems(list);
    llNode_t* node = nullptr;
    for (unsigned i = 0; i < n; ++i) {
      // Starts from a null node to get the first item and then passes the previous one. The count
      // bounds the loop, and a null node ends it earlier.
      node = list->llGetNextItem(list, node);
      if (!node) break;
      SaveString(xml, coStrListEntry, static_cast<const char*>(list->llGetData(list, node)),
                 itemMaxLength, 1, 1, base64);
    }
  }
  xml.DeactivateNode();
}

// Splits a blank-separated text into entries. Leading, trailing and repeated blanks give no empty
// entries: " a  b " is written as "a" and "b". Other white space such as a tab does not separate.
template <class Doc>
void DOptPanelBase::SaveStringList(Doc& xml, const std::string& name, const std::string&,
                                   const char* text, uint8_t available, unsigned itemMaxLength,
                                   int base64) {
  TraceScope scope("SaveStringList");
  if (beginList(xml, name, available, itemMaxLength) && text) {
    const char* p = text;
    while (*p) {
      const char* blank = strchr(p, ' ');
      size_t len = blank ? static_cast<size_t>(blank - p) : strlen(p);
      if (len) SaveString(xml, coStrListEntry, std::string(p, len).c_str(), itemMaxLength, 1, 1,
                          base64);
      p += len;
      // Steps over the blank, but not over the terminator, which would send the loop past the end
      // of the text.
      if (*p) ++p;
    }
  }
  xml.DeactivateNode();
}

// Writes two elements: a list with one coStrTRUE entry per choice, and the selected number beside
// it. The list's length attribute holds the number of choices here. With 3 choices and 1 selected,
// three entries are followed by the value 1 with limits 0 and 3.
template <class Doc>
void DOptPanelBase::SaveChoiceList(Doc& xml, const std::string& listName,
                                   const std::string& selectedName, unsigned choices,
                                   unsigned selected, uint8_t available) {
  if (beginList(xml, listName, available, choices))
    for (unsigned i = 0; i < choices; ++i) SaveBool(xml, coStrListEntry, 1, 1, 1);
  xml.DeactivateNode();
  SaveUInt(xml, selectedName, selected, 0, choices, available);
}

// Writes an entry for each method, offered or not, and the selection as a position among the
// offered ones alone. For offered {1,0,1,1} and selected 2, the method at index 1 takes one off,
// so the position is 1 and the maximum 3. ReadCommMethodChoice undoes this and depends on the
// entries that are not offered being in the list.
template <class Doc>
void DOptPanelBase::SaveCommMethodChoice(Doc& xml, const int32_t* offered, int methods,
                                         int32_t selected) {
  // The result can be ignored because the list is passed as available, so entries always follow.
  beginList(xml, coStrCommMethodList, 1, static_cast<unsigned>(methods));
  unsigned offeredCount = 0;
  unsigned position = static_cast<unsigned>(selected);
  for (int i = 0; i < methods; ++i) {
    SaveBool(xml, coStrListEntry, offered[i], 1, 1);
    if (offered[i])
      ++offeredCount;
    else if (i < selected)
      --position;
  }
  xml.DeactivateNode();
  SaveUInt(xml, coStrCommMethodListItemSelected, position, 0, offeredCount, 1);
}

// The writers over both kinds of document.
#define DOPT_WRITERS(Doc)                                                                         \
  template void DOptPanelBase::SaveString(Doc&, const std::string&, const char*, unsigned,        \
                                          uint8_t, int, int);                                     \
  template void DOptPanelBase::SaveBool(Doc&, const std::string&, int, uint8_t, int);             \
  template void DOptPanelBase::SaveUInt(Doc&, const std::string&, uint32_t, uint32_t, uint32_t,   \
                                        uint8_t);                                                 \
  template void DOptPanelBase::SaveInt(Doc&, const std::string&, int32_t, int32_t, int32_t,       \
                                       uint8_t);                                                  \
  template void DOptPanelBase::SaveDomainEntry(Doc&, const std::string&, const std::string&,      \
                                               const DomainEntryList*, uint8_t, int);             \
  template void DOptPanelBase::SaveOsListElement(Doc&, const std::string&, const std::string&,    \
                                                 const osListElement_t*, uint8_t, unsigned, int); \
  template void DOptPanelBase::SaveListElement(Doc&, const std::string&, const std::string&,      \
                                               const listElement_t*, uint8_t, unsigned, int);     \
  template void DOptPanelBase::SaveLinkedList(Doc&, const std::string&, const std::string&,       \
                                              LinkedList_t*, uint8_t, unsigned, int);             \
  template void DOptPanelBase::SaveStringList(Doc&, const std::string&, const std::string&,       \
                                              const char*, uint8_t, unsigned, int);               \
  template void DOptPanelBase::SaveChoiceList(Doc&, const std::string&, const std::string&,       \
                                              unsigned, unsigned, uint8_t);                       \
  template void DOptPanelBase::SaveCommMethodChoice(Doc&, const int32_t*, int, int32_t);
// The template bodies stand in this file, so callers elsewhere link to the instances made here. A
// further kind of document needs its own line, and a new writer template needs an entry in the
// macro.
DOPT_WRITERS(cXML_Utility)
DOPT_WRITERS(DOptDocument)
#undef DOPT_WRITERS

int32_t DOptPanelBase::ReadCommMethodChoice(const cXML_Utility& xml) {
  TraceScope scope("ReadCommMethod");
  uint32_t value = 0;
  // The position has to be known before the entries are walked, because the walk corrects it. It
  // stays 0 when the element is missing.
  ReadUInt(xml, coStrCommMethodListItemSelected, value, 0);
  std::string avail;
  if (openValue(xml, coStrCommMethodList, avail)) {
    // Each method not offered at or before the position moves it one on.
    uint32_t i = 0;
    // i counts every entry, so it is the index of the method in the full list.
    for (cXMLiterator it(xml, coStrListEntry); !it.end(); ++it, ++i) {
      std::string text;
      (*it).ReadNodeData(text, coStr);
      TRACE(TR_CONFIG, "CommMethodListEntry[%d]: \"%s\"\n", static_cast<int>(i), text.c_str());
      // The comparison uses the value already moved, so that neighbouring gaps all count. With
      // entries FALSE, FALSE, TRUE and position 0, index 0 moves it to 1, index 1 moves it to 2,
      // and index 2 leaves it at 2.
      if (text == coStrFALSE && i <= value) ++value;
    }
    xml.DeactivateNode();
  }
  return static_cast<int32_t>(value);
}

// Copies the text into a fixed buffer of size bytes. An unavailable child, or Base64 text that
// does not decode, leaves the buffer as it was; as it is traced at the end in either case, it must
// hold a terminated string on entry.
void DOptPanelBase::ReadString(const cXML_Utility& xml, const std::string& name, char* dest,
                               size_t size) {
  TraceScope scope("ReadString");
  // A size of 0 has no room even for the terminator, and size - 1 below would wrap around.
  if (!dest || size == 0) return;
  std::string avail;
  if (openValue(xml, name, avail)) {
    std::string text;
    if (itemText(xml, text, "ReadString")) {
      // Leaves one byte for the terminator: with size 8, a text of 7 bytes is copied whole and one
      // of 8 is cut to 7.
      size_t n = text.size() < size ? text.size() : size - 1;
      memcpy(dest, text.data(), n);
      dest[n] = '\0';
    }
    xml.DeactivateNode();
  }
  // The stored password is never traced.
  TRACE(TR_CONFIG, "ReadString: %s = \"%s\" avail = %s\n", name.c_str(),
        name == coStrPassword ? "********" : dest, avail.c_str());
}

void DOptPanelBase::ReadBool(const cXML_Utility& xml, const std::string& name, int32_t& dest) {
  TraceScope scope("ReadBool");
  std::string avail;
  if (openValue(xml, name, avail)) {
    std::string text;
    xml.ReadNodeData(text, coStrFALSE);
    // Everything but the exact text coStrFALSE counts as true, including other spellings of it.
    // coStrFALSE is also the default given to the read.
    dest = text == coStrFALSE ? 0 : 1;
    xml.DeactivateNode();
  }
  TRACE(TR_CONFIG, "ReadBool: %s = \"%d\" avail = %s\n", name.c_str(), dest, avail.c_str());
}

// Extraction is done in the 16-bit type itself, so "70000" is stored as the limit 65535 and not
// wrapped to 4464.
void DOptPanelBase::ReadUInt(const cXML_Utility& xml, const std::string& name, uint16_t& dest,
                             uint16_t dflt) {
  TraceScope scope("ReadUInt");
  readNumber(xml, name, dest, dflt, "ReadUInt");
}

void DOptPanelBase::ReadUInt(const cXML_Utility& xml, const std::string& name, uint32_t& dest,
                             uint32_t dflt) {
  TraceScope scope("ReadUInt");
  readNumber(xml, name, dest, dflt, "ReadUInt");
}

void DOptPanelBase::ReadInt(const cXML_Utility& xml, const std::string& name, int32_t& dest,
                            int32_t dflt) {
  TraceScope scope("ReadInt");
  readNumber(xml, name, dest, dflt, "ReadInt");
}

// Too large or too small a number stops at the limits of the type: "40000" gives 32767 and
// "-40000" gives -32768.
void DOptPanelBase::ReadInt(const cXML_Utility& xml, const std::string& name, int16_t& dest,
                            int16_t dflt) {
  TraceScope scope("ReadInt");
  readNumber(xml, name, dest, dflt, "ReadInt");
}

// Follows the rules of readLines, including the early release of the old list, but has its own
// loop because these nodes keep their text in name.
void DOptPanelBase::ReadDomainEntry(const cXML_Utility& xml, const std::string& name,
                                    const std::string&, DomainEntryList*& list) {
  TraceScope scope("ReadDomainEntry");
  FreeDomainEntries(list);
  std::string avail;
  bool open = openValue(xml, name, avail);
  TRACE(TR_CONFIG, "ReadDomainEntry: %s avail = %s\n", name.c_str(), avail.c_str());
  if (!open) return;
  DomainEntryList* tail = nullptr;
  forEachItem(xml, "ReadDomainEntry", [&](const std::string& text) {
    TRACE(TR_CONFIG, "DomainEntry: \"%s\"\n", text.c_str());
    DomainEntryList* d = static_cast<DomainEntryList*>(dsCalloc(1, sizeof(DomainEntryList)));
    // Without memory this entry is left out, and the walk goes on with the next one.
    if (!d) return;
    d->name = StrDup(text.c_str());
    if (!d->name) {
      dsFree(d);
      return;
    }
    (tail ? tail->next : list) = d;
    tail = d;
    TRACE(TR_CONFIG, "newEntry->domain: \"%s\"\n", d->name);
  });
  xml.DeactivateNode();
}

// No filter is passed, so every entry that is not empty is taken.
void DOptPanelBase::ReadOsListElement(const cXML_Utility& xml, const std::string& name,
                                      const std::string&, osListElement_t*& list) {
  TraceScope scope("ReadOsListElement");
  readLines(xml, name, "ReadOsListElement", list, nullptr);
}

void DOptPanelBase::ReadListElement(const cXML_Utility& xml, const std::string& name,
                                    const std::string&, listElement_t*& list) {
  TraceScope scope("ReadListElement");
  readLines(xml, name, "ReadListElement", list, nullptr);
}

// Reads like ReadListElement, and traces under that name, but passes each entry through
// statementAccepted. A refused entry is reported as an option error and left out; the rest of the
// list is kept.
void DOptPanelBase::ReadStatementList(const cXML_Utility& xml, const std::string& name,
                                      const std::string&, listElement_t*& list) {
  TraceScope scope("ReadListElement");
  readLines(xml, name, "ReadListElement", list, statementAccepted);
}

// Joins the entries into one newly allocated text, replacing the old one, which must be null or
// come from the same allocator. "a" and "b" give " a b ", which SaveStringList splits into the
// same two entries. An entry that itself holds a blank would be split at the next writing.
void DOptPanelBase::ReadStringList(const cXML_Utility& xml, const std::string& name,
                                   const std::string&, char*& text) {
  TraceScope scope("ReadStringList");
  if (text) dsFree(text);
  text = nullptr;
  std::string avail;
  bool open = openValue(xml, name, avail);
  TRACE(TR_CONFIG, "ReadStringList: %s avail = %s\n", name.c_str(), avail.c_str());
  if (!open) return;
  std::string all;
  forEachItem(xml, "ReadStringList", [&](const std::string& item) {
    TRACE(TR_CONFIG, "StringList: \"%s\"\n", item.c_str());
    all += ' ';
    all += item;
  });
  // Closes the last entry with a blank, so each one has a blank on both sides. An available list
  // without entries thus gives a single blank, while an unavailable one leaves text null.
  all += ' ';
  text = StrDup(all.c_str());
  TRACE(TR_CONFIG, "%s: \"%s\"\n", name.c_str(), text ? text : "");
  xml.DeactivateNode();
}

listElement_t* DOptPanelBase::getReversedList(const listElement_t* list) {
  return listElementListReversed(list);
}

// Frees each name with its node and leaves list null, so it can be filled again at once.
void DOptPanelBase::FreeDomainEntries(DomainEntryList*& list) {
  while (list) {
    DomainEntryList* next = list->next;
    if (list->name) dsFree(list->name);
    dsFree(list);
    list = next;
  }
}

// These overloads give readLines one name to call for either node type.
void DOptPanelBase::FreeLines(osListElement_t*& list) { freeLines(list); }
void DOptPanelBase::FreeLines(listElement_t*& list) { freeLines(list); }
