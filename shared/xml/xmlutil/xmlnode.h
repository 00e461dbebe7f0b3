// The node-level layer of the XML library: creating documents and elements,
// setting attributes and text, finding a named child, reading attribute
// values and text, and the DOM's 16-bit text as a string of the locale's code
// page. The document handle is built on these. No state, no locks: the caller
// holds the document for the call.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include <memory>
#include <string>

class cNodeIterator;

// A new document whose root element has the qualified name strRootName; its
// namespace is the name's part before the first colon (the whole name when it
// has none). The document has no document type node.
void CreateDocument(const std::string& strRootName, std::shared_ptr<xercesc::DOMDocument>& oDocument,
                    xercesc::DOMNode*& oRoot);

// A new element appended as oParent's last child. The writes below throw a
// cTextException when given no node or no document; the DOM's own exceptions
// (a name it rejects, a child the parent cannot take) pass through.
void CreateNewElement(const std::string& strName, xercesc::DOMElement*& oElement,
                      xercesc::DOMNode* oParent, xercesc::DOMDocument* oDocument);
// A new child element of oParent holding one text node with strValue (an
// empty value too).
void SaveNodeData(const std::string& strName, const std::string& strValue,
                  xercesc::DOMNode* oParent, xercesc::DOMDocument* oDocument);
// Sets or replaces the attribute strName.
void SetNodeAttribute(const std::string& strName, const std::string& strValue,
                      xercesc::DOMElement* oElement);
// Replaces oNode's first text child by a text node with strValue, or appends
// one when it has none; other children stay.
void SaveDataToNode(const std::string& strValue, xercesc::DOMNode* oNode,
                    xercesc::DOMDocument* oDocument);

// The first element below oNode, in document order, whose tag name is strName
// ("*" matches every element) - but only when it is a child of oNode itself:
// a deeper one coming first hides a later child of that name. Null when there
// is none, and for a null node.
xercesc::DOMNode* GetNodeByName(const xercesc::DOMNode* oNode, const std::string& strName);

// The value of oNode's attribute strName, and whether it exists (strValue is
// empty when not).
bool GetNamedAttributeValue(const xercesc::DOMNode* oNode, const std::string& strName,
                            std::string& strValue);

// The text of the first text child (CDATA sections, comments and elements are
// passed over) of oParent's child strName, found as GetNodeByName finds it, or
// of oNode itself; untrimmed. Without one the result is false and strValue the
// default.
bool ReadNodeData(const xercesc::DOMNode* oParent, const std::string& strName,
                  std::string& strValue, const std::string& strDefault);
bool ReadNodeData(const xercesc::DOMNode* oParent, const std::string& strName,
                  std::string& strValue, const char* szDefault);
bool ReadNodeData(const xercesc::DOMNode* oNode, std::string& strValue,
                  const std::string& strDefault);
bool ReadNodeData(const xercesc::DOMNode* oNode, std::string& strValue, const char* szDefault);

// The node's name, or the name of the iterator's current node; empty for none.
std::string GetNodeName(const xercesc::DOMNode* oNode);
std::string GetNodeName(const cNodeIterator& oIterator);

// DOM text in the locale's code page; empty for a null text.
std::string DOM2STLstring(const XMLCh* strText);
