/*
 * Defines, lists and deletes the server's access rules for this node's files, and has the server
 * generate a new password. SetAccess checks the operands, lets buValidateAccess turn the pattern
 * into a file specification and sends the rule. PrintAccess serves both listing and deletion: it
 * collects the whole answer in an array, folds twins together, prints it, and in delete mode
 * passes the user's reply to deleteChosen, which uses the printed numbers as array positions. Its
 * exits go through PrintAccessExit, which frees the array. Session, operands and file space table
 * come from the shared control block.
 */
#include "client/clc/rqcaccess.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/clc/clcsupport.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/walk/accessval.h"
#include "common/com/session.h"
#include "common/cu/cuauth.h"
#include "common/cu/curestor.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcaccess.cpp";

namespace {

constexpr int kMsgBadOperands = 1140;
constexpr int kMsgProxyRefused = 1538;
constexpr int kMsgNameTooLong = 9354;
constexpr int kMsgNoBackupFs = 1084, kMsgNoArchiveFs = 1083;
constexpr int kMsgNoBackupMatch = 1100, kMsgNoArchiveMatch = 1099;
constexpr int kMsgCheckFailed = 1091;
constexpr int kMsgNotAuthorised = 1132;
constexpr int kMsgCompleted = 1148;
constexpr int kMsgTypeBackup = 11020, kMsgTypeArchive = 11014;
constexpr int kMsgWhichRules = 11319;
constexpr int kMsgEndOfInput = 1116;
constexpr int kMsgStopped = 1074;
constexpr int kMsgNotARule = 1137;
constexpr int kMsgQueryFailed = 21550;
constexpr int kMsgListStopped = 11323, kMsgListDrained = 11324;
constexpr int kMsgGenerateNotAllowed = 1331;
constexpr int kMsgNotGenerate = 304;
constexpr int kMsgNoNasNode = 305;
constexpr int kMsgBadClass = 306;
constexpr int kMsgGenerated = 307;

constexpr unsigned char kTypeBackup = 11, kTypeArchive = 10;
constexpr int kAuthNotAuthorised = 28;
constexpr int kNothingMatched = 2;  // the server's abort reason of a query that found nothing
constexpr unsigned kNameMax = 64;
constexpr unsigned kRuleBlock = 100;
constexpr size_t kAnswerMax = 128;
constexpr unsigned kPasswordGenerate = 1;
constexpr int kClassClient = 0, kClassNas = 1;

RvqcGlobalCB_t* cb() { return &rvqcCB; }

// Null for a position the user did not fill, so check operandCount before using the result as
// text.
char* operand(int i) { return cb()->operandCount > i ? cb()->operands[i] : nullptr; }

// A null source is copied as an empty string, so a null result means just one thing: memory ran
// out. PrintAccess relies on that when it checks its three copies.
char* dupText(const char* s) {
  const size_t n = strlen(s != nullptr ? s : "") + 1;
  char* d = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (d != nullptr) memcpy(d, s != nullptr ? s : "", n);
  return d;
}

// An abbreviation of keyword of at least one letter, case ignored.
bool abbreviates(const char* word, const char* keyword) {
  const size_t n = strlen(word);
  if (n == 0 || n > strlen(keyword)) return false;
  // Only word is folded to upper case, so keyword has to be given in capitals. "arch" matches
  // ARCHIVE; "archives" has already failed on length, 8 letters against 7.
  for (size_t i = 0; i < n; ++i)
    if (toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  return true;
}

void report(int rc, Sess_o* sess, int line) {
  ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile),
                static_cast<unsigned short>(line));
}

