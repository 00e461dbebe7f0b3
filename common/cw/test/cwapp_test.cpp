/*
 * Drives wizard sessions through picwAppInit, picwProcessOptions and picwAppTerm and checks return
 * codes, out records, returned documents and the working set behind each handle. The fixture fills
 * the in-records and stamps them with one owner address; the handle from picwAppInit then links
 * the later calls to the same slot. Options are loaded straight into that slot's working set
 * before values are processed. The hooks live in the global cwInformationTable and the slots in a
 * table that outlives a test, so both must be restored at the end.
 */
#include "common/cw/cwapp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "common/cw/cwxmldoc.h"
#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/testsupport/tempdir.h"
#include "shared/xml/xmlutil/base64.h"

namespace {

// EXPECT, because ASSERT needs a function returning void; a failed parse is reported and the
// caller goes on with the resulting document.
cXML_Utility parsed(const std::string& text) {
  cXML_Utility xml(kXmlReadMode);
  EXPECT_TRUE(xml.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  return xml;
}

// Drops the first line of the saved text, so tests compare from the root element on. Without a
// newline, npos + 1 wraps to 0 and the whole text is returned.
std::string bodyOf(const cXML_Utility& xml) {
  std::ostringstream out;
  xml.SaveToStream(out);
  std::string s = out.str();
  return s.substr(s.find('\n') + 1);
}

// Runs in a directory holding wizard 0's description file, as the agent
// does; the hooks of wizard 0 are put back afterwards.
struct Wizard : ::testing::Test {
  testsupport::TempDir dir;
  std::string cwd;
  cwInformation_t saved = cwInformationTable[0];
  // Only the address counts, as the session's identity. Lookups with another address are refused,
  // so the helpers all pass this one.
  const char owner = 'o';

  void SetUp() override {
    cwd = std::filesystem::current_path();
    // Copied before the change of directory, so a relative source path still resolves from where
    // the test was started.
    std::filesystem::copy_file(CW_DESCRIPTION_FILE, dir.file("qd9cw000.xml"));
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override {
    // Leaves the temporary directory before the dir member is destroyed along with the fixture.
    std::filesystem::current_path(cwd);
    cwInformationTable[0] = saved;
    // Frees slots a test left in use. FullTableGivesNoHandle fills the table and also needs it
    // empty at its start.
    opt_releaseOwnerCWS(&owner);
  }
  int start(int cwID = 0) {
    picwAppInitIn_t in{1, nullptr, cwID, &owner};
    auto out = std::make_unique<picwAppInitOut_t>();
    EXPECT_EQ(picwAppInit(&in, out.get()), 0);
    return out->iHandle;
  }
  // The call writes its results into the caller's doc, so a test can inspect the same object
  // afterwards.
  int process(int handle, uint32_t action, cXML_Utility& doc, std::string* message = nullptr) {
    picwProcessOptionsIn_t in{1, nullptr, handle, action, doc, &owner};
    auto out = std::make_unique<picwProcessOptionsOut_t>();
    int rc = picwProcessOptions(&in, out.get());
    if (message) *message = out->szMessageText;
    return rc;
  }
  int term(int handle, uint32_t action) {
    picwAppTermIn_t in{1, nullptr, handle, action, &owner};
    picwAppTermOut_t out;
    return picwAppTerm(&in, &out);
  }
  // Looks the slot up as this fixture's owner; a slot held by another session would count as not
  // in use.
  bool inUse(int handle) {
    int id;
    optionEntryCW** cws;
    return opt_getCWS(handle, id, &cws, &owner) == 0;
  }
  // Returns the address of the slot's list head, not the first entry, so *cws still gives the
  // front of the list after rows are loaded. Null if the lookup fails.
  optionEntryCW** setOf(int handle) {
    int id;
    optionEntryCW** cws = nullptr;
    EXPECT_EQ(opt_getCWS(handle, id, &cws, &owner), 0);
    return cws;
  }
};

TEST_F(Wizard, StartsWithTheResolvedDescription) {
  picwAppInitIn_t in{1, nullptr, 0, &owner};
  auto out = std::make_unique<picwAppInitOut_t>();
  ASSERT_EQ(picwAppInit(&in, out.get()), 0);
  EXPECT_GE(out->iHandle, 0);
  EXPECT_STREQ(out->szMessageText, "");
  std::string doc = bodyOf(out->XMLUtil);
  // A positive MSG_ID has the text replaced and marked as base64, while MSG_ID 0 keeps the text
  // from the description file.
  EXPECT_NE(doc.find("<LABEL ENCODING=\"base64\" MSG_ID=\"11373\">"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<HELP MSG_ID=\"0\">Sets up the client.</HELP>"), std::string::npos) << doc;
  // Wizard 0's working set stays empty: no option can be named.
  cXML_Utility named = parsed("<OPTIONS><OPTION NAME=\"X\"/></OPTIONS>");
  EXPECT_EQ(process(out->iHandle, 0, named), 66);
  EXPECT_EQ(process(out->iHandle, 1, named), 66);
  cXML_Utility empty = parsed("<OPTIONS><OTHER/></OPTIONS>");
  for (uint32_t action : {0u, 1u}) EXPECT_EQ(process(out->iHandle, action, empty), 0);
  EXPECT_EQ(bodyOf(empty), "<OPTIONS>\n    <OTHER/>\n</OPTIONS>\n");
}

TEST_F(Wizard, RefusesWhatItCannotStart) {
  struct Case {
    const char* what;
    uint16_t version;
    int cwID;
    bool removeFile;
    int handleExpected;  // -1: none; 0: one was allocated
  } cases[] = {
      {"version", 2, 0, false, -1},
      {"wizard id", 1, 1, false, -1},
      {"negative id", 1, -1, false, -1},
      {"description missing", 1, 0, true, 0},
  };
  for (const Case& c : cases) {
    // This case has to stay last, since the file is gone for the rest of the test.
    if (c.removeFile) std::filesystem::remove(dir.file("qd9cw000.xml"));
    picwAppInitIn_t in{c.version, nullptr, c.cwID, &owner};
    auto out = std::make_unique<picwAppInitOut_t>();
    // Old contents in the out record prove that the call itself resets the text and the handle.
    strcpy(out->szMessageText, "stale");
    out->iHandle = 99;
    EXPECT_EQ(picwAppInit(&in, out.get()), 66) << c.what;
    // A wrong version or wizard id is refused before a slot is taken, hence -1. A missing
    // description is noticed only after allocation, so the handle is returned and its slot stays
    // in use until TearDown.
    if (c.handleExpected < 0)
      EXPECT_EQ(out->iHandle, -1) << c.what;
    else
      EXPECT_TRUE(inUse(out->iHandle)) << c.what;
    if (!c.removeFile) EXPECT_STREQ(out->szMessageText, "") << c.what;
  }
  EXPECT_EQ(picwAppInit(nullptr, nullptr), 66);
}

TEST_F(Wizard, FullTableGivesNoHandle) {
  picwAppInitIn_t in{1, nullptr, 0, &owner};
  auto out = std::make_unique<picwAppInitOut_t>();
  int started = 0;
  while (picwAppInit(&in, out.get()) == 0) ++started;
  // Each successful start keeps its slot, so the loop ends at the first call that finds none free.
  EXPECT_EQ(started, CWS_TABLE_SIZE);
  EXPECT_EQ(out->iHandle, -1);
}

// A wizard with one option that refuses the value "bad".
int refusingValidate(Sess_o*, optionEntryCW*, optionValue* v, optionEntryCW* e, char* message) {
  if (v && v->numParts && strcmp(v->valueString[0], "bad") == 0) {
    e->errorNumber = -3;
    e->errorMsgId = 0;
    // The entry owns its error text: the old one is freed before a new heap copy is stored.
    if (e->errorText) dsFree(e->errorText);
    e->errorText = StrDup("too bad");
    return 938;
  }
  strcpy(message, "checked");
  return 0;
}
int actions = 0;
int countingAction(Sess_o*, optionEntryCW*, char*) { return ++actions, 0; }

TEST_F(Wizard, AppliesValuesAndMarksRefusedOnes) {
  cwInformationTable[0].cwValidateValue = refusingValidate;
  int h = start();
  optionEntryCW row{};
  row.optionName = const_cast<char*>("NODENAME");
  row.optionType = 3;
  optionEntryCW** cws = setOf(h);
  ASSERT_EQ(opt_loadDefaultOptionsTableIntoCWS(&row, 1, cws), 0);

  auto value = [](const char* v) {
    std::string b = v;
    // Encodes in place, which is why the lambda works on its own copy.
    ConvertStringToBase64(b);
    return "<OPTIONS><OPTION NAME=\"NODENAME\"><CURRENT_VALUE><DATA ENCODING=\"base64\">" + b +
           "</DATA></CURRENT_VALUE></OPTION></OPTIONS>";
  };
  cXML_Utility good = parsed(value("n1"));
  std::string message;
  EXPECT_EQ(process(h, 1, good, &message), 0);
  EXPECT_EQ(message, "checked");
  EXPECT_STREQ((*cws)->currentValue->valueString[0], "n1");

  cXML_Utility bad = parsed(value("bad"));
  EXPECT_EQ(process(h, 1, bad), 938);
  // A refused value must not displace the one accepted before it.
  EXPECT_STREQ((*cws)->currentValue->valueString[0], "n1");
  std::string doc = bodyOf(bad);
  // The hook's "too bad" comes back in base64, with errorNumber as NUMBER and errorMsgId as
  // MSG_ID.
  EXPECT_NE(doc.find("<ERROR ENCODING=\"base64\" MSG_ID=\"0\" NUMBER=\"-3\">dG9vIGJhZA==</ERROR>"),
            std::string::npos)
      << doc;

  // Refused, then unknown: the unknown option decides.
  cXML_Utility mixed = parsed(
      "<OPTIONS><OPTION NAME=\"NODENAME\"><CURRENT_VALUE><DATA ENCODING=\"base64\">YmFk</DATA>"
      "</CURRENT_VALUE></OPTION><OPTION NAME=\"OTHER\"/></OPTIONS>");
  EXPECT_EQ(process(h, 1, mixed), 66);
  // No CURRENT_VALUE, and no DATA in it.
  cXML_Utility noValue = parsed("<OPTIONS><OPTION NAME=\"NODENAME\"/></OPTIONS>");
  EXPECT_EQ(process(h, 1, noValue), 66);
  cXML_Utility noData = parsed("<OPTIONS><OPTION NAME=\"NODENAME\"><CURRENT_VALUE/></OPTION></OPTIONS>");
  // Unlike a missing CURRENT_VALUE, an empty one is no error, and the option keeps n1.
  EXPECT_EQ(process(h, 1, noData), 0);
  EXPECT_STREQ((*cws)->currentValue->valueString[0], "n1");

  // Action 0 describes the option with the value it now has.
  cXML_Utility fetch = parsed("<OPTIONS><OPTION NAME=\"NODENAME\"/></OPTIONS>");
  EXPECT_EQ(process(h, 0, fetch), 0);
  doc = bodyOf(fetch);
  EXPECT_NE(doc.find("ID=\"NODENAME\""), std::string::npos) << doc;
  // bjE= is n1 in base64, the last value that was accepted.
  EXPECT_NE(doc.find(">bjE=</DATA>"), std::string::npos) << doc;
  cXML_Utility noName = parsed("<OPTIONS><OPTION/></OPTIONS>");
  EXPECT_EQ(process(h, 0, noName), 66);
  // An unknown action is refused even with a good document; so is h + 1 below, as only one wizard
  // was started here.
  EXPECT_EQ(process(h, 2, fetch), 66);
  EXPECT_EQ(process(h + 1, 0, fetch), 66);
}

TEST_F(Wizard, TermReleasesTheWorkingSetWhateverTheAction) {
  cwInformationTable[0].cwPerformWizardAction = countingAction;
  struct Case {
    uint32_t action;
    // Action 0 runs the wizard's hook, action 1 ends without it, and 7 is refused, yet the slot is
    // released in all three cases.
    int rc, actionsRun;
  } cases[] = {{0, 0, 1}, {1, 0, 0}, {7, 66, 0}};
  for (const Case& c : cases) {
    actions = 0;
    int h = start();
    EXPECT_EQ(term(h, c.action), c.rc) << c.action;
    EXPECT_EQ(actions, c.actionsRun) << c.action;
    EXPECT_FALSE(inUse(h)) << c.action;
  }
  EXPECT_EQ(term(5, 0), 66);
  EXPECT_EQ(picwAppTerm(nullptr, nullptr), 66);
}

}  // namespace
