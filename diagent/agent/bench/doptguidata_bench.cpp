// The preferences document of a record whose user selection names 10,000
// users: writing it from the record and reading it back into the record,
// beside the XML library alone parsing and writing the same text in the
// same run. Reports bytes per second of document text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>

#include "client/comgui/optguidata.h"
#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "diagent/agent/doptguidata.h"
#include "diagent/agent/doptpanelbase.h"

namespace {

struct Record {
  optCommonGuiData r{};
  Record() {
    memset(&r.general, 1, sizeof r.general);
    r.general.nodeName[0] = r.general.asNodeName[0] = r.general.errorLog.pathFileName[0] = 0;
    r.general.serverName[0] = r.general.defaultServerName[0] = r.general.migrateServerName[0] = 0;
    r.auth.usersMask = r.auth.groupsMask = 1;
    std::string users;
    for (int i = 0; i < 10000; ++i) users += " user" + std::to_string(i);
    r.auth.unixUserListString = StrDup(users.c_str());
  }
  ~Record() {
    DOptPanelBase::FreeLines(r.inclExcl.inclExclOutList);
    DOptPanelBase::FreeLines(r.performanceTuning.memEfficientOutList);
    if (r.auth.unixUserListString) dsFree(r.auth.unixUserListString);
    if (r.auth.unixGroupListString) dsFree(r.auth.unixGroupListString);
  }
};

std::string written(optCommonGuiData& r) {
  cXML_Utility xml(kXmlCreateMode);
  DOptCommonGuiData(r).WriteToXML(xml);
  std::ostringstream out;
  xml.SaveToStream(out);
  return out.str();
}

const std::string& documentText() {
  static Record rec;
  static const std::string text = written(rec.r);
  return text;
}

void BM_PreferencesWrite(benchmark::State& state) {
  Record rec;
  size_t bytes = 0;
  for (auto _ : state) bytes += written(rec.r).size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_PreferencesRead(benchmark::State& state) {
  const std::string& text = documentText();
  Record rec;
  for (auto _ : state) {
    cXML_Utility xml(kXmlReadMode);
    xml.Parse(text.data(), static_cast<unsigned>(text.size()), false);
    DOptCommonGuiData(rec.r, xml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_XmlLibraryParse(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) {
    cXML_Utility xml(kXmlReadMode);
    benchmark::DoNotOptimize(xml.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_XmlLibraryWrite(benchmark::State& state) {
  const std::string& text = documentText();
  cXML_Utility xml(kXmlReadMode);
  xml.Parse(text.data(), static_cast<unsigned>(text.size()), false);
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    xml.SaveToStream(out);
    bytes += out.str().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_PreferencesWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreferencesRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLibraryParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLibraryWrite)->Unit(benchmark::kMillisecond);

}  // namespace
