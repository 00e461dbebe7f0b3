#include "tools/rvqserver/srvnet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A connection's stream over one end of a socket pair; the test writes the
// other end.
struct Pair {
  int sv[2] = {-1, -1};
  Comm_p comm;
  Pair() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) sv[0] = sv[1] = -1;
    comm.sockV4 = sv[0];
    comm.useV4 = 1;
  }
  ~Pair() {
    for (int fd : sv)
      if (fd >= 0) close(fd);
  }
  void endPeer() {
    close(sv[1]);
    sv[1] = -1;
  }
};

std::string readPiece(SrvSocketIo& io, size_t len, int* rc) {
  std::vector<unsigned char> b(len);
  *rc = io.readFull(b.data(), len);
  return std::string(b.begin(), b.end());
}

TEST(SrvSocketIo, PiecesComeWholeAndTheEndBetweenVerbsDiffersFromOneInsideAVerb) {
  // Verb pieces sent at once, one larger than the read-ahead, then either
  // the end between verbs (1) or the end inside the next piece (-1).
  const std::vector<std::string> pieces = {"HDR1", "body", "HDR2", std::string(100000, 'x'), "HD"};
  for (bool readAhead : {false, true}) {
    for (bool midVerb : {false, true}) {
      SCOPED_TRACE(std::to_string(readAhead) + " " + std::to_string(midVerb));
      Pair p;
      ASSERT_GE(p.sv[0], 0);
      SrvSocketIo io(&p.comm, readAhead);
      size_t count = midVerb ? pieces.size() : pieces.size() - 1;
      std::thread writer([&] {
        for (size_t i = 0; i < count; ++i) {
          size_t done = 0;
          while (done < pieces[i].size()) {
            ssize_t n = write(p.sv[1], pieces[i].data() + done, pieces[i].size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
          }
        }
        p.endPeer();
      });
      int rc = -2;
      for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_EQ(readPiece(io, pieces[i].size(), &rc), pieces[i]) << i;
        EXPECT_EQ(rc, 0) << i;
      }
      readPiece(io, 4, &rc);
      EXPECT_EQ(rc, midVerb ? -1 : 1);
      writer.join();
    }
  }
}

}  // namespace
