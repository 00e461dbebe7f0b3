// The preferences document as the agent sends it: the panel writers make its
// elements here with the same operations a create-mode document handle
// offers, and it keeps them in a small tree of its own, so that the text is
// written straight from the tree instead of through a parser's DOM. The text
// is byte for byte what the XML library's writer gives for the same calls
// (header, four-blank indentation, attributes in name order, values trimmed
// and escaped); a document holding any text beyond ASCII or with a control
// character, or a name that is not a plain XML name, is handed to the
// library to write (and to refuse, for a character XML forbids). One document
// belongs to one thread; no locks.
#pragma once

#include <charconv>
#include <cstdint>
#include <locale>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/xml/xmlutil/xmlutility.h"

class DOptDocument {
 public:
  DOptDocument() = default;
  DOptDocument(const DOptDocument&) = delete;
  DOptDocument& operator=(const DOptDocument&) = delete;

  // A new document whose root rootName is the active element; what was there
  // before is gone.
  bool CreateDocument(const std::string& rootName);
  // A new last child of the active element becomes active. Throws
  // cTextException without a document.
  void CreateAndActivateNewElement(const std::string& name);
  // The named child becomes active as the library finds it: the first element
  // below the active one, in document order, when that is a child of the
  // active element itself. False, and nothing changed, otherwise.
  bool ActivateNode(const std::string& name);
  // Back to the element active before; false when there is none.
  bool DeactivateNode();
  // Sets or replaces the attribute of the active element.
  void SaveNodeAttribute(const std::string& name, const std::string& value);
  // The active element's first text child replaced, or one appended.
  void SaveDataToNode(const std::string& value);

  // The whole document as cXML_Utility::SaveToStream writes it. Throws
  // cTextException without a document.
  std::string Text() const;
  // The same elements, attributes and texts made again in a create-mode
  // handle, in the order they stand.
  void CopyTo(cXML_Utility& xml) const;

  // A number as the library's value templates write it (stream insertion).
  template <class T>
  static std::string Format(T value) {
    if constexpr (kPlainNumber<T>) {
      // Stream insertion in the classic locale writes the plain digits.
      if (std::locale() == std::locale::classic()) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return std::string(digits, end);
      }
    }
    return xmlkit_detail::FormatValue(value);
  }

 private:
  // The integers stream insertion writes as numbers (not characters).
  template <class T>
  static constexpr bool kPlainNumber =
      std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
      !std::is_same_v<T, signed char> && !std::is_same_v<T, unsigned char> &&
      !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
      !std::is_same_v<T, char32_t>;

  static constexpr uint32_t kNone = UINT32_MAX;
  struct Node {
    std::string name;                                             // elements
    std::string value;                                            // texts
    std::vector<std::pair<std::string, std::string>> attributes;  // in name order
    uint32_t first = kNone, last = kNone, next = kNone;
    bool text = false;
  };

  uint32_t Add(uint32_t parent, Node node);
  uint32_t Active(const char* operation) const;
  void Note(const std::string& s);
  void NoteName(const std::string& s);
  void Element(std::string& out, uint32_t element, int depth) const;
  void CopyChildren(cXML_Utility& xml, uint32_t element) const;

  std::vector<Node> nodes_;  // the root first
  uint32_t active_ = kNone;
  std::vector<uint32_t> stack_;  // earlier active elements, the last on top
  bool plain_ = true;            // ASCII text and plain names only
  size_t bytes_ = 0;             // about the length of the text, for its buffer
};

// The library's value templates over this document.
template <class T>
void SaveNodeAttribute(DOptDocument& doc, const std::string& name, T value) {
  doc.SaveNodeAttribute(name, DOptDocument::Format(value));
}

template <class T>
void SaveDataToNode(DOptDocument& doc, T value) {
  doc.SaveDataToNode(DOptDocument::Format(value));
}
