// The questions of a running operation: each prompt fed a message and the
// answers on standard input; the reply it stores, what it returns and the
// lines it prints, under the scheduler and after an answer for all objects.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "client/clc/dclbstatus.h"
#include "client/clc/rvqccb.h"
#include "client/clc/test/consoleprompt.h"
#include "common/ba/status/ministat.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/clhooks.h"

namespace {

using clctest::count;
using clctest::prompt;

// Sends messages of a running operation to DclBStatusOutput::ccStatusOutput, with the user's
// answers as standard input, and checks return value, stored reply and output. A case's make
// function builds the message, and runCases does this inside the child that clctest::prompt()
// forks, so changes to ScheduleMode and rvqcCB end with that child. The return value comes back
// through prompt()'s result file, while the reply or volume name is printed to a caught stream. If
// the child fails, prompt() hands back -1 and empty texts, which the expectations then reject.
constexpr int kRestore = 5;

// The caller owns the message. noAsk set to 1 stands for an earlier answer for all objects, and
// inUse selects the wording for a file that another process holds. The three name parts print as
// /home/u/a.txt, the root file space not being doubled.
DccTaskletMsgFileError* fileError(uint16_t id, uint8_t replaceMode, int32_t noAsk = 0,
                                  int32_t inUse = 0) {
  auto* m = new DccTaskletMsgFileError(nullptr, id);
  m->ccSetFullName("/", "/home/u", "/a.txt");
  m->replaceMode = replaceMode;
  m->noAsk = noAsk;
  m->variant = inUse;
  m->waitForReply = 1;
  return m;
}

// The reply the message holds after the prompt.
int32_t replyOf(DccTaskletMsg* m) {
  // The message types keep the reply in fields of their own, so the type has to be found first. An
  // unknown type gives -1, which none of the cases expects.
  if (auto* f = dynamic_cast<DccTaskletMsgFileError*>(m)) return f->reply;
  if (auto* d = dynamic_cast<DccTaskletMsgFailedPrompt*>(m)) return d->reply;
  if (auto* k = dynamic_cast<DccTaskletMsgKey*>(m)) return k->reply;
  if (auto* n = dynamic_cast<DccTaskletMsgNamePrompt*>(m)) return n->reply;
  if (auto* w = dynamic_cast<DccTaskletMsgWait*>(m)) return w->reply;
  if (auto* p = dynamic_cast<DccTaskletMsgPrompt*>(m)) return p->reply;
  return -1;
}

// The message is described by a function rather than a pointer, so it is created in the child,
// after the message system has been started there.
struct Case {
  const char* what;
  std::function<DccTaskletMsg*()> make;
  const char* input;
  int scheduler;
  int wantReturn;
  int wantReply;
  const char* wantOut;  // "" for nothing printed; else a text the output holds
  int wantSkipped;      // lines of message 1946
};

void runCases(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    auto p = prompt(c.input, [&] {
      ScheduleMode = c.scheduler;
      DclBStatusOutput out;
      DccStatusBlock block(kRestore, nullptr);
      DccTaskletMsg* m = c.make();
      int rc = out.ccStatusOutput(&block, m);
      // The reply goes to standard error, which leaves standard output to the prompt alone;
      // otherwise a case that expects no output could not be checked.
      fprintf(stderr, "[reply %d]", replyOf(m));
      delete m;
      return rc;
    });
    EXPECT_EQ(p.result, c.wantReturn);
    // The brackets make the match exact: a wanted 14 would not be found in "[reply 141]".
    EXPECT_EQ(count(p.err, "[reply " + std::to_string(c.wantReply) + "]"), 1) << p.err;
    if (c.wantOut[0] == '\0')
      EXPECT_EQ(p.out, "");
    else
      EXPECT_NE(p.out.find(c.wantOut), std::string::npos) << p.out;
    EXPECT_EQ(count(p.out, "QBS1946W"), c.wantSkipped) << p.out;
  }
}

