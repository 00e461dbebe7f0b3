// What the units of the XML library share over the parser: its one-time
// set-up, the ownership of documents, and text between the locale's code page
// and the parser's 16-bit text. Inside the library only (nothing here is
// exported); no locks but the set-up's once-flag.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include <memory>
#include <string>

// Sets the parser platform up, once for the process; later calls return at
// once. The platform is never taken down: documents may outlive any caller.
void InitialisePlatform();

// Takes a document the parser or the DOM implementation made: it is released
// when the last holder lets go, and DocumentOf finds the holder from any of
// its nodes. Null gives null.
std::shared_ptr<xercesc::DOMDocument> AdoptDocument(xercesc::DOMDocument* pDocument);

// The holder of the document a node belongs to (the node itself when it is a
// document); null for a null node or a document not taken by AdoptDocument.
std::shared_ptr<xercesc::DOMDocument> DocumentOf(const xercesc::DOMNode* pNode);

// Text of the caller's locale (LC_CTYPE of the calling thread) as the DOM's
// 16-bit text, and back. A byte the locale cannot read is taken as the
// ISO-8859-1 character of that value, and a character below 256 that it cannot
// write becomes that byte again, so that every byte string survives the round
// trip in any locale (in the C locale the two directions are exactly
// ISO-8859-1). Other characters it cannot write become '?'. A null text is
// empty.
std::u16string LocalToDOM(const std::string& strLocal);
std::string DOMToLocal(const XMLCh* pText);
