// The preferences exchange as the browser drives it, over a stand-in browser
// session and temporary options files: a whole diGetPref (the files read,
// the document built and sent in chunks) and a whole diSetPref (the chunks
// taken, the document read and written back into the files), beside the XML
// library alone parsing and writing the same document in the same run. The
// round trip should take at most twice the library's parse and write.
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>

#include "common/com/session.h"
#include "common/opt/optmgr.h"
#include "common/pol/inclexcl.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/ut/envtable.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/dipref.h"
#include "shared/xml/xmlutil/xmlutility.h"

namespace {

// The browser's side: acknowledges each chunk of a get, sends the document
// in chunks in a set.
struct Browser {
  unsigned char in[40000];
  std::string document;  // a get's text as received, a set's text to send
  size_t sent = 0;       // of a set's text
  unsigned lastCount = 0;
  bool getting = true;
};
Browser gB;

void verb(unsigned code, const std::string& body) {
  gB.in[0] = gB.in[1] = 0;
  gB.in[2] = 8;
  gB.in[3] = 0xA5;
  SetFour(gB.in + 4, code);
  SetFour(gB.in + 8, static_cast<unsigned>(12 + body.size()));
  memcpy(gB.in + 12, body.data(), body.size());
}

std::string be32(unsigned v) {
  unsigned char b[4];
  SetFour(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

int recvVerb(Sess_o*, unsigned char** out) {
  if (gB.getting) {
    verb(VB_diPrefChunk, be32(gB.lastCount));
  } else {
    const std::string piece = gB.document.substr(gB.sent, 30000);
    gB.sent += piece.size();
    verb(VB_diPrefChunk, be32(static_cast<unsigned>(piece.size())) + be32(0) + piece);
  }
  *out = gB.in;
  return 0;
}

int sendVerb(Sess_o*, unsigned char* v) {
  if (gB.getting && GetFour(v + 4) == VB_diPrefChunkResp) {
    gB.lastCount = GetFour(v + 12);
    gB.document.append(reinterpret_cast<char*>(v) + 16, gB.lastCount);
  }
  return 0;
}
int flushVerb(Sess_o*) { return 0; }
unsigned char* bufferOf(Sess_o*) { return gB.in; }

struct Setup {
  testsupport::TempDir dir;
  Optmgr_t* mgr = nullptr;
  Sess_o browser{}, server{};
  std::string document;

  Setup() {
    inclExclInstallHooks();
    dir.setEnv("RVQ_DIR", dir.path());
    dir.setEnv("RVQ_LOG", dir.path());
    dir.setEnv("RVQ_CONFIG", dir.file("rvq.opt"));
    std::string stanza;
    for (int i = 0; i < 200; ++i) stanza += "EXCLUDE /data/dir" + std::to_string(i) + "/*.tmp\n";
    dir.write("rvq.opt", "SERVERNAME srv1\nCOMPRESSALWAYS yes\n");
    dir.write("rvq.sys", "SERVERNAME srv1\nTCPSERVERADDRESS host1\nNODENAME node1\n" + stanza);
    euGetEnvironment(nullptr);
    mgr = new_OptionMgrObject(ctCLBackup, nullptr, nullptr);
    optionsP = mgr->optmgrReturnOptBlock();
    optError* err = new_optError();
    char none[1] = "";
    optionsP->optProcessOptions(optStoreUserFile, none, OPT_FROM_FILE, err);
    optionsP->optProcessOptions(optStoreSysFile, none, OPT_FROM_FILE, err);
    delete_optError(err);
    // A server that keeps no image objects: the raw-volume list asks no
    // image plug-in.
    server.sessTestFuncMap = [](Sess_o*, unsigned) { return 0; };
    browser.sessRecvVerb = recvVerb;
    browser.sessSendVerb = sendVerb;
    browser.sessFlushVerb = flushVerb;
    browser.sessGetBufferP = bufferOf;
    document = get();
  }
  std::string get() {
    gB = Browser{};
    verb(VB_diGetPref, be32(0) + std::string(1, '\0'));
    void* word = nullptr;
    diGetPreferences(&server, &browser, &word);
    return gB.document;
  }
  void set() {
    gB = Browser{};
    gB.getting = false;
    gB.document = document;
    verb(VB_diSetPref, be32(static_cast<unsigned>(document.size())) + std::string(1, '\0'));
    void* word = nullptr;
    diSetPreferences(&server, &browser, &word);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_PreferencesRoundTrip(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.get());
    s.set();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.document.size()));
}

void BM_XmlLibraryParseAndWrite(benchmark::State& state) {
  const std::string& text = setup().document;
  for (auto _ : state) {
    cXML_Utility xml(kXmlReadMode);
    xml.Parse(text.data(), static_cast<unsigned>(text.size()), false);
    std::ostringstream out;
    xml.SaveToStream(out);
    benchmark::DoNotOptimize(out.str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_PreferencesRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLibraryParseAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