TEST(OperationPrompts, FileExistsByAnswerAndReplaceMode) {
  auto ask = [] { return fileError(TM_FILE_EXISTS, TM_REPLACE_ASK); };
  // Answers 1 to 5 give 141, 904, 142, 905 and 101, and both skip answers also print one QBS1946W.
  // At the end of input this prompt skips the file with 142; it does not stop the operation. When
  // the replace mode already decides, nothing is asked: with "replace no" the waiting "1" does not
  // lead to 141.
  const Case cases[] = {
      {"replace", ask, "1\n", 0, 141, 141, "The file /home/u/a.txt exists.", 0},
      {"replace all", ask, "2\n", 0, 904, 904, "Select an action:", 0},
      {"skip", ask, "3\n", 0, 142, 142, "Select an action:", 1},
      {"skip all", ask, "4\n", 0, 905, 905, "Select an action:", 1},
      {"stop", ask, "5\n", 0, 101, 101, "Select an action:", 0},
      {"bad answer then replace", ask, "9\n1\n", 0, 141, 141, "The answer is not valid.", 0},
      {"end of input", ask, "", 0, 142, 142, "Select an action:", 1},
      {"replace no", [] { return fileError(TM_FILE_EXISTS, TM_REPLACE_SKIP); }, "1\n", 0, 142, 142,
       "QBS1946W", 1},
      // A directory that is not replaced is skipped, whatever its permissions.
      {"replace no, a directory",
       [] {
         DccTaskletMsgFileError* m = fileError(TM_FILE_EXISTS, TM_REPLACE_SKIP);
         // Marks the object as a directory, which gets message 1947 in place of 1946, so the count
         // of skipped lines stays 0.
         m->objTypeBits = 2;
         return m;
       },
       "", 0, 142, 142, "QBS1947W The directory /home/u/a.txt is skipped: it is not replaced.\n",
       0},
      {"replace all given", [] { return fileError(TM_FILE_EXISTS, TM_REPLACE_ALL); }, "", 0, 141, 141,
       "", 0},
  };
  runCases(cases, std::size(cases));
}

