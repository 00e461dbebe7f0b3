#include "common/fio/pvrobj.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/string/cvtcharset.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/trace.h"

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

pvrMount_t fileMount(const std::string& path, int blockSize, int buffers) {
  pvrMount_t m{};
  m.open.name = const_cast<char*>(path.c_str());
  m.open.openFlag = PVR_OPEN_READ;
  m.open.blockSizeOverride = blockSize;
  m.open.bufferCountOverride = buffers;
  m.deviceClass = pvrDevFile;
  m.volumeNumber = 1;
  return m;
}

// Reads the volume in chunks of chunk bytes until a read does not return 0;
// returns that code and appends what came.
int readAll(DccPvrObj& r, uint32_t chunk, std::string* out, uint32_t* last) {
  std::vector<char> buf(chunk);
  for (int i = 0; i < 100000; i++) {
    uint32_t got = 0;
    int rc = r.pvrRead(buf.data(), chunk, &got);
    out->append(buf.data(), got);
    *last = got;
    if (rc != RC_OK) return rc;
  }
  return -1;
}

class PvrObj : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  testsupport::TempDir dir;
};

TEST_F(PvrObj, FileVolumeReadAheadEndsWith121AndStartsOverAtHome) {
  // 10 blocks and a remainder: reads cross block boundaries and the last one
  // asks for more than is left.
  const std::string data = pattern(10 * 4096 + 1234);
  std::string path = dir.write("vol1", data);
  DccPvrObj r;
  pvrMount_t m = fileMount(path, 4096, 3);
  ASSERT_EQ(r.pvrMountVolume(&m), RC_OK);

  std::string got;
  uint32_t last = 0;
  EXPECT_EQ(readAll(r, 7000, &got, &last), RC_FINISHED);
  EXPECT_EQ(last, data.size() % 7000);
  EXPECT_TRUE(got == data);

  // The end stays the end; mounting the same volume changes nothing.
  char b[16];
  uint32_t n = 99;
  EXPECT_EQ(r.pvrRead(b, sizeof b, &n), RC_FINISHED);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(r.pvrMountVolume(&m), RC_OK);
  EXPECT_EQ(r.pvrRead(b, sizeof b, &n), RC_FINISHED);

  ASSERT_EQ(r.pvrGoToHomePosition(), RC_OK);
  got.clear();
  EXPECT_EQ(readAll(r, 4096, &got, &last), RC_FINISHED);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(r.pvrDisMountVolume(), RC_OK);
}

TEST_F(PvrObj, NextVolumeAfterEndAndDismountMidVolume) {
  const std::string a = pattern(5000), b = pattern(70000);
  std::string pa = dir.write("a", a), pb = dir.write("b", b);
  DccPvrObj r;
  pvrMount_t ma = fileMount(pa, 0, 0);  // defaults
  ASSERT_EQ(r.pvrMountVolume(&ma), RC_OK);
  std::vector<char> buf(8000);
  uint32_t got = 0;
  EXPECT_EQ(r.pvrRead(buf.data(), 8000, &got), RC_FINISHED);
  EXPECT_EQ(got, 5000u);
  EXPECT_EQ(memcmp(buf.data(), a.data(), 5000), 0);

  // The caller mounts the next volume and asks for the rest.
  pvrMount_t mb = fileMount(pb, 0, 0);
  ASSERT_EQ(r.pvrMountVolume(&mb), RC_OK);
  EXPECT_EQ(r.pvrRead(buf.data(), 3000, &got), RC_OK);
  EXPECT_EQ(memcmp(buf.data(), b.data(), 3000), 0);
  // Giving the volume up mid-read ends the read-ahead; the reader can mount again.
  EXPECT_EQ(r.pvrDisMountVolume(), RC_OK);
  ASSERT_EQ(r.pvrMountVolume(&ma), RC_OK);
  EXPECT_EQ(r.pvrRead(buf.data(), 100, &got), RC_OK);
  EXPECT_EQ(memcmp(buf.data(), a.data(), 100), 0);
}

