// parsecheck: the command-line client's parser as the client runs it, until
// the client itself is built on it. After the common start-up (options
// files and directories from RVQ_DIR, RVQ_CONFIG and RVQ_LOG):
//   parsecheck ARG...          parses the program's own arguments (batch)
//   parsecheck --loop          parses the lines argSetup reads, one command
//                              at a time, until QUIT or the end of input
//   parsecheck --sched 'LINE'  parses LINE as the scheduler hands it over
// After each parse it prints "rc=" with the parse result, then, when the
// result is 0, "cmd=", "sub=", one "operand=" line per operand and the
// command's fields (one "name=value" line each), and "cmdline=" with the
// process's own argument list as the system shows it (zero bytes shown as
// blanks). LIST, SHOW OPTTABLE and HELP are then run. The exit status is
// the global return code; 2 for a usage error, 12 when start-up fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/clc/clcedit.h"
#include "client/clc/clchelp.h"
#include "client/clc/clclist.h"
#include "client/clc/clcparse.h"
#include "client/clc/clcutil.h"
#include "client/clc/rvqccb.h"
#include "common/opt/clientopt.h"
#include "common/startup/dscommon.h"
#include "common/unx/clhooks.h"
#include "common/ut/globalrc.h"

namespace {

constexpr int kExitUsage = 2, kExitStartup = 12;

int usage() {
  fprintf(stderr, "usage: parsecheck ARG... | --loop | --sched LINE\n");
  return kExitUsage;
}

std::string ownCmdline() {
  FILE* f = fopen("/proc/self/cmdline", "r");
  if (f == nullptr) return "";
  std::string text;
  for (int c; (c = fgetc(f)) != EOF;) text += c == '\0' ? ' ' : static_cast<char>(c);
  fclose(f);
  return text;
}

void printDate(const char* name, const nfDate& d, int given) {
  if (!given) return;
  printf("%s=%04d-%02d-%02d %02d:%02d:%02d\n", name, d.year[0] * 256 + d.year[1], d.mon, d.day,
         d.hour, d.min, d.sec);
}

void printResult(int rc) {
  const RvqcGlobalCB_t& cb = rvqcCB;
  printf("rc=%d\n", rc);
  if (rc != 0) return;
  printf("cmd=%d\nsub=%d\n", cb.cmdCode, cb.subCmdCode);
  for (int i = 0; i < cb.operandCount; ++i) printf("operand=%s\n", cb.operands[i]);
  const struct {
    const char* name;
    int value;
  } flags[] = {{"inactive", cb.inactive},
               {"latest", cb.latest},
               {"pick", cb.pick},
               {"detail", cb.detail},
               {"ppMode", cb.ppMode},
               {"modeValue", cb.modeValue},
               {"subdir", optionsP->opt.SUBDIR},
               {"fileListGiven", cb.fileListGiven},
               {"descriptionGiven", cb.descriptionGiven}};
  for (const auto& f : flags) printf("%s=%d\n", f.name, f.value);
  printf("description=%s\n", cb.description);
  printf("outputFile=%s\npreviewFile=%s\nvirtualFsName=%s\n", cb.outputFile, cb.previewFile,
         cb.virtualFsName);
  printDate("fromDate", cb.fromDate, cb.fromDateGiven);
  printDate("pitDate", cb.pitDate, cb.pitDateGiven);
  printf("cmdline=%s\n", ownCmdline().c_str());
  fflush(stdout);
}

char* operand(int n) { return rvqcCB.operandCount > n ? rvqcCB.operands[n] : nullptr; }

// Runs the commands this program knows; true for QUIT.
bool dispatch() {
  rvqcCB.commandDispatched = 1;
  switch (rvqcCB.cmdCode) {
    case CMD_LIST: clcPrintTable(operand(0), operand(1)); break;
    case CMD_SHOW:
      if (rvqcCB.subCmdCode == SUB_OPTTABLE) clcShowOptTable(operand(0));
      break;
    case CMD_HELP: Help(1); break;
    case CMD_QUIT: return true;
    default: break;
  }
  fflush(stdout);
  return false;
}

int finish() {
  int rc = gRC != nullptr ? gRC->getMax() : kExitStartup;
  EndEditor(rvqcCB.editor);
  rvqcCB.editor = nullptr;
  dsCommonExit();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const bool loop = strcmp(argv[1], "--loop") == 0;
  const bool sched = strcmp(argv[1], "--sched") == 0;
  if ((loop && argc != 2) || (sched && argc != 3)) return usage();

  char* startArgs[] = {argv[0], nullptr};
  static dsInitInfo info;
  memset(&info, 0, sizeof info);
  info.cliType = ctCLBackup;
  info.argc = 1;
  info.argv = startArgs;
  if (dsCommonInit(&info) != 0) {
    if (!info.errShown) fprintf(stderr, "parsecheck: start-up failed, rc = %d\n", info.rc);
    return kExitStartup;
  }
  InitRvqcCB(&rvqcCB, 0);
  StartEditor(&rvqcCB.editor, clUtUseFget());

  if (sched) {
    ScheduleMode = 1;
    char* line[] = {argv[2], nullptr};
    int rc = clcParseCmdLine(1, line, 1);
    printResult(rc);
    if (rc == 0) dispatch();
    return finish();
  }
  if (!loop) {
    int rc = clcParseCmdLine(argc, argv, 1);
    printResult(rc);
    if (rc != 0 || rvqcCB.cmdCode != CMD_LOOP) {
      if (rc == 0) dispatch();
      return finish();
    }
    LoopCleanup();
  }
  // The interactive loop: argSetup ends the process at the end of input.
  rvqcCB.loopMode = 1;
  rvqcCB.commandDispatched = 1;
  for (;;) {
    int rc = clcParseCmdLine(0, nullptr, 1);
    if (rc == 1) continue;
    printResult(rc);
    if (rc == 0 && rvqcCB.cmdCode != 0 && rvqcCB.cmdCode != CMD_ESCAPE && dispatch()) break;
    LoopCleanup();
  }
  return finish();
}
