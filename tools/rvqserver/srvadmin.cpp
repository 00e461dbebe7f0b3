/*
 * Answers an administrator's command verbs with a reply stream cut into response verbs.
 * SrvAdmin::handle checks the verb's layout, commandText yields the clear command, command matches
 * its words and appends records to a SrvAdmStream, and srvSendAdmStream sends the finished bytes.
 * SrvAdmStream only appends, apart from a table's column count, so its calls must come in the
 * order the records are read: table start, columns, items row by row, table end. greet sends a
 * stream built the same way without any command.
 */
#include "tools/rvqserver/srvadmin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/enc/crypto.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvverb.h"

namespace {

constexpr unsigned char kMagic = 0xA5;
constexpr unsigned kHeaderLen = 4;
// The command's offset in the fixed part counts from here, not from the start of the verb.
constexpr unsigned kVarAreaOff = 10;  // AdmCmd's variable area
constexpr unsigned kCmdDescOff = 4, kConfirmOff = 9;

constexpr unsigned char kRecText = 1, kRecConsole = 4, kRecTable = 2;
constexpr unsigned char kItemText = 1, kItemUnsigned = 2, kItemDateTime = 12, kItemEnd = 255;
constexpr unsigned char kAlignLeft = 1, kAlignRight = 2;
constexpr unsigned kStatusOk = 0, kStatusConfirm = 1, kStatusUnknown = 3;
constexpr unsigned kMsgUnknownCommand = 2000;
constexpr unsigned char kTypeConsole = 6, kTypeMount = 10;
constexpr unsigned kMessageFixed = 52, kMessageFields = 9;

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Whether word abbreviates full (upper case) with at least min letters.
bool is(const std::string& word, const char* full, size_t min) {
  // The upper bound keeps the loop inside full. With an empty full no word matches, because
  // words() yields no empty ones; an empty halt alias therefore matches nothing.
  if (word.size() < min || word.size() > strlen(full)) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (toupper(static_cast<unsigned char>(word[i])) != full[i]) return false;
  return true;
}

// Takes the first seven bytes of the date as they lie in memory, so it depends on nfDate's layout.
std::string dateBytes(const nfDate& d) { return std::string(reinterpret_cast<const char*>(&d), 7); }

std::string u32Bytes(unsigned v) {
  unsigned char b[4];
  SetFour(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

}  // namespace

void SrvAdmStream::u16(unsigned v) {
  bytes_ += static_cast<char>((v >> 8) & 0xFF);
  bytes_ += static_cast<char>(v & 0xFF);
}

void SrvAdmStream::u32(unsigned v) { bytes_ += u32Bytes(v); }

void SrvAdmStream::text(unsigned char type, const std::string& text) {
  bytes_ += static_cast<char>(type);
  u16(static_cast<unsigned>(text.size()));
  bytes_ += text;
}

// Leaves two zero bytes for the column count, which is not known yet, and keeps their place as an
// offset, which stays good when the string grows and moves.
void SrvAdmStream::tableStart(const std::string& title) {
  bytes_ += static_cast<char>(kRecTable);
  columnsAt_ = bytes_.size();
  columns_ = 0;
  u16(0);
  u16(static_cast<unsigned>(title.size()));
  bytes_ += title;
}

// Rewrites the count after each column, so it is right however many follow. After the third column
// the two bytes are 00 03. Columns must all come before the first item, as the reader takes what
// follows the last counted column for items.
void SrvAdmStream::column(unsigned width, unsigned char align, const std::string& heading) {
  ++columns_;
  bytes_[columnsAt_] = static_cast<char>((columns_ >> 8) & 0xFF);
  bytes_[columnsAt_ + 1] = static_cast<char>(columns_ & 0xFF);
  u16(width);
  bytes_ += static_cast<char>(align);
  u16(static_cast<unsigned>(heading.size()));
  bytes_ += heading;
}

void SrvAdmStream::item(unsigned char type, const std::string& value) {
  bytes_ += static_cast<char>(type);
  bytes_ += std::string(3, '\0');  // two unused bytes, no decimals
  u16(static_cast<unsigned>(value.size()));
  bytes_ += value;
}

void SrvAdmStream::tableEnd() { item(kItemEnd, ""); }

// The record is 52 fixed bytes and then the two texts. Descriptor offsets count from the end of
// the fixed part: with a server name of 6 bytes, field 2 is (0, 6) and field 9 starts at 6.
void SrvAdmStream::message(unsigned number, const std::string& server, const std::string& text) {
  std::string fixed(kMessageFixed, '\0');
  fixed[0] = 5;
  memcpy(&fixed[5], u32Bytes(number).data(), 4);
  // Field 2 first in the variable area, then field 9; the others are empty.
  auto desc = [&](unsigned field, unsigned off, unsigned len) {
    // Descriptors are four bytes each from byte 16 and fields count from 1, so field 2 lies at 20
    // and field 9 at 48, the last four bytes of the fixed part.
    const size_t at = 16 + (field - 1) * 4;
    fixed[at] = static_cast<char>(off >> 8);
    fixed[at + 1] = static_cast<char>(off & 0xFF);
    fixed[at + 2] = static_cast<char>(len >> 8);
    fixed[at + 3] = static_cast<char>(len & 0xFF);
  };
  static_assert(kMessageFixed == 16 + kMessageFields * 4, "nine descriptors end the fixed part");
  desc(2, 0, static_cast<unsigned>(server.size()));
  desc(9, static_cast<unsigned>(server.size()), static_cast<unsigned>(text.size()));
  bytes_ += fixed;
  bytes_ += server;
  bytes_ += text;
}

void SrvAdmStream::end(unsigned status, unsigned number) {
  bytes_ += static_cast<char>(0xFF);
  u16(status);
  u32(number);
}

// Cuts without regard to records: 250 bytes at size 100 go out as bodies of 100, 100 and 50, with
// verb lengths 104, 104 and 54. An empty stream sends nothing, and the first failed send ends the
// loop.
int srvSendAdmStream(const std::string& stream, unsigned size, const SrvAnswer& out) {
  unsigned room = out.limit < out.capacity ? out.limit : out.capacity;
  // The test keeps the unsigned subtraction from wrapping to a huge room when the limit is no
  // larger than the header.
  room = room > kHeaderLen ? room - kHeaderLen : 1;
  if (size > room) size = room;
  // A size of 0 would never move the loop forward.
  if (size == 0) size = 1;
  for (size_t at = 0; at < stream.size(); at += size) {
    const unsigned n = static_cast<unsigned>(std::min<size_t>(size, stream.size() - at));
    SetTwo(out.buf, static_cast<unsigned short>(n + kHeaderLen));
    out.buf[2] = static_cast<unsigned char>(VB_AdmCmdResp);
    out.buf[3] = kMagic;
    memcpy(out.buf + kHeaderLen, stream.data() + at, n);
    int rc = out.send(VB_AdmCmdResp, n + kHeaderLen);
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

// Copies the key, so the caller's buffer may go away, but keeps references to the store and the
// profile, which must outlive this object.
SrvAdmin::SrvAdmin(SrvStore* store, const SrvProfile& profile, const unsigned char* sessionKey)
    : store_(store), profile_(profile) {
  if (sessionKey != nullptr) {
    memcpy(key_, sessionKey, sizeof key_);
    keyed_ = true;
  }
}

SrvAdmin::~SrvAdmin() { memset(key_, 0, sizeof key_); }

// Without a key, or with no bytes to decipher, the text is taken as it came. *text is set only on
// success.
int SrvAdmin::commandText(const unsigned char* bytes, unsigned len, std::string* text) const {
  if (!keyed_ || len == 0) {
    text->assign(reinterpret_cast<const char*>(bytes), len);
    return RC_OK;
  }
  int rc = RC_OK;
  Crypto* des = new_Crypto(CRYPT_TYPE_DES, &rc);
  if (des == nullptr) return rc;
  std::vector<unsigned char> in(bytes, bytes + len), out(len);
  unsigned char key[SRV_KEY_LEN];
  memcpy(key, key_, sizeof key);
  uint32_t n = 0;
  rc = des->cipherData(CRYPT_DECRYPT, key, in.data(), len, out.data(), &n);
  memset(key, 0, sizeof key);
  delete_Crypto(des);
  if (rc == RC_OK) text->assign(reinterpret_cast<const char*>(out.data()), n);
  memset(out.data(), 0, out.size());
  return rc;
}

bool SrvAdmin::handles(unsigned code) { return code == VB_AdmCmd; }

// Either fills the stream with a whole reply or sets *quiet, which tells handle to send nothing.
// Words are matched by count as well, so "q st" is the status query while "q s" is unknown: STATUS
// needs two letters. COMMIT, ROLLBACK and HALT must be written out in full.
void SrvAdmin::command(const std::string& text, bool confirm, SrvAdmStream* s, bool* halt,
                       bool* quiet) {
  const std::vector<std::string> w = words(text);
  if (w.size() == 2 && is(w[0], "QUERY", 1) && is(w[1], "STATUS", 2)) {
    char lv[32];
    snprintf(lv, sizeof lv, "%u.%u.%u.%u", profile_.level[0], profile_.level[1],
             profile_.level[2], profile_.level[3]);
    s->tableStart("Server status");
    s->column(10, kAlignLeft, "Name");
    s->column(10, kAlignLeft, "Level");
    s->column(10, kAlignRight, "Type");
    s->item(kItemText, profile_.name);
    s->item(kItemText, lv);
    s->item(kItemText, profile_.type);
    s->tableEnd();
    s->end(kStatusOk, 0);
    return;
  }
  if (w.size() == 2 && is(w[0], "QUERY", 1) && is(w[1], "NODE", 1)) {
    std::vector<SrvNode> nodes;
    // Without a store the table still goes out, with its columns and no rows.
    if (store_ != nullptr) SrvNodeTable::find(*store_, "", 0, &nodes);
    nfDate now;
    dateLocal(&now);
    s->tableStart("");
    s->column(20, kAlignLeft, "Node Name");
    s->column(8, kAlignRight, "Days Since Last Access");
    s->column(20, kAlignLeft, "Registered");
    for (const SrvNode& n : nodes) {
      s->item(kItemText, n.name);
      s->item(kItemUnsigned, u32Bytes(n.daysSinceLastAccess));
      s->item(kItemDateTime, dateBytes(now));
    }
    s->tableEnd();
    s->end(kStatusOk, 0);
    return;
  }
  if (w.size() == 3 && is(w[0], "QUERY", 1) && is(w[1], "OPTION", 2) &&
      is(w[2], "ALIASHALT", 5)) {
    s->tableStart("");
    s->column(20, kAlignLeft, "Server Option");
    s->column(40, kAlignLeft, "Option Setting");
    s->item(kItemText, "AliasHalt");
    s->item(kItemText, profile_.aliasHalt);
    s->tableEnd();
    s->end(kStatusOk, 0);
    return;
  }
  if (w.size() == 1 && (is(w[0], "COMMIT", 6) || is(w[0], "ROLLBACK", 8))) {
    s->end(kStatusOk, 0);
    return;
  }
  // The alias must match over its whole length, and since only the typed word is raised to upper
  // case, it has to be in upper case in the profile.
  if (w.size() == 1 && (is(w[0], "HALT", 4) || is(w[0], profile_.aliasHalt.c_str(),
                                                  profile_.aliasHalt.size()))) {
    if (confirm) {
      s->text(kRecText, "Do you wish to proceed?");
      s->end(kStatusConfirm, 0);
    } else {
      *halt = true;
      *quiet = true;
    }
    return;
  }
  if (w.size() == 3 && is(w[0], "RVQTEST", 7) && is(w[1], "REPLY", 5)) {
    std::ifstream in(w[2], std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    // Fails when the file did not open, and the command then falls through to the unknown-command
    // reply. An empty file counts as read and gives an empty stream, so no verb is sent.
    if (in) {
      s->raw(data.str());
      return;
    }
  }
  s->message(kMsgUnknownCommand, profile_.name,
             "QBV2000E Unknown command - " + (w.empty() ? std::string() : w[0]) + ".");
  s->end(kStatusUnknown, 0);
}

int SrvAdmin::handle(const SrvVerb& verb, const SrvAnswer& out, bool* halt, std::string* why) {
  *halt = false;
  if (verb.length < kVarAreaOff) {
    *why = "AdmCmd shorter than its fixed part";
    return RC_SESSION_FAILURE;
  }
  const unsigned off = GetTwo(verb.data + kCmdDescOff);
  const unsigned len = GetTwo(verb.data + kCmdDescOff + 2);
  // Offset and length are 16-bit values, so the sum cannot overflow. Offset 0 and length 12 need a
  // verb of at least 22 bytes.
  if (kVarAreaOff + off + len > verb.length) {
    *why = "AdmCmd's command runs past the verb";
    return RC_SESSION_FAILURE;
  }
  std::string text;
  if (commandText(verb.data + kVarAreaOff + off, len, &text) != RC_OK) {
    *why = "AdmCmd's command cannot be deciphered";
    return RC_SESSION_FAILURE;
  }
  const bool confirm = verb.data[kConfirmOff] == 1;
  SrvAdmStream s;
  bool quiet = false;
  command(text, confirm, &s, halt, &quiet);
  if (quiet) return RC_OK;
  return srvSendAdmStream(s.bytes(), profile_.admRespSize, out);
}

// A console or mount session whose profile has no lines still gets the end record.
int SrvAdmin::greet(unsigned char sessionType, const SrvAnswer& out) {
  const std::vector<std::string>* lines = sessionType == kTypeConsole ? &profile_.consoleLines
                                          : sessionType == kTypeMount ? &profile_.mountLines
                                                                      : nullptr;
  if (lines == nullptr) return RC_OK;
  SrvAdmStream s;
  for (const std::string& l : *lines) s.text(kRecConsole, l + "\n");
  s.end(kStatusOk, 0);
  return srvSendAdmStream(s.bytes(), profile_.admRespSize, out);
}