TEST_F(PvrObj, MountRefusals) {
  std::string missing = dir.file("none");
  std::string longName(PVR_MAX_NAME, 'x');
  struct Case {
    std::string name;
    pvrDeviceClass_t cls;
    int want;
  } cases[] = {
      {dir.path(), pvrDevFile, RC_TRY_AGAIN},  // a directory
      {missing, pvrDevFile, RC_TRY_AGAIN},
      {dir.write("f", "x"), pvrDevNone, RC_NO_MEMORY},
      {longName, pvrDevFile, RC_INVALID_PARM},
  };
  for (const Case& c : cases) {
    DccPvrObj r;
    pvrMount_t m = fileMount(c.name, 0, 0);
    m.deviceClass = c.cls;
    EXPECT_EQ(r.pvrMountVolume(&m), c.want) << c.name.substr(0, 60);
    char b[4];
    uint32_t n = 7;
    EXPECT_EQ(r.pvrRead(b, 4, &n), RC_FINISHED);
    EXPECT_EQ(n, 0u);
  }
}

TEST_F(PvrObj, OpenModeGuardsReadAndWrite) {
  DccPvrObj r;
  std::string path = dir.write("w", "data");
  pvrMount_t m = fileMount(path, 0, 0);
  m.open.openFlag = PVR_OPEN_WRITE;
  ASSERT_EQ(r.pvrMountVolume(&m), RC_OK);
  char b[4];
  uint32_t n = 0;
  EXPECT_EQ(r.pvrRead(b, 4, &n), RC_UNEXPECTED);
  EXPECT_EQ(r.pvrWrite(b, 4, &n), RC_OK);
}

// ---- The reset with every block in the full queue ----

std::mutex waitLock;
std::condition_variable waitCv;
int freeWaits = 0;
int countFreeWaits(const char*, unsigned, const char* fmt, va_list) {
  if (strstr(fmt, "waiting for a free buffer") != nullptr) {
    std::lock_guard<std::mutex> g(waitLock);
    freeWaits++;
    waitCv.notify_all();
  }
  return 0;
}

TEST_F(PvrObj, ResetWhileEveryBlockIsFullEndsTheReadThread) {
  std::string path = dir.write("big", pattern(64 * 1024));
  // In a child: a reset that hangs is ended by the alarm and fails the test
  // instead of the whole run.
  int rc = testsupport::inChild([&] {
    alarm(30);
    psSetThreadMode(1);
    trSetLineWriter(countFreeWaits);
    TR_PVRBUF = 1;
    DccPvrObj r;
    pvrMount_t m = fileMount(path, 1024, 2);
    if (r.pvrMountVolume(&m) != RC_OK) return 1;
    {
      // The third wait for a free block comes after both blocks were filled
      // and queued and the abort flag was looked at: the thread now waits
      // with every block in the full queue and none held by the consumer.
      std::unique_lock<std::mutex> g(waitLock);
      waitCv.wait(g, [] { return freeWaits >= 3; });
    }
    if (r.pvrGoToHomePosition() != RC_OK) return 2;
    char b[1024];
    uint32_t n = 0;
    if (r.pvrRead(b, sizeof b, &n) != RC_OK || n != sizeof b) return 3;
    if (r.pvrDisMountVolume() != RC_OK) return 4;
    TR_PVRBUF = 0;
    return 0;
  });
  EXPECT_EQ(rc, 0) << "100 + signal; " << 100 + SIGALRM << " is a hang";
}

// ---- Tapes, played through the tape-call seam ----

// One read of the drive: the bytes it delivers, or a failure with errno.
struct TapeRead {
  std::string bytes;
  int err = 0;  // non-zero: read returns -1 with this errno
};

std::mutex tapeLock;
std::vector<TapeRead> tapeScript;
size_t tapePos = 0;
std::vector<size_t> tapeAsked;  // the length of every read asked of the drive

int fakeMtop(int, short, int) { return 0; }
ssize_t fakeRead(int, void* buf, size_t len) {
  std::lock_guard<std::mutex> g(tapeLock);
  tapeAsked.push_back(len);
  if (tapePos >= tapeScript.size()) return 0;
  const TapeRead& t = tapeScript[tapePos++];
  if (t.err != 0) {
    errno = t.err;
    return -1;
  }
  size_t n = t.bytes.size() < len ? t.bytes.size() : len;
  memcpy(buf, t.bytes.data(), n);
  return static_cast<ssize_t>(n);
}
const PsTapeCalls kFakeTape = {.mtop = fakeMtop, .read = fakeRead};

