// The login hook on the console: the node-name line and prompt, the user id,
// the password prompts with and without a terminal, the new-password
// repetition, and the login messages by reason.
#include "client/clc/clclogin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/clc/test/consoleprompt.h"
#include "common/unx/clhooks.h"
#include "common/ut/loginrec.h"

namespace {

using clctest::count;
using clctest::prompt;

// A login record whose pointers lead into the object's own arrays. A copy would still point at the
// arrays of the original, so build it in place and keep it alive for the whole callback. Each
// array has 65 bytes for a capacity of 64, which leaves room for the terminating zero.
struct Credentials {
  char node[65] = "";
  char user[65] = "";
  char password[65] = "";
  loginStruct_t ls{};
  Credentials(const char* nodeName, uint32_t quiet) {
    snprintf(node, sizeof node, "%s", nodeName);
    ls.cred.nodeName = node;
    ls.cred.nodeCap = 64;
    ls.cred.userId = user;
    ls.cred.userCap = 64;
    ls.cred.password = password;
    ls.cred.pswdCap = 64;
    ls.cred.flag = quiet;
  }
};

// The type decides what is shown for a node that is already set: LOGIN_TYPE_CREDENTIALS prints it
// unless quiet is 1, while LOGIN_TYPE_NODE_CREDENTIALS prints nothing even with quiet 0. In those
// cases the line "other" is on offer, and the unchanged node name shows that it was not taken.
TEST(LoginPrompts, NodeNameShownOrAskedByType) {
  struct Case {
    unsigned short type;
    const char* node;
    uint32_t quiet;
    uint32_t askUser;
    const char* input;
    const char* wantNode;
    const char* wantUser;
    const char* wantOut;  // on standard output
    const char* wantErr;  // on standard error
  };
  const Case cases[] = {
      // A configured node is shown, nothing is read.
      {LOGIN_TYPE_CREDENTIALS, "NODE1", 0, 0, "other\n", "NODE1", "", "QBS1084I Node name: NODE1\n",
       ""},
      {LOGIN_TYPE_CREDENTIALS, "NODE1", 1, 0, "other\n", "NODE1", "", "", ""},
      {LOGIN_TYPE_NODE_CREDENTIALS, "NODE1", 0, 0, "other\n", "NODE1", "", "", ""},
      // An empty one is asked for and upper-cased.
      {LOGIN_TYPE_CREDENTIALS, "", 0, 0, "mynode\n", "MYNODE", "", "", "Node name: \n"},
      // The user id only when asked for, after the node name.
      {LOGIN_TYPE_USER_CREDENTIALS, "", 0, 1, "n2\nbob\n", "N2", "BOB", "",
       "Node name: \nEnter the user id for node N2: \n"},
      {LOGIN_TYPE_USER_CREDENTIALS, "N3", 0, 0, "bob\n", "N3", "", "", ""},
      // The end of input leaves the name empty.
      {LOGIN_TYPE_CREDENTIALS, "", 0, 0, "", "", "", "", "Node name: \n"},
  };
  for (const Case& c : cases) {
    auto p = prompt(c.input, [&] {
      Credentials cr(c.node, c.quiet);
      // This field switches the question for the user id. With 1 the second input line "bob" is
      // stored as BOB; with 0, as in the N3 case, no question appears and the user stays empty.
      cr.ls.cred.notGenerate = c.askUser;
      int rc = gsLoginCallback(c.type, &cr.ls);
      // The record ends with the lambda, so its buffers are printed here and compared as the tail
      // of standard output, behind whatever the callback itself wrote.
      printf("[%s|%s]", cr.node, cr.user);
      return rc;
    });
    SCOPED_TRACE(std::to_string(c.type) + " '" + c.node + "' " + c.input);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.out, std::string(c.wantOut) + "[" + c.wantNode + "|" + c.wantUser + "]");
    EXPECT_EQ(p.err, c.wantErr);
  }
}

