// The server's client option set: asks the server for the set of the node and
// applies its items to the session's options object, forced values over the
// client's own, unforced ones only where the client set nothing. Called by
// the session check and the scheduler on the session's thread; no lock.
#pragma once

struct Sess_o;
class clientOptions;

// One item of an option-set response buffer:
//   offset 0  u16  item length, header included (big-endian)
//   offset 2  u16  option id (big-endian; the ids of optiontable.def)
//   offset 4  u8   force flag: non-zero = forced
//   offset 5  ...  value text in the server's code set, not terminated
// Items follow each other without padding.
constexpr unsigned OSET_OFF_LEN = 0;
constexpr unsigned OSET_OFF_ID = 2;
constexpr unsigned OSET_OFF_FORCE = 4;
constexpr unsigned OSET_HDR = 5;
// The work buffer a value is converted in, terminator included; a longer
// value is skipped.
constexpr unsigned OSET_VALUE_MAX = 3584;

// Messages of the unit.
constexpr int OSET_MSG_INVALID = 2038;           // a server value failed validation
constexpr int OSET_MSG_ENCRYPT_DISABLED = 2227;  // refused under SRVOPTSETENCRYPTIONDISABLED
constexpr int OSET_MSG_MISMATCH = 9999;
constexpr int OSET_MSG_IGNORED = 1665;  // a setting the server may not give: ignored
// Details of a statement that does not compile.
constexpr int OSET_MSG_PATTERN_TOO_LONG = 1039;
constexpr int OSET_MSG_PATTERN_UNFINISHED = 1040;
constexpr int OSET_MSG_DIR_NO_SEP_AFTER = 1041;
constexpr int OSET_MSG_DIR_NO_SEP_BEFORE = 1042;

// Queries and applies the set: the query's send code, or the response
// reader's last code (0 at a normal end, the server's abort reason, 136 for
// an unexpected verb or an item whose length does not fit its buffer).
int optSendQuery(Sess_o* session);

// Splits one item (no checks: the walk checks the length first).
void GetItemFields(char* item, unsigned short* id, unsigned short* length, unsigned char* force,
                   char** value);
// The id to apply for an item (an INCLEXCL item becomes the statement it
// carries, its text cut to the statement's value), 0 to skip it.
unsigned short ConvertInclExcl(unsigned short id, char* text);

// Whether an option's value is a secret that traces and logs show masked.
bool optIsSecretOption(unsigned short id);

// What the option set asks of the session and the server verb layer. The
// session layer installs the real calls; until then there is no options
// object, the query answers 136 and texts stay as they are.
struct optSetSessionCalls_t {
  clientOptions* (*sessGetOptions)(Sess_o* session);
  unsigned char (*sessGetUint8)(Sess_o* session, unsigned char id);  // 10 server code page
  char* (*sessGetString)(Sess_o* session, unsigned char id);         // 93 encryption key password
  void (*sessSetString)(Sess_o* session, unsigned char id, const char* text);
  int (*cuOptQry)(Sess_o* session);
  // 140 with a buffer, 0 at the end, the abort reason, or 136.
  int (*cuGetOptQryResp)(Sess_o* session, char** buffer, unsigned short* length);
  void (*Cvt2ClientCS)(int codeSet, unsigned char* text, unsigned length);
};
// Null puts the defaults back.
void optSetSessionCalls(const optSetSessionCalls_t* calls);

constexpr unsigned char OSET_SESS_CODE_PAGE = 10;
constexpr unsigned char OSET_SESS_ENCRYPT_PSWD = 93;
