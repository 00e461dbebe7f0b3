// A database plug-in for the tests. It answers from the script
// $RVQ_DIR/fakeqd9.script, one directive a line:
//   options N      the option bits its init gives
//   text TEXT      the text shown before a restore
//   rc ENTRY CODE  the entry (init, action) answers CODE
// and appends one line per call to $RVQ_DIR/fakeqd9.dump.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "client/clc/rqcqd9.h"
#include "common/ut/linklist.h"
#include "common/ut/piblocks.h"

namespace {

std::string inDir(const char* name) {
  const char* dir = getenv("RVQ_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

std::string directive(const std::string& key) {
  std::ifstream in(inDir("fakeqd9.script"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

int16_t rcOf(const char* entry) {
  const std::string v = directive(std::string("rc ") + entry);
  return static_cast<int16_t>(v.empty() ? 0 : atoi(v.c_str()));
}

void dump(const std::string& line) {
  FILE* f = fopen(inDir("fakeqd9.dump").c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

}  // namespace

extern "C" {

int piQueryApp(piQueryAppIn_t* in, piQueryAppOut_t* out) {
  if (in == nullptr || in->stVersion != 1) return -1;
  out->stVersion = 3;
  snprintf(out->shortName, sizeof out->shortName, "PIQD9");
  snprintf(out->libName, sizeof out->libName, "libPlugQd9.so");
  snprintf(out->banner, sizeof out->banner, "Test database plug-in");
  out->version = piVersion_t{5, 5, 4};
  out->funcMap = 1;
  out->type = PI_TYPE_QD9;
  return 0;
}

int16_t piQd9Init(void* in, void* out) {
  auto* b = static_cast<piQd9InitIn_t*>(in);
  auto* o = static_cast<piQd9InitOut_t*>(out);
  dump("init version=" + std::to_string(b->stVersion) + " host=" + std::to_string(b->version) +
       "." + std::to_string(b->release) + "." + std::to_string(b->level));
  o->stVersion = 1;
  o->optionBits = static_cast<uint8_t>(atoi(directive("options").c_str()));
  snprintf(o->restoreText, sizeof o->restoreText, "%s", directive("text").c_str());
  return rcOf("init");
}

int16_t piTerminate(void*, void*) { return 0; }

int16_t piQd9PerformAction(piQd9ActionIn_t* in, piQd9ActionOut_t* out) {
  unsigned backups = 0;
  if (in->dbList != nullptr) backups = in->dbList->llGetNumItems(in->dbList);
  dump("action " + std::to_string(in->action) + " database=" +
       (in->database != nullptr ? in->database : "") + " backups=" + std::to_string(backups));
  out->stVersion = 1;
  const int16_t rc = rcOf("action");
  if (rc != 0) snprintf(in->text, QD9_PI_TEXT_LEN, "the database is in use");
  return rc;
}
}