unsigned char toEbcdic(char c) {
  for (unsigned e = 0; e < 256; e++)
    if (e != 0x18 && e != 0x19 && ebcdictoascii[e] == static_cast<unsigned char>(c))
      return static_cast<unsigned char>(e);
  return 0;
}

// An 80-byte label in EBCDIC: the text, blank-padded.
std::string label(const std::string& text, size_t size = PVR_LABEL_SIZE) {
  std::string s(size, static_cast<char>(toEbcdic(' ')));
  for (size_t i = 0; i < text.size() && i < size; i++) s[i] = static_cast<char>(toEbcdic(text[i]));
  return s;
}

std::vector<TapeRead> goodLabels() {
  return {{label("VOL1")}, {label("HDR1")}, {label("HDR2F32768")}, {label("UHL1")}};
}

class PvrTape : public PvrObj {
 protected:
  void SetUp() override {
    saved = psPvrTapeSetCalls(&kFakeTape);
    device = dir.write("tape0", "");
  }
  void TearDown() override { psPvrTapeSetCalls(saved); }
  void play(std::vector<TapeRead> script) {
    std::lock_guard<std::mutex> g(tapeLock);
    tapeScript = std::move(script);
    tapePos = 0;
    tapeAsked.clear();
  }
  pvrMount_t tapeMount(int blockSize) {
    pvrMount_t m{};
    m.open.name = const_cast<char*>(device.c_str());
    m.open.openFlag = PVR_OPEN_READ;
    m.open.blockSize = blockSize;
    m.open.bufferCount = 2;
    m.deviceClass = pvrDevTape;
    return m;
  }
  // Plays script and mounts the tape on r; the mount's code.
  int mountPlayed(DccPvrObj& r, std::vector<TapeRead> script, int blockSize) {
    play(std::move(script));
    pvrMount_t m = tapeMount(blockSize);
    return r.pvrMountVolume(&m);
  }
  const PsTapeCalls* saved = nullptr;
  std::string device;
};

TEST_F(PvrTape, LabelsAcceptedAndRefused) {
  struct Case {
    const char* what;
    std::vector<TapeRead> script;
    int want;
  };
  const Case cases[] = {
      {"standard labels", goodLabels(), RC_OK},
      {"tape mark for UHL1", {{label("VOL1")}, {label("HDR1")}, {label("HDR2F32768")}}, RC_OK},
      {"short user header is not tested",
       {{label("VOL1")}, {label("HDR1")}, {label("HDR2F32768")}, {label("XXXX", 40)}},
       RC_OK},
      {"HDR2 in place of HDR1",
       {{label("VOL1")}, {label("HDR2F32768")}, {label("HDR2F32768")}, {label("UHL1")}},
       RC_TAPE_BAD_LABEL},
      {"no VOL1", {{label("HDR1")}, {label("HDR1")}, {label("HDR2")}}, RC_TAPE_BAD_LABEL},
      {"ASCII label", {{std::string("VOL1") + std::string(76, ' ')}}, RC_TAPE_BAD_LABEL},
      {"wrong full user header",
       {{label("VOL1")}, {label("HDR1")}, {label("HDR2F32768")}, {label("UHL2")}},
       RC_TAPE_BAD_LABEL},
      {"VOL1 block of 3 bytes", {{label("VOL", 3)}}, RC_TAPE_BAD_LABEL},
      {"HDR2 block of 12 bytes",
       {{label("VOL1")}, {label("HDR1")}, {label("HDR2F32768", 12)}},
       RC_TAPE_BAD_LABEL},
      {"empty tape", {}, RC_FINISHED},
      {"read failure at HDR1", {{label("VOL1")}, {"", EINVAL}}, RC_TAPE_READ_ERROR},
      {"user header read failure",
       {{label("VOL1")}, {label("HDR1")}, {label("HDR2F32768")}, {"", EINVAL}},
       RC_TAPE_READ_ERROR},
  };
  for (const Case& c : cases) {
    DccPvrObj r;
    EXPECT_EQ(mountPlayed(r, c.script, 4096), c.want) << c.what;
  }
}

