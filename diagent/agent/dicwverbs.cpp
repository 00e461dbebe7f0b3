/*
 * Handles the wizard's three request verbs, with the common work done by Exchange. A handler
 * builds an Exchange on the browser session, checks the verb code, reads its fields by offset,
 * calls the matching picw function and passes the result to Exchange::answer. The answer carries
 * no numeric result code: a failure reaches the browser as message text. Documents and messages
 * share one variable area, described by 16-bit offset and length pairs. Failures found in a
 * request are answered rather than returned, so the handler's return value reports the sending.
 */
#include "diagent/agent/dicwverbs.h"

#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "common/ba/status/dccrcmap.h"
#include "common/com/session.h"
#include "common/cw/cwapp.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/string/cvtucs.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "dicwverbs.cpp";

namespace {

// Much larger than the fixed part plus the 65535 variable bytes that answer() lets through.
constexpr size_t kAnswerRoom = 1048576;
constexpr unsigned kConvChars = CW_MESSAGE_ROOM;  // 4861 wide characters
constexpr unsigned kHeaderLen = 12;
// Offsets and lengths of the variable fields are 16-bit.
constexpr size_t kVarFieldLimit = 65536;
constexpr int RC_CW_INVALID = 66;
constexpr int RC_CW_REFUSED = 938;

// A value of 8 in byte 2 marks an extended verb whose real code is the four-byte number at offset
// 4; otherwise byte 2 is the code itself.
unsigned verbCode(const unsigned char* verb) {
  return verb[2] == 8 ? GetFour(verb + 4) : verb[2];
}

// The catalogue message of a code when the wizard gave no text.
void messageForCode(int rc, char* text) {
  // Success needs no message, and text the wizard supplied takes precedence over the catalogue.
  if (rc == 0 || text[0]) return;
  unsigned short num = DccRCMap::ccMap(rc);
  // A code with no catalogue number leaves the text empty.
  if (num == 0) return;
  char* msg = nullptr;
  nlsprintfNoInserts(msg, num);
  snprintf(text, CW_MESSAGE_ROOM, "%s", msg ? msg : "");
  // The formatter hands over an allocated string, which is released once copied.
  if (msg) dsFree(msg);
}

std::string documentText(const cXML_Utility& doc) {
  std::ostringstream out;
  doc.SaveToStream(out);
  return out.str();
}

// What every handler shares: the conversion buffer, the request and the
// answer.
struct Exchange {
  Sess_o* applet;
  std::unique_ptr<wchar_t[]> conv;
  const unsigned char* request = nullptr;
  unsigned requestLen = 0;

  // The allocation does not throw, so each handler must test conv before using the object; without
  // it the request pointer stays null as well.
  explicit Exchange(Sess_o* a) : applet(a), conv(new (std::nothrow) wchar_t[kConvChars]) {
    if (!conv) return;
    request = applet->sessGetBufferP(applet);
    // The verb's own length field at offset 8 becomes the limit for four(), two() and the document
    // check.
    requestLen = request ? GetFour(request + 8) : 0;
  }

  // 136 for another verb's code.
  int check(unsigned code) const {
    if (request && verbCode(request) == code) return 0;
    TRACE(TR_CONFIG, "ParseVerb() - verbType incorrect.\n");
    return RC_SESSION_FAILURE;
  }
  // A field that lies beyond the verb reads as 0. A request cut off before its plug-in number
  // therefore gives plug-in 0, which the handlers refuse.
  unsigned four(unsigned at) const { return at + 4 <= requestLen ? GetFour(request + at) : 0; }
  unsigned two(unsigned at) const { return at + 2 <= requestLen ? GetTwo(request + at) : 0; }