TEST(OperationPrompts, SchedulerDiskFullAccessDeniedRenameAndKey) {
  // For a full disk the call itself returns 140 in the cases below, and the decision is found just
  // in the reply: 143 for try again, 144 for skip, 101 at the end of input and 111 under the
  // scheduler.
  auto diskFull = [] {
    auto* m = new DccTaskletMsgFailedPrompt(nullptr, TM_DISK_FULL);
    m->ccSetFullName("/home", "/u", "/big");
    return m;
  };
  // Returns a maker for the given message id. The buffer is static because the message keeps a
  // pointer to it after the maker has returned; being filled in the child, it starts out as zeros
  // in the next case.
  auto key = [](uint16_t id) {
    return [id] {
      auto* m = new DccTaskletMsgKey(nullptr, id);
      static char buffer[64];
      m->keyRecord = buffer;
      return m;
    };
  };
  // A key is typed twice, hence the two equal lines in "1\nkey1\nkey1\n". Under the scheduler
  // nobody can answer, so the key prompt returns 4581 and prints nothing although input is
  // waiting. End of input stops the operation for the key, disk-full and access-denied prompts.
  const Case cases[] = {
      {"key under the scheduler", key(TM_BACKUP_KEY), "1\nk\nk\n", 1, 4581, 4581, "", 0},
      {"key entered", key(TM_BACKUP_KEY), "1\nkey1\nkey1\n", 0, 140, 0, "Select an action:", 0},
      {"restore key skipped", key(TM_RESTORE_KEY), "2\n", 0, 159, 159, "Select an action:", 0},
      {"key, end of input", key(TM_BACKUP_KEY), "", 0, 101, 101, "Select an action:", 0},
      // The root file space is not written twice in front of the path.
      {"key of an object in the root file space",
       [] {
         auto* m = new DccTaskletMsgKey(nullptr, TM_BACKUP_KEY);
         static char buffer[64], fs[] = "/", hl[] = "/tmp", ll[] = "/f";
         m->keyRecord = buffer;
         m->keyFsName = fs, m->keyHlName = hl, m->keyLlName = ll;
         return m;
       },
       "", 0, 101, 101, "  Object: /tmp/f\n", 0},
      {"disk full under the scheduler", diskFull, "1\n", 1, 140, 111, "", 0},
      {"disk full, try again", diskFull, "1\n", 0, 140, 143, "the disk is full", 0},
      {"disk full, skip", diskFull, "2\n", 0, 140, 144, "the disk is full", 0},
      {"disk full, end of input", diskFull, "", 0, 140, 101, "the disk is full", 0},
      {"denied after skip all", [] { return fileError(TM_ACCESS_DENIED, 0, 1); }, "1\n", 0, 144, 144,
       "\n", 0},
      {"denied, try again for all", [] { return fileError(TM_ACCESS_DENIED, 0); }, "2\n", 0, 904, 904,
       "Access to /home/u/a.txt is denied.", 0},
      {"denied, end of input", [] { return fileError(TM_ACCESS_DENIED, 0); }, "", 0, 101, 101,
       "Access to", 0},
      {"in use, skip all", [] { return fileError(TM_ACCESS_DENIED, 0, 0, 1); }, "2\n", 0, 905, 905,
       "is in use by another process", 0},
      {"rename without a file space", [] { return new DccTaskletMsgNamePrompt(nullptr, TM_FS_RENAME_PROMPT); },
       "1\n", 0, 954, 954, "", 0},
      {"rename, every file space", [] {
         auto* m = new DccTaskletMsgNamePrompt(nullptr, TM_FS_RENAME_PROMPT);
         m->ccSetFullName("/data", "", "");
         return m;
       }, "2\n", 0, 953, 953, "The file space /data has another name", 0},
      {"restart not possible, stop", [] { return new DccTaskletMsgPrompt(nullptr, TM_RESTART_NOT_POSSIBLE); },
       "", 0, 101, 101, "cannot be restarted", 0},
  };
  runCases(cases, std::size(cases));
  // Only the access-denied prompt after skip all prints nothing but the newline.
  auto p = prompt("", [] {
    DclBStatusOutput out;
    DccStatusBlock block(kRestore, nullptr);
    DccTaskletMsg* m = fileError(TM_ACCESS_DENIED, 0, 1);
    int rc = out.ccStatusOutput(&block, m);
    delete m;
    return rc;
  });
  // runCases looks for the wanted text anywhere in the output, and a newline would be found in
  // almost any; here the whole output is compared.
  EXPECT_EQ(p.out, "\n");
}

TEST(OperationPrompts, YesOrNoQuestionsPrintTheirTextAsItIs) {
  auto p = prompt("y\n", [] {
    DclBStatusOutput out;
    DccStatusBlock block(kRestore, nullptr);
    DccTaskletStatus tasklet(nullptr, nullptr);
    DccMiniStat ms;
    // The percent signs show whether the text is printed as data: used as a format, it would not
    // come out unchanged.
    strcpy(ms.statusText, "Use 100% of %s? ");
    tasklet.miniStatP = &ms;
    auto* m = new DccTaskletMsgPrompt(&tasklet, TM_YES_NO_PROMPT);
    int rc = out.ccStatusOutput(&block, m);
    int reply = m->reply;
    delete m;
    // ms was declared after tasklet and is destroyed before it, so the pointer is cleared to keep
    // the tasklet's destructor from reaching a dead object.
    tasklet.miniStatP = nullptr;
    // One number carries two checks: it turns negative when the return value and the stored reply
    // differ.
    return rc == reply ? rc : -rc;
  });
  EXPECT_EQ(p.result, 140);
  // The question is 16 characters long, so the 17th, a "D", shows that the next text follows on
  // the same line.
  EXPECT_EQ(p.out.substr(0, 17), "Use 100% of %s? D");

  struct YesNo {
    uint16_t id;
    const char* input;
    int want;
  };
  // No input at all counts as no and gives 101.
  const YesNo cases[] = {
      {TM_ARCHIVE_DELETE_CONFIRM, "y\n", 140}, {TM_ARCHIVE_DELETE_CONFIRM, "n\n", 101},
      {TM_BACKUP_DELETE_CONFIRM, "", 101},
  };
  for (const YesNo& c : cases) {
    auto q = prompt(c.input, [&] {
      DclBStatusOutput out;
      DccStatusBlock block(kRestore, nullptr);
      auto* m = new DccTaskletMsgPrompt(nullptr, c.id);
      int rc = out.ccStatusOutput(&block, m);
      delete m;
      return rc;
    });
    EXPECT_EQ(q.result, c.want) << c.id << " " << c.input;
  }
}

