// Parsing and writing a preferences document of about 1 MB through the
// library's handle, beside the parser's own DOM parse and serialiser of the
// same text in the same run. Reports bytes per second; the library's parse
// and its write should each stay within 1.5 times the parser's own. Also the
// refusal of a document that declares attribute defaults.
#include <benchmark/benchmark.h>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <sstream>
#include <string>

#include "shared/xml/xmlutil/xmlparse.h"
#include "shared/xml/xmlutil/xmlutility.h"

namespace {

constexpr size_t kDocumentBytes = 1 << 20;

// The agent's kind of document: panels of settings with attributes, short
// texts (some to be escaped, some with letters beyond ASCII) and lists.
const std::string& PreferencesText() {
  static const std::string text = [] {
    cXML_Utility doc(kXmlCreateMode);
    doc.CreateDocument("Options");
    std::string written;
    for (int panel = 0; written.size() < kDocumentBytes; ++panel) {
      for (int k = 0; k < 64; ++k, ++panel) {
        cXML_Utility p = doc.CreateNewElement("GeneralPanel");
        SaveNodeAttribute(p, "type", panel % 7);
        SaveNodeAttribute(p, "id", panel);
        p.SaveNodeAttribute("label", "Panel & settings <" + std::to_string(panel) + ">");
        p.SaveNodeData("Name", "Gr\xF6\xDF" "e des Puffers " + std::to_string(panel));
        p.SaveNodeData("Path", "/home/user" + std::to_string(panel % 13) + "/data/*.txt");
        cXML_Utility list = p.CreateNewElement("Domain");
        for (int e = 0; e < 4; ++e) list.SaveNodeData("Entry", "/fs" + std::to_string(e));
      }
      std::ostringstream out;
      doc.SaveToStream(out);
      written = out.str();
    }
    return written;
  }();
  return text;
}

void BM_XmlKitParse(benchmark::State& state) {
  const std::string& text = PreferencesText();
  for (auto _ : state) {
    cXML_Utility h(kXmlReadMode);
    benchmark::DoNotOptimize(h.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlKitParse)->Unit(benchmark::kMillisecond);

void BM_XercesParse(benchmark::State& state) {
  const std::string& text = PreferencesText();
  xercesc::XMLPlatformUtils::Initialize();
  for (auto _ : state) {
    xercesc::XercesDOMParser parser;
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                      "bench", false);
    parser.parse(source);
    xercesc::DOMDocument* doc = parser.adoptDocument();
    benchmark::DoNotOptimize(doc);
    doc->release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  xercesc::XMLPlatformUtils::Terminate();
}
BENCHMARK(BM_XercesParse)->Unit(benchmark::kMillisecond);

void BM_XmlKitWrite(benchmark::State& state) {
  const std::string& text = PreferencesText();
  cXML_Utility h(kXmlReadMode);
  h.Parse(text.data(), static_cast<unsigned>(text.size()), false);
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    h.SaveToStream(out);
    bytes += out.view().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_XmlKitWrite)->Unit(benchmark::kMillisecond);

void BM_XercesWrite(benchmark::State& state) {
  const std::string& text = PreferencesText();
  xercesc::XMLPlatformUtils::Initialize();
  {
    xercesc::XercesDOMParser parser;
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                      "bench", false);
    parser.parse(source);
    xercesc::DOMImplementation* impl =
        xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    xercesc::DOMLSSerializer* serializer = impl->createLSSerializer();
    xercesc::DOMLSOutput* output = impl->createLSOutput();
    output->setEncoding(u"ISO-8859-1");
    size_t bytes = 0;
    for (auto _ : state) {
      xercesc::MemBufFormatTarget target;
      output->setByteStream(&target);
      serializer->write(parser.getDocument(), output);
      bytes += target.getLen();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    output->release();
    serializer->release();
  }
  xercesc::XMLPlatformUtils::Terminate();
}
BENCHMARK(BM_XercesWrite)->Unit(benchmark::kMillisecond);

// A document whose internal subset gives its root n empty attribute
// defaults, of the size a browser may send: its refusal should cost about
// what reading its bytes costs, the same at 80,000 as at 160,000 per byte
// (it once grew with the square of n and took hundreds of megabytes).
void BM_XmlKitRefusesDeclaredDefaults(benchmark::State& state) {
  std::string text = "<!DOCTYPE Options [<!ATTLIST Options";
  for (int64_t i = 0; i < state.range(0); ++i) text += " b" + std::to_string(i) + " CDATA \"\"";
  text += ">]><Options/>";
  for (auto _ : state) {
    try {
      ParseBuffer(text.data(), static_cast<unsigned>(text.size()), false);
      state.SkipWithError("the document was accepted");
      break;
    } catch (const cTextException&) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlKitRefusesDeclaredDefaults)->Arg(80000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace
