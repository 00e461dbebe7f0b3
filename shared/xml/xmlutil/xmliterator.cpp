/*
 * Walks the children of one node and stops at those that pass a name filter. cXMLiterator
 * remembers the current child and goes from sibling to sibling, handing out a fresh read-mode
 * handle for each stop; cNodeIterator remembers an index and asks the child list for the node each
 * time. In both, FindNextNode does the filtering: it runs after construction and after each step
 * forward, and stays put when the current child already matches. The shared document pointer they
 * hold keeps the raw node and list pointers valid.
 */
#include "shared/xml/xmlutil/xmliterator.h"

#include "shared/xml/xmlutil/xmlnode.h"
#include "shared/xml/xmlutil/xmlparse.h"
#include "shared/xml/xmlutil/xmlplatform.h"
#include "shared/xml/xmlutil/xmlutility.h"

using xercesc::DOMNode;

namespace {

// A null list counts as empty, so a cNodeIterator built on a null parent is past its end from the
// start.
XMLSize_t LengthOf(const xercesc::DOMNodeList* oList) {
  return oList != nullptr ? oList->getLength() : 0;
}

DOMNode* ItemOf(const xercesc::DOMNodeList* oList, uint32_t uiIndex) {
  return oList != nullptr ? oList->item(uiIndex) : nullptr;
}

}  // namespace

cXMLiterator::cXMLiterator(const cXML_Utility& oXML, const std::string& strName)
    : m_pData(new cXMLiteratorData) {
  if (oXML.m_pData == nullptr) {
    // The destructor doesn't run for an object whose constructor throws, so the data is freed by
    // hand.
    delete m_pData;
    throw cTextException("cXMLiterator::cXMLiterator(...): cannot create iterator from empty class!");
  }
  m_pData->strName = strName;
  const cXMLNodeRef& active = oXML.m_pData->oActiveNode;
  if (active.pNode != nullptr) {
    m_pData->oChildNodes = active.pNode->getChildNodes();
    m_pData->pCurrent = active.pNode->getFirstChild();
  }
  m_pData->oDocument = active.oDocument;
  // Needs the filter and the first child set above; it moves on to the first match, or to the end.
  FindNextNode();
}

// Copies the data itself and not the pointer, so both iterators advance independently over the
// same tree.
cXMLiterator::cXMLiterator(const cXMLiterator& oOther)
    : m_pData(new cXMLiteratorData(*oOther.m_pData)) {}

cXMLiterator& cXMLiterator::operator=(const cXMLiterator& oOther) {
  if (oOther.m_pData == nullptr)
    throw cTextException("cXMLiterator::operator= : failed to copy empty iterator!");
  if (m_pData == nullptr) m_pData = new cXMLiteratorData;
  *m_pData = *oOther.m_pData;
  return *this;
}

cXMLiterator::~cXMLiterator() {
  delete m_pData;
  m_pData = nullptr;
}

bool cXMLiterator::end() const { return m_pData == nullptr || m_pData->pCurrent == nullptr; }

// With the filter "a" and the children #text, a, b, a it stops at index 1 and, after a step, at 3.
// An empty filter also stops at a processing instruction, whose DOM name is its target.
void cXMLiterator::FindNextNode() {
  const std::string& filter = m_pData->strName;
  while (m_pData->pCurrent != nullptr) {
    std::string name = DOM2STLstring(m_pData->pCurrent->getNodeName());
    if ((filter.empty() || filter == name) && name.compare(0, 1, "#") != 0) return;
    m_pData->pCurrent = m_pData->pCurrent->getNextSibling();
    ++m_pData->uiIndex;
  }
}

// The caller gets a new object to own. It shares the document, so the tree lives on even if the
// iterator goes first.
cXML_UtilityData* cXMLiterator::MakeXML_UtilityData() const {
  auto* data = new cXML_UtilityData;
  data->uiMode = kXmlReadMode;
  data->bIsView = true;
  data->oActiveNode = cXMLNodeRef{m_pData->pCurrent, m_pData->oDocument};
  data->oDocument = m_pData->oDocument;
  return data;
}

