// Return-code messages.
#include "api/common/apircmsg.h"

#include <cstdio>
#include <cstring>

#include "api/common/apicall.h"
#include "api/common/apisetup.h"
#include "api/common/rvqapi.h"
#include "common/ba/status/dccrclog.h"
#include "common/ba/status/dccrcmap.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

// Turns a return code into message text in the caller's buffer. The three extern "C" entry points
// run their Work functions through apiCall, and these end in apiRCMsg. That function maps the code
// to a message number, fetches the text under the message mutex and writes the message's
// identifier, the code in the form "(RC...)" and the text. It depends on the global optionsP: when
// that is null, it sets the library up for this one call and cleans up again before returning.
static const char trSrcFile[] = "apircmsg.cpp";

namespace {

constexpr int kMsgSuccess = 302;
constexpr int kMsgUnknownCode = 322;
constexpr int kGeneralMapNone = 11574;
constexpr int kMsgBufferSize = 1024;
constexpr int kIdentifierLength = 9;  // "QBS", four digits, severity letter, blank
// One less than kIdentifierLength, so a form of normal width covers the identifier and leaves its
// trailing blank as the separator.
constexpr int kRcFormWidth = 8;
constexpr uint8_t kRcLogClass = 4;
constexpr int kRcNotLogged = 2;
// Where the caller's buffer ends: the message and its identifier.
constexpr size_t kCallerBufferSize = kMsgBufferSize + kIdentifierLength;

// One run of codes mapped to a run of messages (each: all to the same one).
struct MapRow {
  // The code is compared with both ends included, so a single code has first equal to last.
  int16_t first, last;
  int msg;
  bool each;
};
#define ONE(rc, msg) {rc, rc, msg, false}
#define RUN(first, last, msg) {first, last, msg, false}
#define RUN_EACH(first, last, msg) {first, last, msg, true}
// The first matching row wins, so a new row must not overlap an existing run. Several codes may
// share one message, as 122 and 150 both give 1245, so a message number doesn't lead back to one
// code.
const MapRow kMap[] = {
    ONE(-452, 1475), ONE(-451, 1474), ONE(-450, 1473), ONE(-190, 1865), RUN_EACH(-72, -71, 1235),
    ONE(-57, 210), ONE(-56, 209), ONE(-55, 208), ONE(-54, 1034), ONE(-53, 1033), ONE(-52, 1032),
    ONE(-51, 1031), ONE(-50, 1017), ONE(-1, 1235), RUN(1, 18, 1301), RUN(20, 23, 1320),
    ONE(24, 1384), ONE(25, 268), ONE(26, 1326), ONE(27, 1126), ONE(28, 1132), ONE(29, 1329),
    ONE(30, 352), ONE(32, 327), RUN(33, 34, 323), ONE(36, 351), ONE(38, 1330), ONE(41, 326),
    ONE(45, 328), RUN(47, 50, 338), RUN(51, 59, 1351), RUN(61, 63, 1361), ONE(64, 1365),
    ONE(65, 1364), ONE(66, 1366), ONE(67, 1368), ONE(68, 1015), ONE(69, 1369), ONE(70, 1367),
    ONE(71, 1370), ONE(73, 1372), RUN(74, 75, 1382), RUN(101, 102, 1074), ONE(104, 1086),
    ONE(105, 1076), ONE(106, 1087), RUN(107, 108, 1231), ONE(109, 201), ONE(110, 1233),
    ONE(111, 1227), RUN(113, 115, 1234), ONE(116, 1241), ONE(117, 271), RUN(118, 120, 1242),
    ONE(121, 272), ONE(122, 1245), ONE(123, 202), ONE(124, 1088), ONE(125, 1221), ONE(126, 1201),
    ONE(127, 1222), ONE(128, 1089), RUN(129, 130, 1223), ONE(131, 1028), ONE(132, 1220),
    ONE(133, 1073), RUN(134, 135, 203), ONE(136, 1026), ONE(137, 1025), RUN(138, 139, 273),
    RUN(145, 147, 275), RUN(148, 149, 1041), ONE(150, 1245), ONE(151, 270), ONE(154, 1225),
    ONE(155, 2101), ONE(156, 1000), ONE(157, 278), ONE(158, 1226), RUN(159, 160, 279),
    ONE(162, 1251), ONE(163, 14022), RUN(164, 167, 1253), ONE(168, 282), ONE(169, 1835),
    ONE(173, 1116), ONE(174, 1023), ONE(175, 1136), ONE(176, 1271), ONE(177, 1043), ONE(184, 1105),
    ONE(185, 1115), ONE(186, 1104), ONE(187, 1103), ONE(188, 1096), RUN(189, 190, 1128),
    RUN(231, 235, 333), RUN(236, 237, 342), RUN(238, 242, 345), ONE(243, 1499), ONE(244, 1515),
    ONE(245, 350), RUN(247, 250, 1385), ONE(280, 1413), ONE(292, 1504), ONE(295, 1506),
    RUN(297, 298, 1508), ONE(400, 220), ONE(405, 1218), ONE(406, 1035), ONE(408, 1219),
    ONE(409, 1217), ONE(410, 260), RUN(411, 412, 1039), ONE(419, 262), ONE(420, 1838),
    ONE(421, 1156), RUN(424, 425, 1465), ONE(426, 1986), ONE(427, 1989), ONE(600, 1131),
    ONE(601, 1130), RUN(610, 615, 315), RUN(620, 622, 205), ONE(927, 1331), ONE(940, 1353),
    ONE(959, 1192), ONE(961, 1052), ONE(963, 1945), RUN(996, 998, 1978), RUN(2000, 2001, 211),
    ONE(2002, 321), ONE(2004, 213), RUN(2006, 2011, 214), ONE(2012, 285), RUN(2014, 2020, 221),
    RUN(2022, 2027, 228), RUN(2028, 2029, 283), RUN(2030, 2033, 234), RUN(2034, 2035, 286),
    ONE(2041, 238), RUN(2042, 2045, 311), RUN(2046, 2049, 353), ONE(2050, 239),
    RUN(2051, 2053, 357), RUN(2060, 2065, 240), ONE(2070, 246), RUN(2080, 2082, 247),
    ONE(2090, 250), RUN(2100, 2106, 251), ONE(2107, 344), ONE(2110, 330), ONE(2111, 1091),
    RUN(2112, 2113, 331), ONE(2114, 1140), ONE(2120, 14999), ONE(2200, 258), ONE(2210, 259),
    RUN(2228, 2230, 261), ONE(2231, 325), RUN(2300, 2302, 264), RUN(2400, 2405, 400),
    RUN(2410, 2419, 410), ONE(4580, 1469), ONE(4582, 1101), ONE(4584, 1461), RUN(4600, 4606, 1476),
    ONE(5702, 1534), ONE(5705, 1535), ONE(5710, 1533), ONE(5717, 1536), ONE(5722, 1532),
    RUN(5801, 5802, 1463), ONE(5803, 1596), RUN(5804, 5807, 1592),
};
#undef ONE
#undef RUN
#undef RUN_EACH

}  // namespace

