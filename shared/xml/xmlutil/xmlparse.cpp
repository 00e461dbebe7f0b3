#include "shared/xml/xmlutil/xmlparse.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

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

std::shared_ptr<DOMDocument> ParseSource(const xercesc::InputSource& oSource, bool bValidate) {
  XMLUtilError handler;
  xercesc::XercesDOMParser parser(nullptr);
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
    xercesc::LocalFileInputSource source(LocalToDOM(strFileName).c_str());
    return ParseSource(source, bValidate);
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
    return ParseSource(source, bValidate);
  } catch (const xercesc::XMLException& e) {
    throw cTextException(kParseFailure, StrX(e.getMessage()).localForm());
  }
}
