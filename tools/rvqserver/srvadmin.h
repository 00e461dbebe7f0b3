// The stand-in server's administrative sessions: AdmCmd answered by one reply
// stream carried in AdmCmdResp verbs, and the console and mount streams an
// administrator's session of type 6 or 10 is sent at once after sign-on.
// Called by the connection loop on a connection whose id signed on as an
// administrator; the node query takes the store's lock.
//
// AdmCmdResp (0xF1, short header): bytes 0-1 total length, 2 code, 3 magic
// 0xA5, then total length - 4 bytes of the stream. The stream is cut every
// admrespsize bytes of the profile, so records and values split across verbs.
//
// Stream records (integers big-endian), by their first byte:
//   1 text          u16 length; text
//   2 table         u16 columns; u16 title length; title; per column u16 width,
//                   u8 alignment, u16 heading length, heading; items (u8 type,
//                   2 unused, u8 decimals, u16 length, value) row by row; an
//                   item header of type 255 ends the table
//   4 console text  u16 length; text
//   5 message       u8 5; 4 unused; u32 number; 7 unused; nine (u16 offset,
//                   u16 length) descriptors; the fields (2: the server's name,
//                   9: the message text)
//   255 end         u16 status; u32 number
//
// On a session that authenticated, the command arrives enciphered under the
// session key; the reply stream is in clear.
//
// Commands (words abbreviated, any case):
//   query status              title and a table of three columns of width 10,
//                             one row: the server's name, level and port text
//   query node                a row per node: name (text), days since last
//                             access (unsigned), registration (date and time)
//   query option aliashalt    two columns: the option and the profile's alias
//   commit, rollback          end status 0
//   halt                      with confirmation 1 the end status 1 (the
//                             client asks); with 0 no reply: the server stops
//   rvqtest reply FILE        the bytes of FILE as the reply stream (tests
//                             write a reply they want shown)
//   anything else             a message record, end status 3
#pragma once

#include <string>

#include "tools/rvqserver/srvauth.h"

class SrvStore;
struct SrvAnswer;
struct SrvProfile;
struct SrvVerb;

// The stream's records, built into a byte string.
class SrvAdmStream {
 public:
  void text(unsigned char type, const std::string& text);
  void tableStart(const std::string& title);
  void column(unsigned width, unsigned char align, const std::string& heading);
  void item(unsigned char type, const std::string& value);
  void tableEnd();
  void message(unsigned number, const std::string& server, const std::string& text);
  void end(unsigned status, unsigned number);
  void raw(const std::string& bytes) { bytes_ += bytes; }
  const std::string& bytes() const { return bytes_; }

 private:
  void u16(unsigned v);
  void u32(unsigned v);
  std::string bytes_;
  size_t columnsAt_ = 0;  // where the table's column count is
  unsigned columns_ = 0;
};

// Sends the stream in AdmCmdResp verbs of at most size bytes of stream each
// (and within the client's verb limit): 0 or the send's failure.
int srvSendAdmStream(const std::string& stream, unsigned size, const SrvAnswer& out);

class SrvAdmin {
 public:
  // sessionKey: the key the administrator's session authenticated with; its
  // commands arrive enciphered under it (DES-56, the text's own length).
  // Null: the session did not authenticate and they arrive in clear.
  SrvAdmin(SrvStore* store, const SrvProfile& profile, const unsigned char* sessionKey);
  ~SrvAdmin();
  SrvAdmin(const SrvAdmin&) = delete;
  SrvAdmin& operator=(const SrvAdmin&) = delete;
  static bool handles(unsigned code);
  // Answers one AdmCmd. 0 (*halt set when the server is to stop);
  // RC_SESSION_FAILURE with the reason in *why for a verb of a bad layout; a
  // send failure's code.
  int handle(const SrvVerb& verb, const SrvAnswer& out, bool* halt, std::string* why);
  // The console (type 6) or mount (type 10) session's lines as console text,
  // then the end record; other types get nothing.
  int greet(unsigned char sessionType, const SrvAnswer& out);

 private:
  void command(const std::string& text, bool confirm, SrvAdmStream* s, bool* halt, bool* quiet);
  // The command's text: deciphered under the session key when there is one.
  int commandText(const unsigned char* bytes, unsigned len, std::string* text) const;
  SrvStore* store_;
  const SrvProfile& profile_;
  bool keyed_ = false;
  unsigned char key_[SRV_KEY_LEN] = {};
};