// Within a run the message number advances with the code: 2008 falls in the run 2006 to 2011
// starting at 214 and gives 216. In an "each" row the offset is dropped, so -72 and -71 both give
// 1235. Codes outside the table go to the general map, whose "none" answer becomes the
// unknown-code message.
int apiRCMsgNum(int16_t rc) {
  if (rc == 0) return kMsgSuccess;
  for (const MapRow& r : kMap)
    if (rc >= r.first && rc <= r.last) return r.each ? r.msg : r.msg + (rc - r.first);
  int msg = DccRCMap::ccMap(rc);
  return msg == kGeneralMapNone ? kMsgUnknownCode : msg;
}

// text needs room for seven bytes, the longest result being "-32768" with its terminator.
void ItoA(int16_t value, char* text) {
  int v = value;
  char digits[8];
  int n = 0;
  // Negating the int copy keeps -32768 in range, since 32768 does not fit in an int16_t.
  unsigned u = v < 0 ? static_cast<unsigned>(-v) : static_cast<unsigned>(v);
  do {
    // Digits come out lowest first and are copied back in reverse; the do loop makes zero yield
    // one digit.
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  char* p = text;
  if (v < 0) *p++ = '-';
  while (n > 0) *p++ = digits[--n];
  *p = '\0';
}

// Overwrites the start of text in place. Code 124 gives "(RC124)" and one padding blank, eight
// characters. Codes from -1000 down or from 10000 up give a longer form that also takes the
// identifier's blank, and with -10000 or lower the first character after it. The buffer must hold
// at least eleven bytes.
void SwapMsgNumWithRC(int16_t rc, char* text) {
  char form[16] = "(RC";
  ItoA(rc, form + 3);
  strcat(form, ")");
  size_t n = strlen(form);
  while (n < kRcFormWidth) form[n++] = ' ';
  // The text is at least as long as the identifier it replaces.
  size_t have = strlen(text);
  memcpy(text, form, n);
  // The copy has overwritten the old terminator when the text was shorter than the form.
  if (have < n) text[n] = '\0';
}

// msg must have room for kCallerBufferSize bytes, 1033. It is emptied first, so it holds a valid
// string on each later return, even when no text was found or memory ran out.
int apiRCMsg(uint32_t handle, int16_t rc, char* msg, uint8_t english) {
  if (msg == nullptr) return RC_API_NULL_MSG_BUFFER;
  msg[0] = '\0';
  // Remembered now because ApiSetUp may change optionsP, and only a call that did the setup may
  // undo it at the end.
  const bool setUpHere = optionsP == nullptr;
  if (setUpHere) {
    char empty[1] = "";
    int src = ApiSetUp(0, nullptr, nullptr, empty, "rvqRCMsg");
    // Without the message file no text can be looked up, so a fixed English line is built here and
    // the setup's code is returned instead of 0. The directory is read from optionsP before the
    // cleanup.
    if (src == RC_NLS_NAME_TOO_LONG) {
      int n = snprintf(msg, kCallerBufferSize, "rc = %d, ", src);
      snprintf(msg + n, kCallerBufferSize - n, "%s Unable to open message text file",
               optionsP != nullptr ? optionsP->ctl.dsDir : "");
      uint32_t none = 0;
      ApiCleanUp(&none, 0);
      return static_cast<int>(src);
    }
  }
  TRACE(TR_API, "rvqRCMsg ENTRY: kvrHandle=%d rc: %d msg : %p\n", static_cast<int>(handle), rc,
        static_cast<void*>(msg));
  msgMutexLock();
  const int msgNum = apiRCMsgNum(rc);
  // Zeroed memory makes buf an empty string if the lookup below writes nothing.
  auto* buf = static_cast<char*>(rvqCalloc(1, kMsgBufferSize, trSrcFile, __LINE__));
  if (buf != nullptr) {
    if (rc == 0) {
      char* text = nullptr;
      // Here the text arrives in a buffer of its own, which has to be freed; nlapimsg writes
      // straight into buf.
      nlsprintf(text, msgNum);
      if (text != nullptr) {
        snprintf(buf, kMsgBufferSize, "%s", text);
        rvqFree(text, trSrcFile, __LINE__);
      }
    } else {
      nlapimsg(msgNum, buf, english, kMsgBufferSize);
    }
    // Lines end where the caller's text does: no line break at the end.
    size_t len = strlen(buf);
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[--len] = '\0';
    // A text too short to hold an identifier leaves msg empty, and the call still returns 0.
    if (len >= kIdentifierLength) {
      // The identifier must be saved to msg before SwapMsgNumWithRC overwrites it in buf. The
      // result is the nine-character identifier followed by the rewritten text, for code 124
      // "(RC124)" and the message. At most 9 + 1023 characters and a terminator are written,
      // exactly kCallerBufferSize.
      memcpy(msg, buf, kIdentifierLength);
      msg[kIdentifierLength] = '\0';
      SwapMsgNumWithRC(rc, buf);
      snprintf(msg + kIdentifierLength, kCallerBufferSize - kIdentifierLength, "%s", buf);
    }
    if (rc != 0)
      TRACE(TR_API, "kvrHandle=%d rc: %d msg : >%s<\n", static_cast<int>(handle), rc, msg);
  }
  msgMutexUnlock();
  if (buf != nullptr) rvqFree(buf, trSrcFile, __LINE__);
  // Logging comes after the mutex is released and uses only the message number, so it happens even
  // when buf could not be allocated.
  if (rc != 0 && rc != kRcNotLogged)
    DccRCLog::ccLog(nullptr, kRcLogClass, static_cast<uint32_t>(msgNum), rc, nullptr, nullptr,
                    nullptr, 0, __LINE__);
  if (setUpHere) {
    uint32_t none = 0;
    ApiCleanUp(&none, 0);
  }
  return buf != nullptr ? 0 : RC_NO_MEMORY;
}

extern "C" {

static kvrRC kvrRCMsgWork(uint32_t handle, int16_t rc, char* msg) {
  return static_cast<kvrRC>(apiRCMsg(handle, rc, msg, 0));
}

// The null check is needed here because apiRCMsg sees only the local buffer, which is never null.
// The caller's buffer is written once, at the end, whatever code came back.
static kvrRC rvqRCMsgWork(uint32_t handle, int16_t rc, char* msg) {
  if (msg == nullptr) return RC_API_NULL_MSG_BUFFER;
  char own[kCallerBufferSize + 1];
  int r = apiRCMsg(handle, rc, own, 0);
  snprintf(msg, kCallerBufferSize, "%s", own);
  return static_cast<kvrRC>(r);
}

// Rejects an english value other than 0 or 1 before any work is done. A null structure gives
// RC_INVALID_PARM, while a null buffer inside out gives the same code as the other entry points.
static kvrRC rvqRCMsgExWork(rvqRCMsgExIn_t* in, rvqRCMsgExOut_t* out) {
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  if (in->english != 0 && in->english != 1) return RC_INVALID_PARM;
  if (out->msg == nullptr) return RC_API_NULL_MSG_BUFFER;
  char own[kCallerBufferSize + 1];
  int r = apiRCMsg(in->handle, in->rc, own, in->english);
  snprintf(out->msg, kCallerBufferSize, "%s", own);
  return static_cast<kvrRC>(r);
}

kvrRC kvrRCMsg(uint32_t handle, int16_t rc, char* msg) {
  return apiCall(
      "kvrRCMsg", [&] { return kvrRCMsgWork(handle, rc, msg); }, apicall::Entry::own);
}

kvrRC rvqRCMsg(uint32_t handle, int16_t rc, char* msg) {
  return apiCall(
      "rvqRCMsg", [&] { return rvqRCMsgWork(handle, rc, msg); }, apicall::Entry::own);
}

kvrRC rvqRCMsgEx(rvqRCMsgExIn_t* in, rvqRCMsgExOut_t* out) {
  return apiCall(
      "rvqRCMsgEx", [&] { return rvqRCMsgExWork(in, out); }, apicall::Entry::own);
}

}  // extern "C"
