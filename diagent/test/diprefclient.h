// The browser's side of the preferences exchange for the agent's tests:
// diGetPref with the chunks it acknowledges, diSetPref with the document in
// chunks, over a test client connection. Not a deliverable.
#pragma once

#include <string>
#include <vector>

#include "diagent/test/diclient.h"

namespace ditest {

// A verb of the exchange as it travels: the extended header, then body.
std::string prefVerb(unsigned code, const std::string& body);
std::string getPrefVerb();
std::string setPrefVerb(unsigned size);
// diPrefChunk: the get form acknowledges count bytes; the set form carries
// text from byte 20 (count its length unless given).
std::string prefAckVerb(unsigned count);
std::string prefTextVerb(const std::string& text);
std::string prefTextVerb(unsigned count, const std::string& text);

struct PrefGet {
  Received answer;               // diGetPrefResp
  std::string document;          // the text of the chunks, joined
  std::vector<unsigned> counts;  // each diPrefChunkResp's count
  std::vector<size_t> lengths;   // and its length
};
// diGetPref, then an acknowledgement of each chunk's full count until the
// announced size arrived; false when the agent breaks the exchange.
bool getPreferences(Client& c, PrefGet* out);

struct PrefSet {
  Received answer;               // diSetPrefResp
  std::vector<unsigned> counts;  // each diPrefChunkResp's count
};
// diSetPref of the document's size, then the document in chunks of at most
// chunk bytes, each answered; false when the agent breaks the exchange.
bool setPreferences(Client& c, const std::string& document, unsigned chunk, PrefSet* out);

// The entries of the document's list element name ("InclExclInList", ...),
// decoded, in the list's order.
std::vector<std::string> prefListEntries(const std::string& document, const std::string& name);
// The document with that list holding entries, encoded as the agent encodes
// them; the element keeps its attributes.
std::string withPrefListEntries(const std::string& document, const std::string& name,
                                const std::vector<std::string>& entries);

}  // namespace ditest