  // Builds and sends the answer: the document (when given) and the message
  // in the variable area at varStart; fields at the offsets given. A document
  // and message that do not fit the 16-bit fields are not sent: the message
  // for 136 goes instead.
  int answer(unsigned code, unsigned varStart, int rc, char* message, const cXML_Utility* doc,
             unsigned docField, unsigned msgField, void (*fixed)(unsigned char*, const void*),
             const void* arg) {
    messageForCode(rc, message);
    // The trailing parentheses zero the buffer, so fixed fields that are not set go out as 0.
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kAnswerRoom]());
    if (!buf) return RC_NO_MEMORY;
    std::string text = doc ? documentText(*doc) : "";
    unsigned msgBytes = 0;
    unsigned char* ucs = nullptr;
    // A lambda because it can run twice: once for the handler's message and again if that answer
    // proves too long and the message is replaced.
    auto convert = [&] {
      unsigned written = 0;
      conv[0] = L'\0';
      // A message that cannot be converted is sent as empty.
      if (psLocalToUcs(message, 0, conv.get(), kConvChars * sizeof(wchar_t), &written) != 0)
        written = 0;
      conv[written / sizeof(wchar_t)] = L'\0';
      Cvt2NfUcs(conv.get());
      ucs = reinterpret_cast<unsigned char*>(conv.get());
      // Cvt2NfUcs leaves two-byte characters in the same buffer, so the count is rescaled: with a
      // four-byte wchar_t, 20 bytes written are 5 characters and 10 bytes to send.
      msgBytes = written / sizeof(wchar_t) * 2;
    };
    convert();
    // Document and message together must stay below 65536, so 65535 bytes still pass and both
    // lengths and the message offset fit their fields.
    if (text.size() + msgBytes >= kVarFieldLimit) {
      TRACE(TR_CONFIG, "The answer's document (%u bytes) is too long to send.\n",
            static_cast<unsigned>(text.size()));
      text.clear();
      // The old text must be emptied first, because messageForCode keeps any text it finds.
      message[0] = '\0';
      messageForCode(RC_SESSION_FAILURE, message);
      convert();
    }
    if (doc && !text.empty()) {
      cXML_Utility copy = *doc;
      TraceXMLDOMTree(copy);
    }
    unsigned char* var = buf.get() + varStart;
    // The document comes first and the message directly after it. With a 1000-byte document, the
    // document's offset is 0 and the message's is 1000, both counted from varStart.
    memcpy(var, text.data(), text.size());
    memcpy(var + text.size(), ucs, msgBytes);
    SetTwo(buf.get() + kHeaderLen, 1);
    if (fixed) fixed(buf.get(), arg);
    // A docField of 0 means the verb has no document field, as in the dicwAppTerm answer.
    if (docField) {
      SetTwo(buf.get() + docField, 0);
      SetTwo(buf.get() + docField + 2, static_cast<unsigned short>(text.size()));
    }
    SetTwo(buf.get() + msgField, static_cast<unsigned short>(text.size()));
    SetTwo(buf.get() + msgField + 2, static_cast<unsigned short>(msgBytes));
    buf[2] = 8;
    buf[3] = 0xA5;
    SetFour(buf.get() + 4, code);
    // Total length covers the fixed part too: varStart 42, a 1000-byte document and a 20-byte
    // message give 1062.
    SetFour(buf.get() + 8, varStart + static_cast<unsigned>(text.size()) + msgBytes);
    return applet->sessSendVerb(applet, buf.get());
  }
};

// Fills the one fixed field of the dicwAppInit answer that answer() does not know about.
void putHandle(unsigned char* buf, const void* handle) {
  SetFour(buf + 14, static_cast<unsigned>(*static_cast<const int*>(handle)));
}

}  // namespace

void TraceXMLDOMTree(cXML_Utility document) {
  if (!TR_CONFIG) return;
  std::string text;
  // Running out of storage for the trace copy must not fail the request being traced, so the
  // exception ends here.
  try {
    text = documentText(document);
  } catch (const std::exception&) {
    TRACE(TR_CONFIG, "Cannot obtain storage!\n");
    return;
  }
  const std::string rule(56, '=');
  TRACE(TR_CONFIG, "Tracing XML DOM Tree:\n");
  TRACE(TR_CONFIG, "%s\n", rule.c_str());
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) TRACE(TR_CONFIG, "%s\n", line.c_str());
  TRACE(TR_CONFIG, "%s\n", rule.c_str());
}

int dicwAppInit(Sess_o* serverSess, Sess_o* appletSess, void**) {
  Exchange x(appletSess);
  if (!x.conv) return RC_NO_MEMORY;
  auto out = std::make_unique<picwAppInitOut_t>();
  out->szMessageText[0] = '\0';
  // Stays -1 in the answer unless picwAppInit sets a handle.
  out->iHandle = -1;
  int rc = x.check(DICW_APP_INIT);
  if (rc == 0) {
    unsigned plugin = x.four(14);
    int cwID = static_cast<int>(x.four(18));
    TRACE(TR_CONFIG, "dicwAppInit: pluginID=%u cwID=%d\n", plugin, cwID);
    if (plugin != PI_TYPE_QD9) {
      rc = RC_PROTOCOL_ERROR;
    } else {
      picwAppInitIn_t in{1, serverSess, cwID, appletSess};
      rc = picwAppInit(&in, out.get());
    }
  }
  // The document goes out only when the start succeeded and the wizard gave no message; otherwise
  // the browser gets the message alone.
  bool layout = rc == 0 && out->szMessageText[0] == '\0';
  int handle = out->iHandle;
  return x.answer(DICW_APP_INIT_RESP, 42, rc, out->szMessageText, layout ? &out->XMLUtil : nullptr,
                  18, 22, putHandle, &handle);
}