TEST_F(PvrTape, LabelBlockLengthAndOpenRules) {
  DccPvrTapeObj t;
  pvrMount_t m = tapeMount(0);
  m.open.blockSizeOverride = 999;
  play(goodLabels());
  ASSERT_EQ(t.pvrDeviceOpen(&m.open), RC_OK);
  EXPECT_EQ(m.open.blockSize, PVR_TAPE_BLOCK_SIZE);
  EXPECT_EQ(m.open.blockSizeOverride, 0);
  play(goodLabels());
  int blockSize = 0;
  EXPECT_EQ(t.pvrDeviceReadLabelBlocks(&blockSize), RC_OK);
  EXPECT_EQ(blockSize, 32768);

  m.open.openFlag = PVR_OPEN_WRITE;
  DccPvrTapeObj w;
  EXPECT_EQ(w.pvrDeviceOpen(&m.open), RC_NOT_SUPPORTED);
  uint32_t n = 5;
  char b[4];
  EXPECT_EQ(w.pvrDeviceRead(b, 4, &n), RC_FINISHED);  // not opened
  EXPECT_EQ(n, 0u);
}

TEST_F(PvrTape, ShortFirstBlockSetsTheReadSize) {
  std::vector<TapeRead> s = goodLabels();
  const std::string data = pattern(2500);
  s.push_back({data.substr(0, 1000)});
  s.push_back({data.substr(1000, 1000)});
  s.push_back({data.substr(2000)});
  DccPvrObj r;
  ASSERT_EQ(mountPlayed(r, s, 4096), RC_OK);
  std::string got;
  uint32_t last = 0;
  EXPECT_EQ(readAll(r, 600, &got, &last), RC_FINISHED);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(last, 2500u % 600);
  std::lock_guard<std::mutex> g(tapeLock);
  ASSERT_GE(tapeAsked.size(), 6u);
  EXPECT_EQ(tapeAsked[4], 4096u);  // the first data read asks for the buffer size
  for (size_t i = 5; i < tapeAsked.size(); i++) EXPECT_EQ(tapeAsked[i], 1000u) << i;
}

TEST_F(PvrTape, ReadErrorMidVolumeIsReportedWhereItHappened) {
  std::vector<TapeRead> s = goodLabels();
  const std::string data = pattern(1000);
  s.push_back({data});
  s.push_back({"", EINVAL});
  DccPvrObj r;
  ASSERT_EQ(mountPlayed(r, s, 1000), RC_OK);
  std::vector<char> buf(1500);
  uint32_t n = 0;
  EXPECT_EQ(r.pvrRead(buf.data(), 1500, &n), RC_TAPE_READ_ERROR);
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(memcmp(buf.data(), data.data(), 1000), 0);
  // The error stays with the block: it is no end of the volume.
  EXPECT_EQ(r.pvrRead(buf.data(), 10, &n), RC_TAPE_READ_ERROR);
  EXPECT_EQ(n, 0u);
}

TEST_F(PvrTape, FailedHomePositionLeavesNothingToWaitFor) {
  std::vector<TapeRead> s = goodLabels();
  s.push_back({pattern(100)});
  s.push_back({""});             // tape mark: end of the volume
  s.push_back({label("HDR1")});  // where VOL1 should be after the rewind
  DccPvrObj r;
  ASSERT_EQ(mountPlayed(r, s, 4096), RC_OK);
  std::string got;
  uint32_t last = 0;
  EXPECT_EQ(readAll(r, 64, &got, &last), RC_FINISHED);
  EXPECT_EQ(got.size(), 100u);
  EXPECT_EQ(r.pvrGoToHomePosition(), RC_TAPE_BAD_LABEL);
  char b[8];
  uint32_t n = 5;
  EXPECT_EQ(r.pvrRead(b, sizeof b, &n), RC_FINISHED);
  EXPECT_EQ(n, 0u);
}

}  // namespace
