/*
 * Calls dicwAppInit, diProcessOptions and dicwAppTerm directly, with no network: a request is laid
 * out byte by byte, a session callback hands it to the handler, and a second callback records the
 * answer for decoding. The fixture runs each test in a temporary directory that holds one layout
 * file, and puts back the wizard table row that tests alter. A refused request still makes the
 * handler return 0; the refusal is read from the answer's message. Both callbacks find their data
 * through one global pointer, so it must point at the browser whose request is being handled.
 */
#include "diagent/agent/dicwverbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ba/status/dccrcmap.h"
#include "common/com/session.h"
#include "common/cw/cwapp.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "shared/xml/xmlutil/base64.h"

namespace {

// A browser session: the request in its buffer, the answers it was sent.
struct Browser {
  Sess_o sess{};
  std::vector<unsigned char> request;
  std::vector<std::vector<unsigned char>> sent;
  // Returned by sendOf, so a nonzero value plays a connection that fails on sending.
  int sendRc = 0;
};
Browser* current = nullptr;

unsigned char* bufferOf(Sess_o*) { return current->request.data(); }
int sendOf(Sess_o*, unsigned char* verb) {
  // Takes the size from the verb's own length field at byte 8 and copies the bytes, so tests can
  // decode the answer after the handler has returned.
  current->sent.emplace_back(verb, verb + GetFour(verb + 8));
  return current->sendRc;
}

// A request: the extended header, the fixed fields, the variable area.
std::vector<unsigned char> verb(unsigned code, unsigned varStart,
                                std::vector<std::pair<unsigned, unsigned>> fours,
                                const std::string& doc = "", unsigned docField = 0) {
  std::vector<unsigned char> v(varStart + doc.size());
  v[2] = 8;
  v[3] = 0xA5;
  SetFour(v.data() + 4, code);
  // The length covers the fixed part and the document only; it is set before the padding is added
  // below.
  SetFour(v.data() + 8, static_cast<unsigned>(v.size()));
  SetTwo(v.data() + 12, 1);
  for (auto& f : fours) SetFour(v.data() + f.first, f.second);
  // A variable field is two 16-bit numbers, the offset from varStart and the length. With docField
  // 26 and varStart 46, bytes 26-27 hold 0, bytes 28-29 the document's size, and the text starts
  // at 46. A docField of 0 means the verb carries no document.
  if (docField) {
    SetTwo(v.data() + docField, 0);
    SetTwo(v.data() + docField + 2, static_cast<unsigned short>(doc.size()));
  }
  memcpy(v.data() + varStart, doc.data(), doc.size());
  v.resize(v.size() + 64);  // the session's buffer is larger than the verb
  return v;
}

// Gives the catalogue's text for a message number, or an empty string if none was produced.
// nlsprintf allocates the text, which is released here after copying.
std::string catalogue(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string s = text ? text : "";
  if (text) dsFree(text);
  return s;
}

// An answer's fields.
struct Answer {
  unsigned code = 0, length = 0, varStart = 0;
  int handle = 0;
  std::string doc, message;  // message back in local characters (ASCII here)
  unsigned messageBytes = 0;
};

// Besides extracting the fields, checks the layout that answers share: the message follows the
// document directly, the length is the exact sum of the parts, and the bytes between the last
// field and varStart are zero. For an init answer (varStart 42, msgField 22) those are bytes 26 to
// 41.
Answer decode(const std::vector<unsigned char>& a, unsigned varStart, unsigned docField,
              unsigned msgField, bool hasHandle) {
  Answer r;
  r.code = GetFour(a.data() + 4);
  r.length = GetFour(a.data() + 8);
  r.varStart = varStart;
  EXPECT_EQ(GetTwo(a.data() + 12), 1);
  if (hasHandle) r.handle = static_cast<int>(GetFour(a.data() + 14));
  if (docField) {
    EXPECT_EQ(GetTwo(a.data() + docField), 0);
    r.doc.assign(reinterpret_cast<const char*>(a.data() + varStart), GetTwo(a.data() + docField + 2));
  }
  unsigned off = GetTwo(a.data() + msgField);
  r.messageBytes = GetTwo(a.data() + msgField + 2);
  EXPECT_EQ(off, r.doc.size());
  // Each character takes two bytes with the low one second, so a two-character message is read
  // from offsets 1 and 3.
  for (unsigned i = 0; i < r.messageBytes; i += 2)
    r.message += static_cast<char>(a[varStart + off + i + 1]);
  EXPECT_EQ(r.length, varStart + r.doc.size() + r.messageBytes);
  for (unsigned i = msgField + 4; i < varStart; ++i) EXPECT_EQ(a[i], 0) << "reserved byte " << i;
  return r;
}

struct WizardVerbs : ::testing::Test {
  testsupport::TempDir dir;
  std::string cwd;
  Browser browser;
  Sess_o server{};
  // Copied when the fixture is constructed, before a test can replace a callback in the row;
  // TearDown writes it back, since the table outlives the test.
  cwInformation_t saved = cwInformationTable[0];

