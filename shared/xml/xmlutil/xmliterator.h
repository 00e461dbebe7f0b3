// Iterators over the children of one node that stop only at children of a
// given name. cXMLiterator walks a handle's active node and yields a handle
// (a read-mode view) per child; an empty name matches every name, and nodes
// whose DOM name begins with "#" (text, CDATA, comments) are never visited.
// cNodeIterator walks a DOM node, yields DOM nodes and stops only at an exact
// name. Both see the live child list, and both keep the tree alive. No locks.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include <cstdint>
#include <memory>
#include <string>

class cXML_Utility;
struct cXML_UtilityData;

struct cXMLiteratorData {
  uint32_t uiIndex = 0;                              // position in the child list
  std::string strName;                               // the name filter
  xercesc::DOMNodeList* oChildNodes = nullptr;       // null when the handle had no active node
  // The child at uiIndex, null past the end: the walk goes from sibling to
  // sibling, since the list finds an index by counting from its start.
  xercesc::DOMNode* pCurrent = nullptr;
  std::shared_ptr<xercesc::DOMDocument> oDocument;   // keeps the list's tree alive
};

class cXMLiterator {
 public:
  // On the first matching child of the handle's active node; throws for an
  // empty handle.
  cXMLiterator(const cXML_Utility& oXML, const std::string& strName);
  cXMLiterator(const cXMLiterator& oOther);
  cXMLiterator& operator=(const cXMLiterator& oOther);
  ~cXMLiterator();

  bool end() const;  // at or past the current length of the child list
  // A view handle on the current child; an empty handle past the end.
  cXML_Utility operator*() const;
  cXMLiterator& operator++();
  cXMLiterator operator++(int);
  // Iterators have no position to compare: two are equal exactly when both
  // are past their ends, whatever they iterate.
  bool operator==(const cXMLiterator& oOther) const;
  bool operator!=(const cXMLiterator& oOther) const;

  cXML_Utility CreateXML_Utility() const;
  cXML_UtilityData* MakeXML_UtilityData() const;
  // Moves the index to the next matching child at or after it.
  void FindNextNode();

 private:
  cXMLiteratorData* m_pData;
};

class cNodeIterator {
 public:
  // On the first child of oParent named exactly strName.
  cNodeIterator(const xercesc::DOMNode* oParent, const std::string& strName);
  cNodeIterator(const cNodeIterator& oOther);
  cNodeIterator& operator=(const cNodeIterator& oOther);
  ~cNodeIterator();

  xercesc::DOMNode* operator*() const;  // null past the end
  cNodeIterator& operator++();
  cNodeIterator operator++(int);
  // Back by exactly one position, whatever the name there; before the first
  // position lies a position past the end.
  cNodeIterator& operator--();
  cNodeIterator operator--(int);
  // The same current node, or both past their ends.
  bool operator==(const cNodeIterator& oOther) const;
  bool operator!=(cNodeIterator oOther) const;
  // Against a null node: false exactly when past the end.
  bool operator!=(const xercesc::DOMNode* oNode) const;

 private:
  void FindNextNode();

  uint32_t uiIndex;
  std::string strName;
  xercesc::DOMNodeList* oChildNodes;
  std::shared_ptr<xercesc::DOMDocument> oDocument;  // keeps the list's tree alive
};