cXML_Utility cXMLiterator::CreateXML_Utility() const {
  if (m_pData->pCurrent == nullptr) return cXML_Utility();
  return cXML_Utility(MakeXML_UtilityData());
}

cXML_Utility cXMLiterator::operator*() const {
  if (m_pData == nullptr)
    throw cTextException("cXMLiterator::operator*(): failed to get data from empty class!");
  return CreateXML_Utility();
}

cXMLiterator& cXMLiterator::operator++() {
  if (m_pData == nullptr)
    throw cTextException("cXMLiterator::operator++(): failed to increment empty class!");
  if (m_pData->pCurrent != nullptr) {
    // A child taken out of the tree has no next sibling, so step on before removing the current
    // one, or the walk ends there.
    m_pData->pCurrent = m_pData->pCurrent->getNextSibling();
    ++m_pData->uiIndex;
  }
  FindNextNode();
  return *this;
}

cXMLiterator cXMLiterator::operator++(int) {
  if (m_pData == nullptr)
    throw cTextException("cXMLiterator::operator++(int): failed to increment empty class!");
  cXMLiterator before(*this);
  ++*this;
  // Changes nothing: the increment has already stopped on a match or at the end.
  FindNextNode();
  return before;
}

bool cXMLiterator::operator==(const cXMLiterator& oOther) const {
  if (m_pData == nullptr)
    throw cTextException("cXMLiterator::operator== : failed to compare empty classes!");
  cXML_Utility mine = CreateXML_Utility();
  // An iterator without data compares like one past its end, as an empty handle.
  if (oOther.m_pData == nullptr) return mine == cXML_Utility();
  return mine == oOther.CreateXML_Utility();
}

bool cXMLiterator::operator!=(const cXMLiterator& oOther) const {
  if (m_pData == nullptr)
    throw cTextException("cXMLiterator::operator!= : failed to compare empty classes!");
  return !(*this == oOther);
}

cNodeIterator::cNodeIterator(const DOMNode* oParent, const std::string& strName)
    : uiIndex(0),
      strName(strName),
      oChildNodes(oParent != nullptr ? oParent->getChildNodes() : nullptr),
      oDocument(DocumentOf(oParent)) {
  FindNextNode();
}

cNodeIterator::cNodeIterator(const cNodeIterator& oOther) = default;

cNodeIterator& cNodeIterator::operator=(const cNodeIterator& oOther) = default;

cNodeIterator::~cNodeIterator() = default;

// The filter has no wildcard here: an empty name matches nothing, while "#text" does find text
// nodes. The length is asked for in every round, because the list is live.
void cNodeIterator::FindNextNode() {
  std::u16string name = LocalToDOM(strName);
  while (uiIndex < LengthOf(oChildNodes)) {
    DOMNode* child = oChildNodes->item(uiIndex);
    if (child == nullptr || name == child->getNodeName()) return;
    ++uiIndex;
  }
}

DOMNode* cNodeIterator::operator*() const { return ItemOf(oChildNodes, uiIndex); }

cNodeIterator& cNodeIterator::operator++() {
  // After a decrement from 0 the index is 4294967295, and this wraps it back to 0, from where the
  // search starts again.
  ++uiIndex;
  FindNextNode();
  return *this;
}

cNodeIterator cNodeIterator::operator++(int) {
  cNodeIterator before(*this);
  ++*this;
  FindNextNode();
  return before;
}

cNodeIterator& cNodeIterator::operator--() {
  --uiIndex;  // from 0 it wraps to a position past the end
  return *this;
}

cNodeIterator cNodeIterator::operator--(int) {
  cNodeIterator before(*this);
  --uiIndex;
  return before;
}

// Compares node addresses, so iterators over different parents are equal once both yield null.
bool cNodeIterator::operator==(const cNodeIterator& oOther) const { return **this == *oOther; }

bool cNodeIterator::operator!=(cNodeIterator oOther) const { return !(*this == oOther); }

bool cNodeIterator::operator!=(const DOMNode* oNode) const { return **this != oNode; }
