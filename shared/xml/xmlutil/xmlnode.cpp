/*
 * Does the DOM work beneath the document handle: it builds documents, elements, attributes and
 * text, and finds and reads them again. Names and values enter as strings in the locale's code
 * page, are widened for the DOM, and come back through DOM2STLstring. Reads by name first find the
 * child with GetNodeByName and then take its first text child in ReadText, which also applies the
 * default. Nodes returned as raw pointers belong to their document and are valid only while it
 * lives.
 */
#include "shared/xml/xmlutil/xmlnode.h"

#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMText.hpp>

#include <vector>

#include "shared/xml/xmlutil/xmliterator.h"
#include "shared/xml/xmlutil/xmlparse.h"
#include "shared/xml/xmlutil/xmlplatform.h"

using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::DOMNode;

namespace {

// The first text child of oNode, or null.
const DOMNode* FirstTextChild(const DOMNode* oNode) {
  // Looks at direct children only, so text inside a nested element is not found.
  for (const DOMNode* c = oNode->getFirstChild(); c != nullptr; c = c->getNextSibling())
    if (c->getNodeType() == DOMNode::TEXT_NODE) return c;
  return nullptr;
}

// A name as the DOM's text, for the look-ups: an ASCII name (all of the
// system's own) is widened in place, without a heap copy; any other goes
// through the locale's code page.
class DOMName {
 public:
  explicit DOMName(const std::string& strName) {
    const size_t n = strName.size();
    // Strictly less, to leave a unit for the closing zero: 63 characters fit, 64 go to the heap.
    bool ascii = n < kRoom;
    // Without the cast, a plain char that is signed would make bytes from 0x80 up negative, and
    // they would pass as ASCII.
    for (size_t i = 0; ascii && i < n; ++i) ascii = static_cast<unsigned char>(strName[i]) < 0x80;
    if (ascii) {
      for (size_t i = 0; i < n; ++i) buffer_[i] = static_cast<XMLCh>(strName[i]);
      buffer_[n] = 0;
      text_ = buffer_;
      length_ = n;
    } else {
      heap_ = LocalToDOM(strName);
      text_ = heap_.c_str();
      length_ = heap_.size();
    }
  }
  // text_ may point into the object's own buffer, and a copy would keep pointing into the
  // original.
  DOMName(const DOMName&) = delete;
  DOMName& operator=(const DOMName&) = delete;

  // Up to its first zero unit, as the DOM reads it.
  const XMLCh* c_str() const { return text_; }
  // Whether the whole name (a zero unit inside included) equals the DOM text.
  bool Equals(const XMLCh* pText) const {
    // The test for zero inside the loop keeps the walk from running past the end of pText: for a
    // name "a\0b" against "a" it stops at the second unit. The check after the loop rejects a
    // longer text, such as "abc" for "ab".
    const XMLCh* a = text_;
    const XMLCh* end = text_ + length_;
    for (; a < end; ++a, ++pText)
      if (*a != *pText || *pText == 0) return false;
    return *pText == 0;
  }

 private:
  static constexpr size_t kRoom = 64;
  XMLCh buffer_[kRoom];
  std::u16string heap_;
  const XMLCh* text_;
  size_t length_;
};

bool ReadText(const DOMNode* oNode, std::string& strValue, const std::string& strDefault) {
  // Set first, so that both failures below leave the default. A text node that exists but is empty
  // counts as found and gives an empty value with true.
  strValue = strDefault;
  if (oNode == nullptr) return false;
  const DOMNode* text = FirstTextChild(oNode);
  if (text == nullptr) return false;
  strValue = DOM2STLstring(text->getNodeValue());
  return true;
}

}  // namespace

void CreateDocument(const std::string& strRootName, std::shared_ptr<DOMDocument>& oDocument,
                    DOMNode*& oRoot) {
  // Must come before the conversion and the DOM calls, which rely on the initialised platform.
  InitialisePlatform();
  std::u16string name = LocalToDOM(strRootName);
  // "a:b" gives "a". For "Options" find returns npos, and substr then takes the whole name.
  std::u16string uri = name.substr(0, name.find(u':'));
  xercesc::DOMImplementation* impl = xercesc::DOMImplementation::getImplementation();
  std::shared_ptr<DOMDocument> doc =
      AdoptDocument(impl->createDocument(uri.c_str(), name.c_str(), nullptr));
  // Both results are assigned only once the document exists, so a rejected name leaves the
  // caller's variables as they were.
  oRoot = doc->getDocumentElement();
  oDocument = std::move(doc);
}

void CreateNewElement(const std::string& strName, DOMElement*& oElement, DOMNode* oParent,
                      DOMDocument* oDocument) {
  if (oParent == nullptr || oDocument == nullptr)
    throw cTextException("CreateNewElement(): no parent node or document for '%s'!",
                         strName.c_str());
  DOMElement* element = oDocument->createElement(LocalToDOM(strName).c_str());
  // oParent must belong to oDocument, since the DOM refuses a node of another document. oElement
  // is set only after the append has succeeded.
  oParent->appendChild(element);
  oElement = element;
}

