// Backup groups: the close-time comparison of a group's file list beside two
// plain stat passes over the same files (the goal: at most 1.5 times), and
// the open and close of a group with member file spaces against rvqserver,
// reported as round trips per member file space (the goal: at most 3).
//   RVQ_BENCH_GROUP_FILES    lines of the file list (default 100,000)
//   RVQ_BENCH_GROUP_MEMBERS  member file spaces (default 50)
// RVQSERVER names the server program (default: rvqserver beside this program).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/objects/bagroup.h"
#include "common/ba/walk/baobject.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/linklist.h"
#include "common/ut/verbcodes.h"

namespace {

// Unset, empty, zero or non-numeric settings all end in dflt. Only leading digits count, so "200x"
// gives 200.
unsigned envCount(const char* name, unsigned dflt) {
  const char* v = getenv(name);
  const unsigned long n = v != nullptr && *v != '\0' ? strtoul(v, nullptr, 10) : dflt;
  return n > 0 ? static_cast<unsigned>(n) : dflt;
}

// A directory of small files and the list file naming each of them.
struct ListedFiles {
  // Each early return leaves ok false, which makes the benchmarks skip instead of timing a partial
  // set. The files are created empty, and the list gets one path per line in the order of paths.
  ListedFiles() {
    const unsigned n = envCount("RVQ_BENCH_GROUP_FILES", 100000);
    const std::string root = dir.file("files");
    if (mkdir(root.c_str(), 0755) != 0) return;
    std::string list;
    for (unsigned i = 0; i < n; ++i) {
      const std::string p = root + "/f" + std::to_string(i);
      FILE* f = fopen(p.c_str(), "w");
      if (f == nullptr) return;
      fclose(f);
      paths.push_back(p);
      list += p + "\n";
    }
    listFile = dir.write("list", list);
    ok = true;
  }
  testsupport::TempDir dir;
  std::vector<std::string> paths;
  std::string listFile;
  bool ok = false;
};

ListedFiles& listed() {
  // Built on the first call and kept for the whole run, so both comparison benchmarks work on the
  // same files and the creation cost stays out of their timed loops. A failed build is not tried
  // again.
  static ListedFiles l;
  return l;
}

void BM_GroupCompareLists(benchmark::State& state) {
  ListedFiles& l = listed();
  if (!l.ok) return state.SkipWithError("the files could not be made");
  // Owned by a smart pointer so that the early return below frees the list as well.
  std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> atOpen(
      new_LinkedList(StandardFreeDestructor, 0), delete_LinkedList);
  // The open-time snapshot is taken once, before timing starts; each iteration then compares
  // against this same list.
  if (BuildAttribList(l.listFile.c_str(), atOpen.get()) != 0)
    return state.SkipWithError("the list could not be read");
  for (auto _ : state)
    if (CompareLists(atOpen.get(), l.listFile.c_str()) != 0) state.SkipWithError("lists differ");
  state.SetItemsProcessed(state.iterations() * l.paths.size());
}
BENCHMARK(BM_GroupCompareLists)->Unit(benchmark::kMillisecond);

// The yardstick: the stats of the open-time and the close-time snapshot.
void BM_GroupTwoStatPasses(benchmark::State& state) {
  ListedFiles& l = listed();
  if (!l.ok) return state.SkipWithError("the files could not be made");
  for (auto _ : state) {
    struct stat st;
    // The result of stat goes through DoNotOptimize so the compiler must treat it as used.
    for (int pass = 0; pass < 2; ++pass)
      for (const std::string& p : l.paths) benchmark::DoNotOptimize(stat(p.c_str(), &st));
  }
  // A file counts once per iteration although it is statted twice, so the rate compares directly
  // with BM_GroupCompareLists: 100,000 files mean 200,000 stat calls but 100,000 items.
  state.SetItemsProcessed(state.iterations() * l.paths.size());
}
BENCHMARK(BM_GroupTwoStatPasses)->Unit(benchmark::kMillisecond);

// The verbs the client waits on: queries and transaction ends.
bool awaited(unsigned code) {
  return code == VB_BackQry || code == VB_BackQryEnhanced3 || code == VB_BackQryGroups ||
         code == VB_EndTxn || code == VB_EndTxnEnhanced;
}

// Reads lines that begin with connection, direction, hexadecimal verb code and decimal length, and
// counts those with direction "in" and an awaited code. A line that does not yield all four fields
// is passed over.
unsigned roundTrips(const std::string& transcript) {
  unsigned n = 0;
  size_t pos = 0;
  // Text after the last newline is not counted, so a line still being written when the transcript
  // is read mid-run adds nothing.
  for (size_t end; (end = transcript.find('\n', pos)) != std::string::npos; pos = end + 1) {
    unsigned conn = 0, code = 0, len = 0;
    // Three characters plus the terminator, matching the %3s below.
    char dirText[4] = {};
    if (sscanf(transcript.substr(pos, end - pos).c_str(), "%u %3s %x %u:", &conn, dirText, &code,
               &len) == 4 &&
        std::string(dirText) == "in" && awaited(code))
      ++n;
  }
  return n;
}

void BM_GroupOpenAndClose(benchmark::State& state) {
  const unsigned members = envCount("RVQ_BENCH_GROUP_MEMBERS", 50);
  double perFs = 0, closeTrips = 0;
  for (auto _ : state) {
    // Each iteration sets up its own fixture, tables and file specs with the clock stopped.
    state.PauseTiming();
    auto fx = std::make_unique<testsupport::EngineFixture>(
        testsupport::serverProgramBesideSelf(),
        "funcmap " + testsupport::funcMapHex({15, 18, 23}) + "\n");
    if (!fx->ok()) return state.SkipWithError("no server");
    char node[] = "ENGINENODE";
    corrSTable_t* stable = new_CorrSTable(node, nullptr, 0, 0, nullptr, 0);
    corrCTable_t* ctable = new_CorrCTable();
    backupSpec spec = baInitDefaultSpec(nullptr, BACKTYPE_GROUP_FULL);
    groupTable_t table, prior;
    // spec holds plain pointers to these tables, so they must outlive the open, member and close
    // calls.
    spec.corrCTable = ctable;
    spec.corrSTable = stable;
    spec.groupTable = &table;
    spec.groupTable2 = &prior;
    spec.groupMgmtClass = spec.groupCopyGroup = 1;
    fileSpec_t* g = fmNewFileSpec("", "", "");
    baSetGroupFileSpecName(g, "/grpfs", nullptr, "bench");
    Attrib attr{};
    attr.mcNum = attr.cgNum = 1;
    std::vector<fileSpec_t*> fss;
    for (unsigned i = 0; i < members; ++i)
      fss.push_back(fmNewFileSpec("/grpfs", "", ("/m" + std::to_string(i)).c_str()));
    state.ResumeTiming();
    // Without an attribute list and list file, here and at the close, no listed files are
    // compared; that cost is measured separately above.
    int rc = baOpenGroup(fx->session(), &spec, g, &attr, GROUP_OBJ_BASE, nullptr, nullptr);
    // Baseline taken after the open, so the open's own round trips stay out of the per-member
    // figure.
    const unsigned before = rc == 0 ? roundTrips(testsupport::readFile(fx->dir().file("transcript"))) : 0;
    for (fileSpec_t* f : fss) {
      // A fresh copy for each member, because the call takes a non-const pointer and could change
      // it. After the first failure the remaining members are skipped and rc keeps that code.
      Attrib a = attr;
      if (rc == 0) rc = table.gtCheckAddGroup(fx->session(), &spec, f, &a);
    }
    const unsigned afterMembers =
        rc == 0 ? roundTrips(testsupport::readFile(fx->dir().file("transcript"))) : 0;
    if (rc == 0)
      rc = baCloseGroup(fx->session(), g->fsID, "bench", "/grpfs", g->fsCsType, GROUP_OBJ_BASE, 1,
                        1, nullptr, spec.groupId, nullptr, nullptr);
    state.PauseTiming();
    // SkipWithError does not leave the function: the cleanup below still runs, and the loop is
    // left at the end of the pass.
    if (rc != 0) state.SkipWithError("the group could not be opened and closed");
    for (fileSpec_t* f : fss) fmDeleteFileSpec(f);
    fmDeleteFileSpec(g);
    delete_CorrCTable(ctable);
    delete_CorrSTable(stable);
    const std::string t = fx->finishTranscript();
    // With 50 members, 4 trips before and 154 after, this gives 150 / 50 = 3.
    perFs = members > 0 ? static_cast<double>(afterMembers - before) / members : 0;
    closeTrips = roundTrips(t) - afterMembers;
    // Torn down here, while the clock is stopped; left to the end of the scope, it would fall into
    // the timed part.
    fx.reset();
    state.ResumeTiming();
    if (rc != 0) break;
  }
  // Both counters show the last iteration's values, since each pass overwrites them.
  state.counters["round_trips_per_fs"] = perFs;
  state.counters["close_round_trips"] = closeTrips;
}
// A fixed count keeps the library from choosing its own number of iterations, each of which needs
// a new fixture.
BENCHMARK(BM_GroupOpenAndClose)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
