#include "shared/xml/xmlutil/xmlplatform.h"

#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <climits>
#include <cwchar>
#include <mutex>

using xercesc::DOMDocument;
using xercesc::DOMNode;

namespace {

// The holder of a document: a weak reference to the shared pointer that owns
// it. It rides on the document's configuration, as the error handler that a
// normalisation of the document would report to (the library never
// normalises): user data would do as well, but a document that carries any
// makes its release visit every node of the tree.
class Holder : public xercesc::DOMErrorHandler {
 public:
  // Ends a normalisation that someone else starts at its first report.
  bool handleError(const xercesc::DOMError&) override { return false; }

  std::weak_ptr<DOMDocument> owner;
};

void SetHolder(DOMDocument* pDocument, Holder* pHolder) {
  pDocument->getDOMConfig()->setParameter(
      xercesc::XMLUni::fgDOMErrorHandler,
      static_cast<const void*>(static_cast<xercesc::DOMErrorHandler*>(pHolder)));
}

}  // namespace

void InitialisePlatform() {
  // The parser's own set-up counts its callers without a lock; the agent
  // parses on several threads.
  static std::once_flag once;
  std::call_once(once, [] { xercesc::XMLPlatformUtils::Initialize(); });
}

std::shared_ptr<DOMDocument> AdoptDocument(DOMDocument* pDocument) {
  if (pDocument == nullptr) return nullptr;
  auto* holder = new Holder;
  std::shared_ptr<DOMDocument> doc(pDocument, [holder](DOMDocument* d) {
    SetHolder(d, nullptr);
    delete holder;
    d->release();
  });
  holder->owner = doc;
  SetHolder(pDocument, holder);
  return doc;
}

std::shared_ptr<DOMDocument> DocumentOf(const DOMNode* pNode) {
  if (pNode == nullptr) return nullptr;
  const DOMDocument* doc = pNode->getNodeType() == DOMNode::DOCUMENT_NODE
                               ? static_cast<const DOMDocument*>(pNode)
                               : pNode->getOwnerDocument();
  if (doc == nullptr) return nullptr;
  const void* handler = doc->getDOMConfig()->getParameter(xercesc::XMLUni::fgDOMErrorHandler);
  // Another handler may have been set by whoever made the document.
  auto* holder = dynamic_cast<Holder*>(
      static_cast<xercesc::DOMErrorHandler*>(const_cast<void*>(handler)));
  return holder != nullptr ? holder->owner.lock() : nullptr;
}

std::u16string LocalToDOM(const std::string& strLocal) {
  // The ASCII text before the first other byte goes over as it is.
  size_t ascii = 0;
  while (ascii < strLocal.size() && static_cast<unsigned char>(strLocal[ascii]) < 0x80) ++ascii;
  std::u16string out(strLocal.begin(), strLocal.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii == strLocal.size()) return out;
  out.reserve(strLocal.size());
  std::mbstate_t state{};
  const char* p = strLocal.data() + ascii;
  size_t left = strLocal.size() - ascii;
  while (left > 0) {
    auto byte = static_cast<unsigned char>(*p);
    // Every locale the C library has keeps ASCII as it is in its initial
    // shift state.
    if (byte < 0x80 && std::mbsinit(&state)) {
      out.push_back(byte);
      ++p;
      --left;
      continue;
    }
    wchar_t wc = 0;
    size_t used = std::mbrtowc(&wc, p, left, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) ||
        static_cast<unsigned long>(wc) > 0x10FFFF) {
      out.push_back(byte);
      state = std::mbstate_t{};
      ++p;
      --left;
      continue;
    }
    if (used == 0) used = 1;  // a zero byte inside the string
    auto cp = static_cast<char32_t>(wc);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    p += used;
    left -= used;
  }
  return out;
}

std::string DOMToLocal(const XMLCh* pText) {
  std::string out;
  if (pText == nullptr) return out;
  const XMLCh* s = pText;
  while (*s != 0 && *s < 0x80) ++s;
  out.assign(pText, s);
  std::mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (; *s != 0; ++s) {
    char32_t cp = *s;
    if (cp < 0x80 && std::mbsinit(&state)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    }
    size_t made = std::wcrtomb(buf, static_cast<wchar_t>(cp), &state);
    if (made == static_cast<size_t>(-1)) {
      out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
      state = std::mbstate_t{};
    } else {
      out.append(buf, made);
    }
  }
  // A stateful code page ends in its initial shift state.
  if (!std::mbsinit(&state)) {
    size_t made = std::wcrtomb(buf, L'\0', &state);
    if (made != static_cast<size_t>(-1) && made > 0) out.append(buf, made - 1);
  }
  return out;
}