// Adds a new element on every call: saving the same name twice gives two siblings, not a replaced
// value.
void SaveNodeData(const std::string& strName, const std::string& strValue, DOMNode* oParent,
                  DOMDocument* oDocument) {
  if (oParent == nullptr || oDocument == nullptr)
    throw cTextException("SaveNodeData(): no parent node or document for '%s'!", strName.c_str());
  DOMElement* element = nullptr;
  CreateNewElement(strName, element, oParent, oDocument);
  element->appendChild(oDocument->createTextNode(LocalToDOM(strValue).c_str()));
}

void SetNodeAttribute(const std::string& strName, const std::string& strValue,
                      DOMElement* oElement) {
  if (oElement == nullptr)
    throw cTextException("SetNodeAttribute(): no element for '%s'!", strName.c_str());
  oElement->setAttribute(LocalToDOM(strName).c_str(), LocalToDOM(strValue).c_str());
}

void SaveDataToNode(const std::string& strValue, DOMNode* oNode, DOMDocument* oDocument) {
  if (oNode == nullptr || oDocument == nullptr)
    throw cTextException("SaveDataToNode(): no node or document!");
  DOMNode* text = oDocument->createTextNode(LocalToDOM(strValue).c_str());
  // replaceChild hands back the node it took out, and release frees it. The cast is needed because
  // the search works on const nodes while the replacement wants a writable one.
  if (DOMNode* old = const_cast<DOMNode*>(FirstTextChild(oNode)))
    oNode->replaceChild(text, old)->release();
  else
    oNode->appendChild(text);
}

// Looking for "x" in <r><a><x/></a><x/></r> gives null: the x inside a comes first in document
// order and is not a child of r. Without the inner one, the second x is returned.
DOMNode* GetNodeByName(const DOMNode* oNode, const std::string& strName) {
  if (oNode == nullptr) return nullptr;
  const DOMName name(strName);
  const bool any = name.Equals(u"*");
  auto matches = [&](const DOMNode* n, DOMNode::NodeType type) {
    return type == DOMNode::ELEMENT_NODE && (any || name.Equals(n->getNodeName()));
  };
  // Pre-order through oNode's descendants, as the DOM lists elements by tag.
  // The way down is kept here: asking a node for its parent is slow.
  std::vector<const DOMNode*> above;
  for (DOMNode* child = oNode->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    const DOMNode::NodeType childType = child->getNodeType();
    if (matches(child, childType)) return child;
    // A match below this child comes before every later child. Text has no
    // children to look at.
    const DOMNode* n = childType == DOMNode::TEXT_NODE ? nullptr : child->getFirstChild();
    while (n != nullptr) {
      const DOMNode::NodeType type = n->getNodeType();
      // This match is deeper than a child of oNode and precedes all later children, so the search
      // ends with nothing.
      if (matches(n, type)) return nullptr;
      if (const DOMNode* down = type == DOMNode::TEXT_NODE ? nullptr : n->getFirstChild()) {
        above.push_back(n);
        n = down;
        continue;
      }
      // Climbs until a node has a next sibling. The stack is empty again when the subtree below
      // child is done, so it can serve the next child.
      while (n->getNextSibling() == nullptr && !above.empty()) {
        n = above.back();
        above.pop_back();
      }
      n = n->getNextSibling();
    }
  }
  return nullptr;
}

bool GetNamedAttributeValue(const DOMNode* oNode, const std::string& strName,
                            std::string& strValue) {
  // Cleared before the checks, so a failed look-up never leaves an old value. Nodes other than
  // elements have no attribute map and end at the second check.
  strValue.clear();
  if (oNode == nullptr) return false;
  const xercesc::DOMNamedNodeMap* attributes = oNode->getAttributes();
  if (attributes == nullptr) return false;
  // The temporary name lives until the end of this statement, long enough for the look-up to use
  // its buffer.
  const DOMNode* attribute = attributes->getNamedItem(DOMName(strName).c_str());
  if (attribute == nullptr) return false;
  strValue = DOM2STLstring(attribute->getNodeValue());
  return true;
}

bool ReadNodeData(const DOMNode* oParent, const std::string& strName, std::string& strValue,
                  const std::string& strDefault) {
  return ReadText(GetNodeByName(oParent, strName), strValue, strDefault);
}

bool ReadNodeData(const DOMNode* oParent, const std::string& strName, std::string& strValue,
                  const char* szDefault) {
  // The explicit std::string selects the overload above; passing the pointer on would call this
  // function again. A null default counts as an empty one.
  return ReadNodeData(oParent, strName, strValue, std::string(szDefault ? szDefault : ""));
}

bool ReadNodeData(const DOMNode* oNode, std::string& strValue, const std::string& strDefault) {
  return ReadText(oNode, strValue, strDefault);
}

bool ReadNodeData(const DOMNode* oNode, std::string& strValue, const char* szDefault) {
  return ReadText(oNode, strValue, std::string(szDefault ? szDefault : ""));
}

std::string GetNodeName(const DOMNode* oNode) {
  return oNode != nullptr ? DOM2STLstring(oNode->getNodeName()) : std::string();
}

// Past its end the iterator yields null, which gives an empty name.
std::string GetNodeName(const cNodeIterator& oIterator) { return GetNodeName(*oIterator); }

std::string DOM2STLstring(const XMLCh* strText) { return DOMToLocal(strText); }