// Type 12: the administrator's user id for a NAS node, asked only when the
// record asks for it and holds none.
TEST(LoginPrompts, NasAdministratorUserId) {
  struct Case {
    uint32_t askUserId, userIdNeeded;
    const char* user;
    const char* input;
    const char* wantUser;
    const char* wantErr;
  };
  // Either flag alone is enough to bring up the question, and the prompt names both the NAS node
  // and the node that serves it. A user id already in the record wins over both flags: ADMIN stays
  // although "boss" is waiting as input.
  const Case cases[] = {
      {1, 0, "", "boss\n", "BOSS",
       "\nThe NAS node NAS1 is served through node CLIENT1. Enter the user id for node CLIENT1: \n"},
      {0, 1, "", "boss\n", "BOSS",
       "\nThe NAS node NAS1 is served through node CLIENT1. Enter the user id for node CLIENT1: \n"},
      {1, 1, "ADMIN", "boss\n", "ADMIN", ""},
      {0, 0, "", "boss\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.askUserId) + std::to_string(c.userIdNeeded) + c.user);
    auto p = prompt(c.input, [&] {
      char node[65] = "CLIENT1", nas[65] = "NAS1", user[65] = "", password[65] = "";
      snprintf(user, sizeof user, "%s", c.user);
      loginStruct_t ls{};
      ls.nasAdmin.nodeName = node;
      ls.nasAdmin.nodeCap = 64;
      ls.nasAdmin.nasNodeName = nas;
      ls.nasAdmin.nasNodeCap = 64;
      ls.nasAdmin.userId = user;
      ls.nasAdmin.userCap = 64;
      ls.nasAdmin.password = password;
      ls.nasAdmin.pswdCap = 64;
      ls.nasAdmin.askUserId = c.askUserId;
      ls.nasAdmin.userIdNeeded = c.userIdNeeded;
      int rc = gsLoginCallback(LOGIN_TYPE_NAS_ADMIN, &ls);
      printf("[%s|%s]", user, password);
      return rc;
    });
    EXPECT_EQ(p.result, 0);
    // The part after the bar is the password buffer. It must still be empty, because this login
    // type asks for the user id and leaves the password alone.
    EXPECT_EQ(p.out, std::string("[") + c.wantUser + "|]");
    EXPECT_EQ(p.err, c.wantErr);
  }
}

// Type 4 with the current password known: only the new one is asked for.
int askNewPassword(char* newPassword) {
  // The caller's buffer must hold 65 bytes, since the capacity handed over is 64 without the
  // terminating zero. The current password is filled in beforehand, so the input consists of the
  // new password and its repetition only.
  char current[65] = "OLD";
  loginStruct_t ls{};
  ls.change.name = const_cast<char*>("NODE1");
  ls.change.password = current;
  ls.change.newPassword = newPassword;
  ls.change.newCapacity = 64;
  return gsLoginCallback(LOGIN_TYPE_PSWD_CHANGE, &ls);
}

TEST(LoginPrompts, NewPasswordAskedUntilBothEntriesAgree) {
  struct Case {
    const char* input;
    int want;
    const char* wantPassword;
    int differ, empty;  // messages 11311 and 1051
  };
  // Entries are taken in pairs until a pair agrees and is not empty. In the second case a and b
  // differ and give QBS1311E, the two empty lines agree but give QBS1051E, and the pair c, c is
  // accepted and stored as C. An accepted password is stored in capitals.
  const Case cases[] = {
      {"new1\nnew1\n", 0, "NEW1", 0, 0},
      {"a\nb\n\n\nc\nc\n", 0, "C", 1, 1},
      {"a\nb\na\nb\nx\nx\n", 0, "X", 2, 0},
      // A repetition that cannot be read ends the prompt; nothing is kept.
      {"a\n", CLC_LOGIN_READ_FAILED, "", 0, 0},
      {"", CLC_LOGIN_READ_FAILED, "", 0, 0},
  };
  for (const Case& c : cases) {
    auto p = prompt(c.input, [&] {
      char newPassword[65] = "";
      int rc = askNewPassword(newPassword);
      printf("[%s]", newPassword);
      return rc;
    });
    SCOPED_TRACE(c.input);
    EXPECT_EQ(p.result, c.want);
    EXPECT_EQ(p.out, std::string("[") + c.wantPassword + "]");
    EXPECT_EQ(count(p.err, "QBS1311E"), c.differ);
    EXPECT_EQ(count(p.err, "QBS1051E"), c.empty);
  }
}

// The last argument of prompt, false, takes the terminal away. Input is supplied all the same, so
// the result shows that it is the missing terminal that stops the prompt and not a failed read.
// The refusal goes to standard output, and standard error, where the prompts appear, stays empty.
TEST(LoginPrompts, WithoutATerminalNoPasswordIsAskedFor) {
  char password[65] = "";
  auto needed = prompt("secret\n", [&] {
    loginStruct_t ls{};
    ls.needed.name = const_cast<char*>("NODE1");
    ls.needed.password = password;
    ls.needed.capacity = 64;
    return gsLoginCallback(LOGIN_TYPE_PSWD_NEEDED, &ls);
  }, false);
  EXPECT_EQ(needed.result, CLC_LOGIN_NO_PROMPT);
  EXPECT_EQ(needed.out, "QBS2050E The password cannot be asked for: no terminal is there to answer.\n");
  EXPECT_EQ(needed.err, "");

  auto change = prompt("secret\nsecret\n", [&] {
    char newPassword[65] = "";
    return askNewPassword(newPassword);
  }, false);
  EXPECT_EQ(change.result, CLC_LOGIN_NO_PROMPT);
  EXPECT_EQ(count(change.out, "QBS2050E"), 1);
  EXPECT_EQ(change.err, "");
}

TEST(LoginPrompts, PasswordPromptResults) {
  struct Case {
    const char* input;
    int admin;
    int want;
    const char* wantErr;
  };
  // An empty answer counts as no password: the result is CLC_LOGIN_NO_PROMPT, the same as without
  // a terminal, and the buffer stays empty. A non-zero userMode changes only the wording of the
  // prompt; the answer is stored in capitals either way.
  const Case cases[] = {
      {"secret\n", 0, 0, "Please enter the password for NODE1: \n\n"},
      {"secret\n", 1, 0, "Please enter the administrator's password for NODE1: \n\n"},
      {"\n", 0, CLC_LOGIN_NO_PROMPT, "Please enter the password for NODE1: \n\n"},
  };
  for (const Case& c : cases) {
    auto p = prompt(c.input, [&] {
      char password[65] = "";
      loginStruct_t ls{};
      ls.needed.name = const_cast<char*>("NODE1");
      ls.needed.password = password;
      ls.needed.capacity = 64;
      ls.needed.userMode = static_cast<uint32_t>(c.admin);
      int rc = gsLoginCallback(LOGIN_TYPE_PSWD_NEEDED, &ls);
      printf("[%s]", password);
      return rc;
    });
    SCOPED_TRACE(c.input);
    EXPECT_EQ(p.result, c.want);
    EXPECT_EQ(p.err, c.wantErr);
    EXPECT_EQ(p.out, c.want == 0 ? "[SECRET]" : "[]");
  }
}

TEST(LoginPrompts, MessagesByReason) {
  struct Case {
    unsigned short reason;
    const char* want;  // identifiers printed, in order
    int runRc;
  };
  const Case cases[] = {
      {1, "QBS1801E QBS1507E", 12}, {3, "", 0},  {5, "QBS1313I", 0},
      {14, "QBS1834E", 12},         {16, "QBS9201W", 8}, {99, "", 0},
  };
  for (const Case& c : cases) {
    auto p = prompt("", [&] {
      loginStruct_t ls{};
      ls.msg.reason = c.reason;
      ls.msg.value = "/etc/rvq.pwd";
      return gsLoginCallback(LOGIN_TYPE_MESSAGE, &ls);
    });
    std::string ids;
    // Collects each word that begins with QBS, up to the next blank, and joins them with single
    // blanks, so reason 1 gives "QBS1801E QBS1507E". The search goes on one character behind the
    // last hit; starting at the hit itself would find it again without end.
    for (size_t at = p.err.find("QBS"); at != std::string::npos; at = p.err.find("QBS", at + 1))
      ids += (ids.empty() ? "" : " ") + p.err.substr(at, p.err.find(' ', at) - at);
    EXPECT_EQ(p.result, 0) << c.reason;
    EXPECT_EQ(ids, c.want) << c.reason;
    EXPECT_EQ(p.runRc, c.runRc) << c.reason;
    EXPECT_EQ(p.out, "") << c.reason;
  }
}

// The password is read twice and stored in capitals, while the contact is one whole line kept as
// typed, with its small letters, blanks and comma. The order of the input lines is therefore
// password, repetition, contact.
TEST(LoginPrompts, OpenRegistrationTakesPasswordAndContact) {
  auto p = prompt("pw\npw\nJane Doe, ext. 42\n", [&] {
    char password[65] = "", contact[256] = "";
    loginStruct_t ls{};
    ls.openReg.nodeName = const_cast<char*>("NEWNODE");
    ls.openReg.password = password;
    ls.openReg.pswdCapacity = 64;
    ls.openReg.contact = contact;
    ls.openReg.contactCapacity = 255;
    int rc = gsLoginCallback(LOGIN_TYPE_OPEN_REG, &ls);
    printf("[%s|%s]", password, contact);
    return rc;
  });
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.out, "[PW|Jane Doe, ext. 42]");
  EXPECT_EQ(count(p.err, "QBS1329I Registering the new node NEWNODE."), 1);
}

