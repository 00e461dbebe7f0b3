/*
 * Asks the administrator for what sign-on needs and shows how it went. gsLoginCallback passes each
 * request to loginDialog, which picks the dialogue by loginType and lets it write the answers
 * straight into the buffers login refers to. A dialogue returns 0 or an ADM_RC_ code, which goes
 * back to the caller unchanged. Prompts are flushed before each read, so they show before the
 * program waits. The sign-on report alone goes through OutMsg and so follows the output settings.
 */
#include "client/adm/admlogin.h"

#include <cstdio>
#include <cstring>

#include "client/adm/admglobals.h"
#include "client/adm/admout.h"
#include "client/adm/admstart.h"
#include "client/clc/clcutil.h"
#include "common/nls/nlprint.h"
#include "common/unx/clhooks.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/loginrec.h"
#include "common/ut/nfdate.h"

namespace {

constexpr int kPromptName = 18020, kPromptPassword = 18021;
constexpr int kPromptNewPassword = 11345, kPromptConfirm = 11346;
constexpr int kMsgExpired = 11344, kMsgReadFailed = 1839;
constexpr int kMsgEmptyPasswords = 1051, kMsgPasswordsDiffer = 11311;
constexpr int kMsgSignedOn = 11109, kMsgServer = 11110, kMsgLevel = 11111,
              kMsgServerTime = 11112, kMsgLastAccess = 11113;
constexpr unsigned kNameMax = 64;
constexpr unsigned kConfirmMax = 65;

// The sign-on failure reasons and their messages, in order (0 ends a row).
struct Reason {
  unsigned short reason;
  int first, second;
};
// Reason 1 shows 1801 and then 1507, reason 2 shows 1801 alone; a reason without a row, such as 3,
// shows nothing.
constexpr Reason kReasons[] = {
    {1, 1801, 1507}, {2, 1801, 0},  {4, 3014, 0},  {5, 11313, 0}, {6, 1144, 0},
    {10, 1051, 0},   {11, 1502, 0}, {12, 1503, 0}, {15, 1262, 0},
};

void newline() { fputs("\n", stderr); }

// A line of standard input of at most max characters, without its line
// break: false at end of input.
bool readLine(char* buf, size_t size) {
  // size counts the terminating null, so at most size - 1 characters are taken; the rest of a
  // longer line stays in standard input for the next read.
  if (fgets(buf, static_cast<int>(size), stdin) == nullptr) return false;
  buf[strcspn(buf, "\r\n")] = '\0';
  return true;
}

void wipe(char* p, size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping stores to a buffer that is
  // never read again.
  volatile char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = '\0';
}

}  // namespace

