#include "shared/xml/xmlutil/xmlwriter.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLString.hpp>

#include <charconv>

using xercesc::DOMNode;

namespace {

const char kHeader[] = "<?xml version='1.0' encoding='ISO-8859-1' ?>\n";
// The C locale's white space.
const char kBlanks[] = " \t\n\v\f\r";
// Output is handed to the stream in chunks of about this size.
constexpr size_t kDrainAt = 64 * 1024;

bool IsBlank(XMLCh c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void AppendReference(std::string& out, char32_t cp) {
  char digits[12];
  auto end = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long>(cp)).ptr;
  out += "&#";
  out.append(digits, end);
  out += ';';
}

// [b, e) as ISO-8859-1; with bEscape the markup characters and the seven
// letters of the German alphabet beyond ASCII become references as well.
void AppendText(std::string& out, const XMLCh* b, const XMLCh* e, bool bEscape) {
  for (const XMLCh* p = b; p < e; ++p) {
    char32_t c = *p;
    if (bEscape) {
      switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case 0xE4: case 0xF6: case 0xFC: case 0xC4: case 0xD6: case 0xDC: case 0xDF:
          AppendReference(out, c);
          continue;
        default: break;
      }
    }
    if (c < 0x100) {
      out += static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && p + 1 < e && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    AppendReference(out, c);
  }
}

class Writer {
 public:
  explicit Writer(std::ostream& oStream) : os_(oStream) {}

  void Node(const DOMNode* oNode);
  void Content(const XMLCh* strText, bool bEscape);
  void Raw(const XMLCh* strText) {
    if (strText != nullptr) AppendText(buf_, strText, strText + xercesc::XMLString::stringLen(strText), false);
  }
  void Finish() {
    Drain();
    os_.flush();
  }

 private:
  void Element(const DOMNode* oElement);
  void LineEnd() {
    buf_ += '\n';
    if (buf_.size() >= kDrainAt) Drain();
  }
  void Drain() {
    os_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

  std::ostream& os_;
  std::string buf_;
  int iTapFormatDepth = 0;
};

void Writer::Content(const XMLCh* strText, bool bEscape) {
  if (!bEscape) {
    Raw(strText);
    return;
  }
  if (strText == nullptr || *strText == 0) return;
  const XMLCh* b = strText;
  const XMLCh* e = strText + xercesc::XMLString::stringLen(strText);
  while (b < e && IsBlank(*b)) ++b;
  while (e > b && IsBlank(e[-1])) --e;
  if (b == e) {
    LineEnd();
    return;
  }
  AppendText(buf_, b, e, true);
}

void Writer::Element(const DOMNode* oElement) {
  buf_ += CreateTabs(iTapFormatDepth);
  buf_ += '<';
  Raw(oElement->getNodeName());
  if (const xercesc::DOMNamedNodeMap* attributes = oElement->getAttributes()) {
    for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
      const DOMNode* attribute = attributes->item(i);
      buf_ += ' ';
      Raw(attribute->getNodeName());
      buf_ += "=\"";
      Content(attribute->getNodeValue(), true);
      buf_ += '"';
    }
  }
  const DOMNode* first = oElement->getFirstChild();
  if (first == nullptr) {
    buf_ += "/>";
    return;
  }
  buf_ += '>';
  // Children that are not text go on lines of their own, and so does the end
  // tag then; text that comes first keeps the end tag on its line.
  bool firstIsText = first->getNodeType() == DOMNode::TEXT_NODE;
  bool firstIsBlank = firstIsText && TestForGarbage(first);
  const DOMNode* child = first;
  if (!firstIsText) {
    LineEnd();
  } else if (firstIsBlank) {
    LineEnd();
    child = first->getNextSibling();
  }
  ++iTapFormatDepth;
  for (; child != nullptr; child = child->getNextSibling()) {
    bool isText = child->getNodeType() == DOMNode::TEXT_NODE;
    if (isText && TestForGarbage(child)) continue;
    Node(child);
    if (!isText) LineEnd();
  }
  --iTapFormatDepth;
  if (!firstIsText || firstIsBlank) buf_ += CreateTabs(iTapFormatDepth);
  buf_ += "</";
  Raw(oElement->getNodeName());
  buf_ += '>';
}

void Writer::Node(const DOMNode* oNode) {
  if (oNode == nullptr) return;
  switch (oNode->getNodeType()) {
    case DOMNode::DOCUMENT_NODE:
      buf_ += kHeader;
      iTapFormatDepth = 0;
      // A document type node writes nothing but this line end.
      for (const DOMNode* c = oNode->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
        Node(c);
        LineEnd();
      }
      break;
    case DOMNode::ELEMENT_NODE: Element(oNode); break;
    case DOMNode::TEXT_NODE: Content(oNode->getNodeValue(), true); break;
    case DOMNode::CDATA_SECTION_NODE:
      buf_ += "<![CDATA[";
      Raw(oNode->getNodeValue());
      buf_ += "]]>";
      break;
    case DOMNode::ENTITY_REFERENCE_NODE:
      for (const DOMNode* c = oNode->getFirstChild(); c != nullptr; c = c->getNextSibling())
        Node(c);
      break;
    case DOMNode::PROCESSING_INSTRUCTION_NODE:
      buf_ += "<?";
      Raw(oNode->getNodeName());
      buf_ += ' ';
      Raw(oNode->getNodeValue());
      buf_ += "?>";
      break;
    case DOMNode::COMMENT_NODE:
      buf_ += "<!--";
      Raw(oNode->getNodeValue());
      buf_ += "-->";
      break;
    default: break;  // attributes, entities, document types, fragments, notations
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& oStream, const DOMNode* oNode) {
  Writer writer(oStream);
  writer.Node(oNode);
  writer.Finish();
  return oStream;
}

std::ostream& operator<<(std::ostream& oStream, const XMLCh* strText) {
  Writer writer(oStream);
  writer.Raw(strText);
  writer.Finish();
  return oStream;
}

void outputContent(std::ostream& oStream, const XMLCh* strText, bool bEscape) {
  Writer writer(oStream);
  writer.Content(strText, bEscape);
  writer.Finish();
}

void FindAndRepleace(std::string& str, char c, const std::string& strReplacement) {
  for (size_t at = str.find(c); at != std::string::npos;
       at = str.find(c, at + strReplacement.size())) {
    str.replace(at, 1, strReplacement);
  }
}

std::string CreateTabs(int iTapFormatDepth) {
  return std::string(iTapFormatDepth > 0 ? 4 * static_cast<size_t>(iTapFormatDepth) : 0, ' ');
}

bool TestForGarbage(const DOMNode* oNode) {
  if (oNode == nullptr) return false;
  const XMLCh* value = oNode->getNodeValue();
  if (value == nullptr || *value == 0) return false;
  for (; *value != 0; ++value)
    if (!IsBlank(*value)) return false;
  return true;
}

void TrimLeft(std::string& str) { str.erase(0, str.find_first_not_of(kBlanks)); }

void TrimRight(std::string& str) {
  size_t last = str.find_last_not_of(kBlanks);
  str.erase(last == std::string::npos ? 0 : last + 1);
}

void Trim(std::string& str) {
  TrimLeft(str);
  TrimRight(str);
}