TEST(LoginPrompts, SignOnAndConnectionReports) {
  auto signedOn = prompt("", [] {
    loginStruct_t ls{};
    ls.signedOn.one = 1;
    ls.signedOn.serverName = const_cast<char*>("SRV1");
    ls.signedOn.serverType = const_cast<char*>("Linux");
    ls.signedOn.version = 5;
    ls.signedOn.release = 3;
    ls.signedOn.compression = 1;
    return gsLoginCallback(LOGIN_TYPE_SIGNED_ON, &ls);
  });
  EXPECT_EQ(count(signedOn.out, "QBS1109I"), 1);
  EXPECT_EQ(count(signedOn.out, "Server: SRV1 (Linux)\n"), 1);
  EXPECT_EQ(count(signedOn.out, "Server level: 5.3.0.0\n"), 1);
  EXPECT_EQ(count(signedOn.out, "QBS1114I"), 1);

  struct Case {
    const char* owner;
    uint32_t lanFree;
    const char* secure;
    const char* wantUser;
    int agentLines, secureLines;
  };
  // An empty owner is reported as root. The storage agent has a name in both cases but is listed
  // only when lanFree is set, and a null secure text leaves out the line about the secure
  // connection.
  const Case cases[] = {
      {"", 0, nullptr, "User name:            root\n", 0, 0},
      {"alice", 1, "TLS 1.3", "User name:            alice\n", 1, 1},
  };
  for (const Case& c : cases) {
    auto p = prompt("", [&] {
      char empty[] = "";
      loginStruct_t ls{};
      loginConnReport_t& r = ls.report;
      // Six text fields share one empty string, so the report gets a valid text for each of them
      // instead of the null pointers of the zeroed record.
      r.serverName = r.serverType = r.serverLevel = r.lastAccess = r.backDel = r.archDel = empty;
      r.nodeName = const_cast<char*>("NODE1");
      r.owner = const_cast<char*>(c.owner);
      r.authority = empty;
      r.lanFree = c.lanFree;
      r.saName = const_cast<char*>("SA1");
      r.secure = const_cast<char*>(c.secure);
      return gsLoginCallback(LOGIN_TYPE_CONN_REPORT, &ls);
    });
    SCOPED_TRACE(c.owner);
    EXPECT_EQ(count(p.out, c.wantUser), 1) << p.out;
    EXPECT_EQ(count(p.out, "Node name:            NODE1\n"), 1);
    EXPECT_EQ(count(p.out, "Storage agent name:   SA1\n"), c.agentLines);
    EXPECT_EQ(count(p.out, "Secure connection:"), c.secureLines);
  }
}

}  // namespace