TEST(OperationPrompts, BackupSetVolumeAskedUntilAFileExists) {
  testsupport::TempDir dir;
  std::string volume = dir.write("vol1", "x");
  struct VolCase {
    const char* what;
    int location;
    std::string input;
    int want;
    const char* wantName;
    int missing;  // messages 297
    uint32_t tape;
  };
  // A file name must exist: a missing one is reported with QBS0297E and asked for again, while two
  // empty answers in a row give up with 101. A single empty answer between two names does not end
  // the questions, so /no1 and /no2 are both reported. A tape volume such as VOL001 is taken
  // without looking for a file.
  const VolCase cases[] = {
      {"missing file, then one that exists", CLC_LOCATION_FILE,
       dir.file("nothere") + "\n" + volume + "\n", 140, volume.c_str(), 1, 0},
      {"two empty answers", CLC_LOCATION_FILE, "\n\n", 101, "", 0, 0},
      {"missing, empty, missing, empty, empty", CLC_LOCATION_FILE, "/no1\n\n/no2\n\n\n", 101, "", 2, 0},
      {"tape", CLC_LOCATION_TAPE, "VOL001\n", 140, "VOL001", 0, 1},
      {"end of input", CLC_LOCATION_TAPE, "", 101, "", 0, 1},
  };
  for (const VolCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = prompt(c.input, [&] {
      rvqcCB.location = c.location;
      DclBStatusOutput out;
      DccStatusBlock block(kRestore, nullptr);
      auto* m = new DccTaskletMsgBackupset(nullptr, TM_BACKUPSET_GET_VOLUME);
      int rc = out.ccStatusOutput(&block, m);
      // Printed after the prompt and compared as the whole of standard output, so the case also
      // fails if the prompt itself writes there.
      printf("[%s|%u]", m->volRequest->volumeName, m->volRequest->kind);
      delete m;
      return rc;
    });
    EXPECT_EQ(p.result, c.want);
    EXPECT_EQ(p.out, std::string("[") + c.wantName + "|" + std::to_string(c.tape) + "]");
    EXPECT_EQ(count(p.err, "QBS0297E"), c.missing) << p.err;
  }

  // A name from the command line serves the first volume only.
  auto p = prompt("", [] {
    snprintf(rvqcCB.backupSetName, sizeof rvqcCB.backupSetName, "SET1");
    DclBStatusOutput out;
    DccStatusBlock block(kRestore, nullptr);
    auto* m = new DccTaskletMsgBackupset(nullptr, TM_QUERY_BACKUPSET_VOLUME);
    // Makes this the request for the first volume, the one that the preset name may serve.
    m->volRequest->value1 = 1;
    int rc = out.ccStatusOutput(&block, m);
    printf("[%s|%s]", m->volRequest->volumeName, rvqcCB.backupSetName);
    delete m;
    return rc;
  });
  EXPECT_EQ(p.result, 140);
  // The input is empty, so SET1 can come just from the preset name. The empty second field shows
  // that the name was cleared once used, and a later volume would have to be asked for.
  EXPECT_EQ(p.out, "[SET1|]");
}

}  // namespace
