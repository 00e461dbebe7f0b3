#include "common/com/commnp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/com/commopt.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/watchdog.h"
#include "common/unx/rcodes.h"

namespace {

// A pipe endpoint named path, as the info block carries it.
void name(Comm_p* comm, const std::string& path) {
  npCommInfo_t* info = reinterpret_cast<npCommInfo_t*>(comm->info);
  snprintf(info->pipeName, sizeof info->pipeName, "%s", path.c_str());
}

// Bytes available on fd within 20 seconds: exactly n of them, or "" when
// they did not come.
std::string readSome(int fd, size_t n) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return "";
    char buf[64];
    ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) return "";
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

class NamedPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("pipe");
    name(&listener, path);
    name(&opener, path);
    // Every blocking step finds its peer or data already there; should one
    // not, filler bytes through the FIFO end the wait.
    dog.reset(new testsupport::Watchdog(20000, [p = path] {
      int fd = open(p.c_str(), O_RDWR | O_NONBLOCK);
      char fill[64] = {};
      if (fd >= 0 && write(fd, fill, sizeof fill) < 0) close(fd);
    }));
  }
  void TearDown() override {
    EXPECT_FALSE(dog->finish()) << "a step waited for its peer";
    NpClose(&opener);
    NpClose(&listener);
    if (peer >= 0) close(peer);
  }
  // The test's own end of the FIFO: read and write, so that no open of the
  // endpoints waits for a peer.
  void openPeer() {
    peer = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(peer, 0);
  }
  testsupport::TempDir dir;
  std::string path;
  Comm_p listener, opener;
  int peer = -1;
  std::unique_ptr<testsupport::Watchdog> dog;
};

TEST_F(NamedPipe, CarriesBytesBothWaysAndRemovesTheFifoAtClose) {
  ASSERT_EQ(NpInitInbound(&listener, 0), 0);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  openPeer();
  ASSERT_EQ(NpAcceptInbound(&listener), 0);
  ASSERT_EQ(NpOpen(&opener), 0);

  unsigned char hello[5] = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(NpWrite(&opener, hello, 5), 0);
  EXPECT_EQ(NpFlush(&opener), 0);
  unsigned char got[5] = {};
  ASSERT_EQ(NpRead(&listener, got, 5), 0);
  EXPECT_EQ(memcmp(got, hello, 5), 0);

  EXPECT_EQ(NpClose(&opener), 0);
  EXPECT_EQ(NpClose(&listener), 0);
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the creator removes its FIFO";
}

TEST_F(NamedPipe, ClosedOrNeverOpenedEndpointGives190) {
  // No FIFO of that name: the open fails and leaves the endpoint closed.
  EXPECT_EQ(NpOpen(&opener), RC_PIPE_FAILURE);
  unsigned char b[4] = {};
  EXPECT_EQ(NpFlush(&opener), RC_PIPE_FAILURE);
  EXPECT_EQ(NpWrite(&opener, b, 4), RC_PIPE_FAILURE);
  Comm_p missingDir;
  name(&missingDir, dir.file("no/such/dir/pipe"));
  EXPECT_EQ(NpInitInbound(&missingDir, 0), RC_PIPE_FAILURE);
  EXPECT_EQ(NpFlush(&missingDir), RC_PIPE_FAILURE);

  ASSERT_EQ(NpInitInbound(&listener, 0), 0);
  openPeer();
  ASSERT_EQ(NpOpen(&opener), 0);
  const int oldHandle = opener.np.handle;
  ASSERT_EQ(NpClose(&opener), 0);
  EXPECT_EQ(NpFlush(&opener), RC_PIPE_FAILURE);
  EXPECT_EQ(NpClose(&opener), 0) << "a second close does nothing";

  // The descriptor number the endpoint held now belongs to another file: a
  // write or read on the closed endpoint must not reach it.
  const std::string other = dir.file("other");
  int fd = open(other.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(fd, oldHandle) << "the lowest free descriptor is the endpoint's old one";
  unsigned char data[3] = {'x', 'y', 'z'};
  EXPECT_EQ(NpWrite(&opener, data, 3), RC_PIPE_FAILURE);
  EXPECT_EQ(NpWriteAsync(&opener, data, 3), RC_PIPE_FAILURE);
  EXPECT_EQ(NpRead(&opener, data, 3), RC_PIPE_FAILURE);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0) << "nothing was written into the other file";
  close(fd);
}

}  // namespace