// Shows the rule's specification as the listing names it: every file space,
// a path below any file space, or a path of a known file space.
void nameOfRule(fileSpec_t* spec, corrSTable_t* table) {
  const bool anyFs = spec->fsID == 0;
  if (anyFs && strcmp(spec->hl != nullptr ? spec->hl : "", "*") == 0 &&
      strcmp(spec->ll != nullptr ? spec->ll : "", "/*") == 0) {
    fmSetFileSpace(spec, "");
    fmSetFileName(spec, "");
    return;
  }
  if (anyFs) {
    fmSetPathName(spec, "*");
  } else if (table != nullptr) {
    if (_CorrSInfo* e = table->ctFindItem(table, spec->fsID, nullptr)) {
      fmSetFileSpace(spec, table->ctGetFilespaceName(table, e));
      fmSetFSCaseSensitivity(spec, table->ctGetBIsFSCaseSensitive(table, e));
    }
  }
  const char* hl = spec->hl != nullptr ? spec->hl : "";
  if (strcmp(hl, "*") == 0 || strcmp(hl, "/") == 0) fmSetPathName(spec, "");
}

std::string typeText(unsigned char type) {
  char* t = nullptr;
  nlsprintf(t, type == kTypeBackup ? kMsgTypeBackup : kMsgTypeArchive);
  std::string s = t != nullptr ? t : "";
  // The message text is copied into the string first, because the buffer nlsprintf left in t is
  // released here.
  if (t != nullptr) rvqFree(t, trSrcFile, __LINE__);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Adds a rule to the array, growing it by a block when it is full; false
// when memory runs out.
bool addRule(accessRule*** rules, unsigned* count, unsigned* room, accessRule* rule) {
  // count is the number of slots used, room the number allocated. With room at 100, the 101st rule
  // makes the array grow to 200.
  if (*count == *room) {
    void* grown = rvqRealloc(*rules, (*room + kRuleBlock) * sizeof(accessRule*), trSrcFile,
                             __LINE__);
    // *rules and *room still describe the old array here, so the caller can free it and the rules
    // in it. The new rule has not been taken over and stays the caller's to free.
    if (grown == nullptr) return false;
    *rules = static_cast<accessRule**>(grown);
    *room += kRuleBlock;
  }
  (*rules)[(*count)++] = rule;
  return true;
}

// The rules the user named on the answer line; 0 after a deletion, 101
// after Q, 121 when none was deleted, or the failed deletion's code.
int deleteChosen(Sess_o* sess, accessRule** rules, unsigned count, char* answer) {
  bool deleted = false;
  // strtok writes terminators into answer, so the text cannot be read as a whole afterwards. "1,
  // 3" gives the tokens "1" and "3".
  for (char* tok = strtok(answer, " ,\t\n"); tok != nullptr; tok = strtok(nullptr, " ,\t\n")) {
    // Deletions are made as the tokens are read, so Q does not undo earlier ones: "2 q" deletes
    // rule 2 and then returns 101.
    if (tok[0] == 'Q' || tok[0] == 'q') {
      nlprintf(kMsgStopped);
      return RQC_ACCESS_QUIT;
    }
    bool digits = true;
    for (const char* p = tok; *p != '\0'; ++p)
      if (!isdigit(static_cast<unsigned char>(*p))) digits = false;
    // At most nine digits are converted, which keeps strtoul clear of overflow. Anything else
    // becomes 0, which the range check below refuses, as the listing starts at 1.
    const unsigned long n = digits && strlen(tok) <= 9 ? strtoul(tok, nullptr, 10) : 0;
    if (n < 1 || n > count) {
      nlprintf(kMsgNotARule, tok);
      continue;
    }
    const accessRule* r = rules[n - 1];
    TRACE(TR_GENERAL, "PrintAccess(): deleting rule %lu (id %u, twin %u)\n", n, r->ruleId,
          r->secondRuleId);
    // A failed deletion ends the whole answer: the tokens after it are not looked at, and the
    // rules already deleted stay deleted.
    if (const int rc = cuAuthDel(sess, r->ruleId)) return rc;
    if (r->secondRuleId != kNoSecondRule)
      if (const int rc = cuAuthDel(sess, r->secondRuleId)) return rc;
    deleted = true;
  }
  return deleted ? 0 : RQC_ACCESS_NONE_CHOSEN;
}

}  // namespace

