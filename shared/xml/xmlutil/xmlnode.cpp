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
  for (const DOMNode* c = oNode->getFirstChild(); c != nullptr; c = c->getNextSibling())
    if (c->getNodeType() == DOMNode::TEXT_NODE) return c;
  return nullptr;
}

bool ReadText(const DOMNode* oNode, std::string& strValue, const std::string& strDefault) {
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
  InitialisePlatform();
  std::u16string name = LocalToDOM(strRootName);
  std::u16string uri = name.substr(0, name.find(u':'));
  xercesc::DOMImplementation* impl = xercesc::DOMImplementation::getImplementation();
  std::shared_ptr<DOMDocument> doc =
      AdoptDocument(impl->createDocument(uri.c_str(), name.c_str(), nullptr));
  oRoot = doc->getDocumentElement();
  oDocument = std::move(doc);
}

void CreateNewElement(const std::string& strName, DOMElement*& oElement, DOMNode* oParent,
                      DOMDocument* oDocument) {
  if (oParent == nullptr || oDocument == nullptr)
    throw cTextException("CreateNewElement(): no parent node or document for '%s'!",
                         strName.c_str());
  DOMElement* element = oDocument->createElement(LocalToDOM(strName).c_str());
  oParent->appendChild(element);
  oElement = element;
}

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
  if (DOMNode* old = const_cast<DOMNode*>(FirstTextChild(oNode)))
    oNode->replaceChild(text, old)->release();
  else
    oNode->appendChild(text);
}

DOMNode* GetNodeByName(const DOMNode* oNode, const std::string& strName) {
  if (oNode == nullptr) return nullptr;
  const std::u16string name = LocalToDOM(strName);
  const bool any = name == u"*";
  auto matches = [&](const DOMNode* n) {
    return n->getNodeType() == DOMNode::ELEMENT_NODE && (any || name == n->getNodeName());
  };
  // Pre-order through oNode's descendants, as the DOM lists elements by tag.
  // The way down is kept here: asking a node for its parent is slow.
  std::vector<const DOMNode*> above;
  for (DOMNode* child = oNode->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (matches(child)) return child;
    // A match below this child comes before every later child.
    const DOMNode* n = child->getFirstChild();
    while (n != nullptr) {
      if (matches(n)) return nullptr;
      if (const DOMNode* down = n->getFirstChild()) {
        above.push_back(n);
        n = down;
        continue;
      }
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
  strValue.clear();
  if (oNode == nullptr) return false;
  const xercesc::DOMNamedNodeMap* attributes = oNode->getAttributes();
  if (attributes == nullptr) return false;
  const DOMNode* attribute = attributes->getNamedItem(LocalToDOM(strName).c_str());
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

std::string GetNodeName(const cNodeIterator& oIterator) { return GetNodeName(*oIterator); }

std::string DOM2STLstring(const XMLCh* strText) { return DOMToLocal(strText); }
