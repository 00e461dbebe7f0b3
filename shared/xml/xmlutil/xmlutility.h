// The document handle: one document, an active node on which every read and
// write works, and a stack of the nodes active before. The web client agent
// reads and writes its preferences documents through it. Copies, sub-handles
// and the handles an iterator yields share one tree, which lives while any of
// them (or an iterator) holds it; each has its own cursor. No locks: a tree
// and every handle on it are used by one thread at a time.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "shared/xml/xmlutil/xmliterator.h"

// The modes of a handle: a document is parsed into it, or created in it. Any
// other mode permits neither.
constexpr unsigned kXmlReadMode = 0;
constexpr unsigned kXmlCreateMode = 1;

// A node together with the document it belongs to, so that it stays valid
// while it is held, even after its handle has taken another document.
struct cXMLNodeRef {
  xercesc::DOMNode* pNode = nullptr;
  std::shared_ptr<xercesc::DOMDocument> oDocument;
};

// The state of one handle.
struct cXML_UtilityData {
  uint32_t uiMode = kXmlReadMode;
  bool bIsView = false;               // yielded by an iterator, or copied from such a handle
  cXMLNodeRef oActiveNode;            // null without a document, or for a missing child
  std::shared_ptr<xercesc::DOMDocument> oDocument;  // null until a parse or a create
  std::vector<cXMLNodeRef> oNodeStack;              // earlier active nodes, the last on top

  // A new block on this one's named child (null when there is none), with this
  // one's mode, view flag and document and this one's active node as its only
  // stack entry.
  cXML_UtilityData* GetNodeByName(const std::string& strName) const;
};

class cXML_Utility {
 public:
  cXML_Utility();  // an empty handle
  explicit cXML_Utility(unsigned uiMode);
  cXML_Utility(const cXML_Utility& oOther);  // a copy of an empty handle is empty
  explicit cXML_Utility(cXML_UtilityData* pData);  // adopts pData
  ~cXML_Utility();
  // Throws for an empty source; assigning a handle to itself changes nothing.
  cXML_Utility& operator=(const cXML_Utility& oOther);
  // True only when both handles are empty: a handle with data is not even
  // equal to itself.
  bool operator==(const cXML_Utility& oOther) const;
  bool operator!=(const cXML_Utility& oOther) const;

  // Parses into a read-mode handle (false for an empty handle or another
  // mode); the root becomes the active node, the stack stays. A view first
  // leaves the tree it shares. Parse errors throw cTextException, and a handle
  // that was not a view then keeps its document.
  bool Parse(const std::string& strFileName, bool bValidate);
  bool Parse(const char* pBuffer, unsigned uiLength, bool bValidate);
  // A new document with the root strRootName in a create-mode handle (false
  // for an empty handle or another mode); the root becomes the active node.
  bool CreateDocument(const std::string& strRootName);
  // The whole document as the writer writes it.
  std::ostream& SaveToStream(std::ostream& oStream) const;
  // The same into a file: a new file is made readable by its owner only, an
  // existing one is truncated and keeps its mode; a symbolic link at the name
  // is not followed. uiFlags has no effect.
  // Throws cTextException when the file cannot be opened, written or closed.
  void SaveToFile(const std::string& strFileName, unsigned uiFlags) const;

  // The named child (as GetNodeByName finds it) becomes the active node; false,
  // and nothing changed, when there is none or the handle is empty.
  bool ActivateNode(const std::string& strName) const;
  // Back to the node active before; false when the stack is empty.
  bool DeactivateNode() const;
  std::string GetNodeName() const;  // empty without an active node
  // A new handle on the named child, with this active node on its stack; it
  // has no active node when the child is missing.
  cXML_Utility GetNodeByName(const std::string& strName) const;
  cXMLiterator CreateIterator(const std::string& strName) const;

  // Reads with a default: false, and the default stored, when the attribute,
  // the child or its text is missing.
  bool ReadNodeAttribute(const std::string& strName, std::string& strValue,
                         std::string strDefault) const;
  bool ReadNodeDataFrom(const std::string& strName, std::string& strValue,
                        std::string strDefault) const;
  bool ReadNodeData(std::string& strValue, std::string strDefault) const;

