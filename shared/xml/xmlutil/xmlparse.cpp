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

#include <cstdarg>
#include <cstdio>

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

// The size of a file the parser is to read; 0 when it cannot be told (the
// parse then reports the file).
XMLSize_t FileBytes(const std::u16string& strName) {
  xercesc::FileHandle file = xercesc::XMLPlatformUtils::openFile(strName.c_str());
  if (file == nullptr) return 0;
  XMLSize_t size = 0;
  try {
    size = xercesc::XMLPlatformUtils::fileSize(file);
  } catch (const xercesc::XMLException&) {
  }
  xercesc::XMLPlatformUtils::closeFile(file);
  return size;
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
    xercesc::LocalFileInputSource source(name.c_str());
    return ParseSource(source, bValidate, FileBytes(name));
  } catch (const xercesc::XMLException& e) {
    throw cTextException(kParseFailure, StrX(e.getMessage()).localForm());
  }
}

std::shared_ptr<DOMDocument> ParseBuffer(const char* pBuffer, const unsigned uiLength,
                                         const bool bValidate) {
  try {
    InitialisePlatform();
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(pBuffer), uiLength,
                                      kBufferId, false);
    return ParseSource(source, bValidate, uiLength);
  } catch (const xercesc::XMLException& e) {
    throw cTextException(kParseFailure, StrX(e.getMessage()).localForm());
  }
}