// The comparison is exact, including letter case, and leaves the identifiers out. The result
// points into the array and still belongs to it.
accessRule* compareRule(const accessRule* rule, accessRule** rules, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    accessRule* r = rules[i];
    if (r->type == rule->type && strcmp(r->node, rule->node) == 0 &&
        strcmp(r->user, rule->user) == 0 && strcmp(r->name, rule->name) == 0)
      return r;
  }
  return nullptr;
}

// Also takes a rule that was only partly filled: PrintAccess calls it when one of the three text
// copies failed. The texts go before the structure that holds their pointers.
void freeTheRule(accessRule* rule) {
  if (rule == nullptr) return;
  rvqFree(rule->node, trSrcFile, __LINE__);
  rvqFree(rule->user, trSrcFile, __LINE__);
  rvqFree(rule->name, trSrcFile, __LINE__);
  rvqFree(rule, trSrcFile, __LINE__);
}

int isADirectory(const char* operand, const fileSpec_t* spec) {
  // The test for an empty operand has to come before the index below, where a length of 0 minus 1
  // would wrap around.
  if (operand == nullptr || spec == nullptr || operand[0] == '\0') return 0;
  return operand[strlen(operand) - 1] == spec->dirDelimiter ? 1 : 0;
}

int SetAccess() {
  Sess_o* sess = cb()->session;
  // The session check comes before the operands are looked at, so without a usable session the
  // command ends with the session's code, even if its operands are wrong.
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) return rc;
  if (sessGetBool(sess, SESS_ASNODE_ACTIVE)) {
    nlprintf(kMsgProxyRefused);
    fputs("\n", stdout);
    return RQC_ACCESS_PROXY;
  }
  if (cb()->operandCount < 3) {
    nlprintf(kMsgBadOperands);
    return RQC_ACCESS_REFUSED;
  }
  const char* typeWord = operand(0);
  unsigned char type;
  // The two keywords differ in their first letter, so even "b" or "a" is unambiguous.
  if (abbreviates(typeWord, "BACKUP")) {
    type = kTypeBackup;
  } else if (abbreviates(typeWord, "ARCHIVE")) {
    type = kTypeArchive;
  } else {
    nlprintf(kMsgBadOperands);
    return RQC_ACCESS_REFUSED;
  }
  const char* pattern = operand(1);
  const char* node = operand(2);
  const char* user = cb()->operandCount > 3 ? operand(3) : "*";
  TRACE(TR_GENERAL, "SetAccess(): accessType '%s' filespec: '%s', node: '%s' owner: '%s'\n",
        typeWord, pattern, node, user);
  // The limit is inclusive: a name of 64 bytes passes, one of 65 is refused. The same holds for
  // the user below.
  if (strlen(node) > kNameMax) {
    nlprintf(kMsgNameTooLong, node);
    return RQC_ACCESS_REFUSED;
  }
  if (strlen(user) > kNameMax) {
    nlprintf(kMsgNameTooLong, user);
    return RQC_ACCESS_REFUSED;
  }
  // The server's empty user is the superuser.
  if (strcmp(user, "root") == 0) user = "";

  // buValidateAccess may fill this in even when it refuses the pattern; the no-match case below
  // prints its full name. It is therefore freed at the single exit at the end, and a return added
  // in between would leak it.
  fileSpec_t* spec = nullptr;
  const int vrc = buValidateAccess(sess, static_cast<char>(type), &spec, cb()->fsTable, pattern);
  int rc = 0;
  if (vrc != BA_ACCESS_VALID) {
    switch (vrc) {
      case BA_ACCESS_NO_FS:
        nlfprintf(stderr, type == kTypeBackup ? kMsgNoBackupFs : kMsgNoArchiveFs, pattern);
        break;
      case BA_ACCESS_NO_MATCH: {
        const char* full = spec != nullptr ? fmGetFullName(spec) : nullptr;
        const char* shown = full != nullptr ? full : pattern;
        // A pattern such as "/home/", ending in the directory delimiter, gets the file space
        // message; "/home/a*" gets the one about matching files.
        if (isADirectory(pattern, spec))
          nlprintf(type == kTypeBackup ? kMsgNoBackupFs : kMsgNoArchiveFs, shown);
        else
          nlprintf(type == kTypeBackup ? kMsgNoBackupMatch : kMsgNoArchiveMatch, shown);
        break;
      }
      case BA_ACCESS_QUERY_FAILED: nlprintf(kMsgCheckFailed); break;
      default: nlprintf(kMsgBadOperands); break;
    }
    rc = RQC_ACCESS_REFUSED;
  } else {
    rc = cuAuthDefEnh(sess, type, node, user, spec);
    // Only this code is turned into a message and result 1. Any other failure goes back to the
    // caller as it is, with no message from here.
    if (rc == kAuthNotAuthorised) {
      nlprintf(kMsgNotAuthorised, type == kTypeBackup ? "Backup" : "Archive", node);
      rc = RQC_ACCESS_REFUSED;
    } else if (rc == 0) {
      nlprintf(kMsgCompleted, "Set Access");
    }
  }
  if (spec != nullptr) fmDeleteFileSpec(spec);
  return rc;
}

