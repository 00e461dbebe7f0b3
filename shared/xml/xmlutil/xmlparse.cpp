#include "shared/xml/xmlutil/xmlparse.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "shared/xml/xmlutil/xmlplatform.h"

using xercesc::DOMDocument;
using xercesc::SAXParseException;

cTextException::cTextException(const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  // 255 bytes of room: at most 254 characters and the zero.
  if (vsnprintf(szMessage, sizeof szMessage - 1, szFormat, args) < 0) szMessage[0] = '\0';
  va_end(args);
}

cTextException::~cTextException() = default;

const char* cTextException::what() const noexcept { return szMessage; }

namespace {

[[noreturn]] void ThrowReport(const char* szFormat, const SAXParseException& oException) {
  StrX systemId(oException.getSystemId());
  StrX message(oException.getMessage());
  throw cTextException(szFormat, systemId.localForm(), static_cast<int>(oException.getLineNumber()),
                       static_cast<int>(oException.getColumnNumber()), message.localForm());
}

const char kParseFailure[] = "An error occured during parsing\n   Message: %s";

// The system id of a text parsed from memory.
const char kBufferId[] = "XMLRead_ParseBufferID";

// A document nests its elements at most this deep.
constexpr int kMaxDepth = 256;
// One element carries at most this many attributes: the parser's duplicate
// check and the document's attribute map cost the square of their number.
constexpr unsigned kMaxAttributes = 1000;
// Entity references may add at most this many characters to what the text
// itself holds.
constexpr XMLSize_t kMaxExpansion = 1 << 20;

// The DOM parser with the bounds a text from a browser needs beyond the
// parser's own count of expansions: the depth of elements, and the size the
// references expand to. A text without references cannot give the DOM more
// characters (of text and attribute values) than it has bytes, so more than
// that and the allowance is refused, wherever the references stand.
class BoundedParser : public xercesc::XercesDOMParser {
 public:
  explicit BoundedParser(XMLSize_t inputBytes)
      : xercesc::XercesDOMParser(nullptr), allowed_(inputBytes + kMaxExpansion) {}

  void startElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId,
                    const XMLCh* const elemPrefix,
                    const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList,
                    const XMLSize_t attrCount, const bool isEmpty, const bool isRoot) override {
    if (depth_ + 1 > kMaxDepth) Refuse("elements nested deeper than %d levels", kMaxDepth);
    for (XMLSize_t i = 0; i < attrCount; ++i)
      Take(xercesc::XMLString::stringLen(attrList.elementAt(i)->getValue()));
    if (!isEmpty) ++depth_;
    xercesc::XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount,
                                           isEmpty, isRoot);
  }
  void endElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId,
                  const bool isRoot, const XMLCh* const elemPrefix) override {
    --depth_;
    xercesc::XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
  }
  void docCharacters(const XMLCh* const chars, const XMLSize_t length,
                     const bool cdataSection) override {
    Take(length);
    xercesc::XercesDOMParser::docCharacters(chars, length, cdataSection);
  }
  // No document of ours declares anything, and each kind of declaration
  // costs beyond its own bytes: an attribute value is expanded whole before
  // any handler sees it, so a declared entity could take memory without
  // bound before the size check; attribute defaults are added to every
  // element that names none of them, past the attribute count of the text
  // and at the square of their number. So an internal subset holds nothing
  // but white space: each declaration, comment or processing instruction
  // there ends the parse where it stands (an attribute list before any of
  // its attributes is read). What stays of entities (the five predefined
  // ones and character references) is never longer than its reference.
  void entityDecl(const xercesc::DTDEntityDecl&, const bool, const bool) override {
    Refuse("%s", "entity declarations are not accepted");
  }
  void startAttList(const xercesc::DTDElementDecl&) override {
    Refuse("%s", "attribute-list declarations are not accepted");
  }
  void elementDecl(const xercesc::DTDElementDecl&, const bool) override {
    Refuse("%s", "element declarations are not accepted");
  }
  void notationDecl(const xercesc::XMLNotationDecl&, const bool) override {
    Refuse("%s", "notation declarations are not accepted");
  }
  void doctypeComment(const XMLCh* const) override {
    Refuse("%s", "comments are not accepted in a document type declaration");
  }
  void doctypePI(const XMLCh* const, const XMLCh* const) override {
    Refuse("%s", "processing instructions are not accepted in a document type declaration");
  }

 private:
  void Take(XMLSize_t n) {
    delivered_ += n;
    if (delivered_ > allowed_)
      Refuse("entity references expand to more than %lu characters",
             static_cast<unsigned long>(kMaxExpansion));
  }
  // Ends the parse as the error handler ends it for the parser's own reports.
  template <class T>
  [[noreturn]] void Refuse(const char* szWhat, T value) {
    const xercesc::Locator* at = getScanner()->getLocator();
    char what[128];
    snprintf(what, sizeof what, szWhat, value);
    throw cTextException("Fatal Error at (file %s, line %d, char %d): %s\n",
                         StrX(at->getSystemId()).localForm(),
                         static_cast<int>(at->getLineNumber()),
                         static_cast<int>(at->getColumnNumber()), what);
  }

  const XMLSize_t allowed_;
  XMLSize_t delivered_ = 0;
  int depth_ = 0;
};