  // A handle on a new last child of the active node, which stays active.
  cXML_Utility CreateNewElement(const std::string& strName);
  // A new last child of the active node becomes the active node.
  void CreateAndActivateNewElement(const std::string& strName);
  void SaveNodeAttribute(const std::string& strName, const std::string& strValue);
  // A new child element holding strValue as its text.
  void SaveNodeData(const std::string& strName, const std::string& strValue);
  // The active node's first text child replaced, or one appended.
  void SaveDataToNode(const std::string& strValue);

 private:
  friend class cXMLiterator;
  void Init(unsigned uiMode);
  void CleanUp();
  void CopyFrom(const cXML_UtilityData& oData);
  bool ParseDocument(const std::shared_ptr<xercesc::DOMDocument>& oDocument);
  // The active node for an operation that writes, or a cTextException.
  xercesc::DOMNode* ActiveNodeFor(const char* szOperation) const;

  cXML_UtilityData* m_pData;
};

// The handle's reads and writes as free functions of string values.
bool ReadNodeAttribute(const cXML_Utility& oXML, const std::string& strName, std::string& strValue,
                       const std::string& strDefault);
bool ReadNodeAttribute(const cXML_Utility& oXML, const std::string& strName, std::string& strValue,
                       const char* szDefault);
bool ReadNodeData(const cXML_Utility& oXML, const std::string& strName, std::string& strValue,
                  const std::string& strDefault);
bool ReadNodeData(const cXML_Utility& oXML, const std::string& strName, std::string& strValue,
                  const char* szDefault);
bool ReadNodeData(const cXML_Utility& oXML, std::string& strValue, const std::string& strDefault);
bool ReadNodeData(const cXML_Utility& oXML, std::string& strValue, const char* szDefault);
void SaveNodeAttribute(cXML_Utility& oXML, const std::string& strName, const std::string& strValue);
void SaveNodeData(cXML_Utility& oXML, const std::string& strName, const std::string& strValue);
void SaveDataToNode(cXML_Utility& oXML, const std::string& strValue);

// The same for values of other types (numbers, enumerations): written as
// stream insertion formats them, read by stream extraction. A read that finds
// no text stores the default and gives false; text that does not convert
// leaves what the extraction leaves, and gives true.
namespace xmlkit_detail {

template <class T>
std::string FormatValue(const T& value) {
  std::ostringstream out;
  if constexpr (std::is_enum_v<T>)
    out << static_cast<std::underlying_type_t<T>>(value);
  else
    out << value;
  return out.str();
}

template <class T>
void ExtractValue(const std::string& strText, T& value) {
  std::istringstream in(strText);
  if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> raw{};
    in >> raw;
    value = static_cast<T>(raw);
  } else {
    in >> value;
  }
}

template <class T, class D>
bool Found(bool bFound, const std::string& strText, T& value, const D& oDefault) {
  if (bFound)
    ExtractValue(strText, value);
  else
    value = static_cast<T>(oDefault);
  return bFound;
}

}  // namespace xmlkit_detail

template <class T>
void SaveNodeAttribute(cXML_Utility& oXML, const std::string& strName, T value) {
  oXML.SaveNodeAttribute(strName, xmlkit_detail::FormatValue(value));
}

template <class T>
void SaveDataToNode(cXML_Utility& oXML, T value) {
  oXML.SaveDataToNode(xmlkit_detail::FormatValue(value));
}

template <class T, class D>
bool ReadNodeAttribute(const cXML_Utility& oXML, const std::string& strName, T& value,
                       D oDefault) {
  std::string text;
  return xmlkit_detail::Found(oXML.ReadNodeAttribute(strName, text, std::string()), text, value,
                              oDefault);
}

template <class T, class D>
bool ReadNodeData(const cXML_Utility& oXML, const std::string& strName, T& value, D oDefault) {
  std::string text;
  return xmlkit_detail::Found(oXML.ReadNodeDataFrom(strName, text, std::string()), text, value,
                              oDefault);
}

template <class T, class D>
bool ReadNodeData(const cXML_Utility& oXML, T& value, D oDefault) {
  std::string text;
  return xmlkit_detail::Found(oXML.ReadNodeData(text, std::string()), text, value, oDefault);
}
