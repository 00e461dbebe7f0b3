// Parsing an XML file or a text in memory into a document, and the library's
// one exception: every report of the parser (a warning included) and every
// parser failure reaches the caller as a cTextException saying what and where.
// Each call builds its own parser and error handler; no locks.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <exception>
#include <memory>
#include <string>

class cTextException : public std::exception {
 public:
  // The message is formatted as printf does and cut to 254 characters.
  explicit cTextException(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
  ~cTextException() override;
  const char* what() const noexcept override;

 private:
  char szMessage[256];  // the message and its terminating zero
};

// The parser's error handler: each report ends the parse with a cTextException
// naming the report's kind, file, line, column and text.
class XMLUtilError : public xercesc::ErrorHandler {
 public:
  ~XMLUtilError() override;
  void warning(const xercesc::SAXParseException& oException) override;
  void error(const xercesc::SAXParseException& oException) override;
  void fatalError(const xercesc::SAXParseException& oException) override;
  void resetErrors() override;
};

// A parser string in the locale's code page.
class StrX {
 public:
  explicit StrX(const XMLCh* pText);
  ~StrX();
  StrX(const StrX&) = delete;
  StrX& operator=(const StrX&) = delete;
  const char* localForm() const;

 private:
  std::string szLocalForm;
};

// The document of a file, or of uiLength bytes of text (reports name the file
// "XMLRead_ParseBufferID"), read by the rules of the document's own encoding.
// Validation follows bValidate. No external DTD or entity is read (neither
// files nor URLs: a reference to one ends the parse), and entity expansion is
// bounded in count and in size (at most 1 MiB of characters beyond the text's
// own bytes). A document type declaration is read, but its internal subset
// holds nothing but white space: a declaration of any kind, a comment or a
// processing instruction there ends the parse where it stands. Elements nest
// at most 256 levels deep and carry at most 1,000 attributes. Throws
// cTextException for every report, for a bound passed and for the parser's
// own failures.
std::shared_ptr<xercesc::DOMDocument> ParseFile(const std::string& strFileName,
                                                const bool bValidate);
std::shared_ptr<xercesc::DOMDocument> ParseBuffer(const char* pBuffer, const unsigned uiLength,
                                                  const bool bValidate);
