/*
 * Keeps a position inside an XML document and reads, edits, builds and saves the document from
 * there. An object is empty or holds data with a mode: Parse needs read mode, CreateDocument needs
 * create mode, and both set the document and make its root the active node. Later reads and edits
 * start at the active node, while a stack of earlier nodes lets DeactivateNode step back. Copies,
 * lookups and new elements are separate objects with their own position but one shared document,
 * so an edit through one shows in the others. The free functions at the end forward to the
 * members.
 */
#include "shared/xml/xmlutil/xmlutility.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "shared/xml/xmlutil/xmlnode.h"
#include "shared/xml/xmlutil/xmlparse.h"
#include "shared/xml/xmlutil/xmlwriter.h"

using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::DOMNode;

namespace {

// Writes text into the file, creating it for its owner alone when it is new.
// A symbolic link at the name is refused, not followed: the agent runs as
// root, and a link put there would send the write to any file. False when the
// file cannot be opened, written or closed.
bool WriteFileText(const std::string& strFileName, std::string_view text) {
  // The mode 0600 counts only when the file is created; an existing file keeps its permissions and
  // is emptied by the open itself. O_CLOEXEC keeps the descriptor out of programs the process
  // starts.
  int fd = open(strFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = true;
  // Empty text skips the loop and leaves an empty file, which counts as success.
  while (ok && !text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    // A signal came before any byte was written, so the same text is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero is a failure too: text is left, and retrying without progress could loop forever.
    if (n <= 0) {
      ok = false;
      break;
    }
    // A write may take less than it was given: if 4096 of 10000 bytes went out, the next round
    // starts at the remaining 5904.
    text.remove_prefix(static_cast<size_t>(n));
  }
  // After close the descriptor is gone whatever it reports, so no retry.
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

// Builds the data for a lookup result, which the caller must own. The current node goes on the new
// stack, so DeactivateNode on the result leads back to it. When no child has the name, the result
// still comes back, with its active node left as constructed.
cXML_UtilityData* cXML_UtilityData::GetNodeByName(const std::string& strName) const {
  auto data = std::make_unique<cXML_UtilityData>();
  data->uiMode = uiMode;
  data->bIsView = bIsView;
  data->oDocument = oDocument;
  data->oNodeStack.push_back(oActiveNode);
  // The leading :: is needed: inside this member the plain name would find the member itself and
  // not the DOM helper.
  DOMNode* child = ::GetNodeByName(oActiveNode.pNode, strName);
  if (child != nullptr) data->oActiveNode = cXMLNodeRef{child, oActiveNode.oDocument};
  return data.release();
}

cXML_Utility::cXML_Utility() : m_pData(nullptr) {}

cXML_Utility::cXML_Utility(unsigned uiMode) : m_pData(nullptr) { Init(uiMode); }

cXML_Utility::cXML_Utility(const cXML_Utility& oOther) : m_pData(nullptr) {
  if (oOther.m_pData != nullptr) CopyFrom(*oOther.m_pData);
}

// Takes ownership of pData, which the destructor deletes.
cXML_Utility::cXML_Utility(cXML_UtilityData* pData) : m_pData(pData) {}

cXML_Utility::~cXML_Utility() { CleanUp(); }

// Assigning from an empty object throws, even from itself, whereas the copy constructor accepts
// one and gives an empty object.
cXML_Utility& cXML_Utility::operator=(const cXML_Utility& oOther) {
  if (oOther.m_pData == nullptr)
    throw cTextException("cXML_Utility::operator= : operator failed to copy an empty class!");
  // Must come before CleanUp, which would otherwise delete the very data CopyFrom is about to
  // read.
  if (&oOther == this) return *this;
  CleanUp();
  CopyFrom(*oOther.m_pData);
  return *this;
}

// Equality tests emptiness, not content: two empty objects are equal, and an object with data is
// unequal even to its own copy.
bool cXML_Utility::operator==(const cXML_Utility& oOther) const {
  return m_pData == nullptr && oOther.m_pData == nullptr;
}

bool cXML_Utility::operator!=(const cXML_Utility& oOther) const { return !(*this == oOther); }

// Overwrites the pointer without deleting, so m_pData must be null on entry; callers are
// constructors or have just run CleanUp.
void cXML_Utility::Init(unsigned uiMode) {
  m_pData = new cXML_UtilityData;
  m_pData->uiMode = uiMode;
}

void cXML_Utility::CleanUp() {
  delete m_pData;
  m_pData = nullptr;
}

// Copies the position and the stack but shares the document and its nodes. Moving in the copy
// leaves the source where it was.
void cXML_Utility::CopyFrom(const cXML_UtilityData& oData) {
  Init(oData.uiMode);
  m_pData->bIsView = oData.bIsView;
  m_pData->oDocument = oData.oDocument;
  m_pData->oActiveNode = oData.oActiveNode;
  m_pData->oNodeStack = oData.oNodeStack;
}

// Expects m_pData and the document to be non-null; both Parse overloads check the former first.
bool cXML_Utility::ParseDocument(const std::shared_ptr<DOMDocument>& oDocument) {
  m_pData->oDocument = oDocument;
  m_pData->oActiveNode = cXMLNodeRef{oDocument->getDocumentElement(), oDocument};
  return true;
}

// False means an empty object or the wrong mode; a document that fails to parse throws
// cTextException instead. ParseFile runs before anything is assigned, so after a throw a non-view
// object still has its former document.
bool cXML_Utility::Parse(const std::string& strFileName, bool bValidate) {
  if (m_pData == nullptr || m_pData->uiMode != kXmlReadMode) return false;
  // A view drops its data first and starts afresh in read mode, so a parse that then throws leaves
  // it without a document.
  if (m_pData->bIsView) {
    CleanUp();
    Init(kXmlReadMode);
  }
  return ParseDocument(ParseFile(strFileName, bValidate));
}

bool cXML_Utility::Parse(const char* pBuffer, unsigned uiLength, bool bValidate) {
  if (m_pData == nullptr || m_pData->uiMode != kXmlReadMode) return false;
  if (m_pData->bIsView) {
    CleanUp();
    Init(kXmlReadMode);
  }
  return ParseDocument(ParseBuffer(pBuffer, uiLength, bValidate));
}

bool cXML_Utility::CreateDocument(const std::string& strRootName) {
  if (m_pData == nullptr || m_pData->uiMode != kXmlCreateMode) return false;
  std::shared_ptr<DOMDocument> doc;
  DOMNode* root = nullptr;
  ::CreateDocument(strRootName, doc, root);
  // The active node copies the pointer before the next line moves it away; in the other order it
  // would hold a null document.
  m_pData->oActiveNode = cXMLNodeRef{root, doc};
  m_pData->oDocument = std::move(doc);
  return true;
}

std::ostream& cXML_Utility::SaveToStream(std::ostream& oStream) const {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::SaveToStream(): cannot save an empty class!");
  if (m_pData->oDocument == nullptr)
    throw cTextException("cXML_Utility::SaveToStream(): no document to save!");
  // Passes the document node, so the whole document is written whichever node is active.
  return oStream << static_cast<const DOMNode*>(m_pData->oDocument.get());
}

void cXML_Utility::SaveToFile(const std::string& strFileName, unsigned /*uiFlags*/) const {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::SaveToFile(): cannot save an empty class!");
  if (m_pData->oDocument == nullptr)
    throw cTextException("cXML_Utility::SaveToFile(): no document to save!");
  // The whole text first, so that a failing write never starts on the file.
  std::ostringstream text;
  text << static_cast<const DOMNode*>(m_pData->oDocument.get());
  // The view points into the stream's own buffer, which stays valid because the stream is not
  // touched during the write.
  if (!WriteFileText(strFileName, text.view()))
    throw cTextException("cXML_Utility::SaveToFile(): cannot write '%s'", strFileName.c_str());
}

// Const covers only the pointer m_pData, so the position can still move. With a active and an
// empty stack, activating its child b gives stack [a] and active b; DeactivateNode then restores a
// and the empty stack. A failed lookup changes nothing.
bool cXML_Utility::ActivateNode(const std::string& strName) const {
  if (m_pData == nullptr) return false;
  DOMNode* child = ::GetNodeByName(m_pData->oActiveNode.pNode, strName);
  if (child == nullptr) return false;
  // Copied before the active node is moved onto the stack, since the move may empty its document
  // pointer.
  std::shared_ptr<DOMDocument> doc = m_pData->oActiveNode.oDocument;
  m_pData->oNodeStack.push_back(std::move(m_pData->oActiveNode));
  m_pData->oActiveNode = cXMLNodeRef{child, std::move(doc)};
  return true;
}

// With nothing on the stack it returns false and the active node stays.
bool cXML_Utility::DeactivateNode() const {
  if (m_pData == nullptr || m_pData->oNodeStack.empty()) return false;
  m_pData->oActiveNode = std::move(m_pData->oNodeStack.back());
  m_pData->oNodeStack.pop_back();
  return true;
}

std::string cXML_Utility::GetNodeName() const {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::GetName(): cannot read a node from empty class!");
  return ::GetNodeName(m_pData->oActiveNode.pNode);
}

// A missing child does not throw here; the caller gets a non-empty object without a found node.
cXML_Utility cXML_Utility::GetNodeByName(const std::string& strName) const {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::GetNodeByName(): cannot read a node from empty class!");
  return cXML_Utility(m_pData->GetNodeByName(strName));
}

cXMLiterator cXML_Utility::CreateIterator(const std::string& strName) const {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::CreateIterator(): cannot create iterator for empty class!");
  return cXMLiterator(*this, strName);
}

// strValue is set either way: with default "0" and no such attribute it becomes "0" and the result
// is false. The default is taken by value, so it survives even if the caller passes the same
// string for both.
bool cXML_Utility::ReadNodeAttribute(const std::string& strName, std::string& strValue,
                                     std::string strDefault) const {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::ReadNodeAttribute(): cannot read from empty class!");
  if (GetNamedAttributeValue(m_pData->oActiveNode.pNode, strName, strValue)) return true;
  strValue = std::move(strDefault);
  return false;
}

bool cXML_Utility::ReadNodeDataFrom(const std::string& strName, std::string& strValue,
                                    std::string strDefault) const {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::ReadNodeData(): cannot read from empty class!");
  return ::ReadNodeData(m_pData->oActiveNode.pNode, strName, strValue, strDefault);
}

bool cXML_Utility::ReadNodeData(std::string& strValue, std::string strDefault) const {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::ReadNodeData(): cannot read from empty class!");
  return ::ReadNodeData(m_pData->oActiveNode.pNode, strValue, strDefault);
}

// Reads m_pData unchecked, so each caller tests it first. szOperation names the calling method in
// the message.
DOMNode* cXML_Utility::ActiveNodeFor(const char* szOperation) const {
  if (m_pData->oActiveNode.pNode == nullptr || m_pData->oDocument == nullptr)
    throw cTextException("cXML_Utility::%s(): no active node!", szOperation);
  return m_pData->oActiveNode.pNode;
}

// Leaves this object's active node alone and returns an object placed on the new element. Its
// stack is not filled, unlike that of GetNodeByName, so DeactivateNode there returns false.
cXML_Utility cXML_Utility::CreateNewElement(const std::string& strName) {
  if (m_pData == nullptr)
    throw cTextException(
        "cXML_Utility::CreateNewElement(): cannot create a new element in empty class!");
  DOMElement* element = nullptr;
  if (m_pData->oActiveNode.pNode != nullptr && m_pData->oDocument != nullptr)
    ::CreateNewElement(strName, element, m_pData->oActiveNode.pNode, m_pData->oDocument.get());
  // Catches both cases: no active node or document, so nothing was tried, and a helper that left
  // the element null.
  if (element == nullptr)
    throw cTextException("cXML_Utility::CreateNewElement(): failed to create new element! (%s)",
                         strName.c_str());
  auto* data = new cXML_UtilityData;
  data->uiMode = m_pData->uiMode;
  data->bIsView = m_pData->bIsView;
  data->oDocument = m_pData->oDocument;
  data->oActiveNode = cXMLNodeRef{element, m_pData->oDocument};
  return cXML_Utility(data);
}

// Creates the element in the same way but moves this object onto it; DeactivateNode returns to the
// parent.
void cXML_Utility::CreateAndActivateNewElement(const std::string& strName) {
  if (m_pData == nullptr)
    throw cTextException(
        "cXML_Utility::CreateAndActivateNewElement(): cannot create a new element in empty "
        "class!");
  DOMElement* element = nullptr;
  if (m_pData->oActiveNode.pNode != nullptr && m_pData->oDocument != nullptr)
    ::CreateNewElement(strName, element, m_pData->oActiveNode.pNode, m_pData->oDocument.get());
  if (element == nullptr)
    throw cTextException(
        "cXML_Utility::CreateAndActivateNewElement(): failed to create new element! (%s)",
        strName.c_str());
  m_pData->oNodeStack.push_back(std::move(m_pData->oActiveNode));
  m_pData->oActiveNode = cXMLNodeRef{element, m_pData->oDocument};
}

void cXML_Utility::SaveNodeAttribute(const std::string& strName, const std::string& strValue) {
  if (m_pData == nullptr)
    throw cTextException(
        "cXML_Utility::SaveNodeAttribute(): cannot set an attribute to an empty class!");
  DOMNode* node = ActiveNodeFor("SaveNodeAttribute");
  // Guards the static_cast below, which would be undefined for a node of another type.
  if (node->getNodeType() != DOMNode::ELEMENT_NODE)
    throw cTextException("cXML_Utility::SaveNodeAttribute(): the active node is no element!");
  SetNodeAttribute(strName, strValue, static_cast<DOMElement*>(node));
}

// ActiveNodeFor runs as an argument, so a missing node or document throws before the helper is
// entered.
void cXML_Utility::SaveNodeData(const std::string& strName, const std::string& strValue) {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::SaveNodeData(): cannot save data to an empty class!");
  ::SaveNodeData(strName, strValue, ActiveNodeFor("SaveNodeData"), m_pData->oDocument.get());
}

void cXML_Utility::SaveDataToNode(const std::string& strValue) {
  if (m_pData == nullptr)
    throw cTextException("cXML_Utility::SaveDataToNode(): cannot save data to an empty class!");
  ::SaveDataToNode(strValue, ActiveNodeFor("SaveDataToNode"), m_pData->oDocument.get());
}

bool ReadNodeAttribute(const cXML_Utility& oXML, const std::string& strName, std::string& strValue,
                       const std::string& strDefault) {
  return oXML.ReadNodeAttribute(strName, strValue, strDefault);
}

// Accepts a null default as empty text, because building a std::string from a null pointer is
// undefined.
bool ReadNodeAttribute(const cXML_Utility& oXML, const std::string& strName, std::string& strValue,
                       const char* szDefault) {
  return oXML.ReadNodeAttribute(strName, strValue, szDefault ? szDefault : "");
}

bool ReadNodeData(const cXML_Utility& oXML, const std::string& strName, std::string& strValue,
                  const std::string& strDefault) {
  return oXML.ReadNodeDataFrom(strName, strValue, strDefault);
}

bool ReadNodeData(const cXML_Utility& oXML, const std::string& strName, std::string& strValue,
                  const char* szDefault) {
  return oXML.ReadNodeDataFrom(strName, strValue, szDefault ? szDefault : "");
}

bool ReadNodeData(const cXML_Utility& oXML, std::string& strValue, const std::string& strDefault) {
  return oXML.ReadNodeData(strValue, strDefault);
}

bool ReadNodeData(const cXML_Utility& oXML, std::string& strValue, const char* szDefault) {
  return oXML.ReadNodeData(strValue, szDefault ? szDefault : "");
}

void SaveNodeAttribute(cXML_Utility& oXML, const std::string& strName,
                       const std::string& strValue) {
  oXML.SaveNodeAttribute(strName, strValue);
}

void SaveNodeData(cXML_Utility& oXML, const std::string& strName, const std::string& strValue) {
  oXML.SaveNodeData(strName, strValue);
}

// An empty object is not tested here; the member throws cTextException for it.
void SaveDataToNode(cXML_Utility& oXML, const std::string& strValue) {
  oXML.SaveDataToNode(strValue);
}