// The characters the attribute count looks at, as code units of the
// document's encoding family (told from its first bytes as the XML
// recommendation's appendix F does).
struct Units {
  unsigned width = 1;
  bool bigEndian = false;
  uint32_t lt = '<', gt = '>', eq = '=', quote = '"', apos = '\'', bang = '!', query = '?',
           slash = '/', lf = '\n';
};

Units UnitsOf(const unsigned char* b, size_t n) {
  Units u;
  auto starts = [&](std::initializer_list<unsigned char> p) {
    return n >= p.size() && std::equal(p.begin(), p.end(), b);
  };
  if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0x00, 0x00, 0x00, 0x3C})) {
    u.width = 4;
    u.bigEndian = true;
  } else if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x3C, 0x00, 0x00, 0x00})) {
    u.width = 4;
  } else if (starts({0xFE, 0xFF}) || starts({0x00, 0x3C, 0x00, 0x3F})) {
    u.width = 2;
    u.bigEndian = true;
  } else if (starts({0xFF, 0xFE}) || starts({0x3C, 0x00, 0x3F, 0x00})) {
    u.width = 2;
  } else if (starts({0x4C, 0x6F, 0xA7, 0x94})) {
    u = Units{1, false, 0x4C, 0x6E, 0x7E, 0x7F, 0x7D, 0x5A, 0x6F, 0x61, 0x25};
  }
  return u;
}

// Refuses, before the parser sees it, a text with an element of more than
// kMaxAttributes attributes, in one pass over its bytes. No '<' stands in a
// start tag, its values included, so each '<' not opening other markup
// starts a tag that ends at its first '>' outside quotes, and every '='
// outside quotes there is one attribute. Other markup that holds a '<'
// (a comment, a CDATA section) can only count more, never hide a tag.
void RefuseCrowdedElements(const char* pText, size_t uiLength, const char* szSystemId) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(pText);
  const Units u = UnitsOf(b, uiLength);
  auto unitAt = [&](size_t at) {
    uint32_t c = 0;
    for (unsigned k = 0; k < u.width; ++k)
      c |= static_cast<uint32_t>(b[at + k]) << (8 * (u.bigEndian ? u.width - 1 - k : k));
    return c;
  };
  enum { kOutside, kOpened, kTag, kValue } state = kOutside;
  uint32_t closing = 0;
  unsigned attributes = 0;
  int line = 1, column = 0;
  for (size_t at = 0; at + u.width <= uiLength; at += u.width) {
    const uint32_t c = unitAt(at);
    ++column;
    if (c == u.lf) {
      ++line;
      column = 0;
    }
    if (c == u.lt) {
      state = kOpened;
      attributes = 0;
      continue;
    }
    switch (state) {
      case kOutside: break;
      case kOpened:
        state = c == u.bang || c == u.query || c == u.slash ? kOutside : kTag;
        break;
      case kTag:
        if (c == u.gt) {
          state = kOutside;
        } else if (c == u.quote || c == u.apos) {
          closing = c;
          state = kValue;
        } else if (c == u.eq && ++attributes > kMaxAttributes) {
          throw cTextException("Fatal Error at (file %s, line %d, char %d): an element with more "
                               "than %u attributes\n",
                               szSystemId, line, column, kMaxAttributes);
        }
        break;
      case kValue:
        if (c == closing) state = kTag;
        break;
    }
  }
}