int DoLoginDialog(char* name, unsigned short capacity) {
  if (name == nullptr) return ADM_RC_NO_NAME;
  // A name that is already there is kept and nothing is asked.
  if (name[0] != '\0') return 0;
  nlfprintf(stderr, kPromptName);
  fflush(stderr);
  // Two bytes more than the longest name: 64 characters, the line break and the terminating null.
  char line[kNameMax + 2] = {};
  if (!readLine(line, sizeof line) || line[0] == '\0') return ADM_RC_NO_NAME;
  for (char* p = line; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  // Cuts the name to capacity characters and adds a null, so the caller's buffer must have
  // capacity + 1 bytes.
  snprintf(name, static_cast<size_t>(capacity) + 1, "%s", line);
  newline();
  return 0;
}

int DoPassword(char* password, unsigned short length) {
  fflush(stdout);
  fflush(stderr);
  // Tested before the buffer is cleared, so password is left as it was when no prompt is possible.
  if (!psCanPrompt()) return ADM_RC_NO_PROMPT;
  memset(password, 0, length);
  nlfprintf(stderr, kPromptPassword);
  fflush(stderr);
  const int rc = clUtReadPassword(password, length);
  fputs("\n\n", stderr);
  if (rc < 0) {
    newline();
    nlfprintf(stderr, kMsgReadFailed);
    return ADM_RC_READ_FAILED;
  }
  return password[0] == '\0' ? ADM_RC_NO_PROMPT : 0;
}

int GetNewPassword(char* newPassword, unsigned short length, int promptMsg) {
  nlfprintf(stderr, promptMsg);
  fflush(stderr);
  if (clUtReadPassword(newPassword, length) < 0) return ADM_RC_READ_FAILED;
  char again[kConfirmMax + 1];
  // Ends only with two equal, non-empty entries or a failed read. "abc" then "abd" shows 11311,
  // two empty entries show 1051; either way the new password itself is asked for again, not just
  // its confirmation.
  for (;;) {
    newline();
    nlfprintf(stderr, kPromptConfirm);
    fflush(stderr);
    memset(again, 0, sizeof again);
    if (clUtReadPassword(again, kConfirmMax) < 0) {
      wipe(again, sizeof again);
      return ADM_RC_READ_FAILED;
    }
    newline();
    const bool same = strcmp(again, newPassword) == 0;
    if (same && newPassword[0] != '\0') break;
    nlfprintf(stderr, same ? kMsgEmptyPasswords : kMsgPasswordsDiffer);
    nlfprintf(stderr, promptMsg);
    fflush(stderr);
    if (clUtReadPassword(newPassword, length) < 0) {
      wipe(again, sizeof again);
      return ADM_RC_READ_FAILED;
    }
  }
  wipe(again, sizeof again);
  return 0;
}

int DoPasswordExpDialog(char* current, char* newPassword, unsigned short length) {
  nlfprintf(stderr, kMsgExpired);
  // The current password is asked for again even if current already holds one, unlike in
  // DoNewPassword.
  const int rc = DoPassword(current, length);
  if (rc != 0) return rc;
  return GetNewPassword(newPassword, length, kPromptNewPassword);
}

int DoNewPassword(char* current, char* newPassword, unsigned short length) {
  if (current[0] == '\0') {
    const int rc = DoPassword(current, length);
    // Here rc is 0 when only the current password was missing and the new one had been given, so
    // both are now present.
    if (rc != 0 || newPassword[0] != '\0') return rc;
  }
  if (newPassword[0] != '\0') return 0;
  return GetNewPassword(newPassword, length, kPromptNewPassword);
}

int DoOpenRegDialog() { return 0; }

void admShowFailureReason(unsigned short reason) {
  for (const Reason& r : kReasons) {
    if (r.reason != reason) continue;
    nlfprintf(stderr, r.first);
    if (r.second != 0) nlfprintf(stderr, r.second);
    return;
  }
}

namespace {

int DoLoginSuccessful(const loginSignedOn_t& s) {
  // With dataOnly set the report is left out, so that the output holds data only.
  if (s.one != 1 || dataOnly) return 0;
  char d1[DATE_TEXT_SIZE + 1] = {}, t1[TIME_TEXT_SIZE + 1] = {};
  char d2[DATE_TEXT_SIZE + 1] = {}, t2[TIME_TEXT_SIZE + 1] = {};
  dateFmt(&s.serverDateTime, d1, t1);
  dateFmt(&s.lastAccess, d2, t2);
  // The 0 marks these lines as not redirectable: they go to standard output and the output file
  // even while a redirection is in force.
  OutMsg(kMsgSignedOn, 0);
  OutMsg(kMsgServer, 0, s.serverName ? s.serverName : "", s.serverType ? s.serverType : "");
  OutMsg(kMsgLevel, 0, s.version, s.release, s.level, s.subLevel);
  OutMsg(kMsgServerTime, 0, d1, t1);
  OutMsg(kMsgLastAccess, 0, d2, t2);
  return 0;
}

int loginDialog(unsigned short loginType, loginStruct_t* login) {
  switch (loginType) {
    case LOGIN_TYPE_CREDENTIALS: return DoLoginDialog(login->cred.nodeName, login->cred.nodeCap);
    case LOGIN_TYPE_PSWD_EXPIRED:
      // newCapacity bounds the reads of both passwords, so the buffer of the current one must be
      // at least as large as that of the new one.
      return DoPasswordExpDialog(login->expired.password, login->expired.newPassword,
                                 login->expired.newCapacity);
    case LOGIN_TYPE_PSWD_NEEDED: return DoPassword(login->needed.password, login->needed.capacity);
    case LOGIN_TYPE_PSWD_CHANGE:
      return DoNewPassword(login->change.password, login->change.newPassword,
                           login->change.newCapacity);
    case LOGIN_TYPE_OPEN_REG: return DoOpenRegDialog();
    case LOGIN_TYPE_MESSAGE: admShowFailureReason(login->msg.reason); return 0;
    case LOGIN_TYPE_SIGNED_ON: return DoLoginSuccessful(login->signedOn);
    default: return 0;
  }
}

}  // namespace

int gsLoginCallback(unsigned short loginType, loginStruct_t* login) {
  if (login == nullptr) return 0;
  const int rc = loginDialog(loginType, login);
  // An interrupt breaks the terminal read off; it ends the program here
  // rather than letting a half-typed answer sign on.
  BreakHandler();
  return rc;
}