// Takes ownership of rules and spec, either of which may be null; count must then be 0 for a null
// array. The caller must not touch them afterwards. The line is passed in so that the report names
// the place that failed, and rc is returned unchanged, so 101 still reaches the caller although it
// is announced as completed.
int PrintAccessExit(int rc, int line, accessRule** rules, fileSpec_t* spec, unsigned count,
                    int deleteMode) {
  if (rc == 0 || rc == RQC_ACCESS_QUIT)
    nlprintf(kMsgCompleted, deleteMode ? "Delete Access" : "Query Access");
  else
    report(rc, cb()->session, line);
  for (unsigned i = 0; i < count; ++i) freeTheRule(rules[i]);
  if (rules != nullptr) rvqFree(rules, trSrcFile, __LINE__);
  if (spec != nullptr) fmDeleteFileSpec(spec);
  return rc;
}

// The whole answer is read before anything is printed, because a twin can arrive much later than
// its first copy and the printed numbers must be final when the user picks from them.
int PrintAccess(int deleteMode) {
  Sess_o* sess = cb()->session;
  if (const int rc = CheckSession(sess, SESS_CHECK_ONLY))
    return PrintAccessExit(rc, __LINE__, nullptr, nullptr, 0, deleteMode);
  corrSTable_t* table = cb()->fsTable;
  if (table != nullptr) {
    // The table is loaded before the rules are queried, since nameOfRule needs it to turn file
    // space identifiers into names.
    ctTempSetFromNode(table, sessGetString(sess, SESS_FROM_NODE));
    if (table->ctGetTable(sess, table) != 0)
      return PrintAccessExit(0, __LINE__, nullptr, nullptr, 0, deleteMode);
  }
  if (const int rc = cuAuthQry(sess)) {
    trNlsPrintf(trSrcFile, __LINE__, kMsgQueryFailed, rc);
    return PrintAccessExit(rc, __LINE__, nullptr, nullptr, 0, deleteMode);
  }
  unsigned count = 0, room = kRuleBlock;
  accessRule** rules =
      static_cast<accessRule**>(rvqMalloc(room * sizeof(accessRule*), trSrcFile, __LINE__));
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  // Captures by reference, so it sees the array after it has grown and the count reached so far.
  // The query has already been sent at this point, which is why the server's stream is flushed
  // before leaving.
  auto noMemory = [&]() {
    nlprintf(kMsgListStopped);
    cuFlushServerStream(sess);
    nlprintf(kMsgListDrained);
    return PrintAccessExit(RQC_ACCESS_NO_MEMORY, __LINE__, rules, spec, count, deleteMode);
  };
  if (rules == nullptr || spec == nullptr) return noMemory();

  int rc;
  for (;;) {
    unsigned ruleId = 0;
    unsigned char type = 0;
    char node[SESS_NAME_FIELD] = "", owner[SESS_NAME_FIELD] = "";
    // One specification is reused for all responses. Without this reset, a part that a response
    // leaves alone would carry over from the rule before; an identifier of 0 is read as any file
    // space.
    fmSetFileSpace(spec, "");
    fmSetPathName(spec, "");
    fmSetFileName(spec, "");
    fmSetfsID(spec, 0);
    rc = cuGetAuthQryResp(sess, &ruleId, &type, node, owner, spec);
    // Both the regular end of the list and a failure leave the loop here; rc tells them apart
    // further down.
    if (rc != 0) break;
    nameOfRule(spec, table);
    const char* full = fmGetFullName(spec);
    accessRule* r = static_cast<accessRule*>(rvqCalloc(1, sizeof(accessRule), trSrcFile, __LINE__));
    if (r == nullptr) return noMemory();
    r->node = dupText(node);
    // Reverses the mapping in SetAccess, which sends "root" as an empty user.
    r->user = dupText(owner[0] != '\0' ? owner : "root");
    r->name = dupText(full != nullptr ? full : "");
    r->ruleId = ruleId;
    r->secondRuleId = kNoSecondRule;
    r->type = type;
    if (r->node == nullptr || r->user == nullptr || r->name == nullptr) {
      freeTheRule(r);
      return noMemory();
    }
    // Names are compared in the form nameOfRule gave them. Only the identifier of the second copy
    // is kept, so the entry takes one number in the listing.
    if (accessRule* twin = compareRule(r, rules, count)) {
      twin->secondRuleId = r->ruleId;
      freeTheRule(r);
      continue;
    }
    if (!addRule(&rules, &count, &room, r)) {
      // The rule is not in the array yet, so the clean-up in PrintAccessExit would miss it.
      freeTheRule(r);
      return noMemory();
    }
  }
  // The server ends a query that found no rule with "nothing matched": an
  // empty list, not a failure.
  if (rc == kNothingMatched) rc = RC_FINISHED;

  int lineCount = 0;
  for (unsigned i = 0; i < count; ++i) {
    const accessRule* r = rules[i];
    char text[4096];
    const std::string t = typeText(r->type);
    if (deleteMode)
      snprintf(text, sizeof text, "%3d   %-8s %-10s  %-10s  %s", static_cast<int>(i + 1), t.c_str(),
               r->node, r->user, r->name);
    else
      snprintf(text, sizeof text, "%-8s %-10s  %-10s  %s", t.c_str(), r->node, r->user, r->name);
    // Leaving the pager also skips the question in delete mode, so nothing is deleted.
    if (RqcDisplayResp(text, &lineCount) == RQC_PAGER_QUIT) {
      rc = RQC_ACCESS_QUIT;
      break;
    }
  }
  if (rc == RQC_ACCESS_QUIT) return PrintAccessExit(rc, __LINE__, rules, spec, count, deleteMode);
  fputs("\n", stdout);
  // After a failure in mid-answer the rules received so far have been shown, but the user is not
  // asked to choose from an incomplete list.
  if (rc != RC_FINISHED) return PrintAccessExit(rc, __LINE__, rules, spec, count, deleteMode);
  if (!deleteMode) return PrintAccessExit(0, __LINE__, rules, spec, count, deleteMode);

  nlprintf(kMsgWhichRules);
  fflush(stdout);
  // Room for 128 characters, the newline that fgets keeps and the terminator.
  char answer[kAnswerMax + 2];
  if (fgets(answer, sizeof answer, stdin) == nullptr) {
    nlprintf(kMsgEndOfInput);
    return PrintAccessExit(RQC_ACCESS_NONE_CHOSEN, __LINE__, rules, spec, count, deleteMode);
  }
  rc = deleteChosen(sess, rules, count, answer);
  return PrintAccessExit(rc, __LINE__, rules, spec, count, deleteMode);
}

