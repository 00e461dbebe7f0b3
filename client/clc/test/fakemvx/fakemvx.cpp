// A mail-server plug-in for the tests: it appends one line per call to the
// file FAKEMVX_DUMP names and answers from the script FAKEMVX_SCRIPT names,
// one directive a line:
//   server NAME|BUILD     the server information every fetch returns
//   db TEXT1|TEXT2        a database entry; each query lists them all in turn
//   rc ENTRY CODE         the entry (init, open, begin, next, end, send,
//                         close) answers CODE
//   report KIND NAME BYTES RESULT [TEXT]
//                         during every send, one callback report of KIND:
//                         BYTES is the size of an object that begins (3), the
//                         bytes processed (0), the total of an object that
//                         ended (6) or the count of a finish (1); each answer
//                         is dumped as "decision=N"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ba/objects/mvxobj.h"
#include "common/ut/piblocks.h"

namespace {

// Holds one parse of the script. With no script these defaults stand: each entry answers 0, a
// query lists nothing and a send makes no report.
struct Script {
  std::string serverName = "FAKEMVX", serverBuild = "0.0";
  std::vector<std::pair<std::string, std::string>> dbs;
  std::vector<std::pair<std::string, int>> rcs;
  struct Report {
    uint32_t kind;
    std::string name;
    uint64_t bytes;
    uint32_t result;
    std::string text;
  };
  std::vector<Report> reports;
};

// Parses the file anew on each call, so nothing parsed is kept between entries and a script
// rewritten between two calls counts from the next one. Lines without a space and unknown keys are
// skipped. A second server line replaces the first, while db, rc and report lines add up in file
// order.
Script readScript() {
  Script s;
  const char* path = getenv("FAKEMVX_SCRIPT");
  FILE* f = path != nullptr ? fopen(path, "r") : nullptr;
  if (f == nullptr) return s;
  char line[4096];
  // fgets stops at 4095 characters, so the rest of a longer line is read as a line of its own.
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    const size_t sp = l.find(' ');
    if (sp == std::string::npos) continue;
    const std::string key = l.substr(0, sp), value = l.substr(sp + 1);
    const size_t bar = value.find('|');
    // Only the first bar splits: "A|B|C" gives "A" and "B|C". Without a bar, substr up to npos
    // takes the whole value and b is empty.
    const std::string a = value.substr(0, bar), b = bar == std::string::npos ? "" : value.substr(bar + 1);
    if (key == "server") {
      s.serverName = a;
      s.serverBuild = b;
    }
    if (key == "db") s.dbs.push_back({a, b});
    if (key == "report") {
      // Zeroed because TEXT is optional: with four fields matched sscanf leaves text untouched,
      // and it must then read as empty. NAME ends at the first blank, whereas TEXT runs to the end
      // of the line.
      char name[1024] = "", text[1024] = "";
      unsigned kind = 0, result = 0;
      unsigned long long bytes = 0;
      if (sscanf(value.c_str(), "%u %1023s %llu %u %1023[^\n]", &kind, name, &bytes, &result, text) >= 4)
        s.reports.push_back({kind, name, bytes, result, text});
    }
    if (key == "rc") {
      const size_t sp2 = value.find(' ');
      // atoi turns a code that is not a number into 0, the same answer as having no rc line.
      if (sp2 != std::string::npos) s.rcs.push_back({value.substr(0, sp2), atoi(value.c_str() + sp2 + 1)});
    }
  }
  fclose(f);
  return s;
}

// The first rc line for the entry wins, and its code is cut to 16 bits. Binding the loop to a
// member keeps the temporary Script alive until the loop ends.
int16_t rcOf(const char* entry) {
  for (const auto& r : readScript().rcs)
    if (r.first == entry) return static_cast<int16_t>(r.second);
  return 0;
}

