// The key and mount prompts of a running operation.
#include "client/clc/clckeyprompt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/clc/clcutil.h"
#include "common/nls/nlprint.h"
#include "common/unx/testflagrec.h"
#include "common/ut/clntmisc.h"

namespace {

constexpr int kMsgHeading = 11401;
constexpr int kMsgEnterKeyChoice = 18510;
constexpr int kMsgSkipObjectChoice = 12981;
constexpr int kMsgSkipAllChoice = 12982;
constexpr int kMsgMenuEnd = 11410;
constexpr int kMsgStoreAsk = 11418;
constexpr int kMsgRestoreAsk = 11421;
constexpr int kMsgKeyPrompt = 11413;
constexpr int kMsgKeyAgain = 11414;
constexpr int kMsgKeyReadFailed = 11415;
constexpr int kMsgKeysDiffer = 296;
constexpr int kMsgKeyRefused = 5196;

constexpr int kMsgMountBlank = 11381;
constexpr int kMsgMountWaits = 11382;
constexpr int kMsgMountText1 = 11383;
constexpr int kMsgMountText2 = 11384;
constexpr int kMsgMountText3 = 11385;
constexpr int kMsgMountRetry = 11387;
constexpr int kMsgMountSkip = 11388;
constexpr int kMsgMountChoice3 = 11406;
constexpr int kMsgMountNo3 = 11393;
constexpr int kMsgMountChoice4 = 11390;
constexpr int kMsgMountNo4 = 11394;
constexpr int kMsgMountWait = 11391;
constexpr int kMsgMountAsk = 11423;

constexpr size_t kKeyBuffer = CLC_KEY_MAX + 1;

// The typed key and its repetition; wiped on every refill and on release.
struct KeyBuffers {
  char* key = static_cast<char*>(calloc(kKeyBuffer, 1));
  char* again = static_cast<char*>(calloc(kKeyBuffer, 1));
  KeyBuffers() = default;
  KeyBuffers(const KeyBuffers&) = delete;
  KeyBuffers& operator=(const KeyBuffers&) = delete;
  ~KeyBuffers() {
    wipe();
    free(key);
    free(again);
  }
  bool ok() const { return key != nullptr && again != nullptr; }
  void wipe() {
    if (key != nullptr) explicit_bzero(key, kKeyBuffer);
    if (again != nullptr) explicit_bzero(again, kKeyBuffer);
  }
};

void errNewline() { fputc('\n', stderr); }

// A key with echo off, case kept; a scripted answer at the end of standard
// input counts as a failed read.
bool readKey(char* buffer) {
  if (clUtReadPasswordCS(buffer, kKeyBuffer) != 0) return false;
  return !(TEST_ENABLE_SCRIPT_INPUT.set && buffer[0] == '\0' && feof(stdin));
}

// Reads the key twice; true with both buffers equal, false after the
// failure's message (the caller shows the menu again).
bool readKeyTwice(KeyBuffers& b) {
  b.wipe();
  errNewline();
  nlfprintf(stderr, kMsgKeyPrompt);
  fflush(stderr);
  if (!readKey(b.key)) {
    errNewline();
    nlfprintf(stderr, kMsgKeyReadFailed);
    return false;
  }
  errNewline();
  nlfprintf(stderr, kMsgKeyAgain);
  fflush(stderr);
  if (!readKey(b.again)) {
    errNewline();
    nlfprintf(stderr, kMsgKeyReadFailed);
    fputs("\n\n", stderr);
    return false;
  }
  if (strcmp(b.key, b.again) != 0) {
    errNewline();
    nlfprintf(stderr, kMsgKeysDiffer);
    fputs("\n\n", stderr);
    return false;
  }
  return true;
}

void showMenu(int form) {
  nlprintf(kMsgHeading);
  nlprintf(kMsgEnterKeyChoice, 1);
  if (form == 1) {
    nlprintf(kMsgSkipObjectChoice, 2);
    nlprintf(kMsgSkipAllChoice, 3);
  }
  nlprintf(kMsgMenuEnd);
  nlprintf(form == 1 ? kMsgRestoreAsk : kMsgStoreAsk);
  fflush(stdout);
}

// The answer that stops the menu; the end of input (0) is the cancel answer.
int menuChoice(int form) {
  int answer = CheckResp(form == 1 ? kMsgRestoreAsk : kMsgStoreAsk);
  if (form == 1) {
    switch (answer) {
      case 1: return 0;
      case 2: return CLC_KEY_SKIP_OBJECT;
      case 3: return CLC_KEY_SKIP_ALL;
      default: return CLC_KEY_CANCEL;
    }
  }
  return answer == 1 ? 0 : CLC_KEY_CANCEL;
}

}  // namespace

int rqcKeyPrompt(char* key, int form) {
  KeyBuffers b;
  if (!b.ok()) return CLC_KEY_NO_MEMORY;
  for (;;) {
    showMenu(form);
    int choice = menuChoice(form);
    if (choice != 0) return choice;
    if (!readKeyTwice(b)) continue;
    if (form != 1 && !TEST_DISABLE_VALID_ENCR_KEY.set && !isValidEncryptPwd(b.key)) {
      errNewline();
      nlfprintf(stderr, kMsgKeyRefused);
      fputs("\n\n", stderr);
      continue;
    }
    errNewline();
    if (b.key[0] == '\0') continue;
    memcpy(key, b.key, strlen(b.key) + 1);
    return CLC_KEY_ENTERED;
  }
}

int ciDoMountPrompt(char* text1, char* text2, char* text3, int choice3Available,
                    int choice4Available) {
  nlprintf(kMsgMountBlank);
  nlprintf(kMsgMountWaits);
  nlprintf(kMsgMountText1, text1 != nullptr ? text1 : "");
  nlprintf(kMsgMountText2, text2 != nullptr ? text2 : "");
  nlprintf(kMsgMountText3, text3 != nullptr ? text3 : "");
  nlprintf(kMsgHeading);
  nlprintf(kMsgMountRetry, 1);
  nlprintf(kMsgMountSkip, 2);
  nlprintf(choice3Available == 1 ? kMsgMountChoice3 : kMsgMountNo3, 3);
  nlprintf(choice4Available == 1 ? kMsgMountChoice4 : kMsgMountNo4, 4);
  nlprintf(kMsgMountWait, 5);
  nlprintf(kMsgMenuEnd);
  for (;;) {
    nlprintf(kMsgMountAsk);
    fflush(stdout);
    switch (CheckResp(kMsgMountAsk)) {
      case 0:  // no more input: stop rather than ask forever
      case 6: return CLC_MOUNT_CANCEL;
      case 1: return CLC_MOUNT_RETRY;
      case 2: return CLC_MOUNT_SKIP;
      case 3: if (choice3Available == 1) return CLC_MOUNT_CHOICE3; break;
      case 4: if (choice4Available == 1) return CLC_MOUNT_CHOICE4; break;
      case 5: return CLC_MOUNT_WAIT;
      default: break;
    }
  }
}
