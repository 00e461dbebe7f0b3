// The XML writer: a DOM tree as the text of the system's documents - the
// fixed header line, elements indented four blanks a level, text trimmed and
// escaped, white-space-only text dropped, comments, CDATA sections and
// processing instructions written raw. The output is ISO-8859-1, as the
// header says: a character beyond it becomes a numeric reference "&#N;", and
// so do a carriage return and, in an attribute, tab and line feed, which a
// parser would otherwise change. A character below 0x20 that XML forbids ends
// the write with a cTextException (part of the text may be on the stream).
// The tree is walked without recursion, so any depth can be written. Each
// write keeps its own depth; no locks (the tree must not change while it is
// written). Also the library's trimming of strings.
#pragma once

#include <xercesc/dom/DOMNode.hpp>

#include <ostream>
#include <string>

// The node and everything below it.
std::ostream& operator<<(std::ostream& oStream, const xercesc::DOMNode* oNode);
// The text as it is, unescaped.
std::ostream& operator<<(std::ostream& oStream, const XMLCh* strText);
// A value as element text; with bEscape trimmed and escaped (a forbidden
// character throws), and a value of white space only written as one line end.
void outputContent(std::ostream& oStream, const XMLCh* strText, bool bEscape);

// Every occurrence of c replaced by strReplacement, which is not scanned again.
void FindAndRepleace(std::string& str, char c, const std::string& strReplacement);
// The indentation of a depth: four blanks a level.
std::string CreateTabs(int iTapFormatDepth);
// The node's value is not empty and all white space.
bool TestForGarbage(const xercesc::DOMNode* oNode);
// White space (of the C locale) removed at the start, the end, or both.
void TrimLeft(std::string& str);
void TrimRight(std::string& str);
void Trim(std::string& str);