std::shared_ptr<DOMDocument> ParseSource(const xercesc::InputSource& oSource, bool bValidate,
                                         XMLSize_t inputBytes) {
  XMLUtilError handler;
  BoundedParser parser(inputBytes);
  parser.setValidationScheme(bValidate ? xercesc::XercesDOMParser::Val_Always
                                       : xercesc::XercesDOMParser::Val_Never);
  parser.setErrorHandler(&handler);
  // The text comes from a browser: nothing it names outside itself is read,
  // and its own entities cannot expand without bound.
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  xercesc::SecurityManager limits;
  parser.setSecurityManager(&limits);
  try {
    parser.parse(oSource);
  } catch (const xercesc::XMLException& e) {
    throw cTextException(kParseFailure, StrX(e.getMessage()).localForm());
  } catch (const xercesc::DOMException& e) {
    throw cTextException(kParseFailure, StrX(e.getMessage()).localForm());
  }
  return AdoptDocument(parser.adoptDocument());
}

// The bytes of a file the parser is to read; empty when it cannot be read
// (the parse then reports the file).
std::string FileText(const std::u16string& strName) {
  std::string text;
  xercesc::FileHandle file = xercesc::XMLPlatformUtils::openFile(strName.c_str());
  if (file == nullptr) return text;
  try {
    XMLByte chunk[1 << 16];
    while (XMLSize_t n = xercesc::XMLPlatformUtils::readFileBuffer(file, sizeof chunk, chunk))
      text.append(reinterpret_cast<const char*>(chunk), n);
  } catch (const xercesc::XMLException&) {
    text.clear();
  }
  xercesc::XMLPlatformUtils::closeFile(file);
  return text;
}

}  // namespace

XMLUtilError::~XMLUtilError() = default;

void XMLUtilError::warning(const SAXParseException& oException) {
  ThrowReport("Warning at (file %s, line %d, char %d): %s\n", oException);
}

void XMLUtilError::error(const SAXParseException& oException) {
  ThrowReport("Error at (file %s, line %d, char %d): %s\n", oException);
}

void XMLUtilError::fatalError(const SAXParseException& oException) {
  ThrowReport("Fatal Error at (file %s, line %d, char %d): %s\n", oException);
}

void XMLUtilError::resetErrors() {}

StrX::StrX(const XMLCh* pText) : szLocalForm(DOMToLocal(pText)) {}

StrX::~StrX() = default;

const char* StrX::localForm() const { return szLocalForm.c_str(); }

std::shared_ptr<DOMDocument> ParseFile(const std::string& strFileName, const bool bValidate) {
  try {
    InitialisePlatform();
    // A local file always: a name that looks like a URL is not fetched.
    const std::u16string name = LocalToDOM(strFileName);
    const std::string text = FileText(name);
    RefuseCrowdedElements(text.data(), text.size(), strFileName.c_str());
    xercesc::LocalFileInputSource source(name.c_str());
    return ParseSource(source, bValidate, text.size());
  } catch (const xercesc::XMLException& e) {
    throw cTextException(kParseFailure, StrX(e.getMessage()).localForm());
  }
}

std::shared_ptr<DOMDocument> ParseBuffer(const char* pBuffer, const unsigned uiLength,
                                         const bool bValidate) {
  try {
    InitialisePlatform();
    RefuseCrowdedElements(pBuffer, uiLength, kBufferId);
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(pBuffer), uiLength,
                                      kBufferId, false);
    return ParseSource(source, bValidate, uiLength);
  } catch (const xercesc::XMLException& e) {
    throw cTextException(kParseFailure, StrX(e.getMessage()).localForm());
  }
}