// Signs on under the node whose password is to change, has it generated, and puts the session's
// identity back. Requests refused by the checks here print a message and return 0; only failures
// of the sign-on or the generation are reported and returned.
int RqcGeneratePassword() {
  clientOptions* o = optionsP;
  Sess_o* sess = cb()->session;
  if (o == nullptr || sess == nullptr) return 0;
  if (!psGetpswdA() || o->ctl.virtualNodeInEffect) {
    nlprintf(kMsgGenerateNotAllowed);
    return 0;
  }
  if (o->opt.PASSWORDACCESS != kPasswordGenerate) {
    nlprintf(kMsgNotGenerate);
    return 0;
  }
  int rc = 0;
  if (cb()->fsClass == kClassClient) {
    // A copy is needed because the session's value is replaced on the next line. The null test
    // matters, as a std::string cannot be built from a null pointer.
    const std::string savedUser = sessGetString(sess, SESS_USER_ID) ? sessGetString(sess, SESS_USER_ID) : "";
    sessSetString(sess, SESS_USER_ID, o->opt.NODENAME);
    rc = CheckSession(sess, SESS_CHECK_ONLY);
    // The session is closed whether or not the check succeeded, and again after the generation,
    // before the saved user is put back.
    sess->sessClose(sess);
    if (rc == 0) rc = PasswordExpiredGenerate(sess);
    if (rc == 0) nlprintf(kMsgGenerated);
    sess->sessClose(sess);
    sessSetString(sess, SESS_USER_ID, const_cast<char*>(savedUser.c_str()));
  } else if (cb()->fsClass == kClassNas) {
    // Tested before anything is changed, so this return has nothing to restore.
    if (o->opt.NASNODENAME[0] == '\0') {
      nlprintf(kMsgNoNasNode);
      return 0;
    }
    sess->sessClose(sess);
    // NODENAME is overwritten in place below, so its text has to be copied, not pointed to.
    const std::string savedNode = o->opt.NODENAME;
    const char* u = sessGetString(sess, SESS_USER_ID);
    const char* p = sessGetString(sess, SESS_PLATFORM);
    const std::string savedUser = u != nullptr ? u : "", savedPlatform = p != nullptr ? p : "";
    sessSetString(sess, SESS_USER_ID, o->opt.NASNODENAME);
    snprintf(o->opt.NODENAME, sizeof o->opt.NODENAME, "%s", o->opt.NASNODENAME);
    sessSetString(sess, SESS_PLATFORM, const_cast<char*>("KVRNAS"));
    // From here to the last restore there must be no early return: the user, the platform and the
    // NODENAME option all hold the NAS values, and leaving now would keep them for later commands.
    // Failures are carried in rc instead.
    rc = CheckSession(sess, SESS_CHECK_ONLY);
    sess->sessClose(sess);
    if (rc == 0) rc = PasswordExpiredGenerate(sess);
    if (rc == 0) nlprintf(kMsgGenerated);
    sess->sessClose(sess);
    sessSetString(sess, SESS_USER_ID, const_cast<char*>(savedUser.c_str()));
    sessSetString(sess, SESS_PLATFORM, const_cast<char*>(savedPlatform.c_str()));
    snprintf(o->opt.NODENAME, sizeof o->opt.NODENAME, "%s", savedNode.c_str());
  } else {
    nlprintf(kMsgBadClass);
    return 0;
  }
  if (rc != 0) report(rc, sess, __LINE__);
  return rc;
}
