/*
 * Checks the image read, write and seek calls on plain files and on /dev/full, and the linked
 * list. The caller sets the flags of an ImgFileHandle, psOpen fills in the descriptor, the other
 * calls work on that handle, and psClose sets the descriptor back to 0.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/testsupport/tempdir.h"
#include "plugin/image/common/psimage.h"

namespace {

TEST(PsImgIo, ReadsToTheEndThenReportsEndOfData) {
  testsupport::TempDir dir;
  std::string path = dir.write("vol.img", std::string(1000, 'x'));
  ImgFileHandle fh{};
  fh.flags = IMG_OPEN_READ;
  ASSERT_EQ(psOpen(path.c_str(), &fh, 0, 0), 0);
  char buf[4096];
  // The length goes in as the buffer's capacity and comes back as the bytes read, so it is set
  // again before the next read.
  unsigned len = sizeof buf;
  EXPECT_EQ(psGetBuffer(0, "", &fh, buf, &len), 4123);
  EXPECT_EQ(len, 1000u);  // a short read near the end
  len = sizeof buf;
  EXPECT_EQ(psGetBuffer(0, "", &fh, buf, &len), 4129);
  EXPECT_EQ(len, 0u);
  // Backward from the current position, then the position.
  EXPECT_EQ(psSetFilePtr(&fh, -200, IMG_SEEK_CUR), 0);
  int64_t pos = -1;
  EXPECT_EQ(psGetFilePtr(&fh, &pos), 0);
  // The reads left the position at 1000, and 200 back is 800. Going back 2000 from there would
  // land before the start and is refused.
  EXPECT_EQ(pos, 800);
  EXPECT_EQ(psSetFilePtr(&fh, -2000, IMG_SEEK_CUR), 4161);
  EXPECT_EQ(psClose(&fh), 0);
  EXPECT_EQ(fh.fd, 0);
}

TEST(PsImgIo, OpenCloseAndWriteFailures) {
  EXPECT_EQ(psClose(nullptr), 4170);
  ImgFileHandle fh{};
  EXPECT_EQ(psOpen("/nonexistent/vol", &fh, 0, 0), 4181);
  EXPECT_EQ(fh.fd, 0);

  // A device with no space left.
  fh.flags = IMG_OPEN_RDWR;
  // /dev/full opens like any device and fails each write with ENOSPC, so the error comes from the
  // write.
  ASSERT_EQ(psOpen("/dev/full", &fh, 0, 0), 0);
  char buf[512] = {};
  EXPECT_EQ(psPutBuffer(&fh, buf, sizeof buf), 4175);
  EXPECT_EQ(psClose(&fh), 0);

  // A descriptor that cannot be written.
  testsupport::TempDir dir;
  std::string path = dir.write("ro.img", "abc");
  ImgFileHandle ro{};
  ro.flags = IMG_OPEN_READ;
  ASSERT_EQ(psOpen(path.c_str(), &ro, 0, 0), 0);
  EXPECT_EQ(psPutBuffer(&ro, buf, sizeof buf), 4162);
  EXPECT_EQ(psClose(&ro), 0);
}

TEST(PsImgIo, WritesCreateTheRestoreFile) {
  testsupport::TempDir dir;
  std::string path = dir.file("out.img");
  ImgFileHandle fh{};
  fh.flags = IMG_OPEN_CREATE;
  ASSERT_EQ(psOpen(path.c_str(), &fh, 0, 0), 0);
  EXPECT_EQ(psPutBuffer(&fh, "hello", 5), 0);
  EXPECT_EQ(psClose(&fh), 0);
  EXPECT_EQ(testsupport::readFile(path), "hello");
}

TEST(LinkedList, KeepsCopiesInOrder) {
  LinkedList l;
  // Null data is refused and adds nothing: the first element below is 1.
  EXPECT_EQ(l.addElem(nullptr, 4), nullptr);
  int a = 1, b = 2;
  ASSERT_NE(l.addElem(&a, sizeof a), nullptr);
  ASSERT_NE(l.addElem(&b, sizeof b), nullptr);
  // Changing the variable after the add must not reach the list.
  a = 99;
  EXPECT_EQ(l.nextElem(), nullptr);  // no current element yet
  EXPECT_EQ(*static_cast<int*>(l.firstElem()->data), 1);
  EXPECT_EQ(*static_cast<int*>(l.nextElem()->data), 2);
  EXPECT_EQ(l.nextElem(), nullptr);
}

}  // namespace
