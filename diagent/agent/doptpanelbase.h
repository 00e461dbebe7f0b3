// The value layer of the preferences document: every value the browser's
// preferences editor edits travels as one element that describes itself
// (available or not, type, limits, Base64 or plain text). DOptPanelBase writes
// and reads those elements on a document handle; the panel classes derive
// from it and name the record fields. No state and no locks: a document and
// its handle belong to one session thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "diagent/agent/doptdocument.h"
#include "shared/xml/xmlutil/xmlutility.h"

struct DomainEntryList;
struct LinkedList_t;
struct listElement_t;
struct osListElement_t;

class DOptPanelBase {
 public:
  virtual ~DOptPanelBase() = default;
  // The panel's element and its values as a new last child of the active
  // element, which is active again afterwards; the same elements either in a
  // library document handle or in the agent's own text document.
  virtual void WriteToXML(cXML_Utility&) {}
  virtual void WriteToXML(DOptDocument&) {}

  // Writers, on either kind of document (Doc is cXML_Utility or
  // DOptDocument): each appends the named element to the active element and
  // leaves the active element as it was. A flag of 0 writes available="no"
  // and no value; the item form (a list's "ListEntry") carries no attributes
  // but the encoding.
  template <class Doc>
  void SaveString(Doc& xml, const std::string& name, const char* text, unsigned maxLength,
                  uint8_t available, int itemForm, int base64);
  template <class Doc>
  void SaveBool(Doc& xml, const std::string& name, int value, uint8_t available, int itemForm);
  template <class Doc>
  void SaveUInt(Doc& xml, const std::string& name, uint32_t value, uint32_t minimum,
                uint32_t maximum, uint8_t available);
  template <class Doc>
  void SaveInt(Doc& xml, const std::string& name, int32_t value, int32_t minimum, int32_t maximum,
               uint8_t available);
  // Lists: one "ListEntry" per item in list order (the item name is kept for
  // the callers' symmetry; every item is a "ListEntry").
  template <class Doc>
  void SaveDomainEntry(Doc& xml, const std::string& name, const std::string& itemName,
                       const DomainEntryList* list, uint8_t available, int base64);
  template <class Doc>
  void SaveOsListElement(Doc& xml, const std::string& name, const std::string& itemName,
                         const osListElement_t* list, uint8_t available, unsigned itemMaxLength,
                         int base64);
  template <class Doc>
  void SaveListElement(Doc& xml, const std::string& name, const std::string& itemName,
                       const listElement_t* list, uint8_t available, unsigned itemMaxLength,
                       int base64);
  template <class Doc>
  void SaveLinkedList(Doc& xml, const std::string& name, const std::string& itemName,
                      LinkedList_t* list, uint8_t available, unsigned itemMaxLength, int base64);
  // Blank-separated words, one item each.
  template <class Doc>
  void SaveStringList(Doc& xml, const std::string& name, const std::string& itemName,
                      const char* text, uint8_t available, unsigned itemMaxLength, int base64);

  // A radio choice: the list element of `choices` "true" items and the
  // selection element (a "uint" from 0 to `choices`).
  template <class Doc>
  void SaveChoiceList(Doc& xml, const std::string& listName, const std::string& selectedName,
                      unsigned choices, unsigned selected, uint8_t available);
  // The communication method choice over the five methods of the client's
  // table: the flags say which are offered here, `selected` is a table index.
  // The document carries the position among the offered methods only.
  template <class Doc>
  void SaveCommMethodChoice(Doc& xml, const int32_t* offered, int methods, int32_t selected);
  // The table index back from the position and the list's "false" items.
  int32_t ReadCommMethodChoice(const cXML_Utility& xml);

  // Readers: on the panel's element, each reads its named direct child and
  // comes back to the panel element. A missing element, or one not marked
  // available="yes", leaves a single value as it was.
  //
  // The text is cut to the destination's size (its last byte stays the
  // terminating zero).
  void ReadString(const cXML_Utility& xml, const std::string& name, char* dest, size_t size);
  template <size_t N>
  void ReadString(const cXML_Utility& xml, const std::string& name, char (&dest)[N]) {
    ReadString(xml, name, dest, N);
  }
  // 0 only for the exact text "false" (or no text), 1 for anything else.
  void ReadBool(const cXML_Utility& xml, const std::string& name, int32_t& dest);
  // Numbers by stream extraction: leading blanks skipped, reading stops at the
  // first character that cannot continue the number; text that does not start
  // with one leaves the field; no text stores the default.
  void ReadUInt(const cXML_Utility& xml, const std::string& name, uint16_t& dest, uint16_t dflt);
  void ReadUInt(const cXML_Utility& xml, const std::string& name, uint32_t& dest, uint32_t dflt);
  void ReadInt(const cXML_Utility& xml, const std::string& name, int32_t& dest, int32_t dflt);
  void ReadInt(const cXML_Utility& xml, const std::string& name, int16_t& dest, int16_t dflt);
  // Lists are freed first: a missing or unavailable list leaves them empty.
  // Empty items are skipped.
  void ReadDomainEntry(const cXML_Utility& xml, const std::string& name,
                       const std::string& itemName, DomainEntryList*& list);
  void ReadOsListElement(const cXML_Utility& xml, const std::string& name,
                         const std::string& itemName, osListElement_t*& list);
  void ReadListElement(const cXML_Utility& xml, const std::string& name,
                       const std::string& itemName, listElement_t*& list);
  // The include/exclude panel's statement lists: as ReadListElement, and
  // every item starting "INCLE" is checked as an options-file statement; one
  // the check refuses is reported through the option-error hook and left out.
  void ReadStatementList(const cXML_Utility& xml, const std::string& name,
                         const std::string& itemName, listElement_t*& list);
  // " a b " for items "a" and "b", a single blank for no items; null for a
  // missing or unavailable list.
  void ReadStringList(const cXML_Utility& xml, const std::string& name,
                      const std::string& itemName, char*& text);

  // A new list of copies, last item first; the input stays. Null for an
  // empty list.
  static listElement_t* getReversedList(const listElement_t* list);

  // Frees the lists the readers build.
  static void FreeDomainEntries(DomainEntryList*& list);
  static void FreeLines(osListElement_t*& list);
  static void FreeLines(listElement_t*& list);
};
