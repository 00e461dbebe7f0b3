/*
 * Checks how option entries and their values travel to and from XML. The ENCODING and ENCRYPT
 * attributes of an element decide how its data is treated, so each test picks its path by the
 * element it parses. The option functions work at the document's active node, which must be the
 * OPTION element. KeyedSession supplies the session whose key enciphered data needs in both
 * directions; the CwDocuments tests pass no session and use no enciphered data.
 */
#include "common/cw/cwxmldoc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/enc/crypto.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "shared/xml/xmlutil/base64.h"

namespace {

cXML_Utility parsed(const std::string& text) {
  cXML_Utility xml(kXmlReadMode);
  EXPECT_TRUE(xml.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  return xml;
}

std::string bodyOf(const cXML_Utility& xml) {
  std::ostringstream out;
  xml.SaveToStream(out);
  std::string s = out.str();
  return s.substr(s.find('\n') + 1);
}

// A session with a DES key, as the wizard's in-records carry.
struct KeyedSession : ::testing::Test {
  // The session is built on these options, so they must outlive it; TearDown deletes the session
  // while they still exist.
  clientOptions opts{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  Sess_o* sess = nullptr;
  void SetUp() override {
    sessGlobalInit();
    sess = new_SessionObject(&opts, 0);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(sess, SESS_ENCRYPT_TYPE, CRYPT_TYPE_DES);
    unsigned char key[64];
    // A fixed pattern, the same on every run. The cast keeps the low byte: i = 7 gives 260, stored
    // as 4.
    for (unsigned i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 37 + 1);
    sess->sessSetSessKeyNew(sess, key);
  }
  void TearDown() override { delete_SessionObject(sess); }
};

TEST_F(KeyedSession, ElementDataBothWays) {
  struct Case {
    const char* element;
    // Null where the save is not tried.
    const char* saved;     // the element after saving "a b"
    const char* readBack;  // what reading the element gives
    int rc;
  } cases[] = {
      {"<D ENCODING=\"base64\">eHl6</D>", "<D ENCODING=\"base64\">YSBi</D>\n", "xyz", 0},
      {"<D/>", "<D/>\n", "", 0},
      {"<D ENCODING=\"hex\">YSBi</D>", "<D ENCODING=\"hex\">YSBi</D>\n", "", 0},
      {"<D ENCODING=\"base64\" ENCRYPT=\"AES\">YSBi</D>",
       "<D ENCODING=\"base64\" ENCRYPT=\"AES\">YSBi</D>\n", "", 0},
      {"<D ENCODING=\"base64\">***</D>", nullptr, "", 66},
  };
  for (const Case& c : cases) {
    cXML_Utility xml = parsed(c.element);
    // The old contents show that the buffer is emptied even where nothing is read or the read
    // fails.
    char text[CW_TEXT_ROOM] = "stale";
    // A missing ENCODING, an unknown one or an unknown ENCRYPT reads as empty text with 0; only
    // malformed base64 gives 66.
    EXPECT_EQ(xmltools_ReadElementData(sess, xml, text), c.rc) << c.element;
    EXPECT_STREQ(text, c.readBack) << c.element;
    if (!c.saved) continue;
    // Parsed afresh, so that the save starts from the element as given.
    cXML_Utility w = parsed(c.element);
    xmltools_SaveElementData(sess, "a b", w);
    EXPECT_EQ(bodyOf(w), c.saved) << c.element;
  }
  cXML_Utility xml = parsed("<D/>");
  char text[8];
  EXPECT_EQ(prepareElementData(xml, text, 2, sess), 66);
}

TEST_F(KeyedSession, EncipheredDataComesBackUnderTheSessionKey) {
  // Empty, shorter than a DES block of 8 bytes, an exact multiple (16), and a long value that is
  // not a multiple (300 = 37 * 8 + 4).
  for (const std::string& value : std::vector<std::string>{"", "x", "sixteen bytes!!!", std::string(300, 'p')}) {
    cXML_Utility xml = parsed("<D ENCODING=\"base64\" ENCRYPT=\"DES56\"/>");
    EXPECT_EQ(xmltools_SaveElementData(sess, value.c_str(), xml), 0);
    std::string sent;
    xml.ReadNodeData(sent, "");
    std::string plain = value;
    ConvertStringToBase64(plain);
    if (!value.empty()) {
      // Had the value only been encoded and not enciphered, the two texts would be equal.
      EXPECT_NE(sent, plain) << value;
    }
    char text[CW_TEXT_ROOM];
    EXPECT_EQ(xmltools_ReadElementData(sess, xml, text), 0);
    EXPECT_EQ(std::string(text), value);
  }
  // Without a session there is no key: nothing is read.
  cXML_Utility xml = parsed("<D ENCODING=\"base64\" ENCRYPT=\"DES56\">AAAAAAAAAAA=</D>");
  char text[8] = "stale";
  EXPECT_NE(xmltools_ReadElementData(nullptr, xml, text), 0);
  EXPECT_STREQ(text, "");
}

// A text is replaced only if it is the first LABEL or HELP of its level and its MSG_ID is
// positive. The second 11373 in CW therefore keeps "y", and ids 0 and -4 or a missing one leave
// the text alone. The id is read from its leading number: " +11374z" counts as 11374, and the
// attribute is written back as "+11374z".
TEST(CwDocuments, ResolvesOnlyTheFirstLabelAndHelpOfEachLevel) {
  cXML_Utility doc = parsed(
      "<CW><LABEL MSG_ID=\"11373\">x</LABEL><LABEL MSG_ID=\"11373\">y</LABEL>"
      "<PAGE><HELP MSG_ID=\"0\">kept</HELP><LABEL>plain</LABEL>"
      "<DISPLAY_GROUP><LABEL MSG_ID=\" +11374z\">g</LABEL></DISPLAY_GROUP></PAGE>"
      "<PAGE><LABEL MSG_ID=\"-4\">neg</LABEL></PAGE></CW>");
  EXPECT_EQ(xmlcw_populateXMLforCWNLSMessages(nullptr, doc), 0);
  std::string out = bodyOf(doc);
  EXPECT_EQ(out,
            "<CW>\n"
            "    <LABEL ENCODING=\"base64\" MSG_ID=\"11373\"></LABEL>\n"
            "    <LABEL MSG_ID=\"11373\">y</LABEL>\n"
            "    <PAGE>\n"
            "        <HELP MSG_ID=\"0\">kept</HELP>\n"
            "        <LABEL>plain</LABEL>\n"
            "        <DISPLAY_GROUP>\n"
            "            <LABEL ENCODING=\"base64\" MSG_ID=\"+11374z\"></LABEL>\n"
            "        </DISPLAY_GROUP>\n"
            "    </PAGE>\n"
            "    <PAGE>\n"
            "        <LABEL MSG_ID=\"-4\">neg</LABEL>\n"
            "    </PAGE>\n"
            "</CW>\n")
      << out;
}

TEST_F(KeyedSession, WritesAnOptionsDescriptionAndReadsItsNewValue) {
  optionEntryCW e{};
  e.optionName = const_cast<char*>("PASSWORD");
  // Type 4 is written as "encstring" and its value data with ENCRYPT, which is why this test needs
  // the session key.
  e.optionType = 4;
  e.minimum = 1;
  e.maximum = 64;
  e.required = 1;
  e.environment = -2;
  e.errorNumber = -5;
  e.labelText = const_cast<char*>("Pw");
  ASSERT_EQ(opt_addOptionValue(&e.currentValue, "old", 0, 3), 0);
  ASSERT_EQ(opt_addOptionValue(&e.possibleValues, "p1", 0, 0), 0);
  cXML_Utility doc = parsed("<OPTIONS><OPTION NAME=\"PASSWORD\"/></OPTIONS>");
  // The option functions start from the active node. Without this they would work on OPTIONS
  // instead of its OPTION.
  ASSERT_TRUE(doc.ActivateNode("OPTION"));
  EXPECT_EQ(xmlopt_generateXMLforOptionsFromOptionsInfo(sess, &e, doc), 0);
  std::string out = bodyOf(doc);
  // UHc= is the label "Pw" in base64. The error number alone is enough for an ERROR element, here
  // with empty text, and the unset default value still gives an empty element.
  for (const char* want :
       {"ENVIRONMENT=\"-2\"", "TYPE=\"encstring\"", "MINIMUM=\"1\"", "REQUIRED=\"true\"",
        "AVAILABLE=\"false\"", "STRUCTURE_VERSION=\"1\"", "ID=\"PASSWORD\"",
        "<LABEL ENCODING=\"base64\" MSG_ID=\"0\">UHc=</LABEL>",
        "<ERROR ENCODING=\"base64\" MSG_ID=\"0\" NUMBER=\"-5\"></ERROR>", "<DEFAULT_VALUE/>",
        "<DATA ENCODING=\"base64\" ENCRYPT=\"DES56\" MSG_ID=\"0\" ORDER=\"3\">"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  EXPECT_EQ(out.find("<POSSIBLE_VALUE/>"), std::string::npos);
  EXPECT_EQ(xmlopt_generateXMLforOptionsFromOptionsInfo(sess, nullptr, doc), 66);

  // What was written is what comes back as the new value.
  optionValue* v = nullptr;
  // Reads from the same document with no new activation, so writing must have left OPTION active.
  EXPECT_EQ(xmlopt_getCurrentValueFromXMLforOptions(sess, doc, &v), 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->numParts, 1);
  EXPECT_STREQ(v->valueString[0], "old");
  EXPECT_EQ(v->valueOrder[0], 3);
  opt_releaseAllOptionValueStorage(&v);
  // The entry lives on the stack, so only its values are released; its name and label are literals
  // and must not be freed.
  opt_releaseAllOptionValueStorage(&e.currentValue);
  opt_releaseAllOptionValueStorage(&e.possibleValues);

  // A type without a name of its own is written as "unknown" rather than refused.
  e.optionType = 9;
  cXML_Utility twice = parsed("<OPTION/>");
  xmlopt_generateXMLforOptionsFromOptionsInfo(sess, &e, twice);
  xmlopt_generateXMLforOptionsFromOptionsInfo(sess, &e, twice);
  std::string t = bodyOf(twice);
  EXPECT_NE(t.find("TYPE=\"unknown\""), std::string::npos);
  // The second call appends a further set of elements instead of replacing the first, so the first
  // and last LABEL lie at different places.
  EXPECT_NE(t.find("<LABEL"), t.rfind("<LABEL"));
}

TEST(CwDocuments, ReadsTheNewValuesParts) {
  cXML_Utility opt = parsed(
      "<OPTION><CURRENT_VALUE><DATA ENCODING=\"base64\" ORDER=\"7\">YQ==</DATA>"
      "<DATA>no encoding</DATA><DATA ENCODING=\"base64\" ORDER=\"x\"></DATA>"
      "</CURRENT_VALUE></OPTION>");
  optionValue* v = nullptr;
  EXPECT_EQ(xmlopt_getCurrentValueFromXMLforOptions(nullptr, opt, &v), 0);
  ASSERT_NE(v, nullptr);
  // Each DATA element counts as a part. The one without ENCODING gives empty text instead of being
  // skipped, which keeps the later parts at their index.
  ASSERT_EQ(v->numParts, 3);
  EXPECT_STREQ(v->valueString[0], "a");
  EXPECT_EQ(v->valueOrder[0], 7);
  EXPECT_STREQ(v->valueString[1], "");
  // An ORDER that is not a number counts as 0.
  EXPECT_EQ(v->valueOrder[2], 0);
  // The search goes down into CURRENT_VALUE and must return to the node it started from, so that
  // the caller can go on there.
  EXPECT_EQ(opt.GetNodeName(), "OPTION");
  opt_releaseAllOptionValueStorage(&v);
  // CURRENT_VALUE is looked for only directly below the active node; one nested in X is not found.
  cXML_Utility none = parsed("<OPTION><X><CURRENT_VALUE/></X></OPTION>");
  EXPECT_EQ(xmlopt_getCurrentValueFromXMLforOptions(nullptr, none, &v), 66);
  EXPECT_EQ(v, nullptr);
}

}  // namespace
