// An image plug-in for the host's tests. It writes the blocks it is handed,
// one "name=value" line a field, to the file FAKE_IMG_DUMP names, and answers
// from the script FAKE_IMG_SCRIPT names, one directive a line:
//   open RC | send RC | get RC | close RC   the entry's answer (default 0)
//   resp FS STATE TOC SIZE                  one query response, in order
//   qend RC                                 what the query answers after its
//                                           last response (default 4122, the end;
//                                           2 is the server's no match)
//   cb KIND THREADS COUNT CODE MSG PIRC     during a send or get: COUNT reports
//                                           of KIND from each of THREADS threads
// Every callback answer is written as "answer.KIND=N". Built a second time
// with FAKE_NO_QUERY_DISK: without piImgQueryDisk.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ut/piblocks.h"
#include "common/ut/piimgblk.h"

namespace {

// runCallbacks reports from several threads at once, and each of them dumps its answers. Holding
// this across open, write and close keeps every line whole.
std::mutex dumpLock;

// Opens, appends and closes for each line, so a line is in the file by the time the call returns.
// With the variable unset or the file not writable, the line is silently dropped.
void dump(const std::string& line) {
  const char* path = getenv("FAKE_IMG_DUMP");
  if (path == nullptr) return;
  std::lock_guard<std::mutex> g(dumpLock);
  FILE* f = fopen(path, "a");
  if (f == nullptr) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

// Reads the file afresh on every call, so a test can change an answer between two entries. No
// variable or no readable file gives an empty script, which leaves the defaults in force. Blank
// lines are left out, so w[0] exists in every element.
std::vector<std::vector<std::string>> script() {
  std::vector<std::vector<std::string>> out;
  const char* path = getenv("FAKE_IMG_SCRIPT");
  if (path == nullptr) return out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string one;
    while (words >> one) w.push_back(one);
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// The first matching line wins: with "send 5" before "send 7" the answer is 5. A directive without
// a value is passed over.
int16_t answerFor(const char* entry) {
  for (const auto& w : script())
    if (w.size() >= 2 && w[0] == entry) return static_cast<int16_t>(atoi(w[1].c_str()));
  return 0;
}

// State of the one query that can be open at a time: piImgBeginQuery fills the list and
// piImgGetQueryResp walks it by nextResponse. Neither is locked.
std::vector<std::vector<std::string>> responses;
size_t nextResponse = 0;

// Works through the cb lines in order, each finished before the next starts. THREADS 2 with COUNT
// 3 makes six reports and six answer lines. Returning only after the joins means no report is
// still running when the send or get answers.
void runCallbacks(piImgCallBack_t cb, imageObject_t* obj, uint32_t cbKind) {
  for (const auto& w : script()) {
    if (w.size() < 7 || w[0] != "cb") continue;
    const uint32_t kind = static_cast<uint32_t>(atoi(w[1].c_str()));
    const int threads = atoi(w[2].c_str());
    const int count = atoi(w[3].c_str());
    // The number itself travels in the cbData pointer; it is not an address.
    const intptr_t code = atoi(w[4].c_str());
    const uint16_t msg = static_cast<uint16_t>(atoi(w[5].c_str()));
    const int16_t pirc = static_cast<int16_t>(atoi(w[6].c_str()));
    auto one = [&] {
      for (int i = 0; i < count; ++i) {
        // Fresh zeroed blocks for each report, so a verdict the callback leaves unset is written
        // as 0 and not as the previous answer.
        piImgCallBackIn in{};
        piImgCallBackOut out{};
        in.stVersion = 1;
        in.cbType = kind;
        in.cbKind = cbKind;
        in.cbData = reinterpret_cast<void*>(code);
        in.bytesSinceLast = {0, 100};
        in.totalToApi = {0, 10};
        in.totalCompressed = {0, 20};
        in.lanFreeBytes = {0, 30};
        in.totalSize = {0, 4096};
        in.imgObj = obj;
        in.rc = pirc;
        in.msgNum = msg;
        cb(&in, &out);
        dump("answer." + std::to_string(kind) + "=" + std::to_string(out.verdict));
      }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is one of the THREADS. A count of 0 or 1 therefore
    // starts no thread but still reports from the caller.
    for (int t = 1; t < threads; ++t) pool.emplace_back(one);
    one();
    for (auto& t : pool) t.join();
  }
}

// Bounded by the field's size, so a field filled to its last byte without a terminator is not read
// past its end.
std::string str(const char* s, size_t room) { return std::string(s, strnlen(s, room)); }

}  // namespace

extern "C" {

int piQueryApp(piQueryAppIn_t*, piQueryAppOut_t* out) {
  out->stVersion = 3;
  strcpy(out->shortName, "PIIMAGE");
  strcpy(out->libName, "libPlugImage.so");
  strcpy(out->banner, "Image plug-in for tests");
  out->version = piVersion_t{5, 5, 4};
  out->funcMap = 1;
  out->type = PI_TYPE_IMAGE;
  return 0;
}

int16_t piImgInit(void* in, void* out) {
  auto* i = static_cast<piImgInitIn_t*>(in);
  auto* o = static_cast<piImgInitOut_t*>(out);
  // Refused before anything is dumped or filled in, so such a call leaves no init line.
  if (i->stVersion >= 2) return 4105;
  dump("init.version=" + std::to_string(i->callerVer.version) + "." +
       std::to_string(i->callerVer.release) + "." + std::to_string(i->callerVer.level));
  o->stVersion = 1;
  o->libVer = piVersion_t{5, 5, 4};
  return 0;
}

void piTerminate() {}

int16_t piImgOpen(piImgOpenIn_t* in, piImgOpenOut_t* out) {
  dump("open.node=" + str(in->nodeName, sizeof in->nodeName));
  dump("open.owner=" + str(in->ownerName, sizeof in->ownerName));
  dump("open.password=" + str(in->password, sizeof in->password));
  dump("open.user=" + str(in->userName, sizeof in->userName));
  dump("open.applType=" + str(in->applType, sizeof in->applType));
  dump("open.options=" + str(in->options, sizeof in->options));
  dump("open.lanFreeOff=" + std::to_string(in->lanFreeOff));
  const int16_t rc = answerFor("open");
  if (rc == 0) out->imgHandle = 77;
  // Drops what an earlier session's query left unread.
  responses.clear();
  nextResponse = 0;
  return rc;
}

int16_t piImgClose(piImgHandleIn_t* in, piImgHandleOut_t*) {
  dump("close.handle=" + std::to_string(in->imgHandle));
  return answerFor("close");
}

int16_t piImgBeginQuery(piImgBeginQueryIn* in, piImgBeginQueryOut*) {
  dump("query.type=" + std::to_string(in->queryType));
  dump("query.vol=" + str(in->volName, sizeof in->volName));
  dump("query.state=" + std::to_string(in->objState));
  // The object information of the image the query is about, at 2319.
  const char* objInfo = reinterpret_cast<const char*>(in) + 2319;
  dump("query.objInfo=" + str(objInfo, 255));
  responses.clear();
  nextResponse = 0;
  // Takes every complete resp line, whatever type, volume or state was asked for. The list is
  // fixed from here on; only qend is still looked up later.
  for (const auto& w : script())
    if (w.size() >= 5 && w[0] == "resp") responses.push_back(w);
  return 0;
}

int16_t piImgGetQueryResp(piImgHandleIn_t*, piImgGetQueryRespOut* out) {
  if (nextResponse >= responses.size()) {
    const int16_t end = answerFor("qend");
    // A scripted 0 counts as not given, so "qend 0" also ends with 4122.
    return end != 0 ? end : 4122;
  }
  // The index moves on first, so the first response carries object id 1 and the information INFO1.
  const auto& w = responses[nextResponse++];
  snprintf(out->fsName, sizeof out->fsName, "%s", w[1].c_str());
  out->objState = static_cast<uint8_t>(atoi(w[2].c_str()));
  out->imgReserved35 = static_cast<uint32_t>(atoi(w[3].c_str()));
  const uint64_t size = strtoull(w[4].c_str(), nullptr, 10);
  // High half first: 5000000000 becomes {1, 705032704}.
  out->sizeEstimate = {static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
  out->objId = {0, static_cast<uint32_t>(nextResponse)};
  out->insDate = piImgDate_t{2026, 3, 4, 5, 6, 7};
  const std::string info = "INFO" + std::to_string(nextResponse);
  // Copied without a terminator; objInfoLen gives the length, 5 for INFO1.
  memcpy(out->objInfo, info.c_str(), info.size());
  out->objInfoLen = static_cast<uint16_t>(info.size());
  return 4123;
}

int16_t piImgEndQuery(piImgHandleIn_t*, piImgHandleOut_t*) {
  dump("query.end=1");
  return 0;
}

int16_t piImgSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb) {
  dump("send.vol=" + str(in->volName, sizeof in->volName));
  dump("send.readSize=" + std::to_string(in->readSize));
  dump("send.provider=" + std::to_string(in->provider));
  dump("send.isStatic=" + std::to_string(in->isStatic));
  dump("send.gapSizeKB=" + std::to_string(in->gapSizeKB));
  dump("send.isRaw=" + std::to_string(in->isRaw));
  // The reports come before the answer is looked up, so a send scripted to fail still makes them.
  // The last argument becomes cbKind: 0 here, 1 in piImgGet.
  runCallbacks(cb, in->imgObj, 0);
  const int16_t rc = answerFor("send");
  if (rc == 0) out->bytesSent = {0, 8192};
  return rc;
}

int16_t piImgGet(piImgGetIn* in, piImgGetOut*, piImgCallBack_t cb) {
  dump("get.src=" + str(in->srcVolName, sizeof in->srcVolName));
  dump("get.dest=" + str(in->destVolName, sizeof in->destVolName));
  dump("get.writeSize=" + std::to_string(in->writeSize));
  // The low half is enough to recognise an id that piImgGetQueryResp gave out, since its high half
  // is 0.
  dump("get.objId=" + std::to_string(in->objId.lo));
  runCallbacks(cb, in->imgObj, 1);
  return answerFor("get");
}

#ifndef FAKE_NO_QUERY_DISK
int16_t piImgQueryDisk(piImgQueryDiskIn*, piImgQueryDiskOut*) { return 4122; }
#endif

}  // extern "C"