  void SetUp() override {
    // Stored first because TearDown also runs when an assertion below ends SetUp early, and it
    // needs a directory to return to.
    cwd = std::filesystem::current_path();
    ASSERT_EQ(logtest::startMessages(), 0);
    dir.write("qd9cw000.xml", "<CW><LABEL MSG_ID=\"11373\">x</LABEL></CW>");
    std::filesystem::current_path(dir.path());
    browser.sess.sessGetBufferP = bufferOf;
    browser.sess.sessSendVerb = sendOf;
    current = &browser;
  }
  void TearDown() override {
    // Tests may leave wizards started; this ends them while the session object still exists.
    dicwSessionEnded(&browser.sess);
    cwInformationTable[0] = saved;
    std::filesystem::current_path(cwd);
    logtest::stopMessages();
  }
  Answer init(unsigned plugin, unsigned cwID) {
    browser.request = verb(DICW_APP_INIT, 37, {{14, plugin}, {18, cwID}});
    EXPECT_EQ(dicwAppInit(&server, &browser.sess, nullptr), 0);
    return decode(browser.sent.back(), 42, 18, 22, true);
  }
  Answer process(int handle, unsigned action, const std::string& doc, unsigned plugin = 12) {
    browser.request = verb(DI_PROCESS_OPTIONS, 46,
                           {{14, plugin}, {18, static_cast<unsigned>(handle)}, {22, action}}, doc, 26);
    EXPECT_EQ(diProcessOptions(&server, &browser.sess, nullptr), 0);
    return decode(browser.sent.back(), 38, 14, 18, false);
  }
  Answer term(int handle, unsigned action) {
    browser.request = verb(DICW_APP_TERM, 41, {{14, 12}, {18, static_cast<unsigned>(handle)}, {22, action}});
    EXPECT_EQ(dicwAppTerm(&server, &browser.sess, nullptr), 0);
    return decode(browser.sent.back(), 34, 0, 14, false);
  }
};

TEST_F(WizardVerbs, StartsAndRefusesToStart) {
  Answer ok = init(12, 0);
  EXPECT_EQ(ok.code, DICW_APP_INIT_RESP);
  EXPECT_GE(ok.handle, 0);
  EXPECT_NE(ok.doc.find("<LABEL ENCODING=\"base64\" MSG_ID=\"11373\">"), std::string::npos) << ok.doc;
  EXPECT_EQ(ok.message, "");

  struct Case {
    unsigned plugin, cwID;
    int rc;
  } cases[] = {{11, 0, 113}, {12, 1, 66}};
  for (const Case& c : cases) {
    Answer a = init(c.plugin, c.cwID);
    EXPECT_EQ(a.handle, -1) << c.plugin;
    EXPECT_EQ(a.doc, "") << c.plugin;
    std::string want = catalogue(DccRCMap::ccMap(c.rc));
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(a.message, want) << c.plugin;
    EXPECT_EQ(a.messageBytes, 2 * want.size()) << c.plugin;
  }
  // Another verb's code in the buffer.
  browser.request = verb(DICW_APP_TERM, 41, {});
  // The answer keeps the init layout even though the request carried another verb's code.
  EXPECT_EQ(dicwAppInit(&server, &browser.sess, nullptr), 0);
  Answer wrong = decode(browser.sent.back(), 42, 18, 22, true);
  EXPECT_EQ(wrong.message, catalogue(DccRCMap::ccMap(136)));
  EXPECT_EQ(wrong.handle, -1);
}

// Stands in for the wizard's value check. The 4 reappears as the NUMBER attribute of the ERROR
// element, while the returned 938 does not turn into a message.
int refuseAll(Sess_o*, optionEntryCW*, optionValue*, optionEntryCW* e, char*) {
  e->errorNumber = 4;
  return 938;
}

TEST_F(WizardVerbs, ProcessesOptionsOfItsOwnSession) {
  cwInformationTable[0].cwValidateValue = refuseAll;
  int h = init(12, 0).handle;
  optionEntryCW** cws;
  int id;
  ASSERT_EQ(opt_getCWS(h, id, &cws, &browser.sess), 0);
  optionEntryCW row{};
  row.optionName = const_cast<char*>("NODENAME");
  row.optionType = 3;
  ASSERT_EQ(opt_loadDefaultOptionsTableIntoCWS(&row, 1, cws), 0);

  Answer fetched = process(h, 0, "<OPTIONS><OPTION NAME=\"NODENAME\"/></OPTIONS>");
  EXPECT_EQ(fetched.code, DI_PROCESS_OPTIONS_RESP);
  EXPECT_NE(fetched.doc.find("ID=\"NODENAME\""), std::string::npos) << fetched.doc;
  EXPECT_EQ(fetched.message, "");

  // One value refused: the whole document back with ERROR, no message.
  Answer refused = process(h, 1,
                           "<OPTIONS><OPTION NAME=\"NODENAME\"><CURRENT_VALUE><DATA ENCODING=\"base64\">"
                           "eA==</DATA></CURRENT_VALUE></OPTION></OPTIONS>");
  EXPECT_NE(refused.doc.find("<ERROR ENCODING=\"base64\" MSG_ID=\"0\" NUMBER=\"4\">"),
            std::string::npos)
      << refused.doc;
  EXPECT_EQ(refused.message, "");

  std::string m136 = catalogue(DccRCMap::ccMap(136));
  // The first row also names the wrong plug-in, yet expects 136 and not 113: the document is
  // checked before the plug-in number.
  struct Case {
    const char* what;
    std::string doc;
    unsigned plugin;
    std::string message;
  } cases[] = {
      {"empty document", "", 11, m136},
      {"not a document", "<OPTIONS><OPTION", 12, m136},
      {"other plug-in", "<OPTIONS/>", 11, catalogue(DccRCMap::ccMap(113))},
      {"unknown option", "<OPTIONS><OPTION NAME=\"X\"/></OPTIONS>", 12, catalogue(DccRCMap::ccMap(66))},
  };
  for (const Case& c : cases) {
    Answer a = process(h, 0, c.doc, c.plugin);
    EXPECT_EQ(a.doc, "") << c.what;
    EXPECT_EQ(a.message, c.message) << c.what;
  }
  // The refused requests left the list as loaded; the unknown option was not added to it.
  EXPECT_EQ((*cws)->optionName, std::string("NODENAME"));
  EXPECT_EQ((*cws)->next, nullptr);

  // Another browser session cannot use or end this wizard.
  Browser other;
  other.sess.sessGetBufferP = bufferOf;
  other.sess.sessSendVerb = sendOf;
  other.request = verb(DICW_APP_TERM, 41, {{14, 12}, {18, static_cast<unsigned>(h)}, {22, 1}});
  // The callbacks ignore their session argument, so the pointer has to be switched for this call
  // and back afterwards.
  current = &other;
  EXPECT_EQ(dicwAppTerm(&server, &other.sess, nullptr), 0);
  current = &browser;
  EXPECT_EQ(decode(other.sent.back(), 34, 0, 14, false).message, catalogue(DccRCMap::ccMap(66)));
  EXPECT_EQ(opt_getCWS(h, id, &cws, &browser.sess), 0);

  Answer done = term(h, 0);
  EXPECT_EQ(done.code, DICW_APP_TERM_RESP);
  EXPECT_EQ(done.message, "");
  // Ending the wizard invalidates its handle even for the owner, with the same code another
  // session gets.
  EXPECT_EQ(opt_getCWS(h, id, &cws, &browser.sess), 66);
  EXPECT_EQ(term(h, 0).message, catalogue(DccRCMap::ccMap(66)));
}

// Text that talkative reports as the wizard's message; it must fit with its terminating null.
char longMessage[CW_MESSAGE_ROOM];
int talkative(optionEntryCW**, char* message, char*) {
  strcpy(message, longMessage);
  return 0;
}

TEST_F(WizardVerbs, MessagesTravelAsTwoBytesACharacterAndOverlongAnswersAreRefused) {
  cwInformationTable[0].cwInitialize = talkative;
  for (size_t n : {1u, 17u, 4860u}) {
    memset(longMessage, 'm', n);
    longMessage[n] = '\0';
    Answer a = init(12, 0);
    EXPECT_EQ(a.messageBytes, 2 * n);
    EXPECT_EQ(a.message, std::string(n, 'm'));
    EXPECT_EQ(a.doc, "");  // a message sends no layout
  }
  // An answer too long for the 16-bit fields is not sent: the request fits,
  // the document written back with its declaration and indentation does not.
  longMessage[0] = '\0';
  int h = init(12, 0).handle;
  // The tags add 34 characters, making 65524, just 11 below the largest 16-bit length, so a little
  // extra markup in the answer overflows it.
  std::string big = "<OPTIONS><OTHER>" + std::string(65490, 'b') + "</OTHER></OPTIONS>";
  ASSERT_LT(big.size(), 65536u);
  Answer a = process(h, 0, big);
  EXPECT_EQ(a.doc.size(), 0u);
  EXPECT_EQ(a.message, catalogue(DccRCMap::ccMap(136)));
}

TEST_F(WizardVerbs, SendFailureEndsTheSession) {
  // Unlike a refusal, a failed send comes back as the handler's own return code, so the request is
  // built here instead of through init, which expects 0.
  browser.sendRc = 136;
  browser.request = verb(DICW_APP_INIT, 37, {{14, 12}, {18, 0}});
  EXPECT_EQ(dicwAppInit(&server, &browser.sess, nullptr), 136);
}

}  // namespace