// The attribute has the compiler check the arguments against the format; it needs this separate
// declaration because GCC does not accept it in that place on a definition.
void dump(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Opens in append mode and closes again for every line, so each line is in the file before the
// entry goes on, even if the process dies later.
void dump(const char* fmt, ...) {
  const char* path = getenv("FAKEMVX_DUMP");
  FILE* f = path != nullptr ? fopen(path, "a") : nullptr;
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

// Writes at most room bytes including the final zero; longer text is cut.
void put(char* at, size_t room, const std::string& text) { snprintf(at, room, "%s", text.c_str()); }

constexpr uint32_t kContext = 4711;
// Index into dbs, set back by begin and advanced by each entry delivered. There is one for the
// whole library, so two queries cannot overlap.
size_t nextEntry = 0;  // of the query running
void* hostObject = nullptr;  // the init block's, handed back in every report

// A 64-bit count travels as two 32-bit halves: 4294967301 gives hi 1 and lo 5.
uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

extern "C" {

int piQueryApp(piQueryAppIn_t* in, piQueryAppOut_t* out) {
  if (in == nullptr || in->stVersion != 1) return -1;
  out->stVersion = 3;
  snprintf(out->shortName, sizeof out->shortName, "PIMVX");
  snprintf(out->libName, sizeof out->libName, "libPlugMvx.so");
  snprintf(out->banner, sizeof out->banner, "Test mail-server plug-in");
  out->version = piVersion_t{5, 5, 4};
  out->funcMap = 1;
  out->type = PI_TYPE_MORVEX;
  return 0;
}

// Fills the out block and keeps the host's object before looking up the code, so both happen even
// when init is scripted to fail.
int16_t piMvxInitUNX(void* in, void* out) {
  auto* b = static_cast<piMvxInitIn_t*>(in);
  dump("init version=%u host=%u.%u.%u", b->stVersion, b->version, b->release, b->level);
  static_cast<piMvxInitOut_t*>(out)->context = kContext;
  hostObject = b->mvxObj;
  return rcOf("init");
}

int16_t piTerminateUNX(void*, void*) { return 0; }

int16_t piMvxOpenUNX(void* in, void*) {
  auto* b = static_cast<piMvxOpenIn_t*>(in);
  dump("open context=%u", b->context);
  const int16_t rc = rcOf("open");
  // The message goes into the caller's input block, which must point to MVX_TEXT_LEN writable
  // bytes; on success it is left alone.
  if (rc != 0) snprintf(b->text, MVX_TEXT_LEN, "the fake server is down");
  return rc;
}

int16_t piMvxCloseUNX(void*, void*) {
  dump("close");
  return rcOf("close");
}

int16_t piMvxBeginQueryUNX(void* in, void*) {
  auto* b = static_cast<piMvxBeginQueryIn_t*>(in);
  const auto* names = static_cast<const mvxNameStack_t*>(b->names);
  std::string shown = names == nullptr ? "(none)" : std::string(names->names);
  dump("begin type=%d sels=%d,%d,%d,%d,%d names=%s capacity=%u date=%u.%u.%u.%u.%u flag=%d", b->queryType,
       b->sel1, b->sel2, b->sel4, b->sel5, b->sel6, shown.c_str(), names != nullptr ? names->capacity : 0,
       b->date[0], b->date[1], b->date[2], b->date[3], b->date[4],
       b->pattern != nullptr ? b->pattern[0] : -1);
  nextEntry = 0;
  return rcOf("begin");
}

// A scripted code comes first and uses up no entry. Otherwise two db lines make successive calls
// answer 0, 0 and then 121, with the out blocks untouched on the last. Either out pointer may be
// null and is then skipped.
int16_t piMvxGetNextQObjUNX(void* in, void* out) {
  auto* q = static_cast<piMvxCtxIn_t*>(in);
  auto* o = static_cast<piMvxNextQObjOut_t*>(out);
  dump("next type=%d", q->queryType);
  if (const int16_t rc = rcOf("next")) return rc;
  const Script s = readScript();
  if (nextEntry >= s.dbs.size()) return 121;
  char* server = reinterpret_cast<char*>(o->serverInfo);
  if (server != nullptr) {
    put(server, MVX_SERVER_BUILD_OFF, s.serverName);
    put(server + MVX_SERVER_BUILD_OFF, MVX_SERVER_BUILD_OFF, s.serverBuild);
  }
  char* db = reinterpret_cast<char*>(o->dbInfo);
  if (db != nullptr) {
    // The room is the distance between the two offsets, so a long first text is cut before it can
    // run into the second.
    put(db + MVX_DB_TEXT1_OFF, MVX_DB_TEXT2_OFF - MVX_DB_TEXT1_OFF, s.dbs[nextEntry].first);
    put(db + MVX_DB_TEXT2_OFF, MVX_PATH_LEN, s.dbs[nextEntry].second);
  }
  ++nextEntry;
  return 0;
}

int16_t piMvxEndQueryUNX(void* in, void*) {
  dump("end type=%d", static_cast<piMvxCtxIn_t*>(in)->queryType);
  return rcOf("end");
}

// Makes all scripted reports first and only then looks up its code, so a send scripted to fail has
// still delivered each of them.
int16_t piMvxSendUNX(void* in, void*, MvxCallback_t callback) {
  auto* b = static_cast<piMvxSendIn_t*>(in);
  dump("send selector=%d db=%s last=%d", b->selector, b->dbName != nullptr ? b->dbName : "", b->last);
  // A copy, not a const reference, because the block takes pointers to writable characters. They
  // point into r and end with this pass of the loop.
  for (Script::Report r : readScript().reports) {
    piMvxCallBackIn cb{};
    cb.stVersion = 1;
    cb.direction = MVX_DIRECTION_BACKUP;
    cb.kind = r.kind;
    cb.mvxObj = hostObject;
    cb.name = r.name.data();
    // The same number fills every counter, whatever the kind; count1 has room for the low 32 bits
    // only.
    cb.count1 = lo(r.bytes);
    cb.processedHi = hi(r.bytes);
    cb.processedLo = lo(r.bytes);
    cb.totalHi = hi(r.bytes);
    cb.totalLo = lo(r.bytes);
    cb.sizeHi = hi(r.bytes);
    cb.sizeLo = lo(r.bytes);
    cb.result = r.result;
    cb.text = r.text.empty() ? nullptr : r.text.data();
    // Zeroed so that the dump shows 0 when there is no callback or it leaves the decision unset.
    piMvxCallBackOut decision{};
    if (callback != nullptr) callback(&cb, &decision);
    dump("decision=%u", decision.decision);
  }
  const int16_t rc = rcOf("send");
  if (rc != 0) snprintf(b->text, MVX_TEXT_LEN, "the send failed");
  return rc;
}

int16_t piMvxRecvUNX(void*, void*, MvxCallback_t) {
  dump("recv");
  return rcOf("recv");
}

int16_t piMvxTermUNX(void*, void*) {
  dump("term");
  return 0;
}
}
