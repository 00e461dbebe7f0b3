/*
 * Plays the browser's half of a sign-on: it computes a challenge from a password and lays out the
 * verbs of each step as byte strings. Challenge::first() draws the keys S and V that third() and
 * seal() work with, so it has to run before them. connectAndSignOn() and askInTransaction() send
 * verbs over a Client and collect the answers, from which authMessage() cuts out a challenge
 * message.
 */
#include "diagent/test/dibrowser.h"

#include <cstring>

#include "common/enc/crypto.h"

namespace ditest {

namespace {

struct Des {
  Crypto* c;
  Des() {
    int rc = 0;
    c = new_Crypto(CRYPT_TYPE_DES, &rc);
  }
  ~Des() { delete_Crypto(c); }
};

// The key is 8 raw bytes without a terminator, widened with zeros to 16. out starts 16 bytes
// longer than the input and is cut to the length that cipherData() reports in n.
std::string cipher(uint8_t direction, const unsigned char* key, const std::string& in) {
  Des d;
  unsigned char k[16] = {};
  memcpy(k, key, 8);
  std::string out(in.size() + 16, '\0');
  uint32_t n = 0;
  d.c->cipherData(direction, k, reinterpret_cast<uint8_t*>(const_cast<char*>(in.data())),
                  static_cast<uint32_t>(in.size()), reinterpret_cast<uint8_t*>(&out[0]), &n);
  out.resize(n);
  return out;
}

}  // namespace

std::string Challenge::first(const std::string& password) {
  if (password.empty()) return "";
  Des d;
  std::string text = password;
  for (char& ch : text)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  unsigned char p[16] = {};
  d.c->utEncKey(reinterpret_cast<uint8_t*>(&text[0]), static_cast<uint32_t>(text.size()), p);
  // third() and seal() use the S and V drawn here; an empty password returns earlier and leaves
  // the old ones in place.
  d.c->utRandKey(s_);
  d.c->utRandKey(v_);
  // The explicit lengths keep zero bytes, which a random key may contain.
  const std::string plain = std::string(reinterpret_cast<char*>(s_), 8) +
                            std::string(reinterpret_cast<char*>(v_), 8);
  return cipher(CRYPT_ENCRYPT, p, plain);
}

std::string Challenge::third(const std::string& answer) {
  // Cleared first, so that an answer of the wrong length cannot leave an earlier success standing.
  answerOk_ = false;
  if (answer.size() != 16) return "";
  const std::string plain = cipher(CRYPT_DECRYPT, s_, answer);
  answerOk_ = memcmp(plain.data(), v_, 8) == 0;
  // E_S(Y) is returned even when V did not match, so the caller has to ask answerOk().
  return cipher(CRYPT_ENCRYPT, s_, plain.substr(8, 8));
}

std::string Challenge::seal(const std::string& text) const {
  return cipher(CRYPT_ENCRYPT, s_, text);
}

std::string identifyVerb(bool standAlone) {
  return Verb(0x10400, 33).u16(12, 1).u16(14, 21).ucs(18, "").ucs(22, "").u8(28, standAlone ? 1 : 0)
      .bytes();
}

std::string signOnVerb(const std::string& id, const std::string& token, const std::string& cert) {
  // Variable data follow the call order: the id "anyone" takes 12 bytes at offset 0, so cert
  // starts at 12 and token comes after it.
  return Verb(0x10600, 60).u16(12, 1).ucs(14, id).bin(18, cert).ucs(52, token).bytes();
}

std::string signOnAuthVerb(const std::string& msg) {
  return Verb(0x10800, 22).u16(12, 1).bin(14, msg).bytes();
}

std::string signOnAuthExVerb(const std::string& nodeMsg, const std::string& userMsg) {
  return Verb(0x14000, 26).u16(12, 1).bin(14, nodeMsg).bin(18, userMsg).bytes();
}

std::string beginVerUpdVerb() { return Verb(0x13300, 18).u16(12, 1).bytes(); }

std::string verUpdVerb(const std::string& oldVer, const std::string& newVer) {
  return Verb(0x13400, 26).u16(12, 1).bin(14, oldVer).bin(18, newVer).bytes();
}

std::string pingVerb() { return Verb(0x10a00, 2).u16(12, 1).bytes(); }

std::string connectAndSignOn(Client& c, int port, const std::string& token, bool standAlone,
                             const std::string& id) {
  if (!c.connect(port)) return "no connection to port " + std::to_string(port);
  Received r;
  if (!c.send(identifyVerb(standAlone)) || c.recv(&r) != 1) return "no answer to the identify";
  if (r.u16(kIdentifyRespResult) != 0)
    return "identify answered " + std::to_string(r.u16(kIdentifyRespResult));
  if (!c.send(signOnVerb(id, token)) || c.recv(&r) != 1) return "no answer to the sign-on";
  if (r.u16(kSignOnRespResult) != 0)
    return "sign-on answered " + std::to_string(r.u16(kSignOnRespResult));
  return "";
}

std::vector<Received> askInTransaction(Client& c, const std::string& request, int ms) {
  constexpr unsigned kEndTxn = 0x10c00;
  std::vector<Received> got;
  if (!c.send(Verb(0x10b00, 18).u16(12, 1)) || !c.send(request)) return got;
  for (Received r; c.recv(&r, ms) == 1;) {
    // Stored before the test, so a completed transaction has its closing verb as the last element.
    got.push_back(r);
    if (r.code == kEndTxn) break;
  }
  return got;
}

std::string authMessage(const Received& r, unsigned which) {
  // Header plus fixed area, as the builders above lay them out: 12 + 26 = 38 for the Ex verb, 12 +
  // 22 = 34 for the other. Descriptors are 4 bytes each, so which = 1 reads at 18.
  const unsigned varStart = r.code == 0x14000 ? 38 : 34;
  const unsigned desc = 14 + 4 * which;
  const unsigned off = r.u16(desc), len = r.u16(desc + 2);
  if (varStart + off + len > r.bytes.size()) return "";
  return r.bytes.substr(varStart + off, len);
}

}  // namespace ditest
