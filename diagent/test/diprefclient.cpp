/*
 * Fetches and stores a preferences document over a Client in counted pieces, and reads or replaces
 * the lists inside it. Both transfers open with a request and its answer, then alternate between
 * text and acknowledgement, one verb each way. The list functions work on the document text alone,
 * with entries held in base64.
 */
#include "diagent/test/diprefclient.h"

#include <regex>

#include "shared/xml/xmlutil/base64.h"

namespace ditest {

namespace {

std::string be32(unsigned v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

}  // namespace

std::string prefVerb(unsigned code, const std::string& body) {
  // The explicit length 4 is needed because the literal starts with zero bytes. The total counts
  // the 12 header bytes: a body of 5 gives 17.
  return std::string("\x00\x00\x08\xA5", 4) + be32(code) + be32(12 + static_cast<unsigned>(body.size())) +
         body;
}

std::string getPrefVerb() { return prefVerb(0x17f00, be32(0) + std::string(1, '\0')); }
std::string setPrefVerb(unsigned size) { return prefVerb(0x18100, be32(size) + std::string(1, '\0')); }
std::string prefAckVerb(unsigned count) { return prefVerb(0x1d400, be32(count)); }
std::string prefTextVerb(const std::string& text) {
  return prefTextVerb(static_cast<unsigned>(text.size()), text);
}
// Takes the count apart from the text, so a test can announce a number that differs from what it
// sends.
std::string prefTextVerb(unsigned count, const std::string& text) {
  return prefVerb(0x1d400, be32(count) + be32(0) + text);
}

bool getPreferences(Client& c, PrefGet* out) {
  if (!c.send(getPrefVerb()) || c.recv(&out->answer) != 1 || out->answer.code != 0x18000) return false;
  const unsigned size = out->answer.u32(12);
  unsigned ack = 0;
  while (true) {
    // The first acknowledgement carries 0 and asks for the first piece; each later one repeats the
    // last count. For pieces of 3000 and 2000 the sequence is 0, 3000, 2000, the last sent before
    // returning. The loop measures out->document, so it must start empty.
    if (!c.send(prefAckVerb(ack))) return false;
    if (out->document.size() >= size) return true;
    Received r;
    if (c.recv(&r) != 1 || r.code != 0x1d500) return false;
    ack = r.u32(12);
    out->counts.push_back(ack);
    out->lengths.push_back(r.bytes.size());
    // The text begins after the 12 header bytes and the 4-byte count.
    out->document += r.bytes.substr(16, ack);
  }
}

bool setPreferences(Client& c, const std::string& document, unsigned chunk, PrefSet* out) {
  if (!c.send(setPrefVerb(static_cast<unsigned>(document.size()))) || c.recv(&out->answer) != 1 ||
      out->answer.code != 0x18200)
    return false;
  size_t at = 0;
  // The test comes last so that an empty document still sends one piece, of count 0. Ten bytes
  // with chunk 4 go as 4, 4 and 2; chunk must be above 0 for at to advance.
  do {
    const std::string piece = document.substr(at, chunk);
    at += piece.size();
    Received r;
    if (!c.send(prefTextVerb(piece)) || c.recv(&r) != 1 || r.code != 0x1d500) return false;
    out->counts.push_back(r.u32(12));
  } while (at < document.size());
  return true;
}

std::vector<std::string> prefListEntries(const std::string& document, const std::string& name) {
  std::smatch list;
  std::vector<std::string> v;
  if (!std::regex_search(document, list,
                         std::regex("<" + name + "[^>]*>([^]*?)</" + name + ">")))
    return v;
  const std::string items = list[1];
  // The iterator refers to items and entry without copying them, so both need to be named objects
  // that outlive the loop.
  const std::regex entry("<ListEntry[^>]*>([^<]*)</ListEntry>");
  for (std::sregex_iterator it(items.begin(), items.end(), entry), end; it != end; ++it) {
    std::string t = (*it)[1];
    ConvertBase64ToString(t);
    v.push_back(t);
  }
  return v;
}

std::string withPrefListEntries(const std::string& document, const std::string& name,
                                const std::vector<std::string>& entries) {
  std::string items;
  for (std::string t : entries) {
    ConvertStringToBase64(t);
    items += "<ListEntry encoding=\"base64\">" + t + "</ListEntry>";
  }
  return std::regex_replace(document,
                            std::regex("<" + name + "([^>]*?)(/>|>[^]*?</" + name + ">)"),
                            "<" + name + "$1>" + items + "</" + name + ">");
}

}  // namespace ditest