int diProcessOptions(Sess_o* serverSess, Sess_o* appletSess, void**) {
  Exchange x(appletSess);
  if (!x.conv) return RC_NO_MEMORY;
  auto out = std::make_unique<picwProcessOptionsOut_t>();
  out->szMessageText[0] = '\0';
  int rc = x.check(DI_PROCESS_OPTIONS);
  unsigned action = 0;
  bool sendDoc = false;
  if (rc == 0) {
    unsigned plugin = x.four(14);
    int handle = static_cast<int>(x.four(18));
    action = x.four(22);
    unsigned off = x.two(26), len = x.two(28);
    TRACE(TR_CONFIG, "diProcessOptions: pluginID=%u Handle=%d Action=%u length=%u\n", plugin,
          handle, action, len);
    auto in = std::make_unique<picwProcessOptionsIn_t>();
    *in = {1, serverSess, handle, action, cXML_Utility(kXmlReadMode), appletSess};
    // The document starts at 46 plus its offset. With offset 0 and length 100 the verb must be at
    // least 146 bytes long, or the request is refused before parsing.
    if (len == 0) {
      TRACE(TR_CONFIG, "Error! Zero length document sent!\n");
      rc = RC_SESSION_FAILURE;
    } else if (46u + off + len > x.requestLen) {
      TRACE(TR_CONFIG, "The document lies beyond the verb.\n");
      rc = RC_SESSION_FAILURE;
    } else {
      // A document that does not parse fails this request only.
      bool parsed = false;
      try {
        parsed = in->XMLUtil.Parse(reinterpret_cast<const char*>(x.request + 46 + off), len, false);
      } catch (const std::exception& e) {
        TRACE(TR_CONFIG, "diProcessOptions: %s\n", e.what());
      }
      if (!parsed) {
        rc = RC_SESSION_FAILURE;
      } else if (plugin != PI_TYPE_QD9) {
        rc = RC_PROTOCOL_ERROR;
      } else {
        TraceXMLDOMTree(in->XMLUtil);
        rc = picwProcessOptions(in.get(), out.get());
        // Action 0 returns a document on success. Action 1 returns one only when the wizard
        // refused the values; an accepted action 1 is answered without a document.
        sendDoc = (action == 0 && rc == 0) || (action == 1 && rc == RC_CW_REFUSED);
      }
    }
  }
  // A refusal is a normal outcome, so it is turned into 0 after sendDoc was decided from it. That
  // keeps messageForCode from adding a catalogue message.
  if (rc == RC_CW_REFUSED) rc = 0;
  return x.answer(DI_PROCESS_OPTIONS_RESP, 38, rc, out->szMessageText,
                  sendDoc ? &out->XMLUtil : nullptr, 14, 18, nullptr, nullptr);
}

int dicwAppTerm(Sess_o* serverSess, Sess_o* appletSess, void**) {
  Exchange x(appletSess);
  if (!x.conv) return RC_NO_MEMORY;
  picwAppTermOut_t out;
  out.szMessageText[0] = '\0';
  int rc = x.check(DICW_APP_TERM);
  if (rc == 0) {
    unsigned plugin = x.four(14);
    int handle = static_cast<int>(x.four(18));
    unsigned action = x.four(22);
    TRACE(TR_CONFIG, "dicwAppTerm: pluginID=%u cwHandle=%d cwAction=%u\n", plugin, handle, action);
    if (plugin != PI_TYPE_QD9) {
      rc = RC_PROTOCOL_ERROR;
    } else {
      picwAppTermIn_t in{1, serverSess, handle, action, appletSess};
      rc = picwAppTerm(&in, &out);
    }
  }
  // No document and a docField of 0: the message descriptor at 14 is the only variable field.
  return x.answer(DICW_APP_TERM_RESP, 34, rc, out.szMessageText, nullptr, 0, 14, nullptr,
                  nullptr);
}

// Working sets are kept per browser session, so the session pointer alone identifies what to
// release.
void dicwSessionEnded(Sess_o* appletSess) { opt_releaseOwnerCWS(appletSess); }
