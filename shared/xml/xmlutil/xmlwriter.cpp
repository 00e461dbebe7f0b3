#include "shared/xml/xmlutil/xmlwriter.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLString.hpp>

#include <charconv>
#include <vector>

#include "shared/xml/xmlutil/xmlparse.h"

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

// A character below 0x20 that XML 1.0 allows nowhere, not even as a
// reference: every one but tab, line feed and carriage return.
bool IsForbidden(char32_t c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

[[noreturn]] void RefuseCharacter(char32_t c) {
  throw cTextException("XML writer: the character U+%04X cannot be written in an XML document",
                       static_cast<unsigned>(c));
}

// How a run of characters is written: as markup (names, comments, CDATA,
// processing instructions: unescaped), as element text or as an attribute
// value (both escaped), or as plain text outside a document.
enum class Form { kPlain, kMarkup, kText, kAttribute };

// [b, e) as ISO-8859-1. Escaped forms turn the markup characters and the
// seven letters of the German alphabet beyond ASCII into references, and the
// white space a parser would change: a carriage return anywhere (read as a
// line feed), tab and line feed in an attribute (read as blanks). Every form
// but the plain one refuses the characters XML forbids.
void AppendText(std::string& out, const XMLCh* b, const XMLCh* e, Form form) {
  const bool bEscape = form == Form::kText || form == Form::kAttribute;
  for (const XMLCh* p = b; p < e; ++p) {
    char32_t c = *p;
    if (form != Form::kPlain && IsForbidden(c)) RefuseCharacter(c);
    if (bEscape) {
      switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\r':
        case 0xE4: case 0xF6: case 0xFC: case 0xC4: case 0xD6: case 0xDC: case 0xDF:
          AppendReference(out, c);
          continue;
        case '\t':
        case '\n':
          if (form == Form::kAttribute) {
            AppendReference(out, c);
            continue;
          }
          break;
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

// Writes a tree without recursion: the nodes whose children are being
// written are kept in a stack on the heap, so no depth of tree can exhaust
// the thread's stack.
class Writer {
 public:
  explicit Writer(std::ostream& oStream) : os_(oStream) {}

  void Tree(const DOMNode* oNode);
  void Content(const XMLCh* strText, Form form);
  void Raw(const XMLCh* strText, Form form) {
    if (strText != nullptr)
      AppendText(buf_, strText, strText + xercesc::XMLString::stringLen(strText), form);
  }
  void Finish() {
    Drain();
    os_.flush();
  }

 private:
  // A node whose children are being written, and what follows each of them.
  struct Open {
    const DOMNode* node;
    const DOMNode* next;  // the next child to write; null when all are written
    bool tabsBeforeEnd;   // an element's end tag goes on a line of its own
  };

  // Writes what comes before the node's children; true when it has children
  // to write (an Open was pushed), false when the node is done.
  bool Start(const DOMNode* oNode);
  bool StartElement(const DOMNode* oElement);
  // Writes what comes after the children of the top of the stack.
  void End(const Open& open);
  // What follows a child that is done, as its parent writes it.
  void AfterChild(const Open& parent, const DOMNode* child);
  void Indent() { buf_.append(4 * static_cast<size_t>(iTapFormatDepth), ' '); }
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
  std::vector<Open> stack_;
  int iTapFormatDepth = 0;
};

void Writer::Content(const XMLCh* strText, Form form) {
  if (form == Form::kPlain) {
    Raw(strText, form);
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
  AppendText(buf_, b, e, form);
}

bool Writer::StartElement(const DOMNode* oElement) {
  Indent();
  buf_ += '<';
  Raw(oElement->getNodeName(), Form::kMarkup);
  if (const xercesc::DOMNamedNodeMap* attributes = oElement->getAttributes()) {
    for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
      const DOMNode* attribute = attributes->item(i);
      buf_ += ' ';
      Raw(attribute->getNodeName(), Form::kMarkup);
      buf_ += "=\"";
      Content(attribute->getNodeValue(), Form::kAttribute);
      buf_ += '"';
    }
  }
  const DOMNode* first = oElement->getFirstChild();
  if (first == nullptr) {
    buf_ += "/>";
    return false;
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
  stack_.push_back(Open{oElement, child, !firstIsText || firstIsBlank});
  return true;
}

bool Writer::Start(const DOMNode* oNode) {
  switch (oNode->getNodeType()) {
    case DOMNode::DOCUMENT_NODE:
      buf_ += kHeader;
      iTapFormatDepth = 0;
      // A document type node writes nothing but its line end.
      stack_.push_back(Open{oNode, oNode->getFirstChild(), false});
      return true;
    case DOMNode::ELEMENT_NODE: return StartElement(oNode);
    case DOMNode::TEXT_NODE: Content(oNode->getNodeValue(), Form::kText); return false;
    case DOMNode::CDATA_SECTION_NODE:
      buf_ += "<![CDATA[";
      Raw(oNode->getNodeValue(), Form::kMarkup);
      buf_ += "]]>";
      return false;
    case DOMNode::ENTITY_REFERENCE_NODE:
      stack_.push_back(Open{oNode, oNode->getFirstChild(), false});
      return true;
    case DOMNode::PROCESSING_INSTRUCTION_NODE:
      buf_ += "<?";
      Raw(oNode->getNodeName(), Form::kMarkup);
      buf_ += ' ';
      Raw(oNode->getNodeValue(), Form::kMarkup);
      buf_ += "?>";
      return false;
    case DOMNode::COMMENT_NODE:
      buf_ += "<!--";
      Raw(oNode->getNodeValue(), Form::kMarkup);
      buf_ += "-->";
      return false;
    default: return false;  // attributes, entities, document types, fragments, notations
  }
}

void Writer::End(const Open& open) {
  if (open.node->getNodeType() != DOMNode::ELEMENT_NODE) return;
  --iTapFormatDepth;
  if (open.tabsBeforeEnd) Indent();
  buf_ += "</";
  Raw(open.node->getNodeName(), Form::kMarkup);
  buf_ += '>';
}

void Writer::AfterChild(const Open& parent, const DOMNode* child) {
  switch (parent.node->getNodeType()) {
    case DOMNode::DOCUMENT_NODE: LineEnd(); break;
    case DOMNode::ELEMENT_NODE:
      if (child->getNodeType() != DOMNode::TEXT_NODE) LineEnd();
      break;
    default: break;  // an entity reference's children follow each other directly
  }
}

void Writer::Tree(const DOMNode* oNode) {
  if (oNode == nullptr || !Start(oNode)) return;
  while (!stack_.empty()) {
    Open& top = stack_.back();
    // An element skips its children of white space only.
    if (top.node->getNodeType() == DOMNode::ELEMENT_NODE)
      while (top.next != nullptr && top.next->getNodeType() == DOMNode::TEXT_NODE &&
             TestForGarbage(top.next))
        top.next = top.next->getNextSibling();
    if (top.next == nullptr) {
      const Open done = top;
      stack_.pop_back();
      End(done);
      if (!stack_.empty()) AfterChild(stack_.back(), done.node);
      continue;
    }
    const DOMNode* child = top.next;
    top.next = child->getNextSibling();
    // Start may push and so move top: the parent is found again after it.
    if (!Start(child)) AfterChild(stack_.back(), child);
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& oStream, const DOMNode* oNode) {
  Writer writer(oStream);
  writer.Tree(oNode);
  writer.Finish();
  return oStream;
}

std::ostream& operator<<(std::ostream& oStream, const XMLCh* strText) {
  Writer writer(oStream);
  writer.Raw(strText, Form::kPlain);
  writer.Finish();
  return oStream;
}

void outputContent(std::ostream& oStream, const XMLCh* strText, bool bEscape) {
  Writer writer(oStream);
  writer.Content(strText, bEscape ? Form::kText : Form::kPlain);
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
