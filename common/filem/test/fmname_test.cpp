/*
 * Exercises the functions that build, change, copy and delete a fileSpec_t, the record that splits
 * a name into file space (fs), path (hl) and last component (ll). Getters join the parts and cache
 * the result in the record behind valid flags; setters change a part and clear the flags of the
 * caches that depend on it. Tests therefore often call a getter, then a setter, then look at both
 * the flag and the next getter's text. Most records are held by SpecPtr, while tests that study
 * deletion or pool ownership handle raw pointers.
 */
#include "common/filem/fmname.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <clocale>
#include <cstring>
#include <string>

#include "common/mem/mempool.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

namespace {

// Releases a record through fmDeleteFileSpec, because the record lives with its memory pool and
// plain delete would be the wrong way to free it.
struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

// Null parts are accepted and become empty strings. The result is empty when fmNewFileSpec refuses
// to build the record, so check it before use where creation itself is under test.
SpecPtr make(const char* fs, const char* hl, const char* ll) {
  return SpecPtr(fmNewFileSpec(fs, hl, ll));
}

TEST(FmName, InitialValues) {
  SpecPtr s = make(nullptr, "/p", nullptr);
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->fs, "");
  EXPECT_STREQ(s->hl, "/p");
  EXPECT_STREQ(s->ll, "");
  EXPECT_EQ(s->dirDelimiter, '/');
  EXPECT_STREQ(s->volDelimiter, "/");
  EXPECT_STREQ(s->dirDelimiterStr, "/");
  EXPECT_EQ(s->srvDelimiter, '\\');
  EXPECT_STREQ(s->srvDelimiterStr, "\\");
  // The starting type matters elsewhere: while tsaType is 9, fmSetDelimiters leaves the delimiters
  // as they are, so tests of other styles set the type first.
  EXPECT_EQ(s->tsaType, 9);
  EXPECT_EQ(s->mntPntFlag, 1);
  EXPECT_EQ(s->fsBasicType, 0xFFFFu);
  EXPECT_EQ(s->carriedWord9, 1u);
  EXPECT_EQ(s->objectType, 2u);
  EXPECT_EQ(s->objEnumFlag, 1);
  EXPECT_EQ(s->backupDest, 2);
  EXPECT_EQ(s->bIsFSCaseSensitive, 1);
  EXPECT_EQ(s->macHfsFsName, nullptr);
  // Creation assembles nothing; the first fmGetFullName builds the text and raises this flag.
  EXPECT_EQ(s->fullNameValid, 0);
}

TEST(FmName, FullNameAndPathAssembly) {
  struct Case {
    const char* fs;
    const char* hl;
    const char* ll;
    const char* name;
    const char* path;
    // Expected fnIsRoot once fmGetFullName has run. In these rows it is 1 where ll is empty or
    // just a delimiter.
    int rootAfterName;
  };
  // A file space that is only "/" is dropped before a part that brings its own delimiter, so "/" +
  // "/usr" + "/a" gives "/usr/a" and not "//usr/a". No such merging happens between hl and ll:
  // "/home" + "/" + "/" stays "/home//".
  const Case kCases[] = {
      {"/", "/usr", "/a", "/usr/a", "/usr", 0},
      {"/home", "/user", "/a", "/home/user/a", "/home/user", 0},
      {"/home", "/user/docs", "/a.txt", "/home/user/docs/a.txt", "/home/user/docs", 0},
      {"/", "", "/x", "/x", "/", 0},
      {"/", "", "", "/", "/", 1},
      {"/home", "*", "/a", "/home/a", "/home*", 0},  // "*" path left out of the name only
      {"/home", "*", "", "/home*", "/home*", 1},
      {"/home", "/", "/", "/home//", "/home/", 1},
      {"", "/tmp/x", "/y", "/tmp/x/y", "/tmp/x", 0},
  };
  for (const Case& c : kCases) {
    SpecPtr s = make(c.fs, c.hl, c.ll);
    ASSERT_TRUE(s);
    EXPECT_STREQ(fmGetFullName(s.get()), c.name) << c.fs << "|" << c.hl << "|" << c.ll;
    // Read before fmGetFullPath is called, so the value is the one the name assembly left behind.
    EXPECT_EQ(s->fnIsRoot, c.rootAfterName) << c.name;
    EXPECT_EQ(s->fullNameValid, 1);
    EXPECT_STREQ(fmGetFullPath(s.get()), c.path) << c.fs << "|" << c.hl;
  }
}

TEST(FmName, SettersInvalidateTheCaches) {
  SpecPtr s = make("/home", "/user", "/a");
  EXPECT_STREQ(fmGetFullName(s.get()), "/home/user/a");
  EXPECT_STREQ(fmGetFullPath(s.get()), "/home/user");
  // With no server name set, this form loses its leading delimiter. The call also fills the third
  // cache, whose flag is checked after the next setter.
  EXPECT_STREQ(fmGetNTWFullName(s.get()), "home/user/a");
  ASSERT_EQ(fmSetFileName(s.get(), "/b"), 0);
  EXPECT_EQ(s->fullNameValid, 0);
  EXPECT_EQ(s->ntwFullNameValid, 0);
  EXPECT_EQ(s->fullPathValid, 1);  // a new last component keeps the path
  EXPECT_STREQ(fmGetFullName(s.get()), "/home/user/b");
  // The path is part of both the full name and the full path, so this setter has to drop both
  // caches; the two getters below would otherwise still return "/user".
  ASSERT_EQ(fmSetPathName(s.get(), "/other"), 0);
  EXPECT_EQ(s->fullPathValid, 0);
  EXPECT_STREQ(fmGetFullPath(s.get()), "/home/other");
  EXPECT_STREQ(fmGetFullName(s.get()), "/home/other/b");
  ASSERT_EQ(fmSetFileSpace(s.get(), "/srv"), 0);
  EXPECT_STREQ(fmGetFullName(s.get()), "/srv/other/b");
  // The volume plays no part in this record's full name, so the text cached by the getter above
  // stays valid.
  ASSERT_EQ(fmSetVolume(s.get(), "v"), 0);
  EXPECT_EQ(s->fullNameValid, 1);
  EXPECT_EQ(s->ntwFullNameValid, 0);
  // The length counts bytes from the start, delimiter included: 3 bytes of "/abcdef" are "/ab",
  // and 2 bytes of "/xyz" are "/x".
  ASSERT_EQ(fmzSetPathName(s.get(), "/abcdef", 3), 0);
  EXPECT_STREQ(s->hl, "/ab");
  ASSERT_EQ(fmzSetFileName(s.get(), "/xyz", 2), 0);
  EXPECT_STREQ(fmGetFullName(s.get()), "/srv/ab/x");
  // The cast picks the narrow overload; a bare nullptr would fit the wide one equally well and not
  // compile. Null empties the component instead of leaving a null pointer.
  ASSERT_EQ(fmSetFileName(s.get(), static_cast<const char*>(nullptr)), 0);
  EXPECT_STREQ(s->ll, "");
}

TEST(FmName, VolumeServerAndDelimiterSetters) {
  SpecPtr s = make("/fs", "/h", "/l");
  // A trailing delimiter is cut from the volume, but not once the type is FM_TSA_NDS. The setter
  // looks at the type when it is called, so set the type first.
  fmSetVolume(s.get(), "vol/");
  EXPECT_STREQ(s->volume, "vol");
  fmSetTsaType(s.get(), FM_TSA_NDS);
  fmSetVolume(s.get(), "tree/");
  EXPECT_STREQ(s->volume, "tree/");
  fmSetNTWServer(s.get(), "/server");
  EXPECT_STREQ(s->serverName, "server");
  // Unlike fmSetNTWServer, which strips a leading delimiter, the form that takes a pool stores the
  // text exactly as given.
  fmMPSetNTWServer(s->memPool, s.get(), "/kept");
  EXPECT_STREQ(s->serverName, "/kept");
  fmSetNTWAgent(s.get(), "/agent");
  EXPECT_STREQ(s->targetService, "agent");
  // The field keeps two characters at most, which is room enough for a delimiter such as "::".
  fmSetVolDelimiter(s.get(), "abc");
  EXPECT_STREQ(s->volDelimiter, "ab");
  fmSetDriveLetter(s.get(), 'c');
  EXPECT_EQ(s->driveLetter, 'C');
  // The answer to a null record differs from function to function: RC_INVALID_PARM here,
  // RC_NO_MEMORY for the snapshot handle, -1 for the status bits and 1 for the size check. Callers
  // cannot test for one common code.
  EXPECT_EQ(fmSetActualDriveLetter(nullptr, 'c'), RC_INVALID_PARM);
  EXPECT_EQ(fmSetSnapHandle(nullptr, 1), RC_NO_MEMORY);
  EXPECT_EQ(fmSetActualVolume(nullptr, "x"), RC_INVALID_PARM);
  EXPECT_EQ(fmSetActualVolume(s.get(), "act/"), 0);
  EXPECT_STREQ(s->actualVolume, "act");
  EXPECT_EQ(fmSetDeltaFileName(s.get(), nullptr), RC_INVALID_PARM);
  // An empty name is accepted but leaves the pointer null, so readers of this field must expect
  // null rather than "".
  EXPECT_EQ(fmSetMacHfsFsName(s.get(), ""), 0);
  EXPECT_EQ(s->macHfsFsName, nullptr);
  EXPECT_EQ(fmSetFSStatusFlagBits(nullptr), -1);
  EXPECT_EQ(fmIsFileSizeChecked(nullptr), 1);
  fmSetFsBasicType(nullptr, 3);  // ignored
}

TEST(FmName, ServerQualifiedPaths) {
  struct Case {
    uint16_t tsa;
    const char* fs;
    const char* path;
  };
  // The server name and a backslash go in front for the server types but not for FM_TSA_PLAIN. For
  // FM_TSA_SERVER_INFO and FM_TSA_NDS a fixed word replaces the file space, so "VOL:" does not
  // appear in the result.
  const Case kCases[] = {
      {FM_TSA_SERVER_FS, "VOL:", "SRV\\VOL:/dir"},
      {FM_TSA_SERVER_FS, "/", "SRV\\/dir"},  // root test leaves the file space out
      {FM_TSA_SERVER_INFO, "VOL:", "SRV\\SERVER SPECIFIC INFO:/dir"},
      {FM_TSA_NDS, "VOL:", "SRV\\NDS:/dir"},
      {FM_TSA_PLAIN, "VOL:", "VOL:/dir"},
  };
  for (const Case& c : kCases) {
    SpecPtr s = make(c.fs, "/dir", "/f");
    fmSetTsaType(s.get(), c.tsa);
    fmSetNTWServer(s.get(), "SRV");
    EXPECT_STREQ(fmGetFullPath(s.get()), c.path) << c.tsa;
  }
  // This record keeps its initial type, yet fmGetNTWFullName still adds the server. The braced
  // form leaves the server out and encloses the file space alone.
  SpecPtr s = make("VOL:", "/d", "/f");
  fmSetNTWServer(s.get(), "SRV");
  EXPECT_STREQ(fmGetNTWFullName(s.get()), "SRV\\VOL:/d/f");
  EXPECT_STREQ(fmGetFullBracedName(s.get()), "{VOL:}/d/f");
}

TEST(FmName, FileSpacePartForVmpAndDriveLetter) {
  SpecPtr s = make("/fs", "/d", "/f");
  // For a local file space with a drive letter, the upper-cased letter and a colon stand in for
  // fs, so "/fs" vanishes from the name.
  fmSetFsIsLocal(s.get(), 1);
  fmSetDriveLetter(s.get(), 'e');
  EXPECT_STREQ(fmGetFullName(s.get()), "E:/d/f");
  SpecPtr v = make("/fs", "/d", "/f");
  // Here the volume replaces fs: its first character, a '/', then the text from the colon on.
  // "ab:cd" thus becomes "a/:cd", and the 'b' is dropped.
  fmSetVolume(v.get(), "ab:cd");
  fmSetFsIsVMP(v.get(), 1);
  EXPECT_STREQ(fmGetFullName(v.get()), "a/:cd/d/f");
}

TEST(FmName, DelimiterStyles) {
  SpecPtr plain = make("/fs", "/a\\b", "/c");
  fmSetDelimiters(plain.get(), 1);  // tsaType 9: nothing changes
  EXPECT_EQ(plain->dirDelimiter, '/');

  // Both '\\' and ':' count as separators in this name space and are rewritten to '/'. A leading
  // ":\\" collapses into one delimiter, so ":\\c:d" becomes "/c/d".
  SpecPtr colon = make("VOL", "\\a:b", ":\\c:d");
  fmSetTsaType(colon.get(), FM_TSA_SERVER_FS);
  fmSetNameSpace(colon.get(), FM_NS_COLON);
  // Fills the cache first, so that the flag check below shows fmSetDelimiters clearing it: the
  // parts were rewritten and the old text no longer matches them.
  fmGetFullName(colon.get());
  ASSERT_EQ(fmSetDelimiters(colon.get(), 0), 0);
  EXPECT_EQ(colon->dirDelimiter, '/');
  EXPECT_STREQ(colon->volDelimiter, ":");
  EXPECT_STREQ(colon->hl, "/a/b");
  EXPECT_STREQ(colon->ll, "/c/d");
  EXPECT_EQ(colon->fullNameValid, 0);

  SpecPtr mac = make("VOL", "h", "l");
  fmSetTsaType(mac.get(), FM_TSA_SERVER_FS);
  fmSetDelimiters(mac.get(), 1);
  EXPECT_EQ(mac->dirDelimiter, ':');
  EXPECT_STREQ(mac->volDelimiter, "::");
  EXPECT_EQ(mac->reversedOrder, 0);

  // Directory-service style changes more than the delimiter: it also marks the record as reversed
  // and sets a backslash as escape character, since a '.' may occur inside a component.
  SpecPtr nds = make("T", ".a.b", ".c");
  fmSetTsaType(nds.get(), FM_TSA_NDS);
  fmSetDelimiters(nds.get(), 8);
  EXPECT_EQ(nds->dirDelimiter, '.');
  EXPECT_STREQ(nds->dirDelimiterStr, ".");
  EXPECT_EQ(nds->reversedOrder, 1);
  EXPECT_EQ(nds->escapeChar, '\\');
}

// The reversal works in place and by component, each one keeping its leading '.', so the text
// never changes length and needs no second buffer.
TEST(FmName, DirectoryServiceReverse) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case kCases[] = {
      {".a.b.c", ".c.b.a"},
      {".a\\.b.c", ".c.a\\.b"},  // one backslash keeps the '.' inside its component
      {".a\\\\.b", ".b.a\\\\"},  // an escaped escape does not
      {".one", ".one"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    // A writable copy is needed because the function changes its argument and the table holds
    // string literals. For the empty row, &buf[0] is the terminating zero.
    std::string buf = c.in;
    EXPECT_EQ(fmNDSReverse(&buf[0]), 0);
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
  }
  EXPECT_EQ(fmNDSReverse(nullptr), 0);

  SpecPtr s = make("", ".b", ".c");
  // The name space alone is enough to turn the order round; the type is left at its initial value,
  // and ".b" with ".c" comes out as ".c.b".
  fmSetNameSpace(s.get(), FM_NS_NDS);
  EXPECT_STREQ(fmGetFullName(s.get()), ".c.b");
}

TEST(FmName, DelimiterHelpers) {
  struct Case {
    const char* text;
    char esc;
    int count;
  };
  // An esc of 0 means that no character escapes. In "/a\\/b" the second '/' has one backslash
  // before it and is skipped, which leaves a count of 1.
  const Case kCases[] = {
      {"/a/b/c", 0, 3},      {"/a\\/b", '\\', 1},
      {"\\/a", '\\', 1},      // an escape at the very start does not escape
      {"/a\\\\/b", '\\', 2},  // a doubled escape does not escape
      {"", '\\', 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(fmCountDelimiters(c.text, '/', c.esc), c.count) << c.text;
  // Delimiters stand at offsets 0, 2, 5 and 7, but the one at 5 is escaped. The third that counts
  // is therefore at 7, a fourth does not exist and gives null, and count 0 gives the start of the
  // text.
  char text[] = "/a/b\\/c/d";
  EXPECT_EQ(fmDirectoryAtCount(text, 2, '/', '\\'), text + 2);
  EXPECT_EQ(fmDirectoryAtCount(text, 3, '/', '\\'), text + 7);
  EXPECT_EQ(fmDirectoryAtCount(text, 4, '/', '\\'), nullptr);
  EXPECT_EQ(fmDirectoryAtCount(text, 0, '/', '\\'), text);
  char conv[] = "a:b:c";
  // Only the first 3 bytes are converted: the colon at offset 1 changes, the one at offset 3
  // stays.
  EXPECT_EQ(fmConvertCharacter(conv, 3, ':', '/'), 1);
  EXPECT_STREQ(conv, "a/b:c");
}

TEST(FmName, MoveHLtoLL) {
  SpecPtr s = make("/fs", "/a/b/c", "");
  ASSERT_EQ(fmMoveHLtoLL(s.get()), 0);
  EXPECT_STREQ(s->hl, "/a/b");
  EXPECT_STREQ(s->ll, "/c");
  // Without a delimiter in hl there is no component to move, so both parts stay as they are and
  // the existing ll is not overwritten.
  SpecPtr none = make("/fs", "abc", "/x");
  fmMoveHLtoLL(none.get());
  EXPECT_STREQ(none->hl, "abc");
  EXPECT_STREQ(none->ll, "/x");
  // Directory-service names are held in reverse order: the last natural
  // component is the first one of hl.
  SpecPtr nds = make("T", ".c.b.a", "");
  fmSetTsaType(nds.get(), FM_TSA_NDS);
  fmSetNameSpace(nds.get(), FM_NS_NDS);
  // Must follow fmSetTsaType, since the call has no effect on a record of the initial type.
  fmSetDelimiters(nds.get(), 8);
  ASSERT_EQ(fmMoveHLtoLL(nds.get()), 0);
  EXPECT_STREQ(nds->ll, ".c");
  EXPECT_STREQ(nds->hl, ".b.a");
}

TEST(FmName, ConCatSwapAndUpperCase) {
  SpecPtr s = make("/fs", "/h", "/l");
  fmConCat(s.get(), "/more", FM_PART_HL);
  fmConCat(s.get(), ".txt", FM_PART_LL);
  fmConCat(s.get(), "x", 4);  // not a part: nothing appended
  EXPECT_STREQ(fmGetFullName(s.get()), "/fs/h/more/l.txt");
  fmSetNTWServer(s.get(), "SRV");
  // This part joins the server name and the file space into fs itself. No text is needed for it,
  // so null is accepted.
  fmConCat(s.get(), nullptr, FM_PART_SERVERFS);
  EXPECT_STREQ(s->fs, "/SRV\\/fs");
  fmSetAltPathName(s.get(), "/alt");
  fmConCat(s.get(), "2", FM_PART_ALTPATH);
  fmSetAltFileName(s.get(), "/f");
  // An exchange, not a copy: the previous path, including the appended "/more", is found
  // afterwards in altPathName.
  fmSwapAltName(s.get());
  EXPECT_STREQ(s->hl, "/alt2");
  EXPECT_STREQ(s->ll, "/f");
  EXPECT_STREQ(s->altPathName, "/h/more");
  SpecPtr u = make("/fs", "/dir", "/file.Txt");
  fmUpperCaseFullName(u.get());
  EXPECT_STREQ(u->hl, "/DIR");
  EXPECT_STREQ(u->ll, "/FILE.TXT");
}

TEST(FmName, AliasFormSavesAndRestoresTheFileSpace) {
  SpecPtr s = make("/real", "/d", "/f");
  fmSetVolNameAlias(s.get(), "/snap");
  fmSetDriveLetter(s.get(), 'q');
  // Compares pointers on purpose: outside the alias form the function hands back the record's own
  // fs.
  EXPECT_EQ(fmGetActualFileSpace(s.get()), s->fs);
  // Switching on saves fs in actualVolName and the drive letter in actualDriveLetter, then puts
  // the alias into fs and clears driveLetter. If the letter stayed, it could take the place of the
  // alias in assembled names.
  ASSERT_EQ(fmSetSpecUseVolAlias(s.get(), 1), 0);
  EXPECT_EQ(s->useVolAlias, 1);
  EXPECT_STREQ(s->fs, "/snap");
  EXPECT_STREQ(s->actualVolName, "/real");
  EXPECT_EQ(s->actualDriveLetter, 'Q');
  EXPECT_EQ(s->driveLetter, 0);
  EXPECT_STREQ(fmGetFullName(s.get()), "/snap/d/f");
  // While the alias is in use, the plain getters return the alias form and the "Actual" ones
  // rebuild the name from the saved file space.
  EXPECT_STREQ(fmGetActualFullName(s.get()), "/real/d/f");
  EXPECT_STREQ(fmGetActualFullPath(s.get()), "/real/d");
  EXPECT_STREQ(fmGetActualFileSpace(s.get()), "/real");
  // Switching back restores both saved values and clears actualVolName, so the record can be
  // switched again later.
  ASSERT_EQ(fmSetSpecUseVolAlias(s.get(), 0), 0);
  EXPECT_EQ(s->useVolAlias, 0);
  EXPECT_STREQ(s->fs, "/real");
  EXPECT_EQ(s->driveLetter, 'Q');
  EXPECT_EQ(s->actualVolName, nullptr);
  EXPECT_EQ(fmUseVolNameAlias(nullptr), RC_INVALID_PARM);
}

TEST(FmName, CaseSensitivity) {
  SpecPtr s = make("/fs", "", "");
  struct Case {
    uint16_t tsa;
    uint32_t ns;
    int flag;
    int want;
  };
  // For FM_TSA_SERVER_FS the name space decides: 2 is sensitive even with flag 0, while 0, 1 and
  // 10 are insensitive even with flag 1. Name space 11 follows the flag, and for FM_TSA_PLAIN the
  // flag alone counts.
  const Case kCases[] = {
      {FM_TSA_SERVER_FS, 2, 0, 1},  {FM_TSA_SERVER_FS, 0, 1, 0},  {FM_TSA_SERVER_FS, 1, 1, 0},
      {FM_TSA_SERVER_FS, 10, 1, 0}, {FM_TSA_SERVER_FS, 11, 1, 1}, {FM_TSA_SERVER_FS, 11, 0, 0},
      {FM_TSA_PLAIN, 2, 0, 0},      {FM_TSA_PLAIN, 0, 1, 1},
  };
  for (const Case& c : kCases) {
    fmSetTsaType(s.get(), c.tsa);
    fmSetNameSpace(s.get(), c.ns);
    fmSetFSCaseSensitivity(s.get(), c.flag);
    EXPECT_EQ(fmIsCaseSensitive(s.get()), c.want) << c.tsa << " " << c.ns << " " << c.flag;
  }
}

TEST(FmName, CopyInPoolCarriesValidCachesOnly) {
  SpecPtr s = make("/fs", "/h", "/l");
  // Only the full name is built before the copy, so the copy should arrive with a valid name cache
  // and an invalid path cache.
  fmGetFullName(s.get());
  fmSetDeltaFileName(s.get(), "/tmp/delta");  // isDelta not set: not copied
  s->markExcludedDirs = 1;
  s->accessChecked = 1;
  s->localWord11 = 7;
  fmSetSystemObjectName(s.get(), "sys");
  int pool = rvqpCreate(4, __FILE__, __LINE__);
  ASSERT_NE(pool, -1);
  fileSpec_t* c = fmMPCopyFileSpec(pool, s.get());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->memPool, pool);
  EXPECT_EQ(c->fullNameValid, 1);
  EXPECT_STREQ(c->fullName, "/fs/h/l");
  // The cached text must be duplicated too; a shared pointer would dangle once the source's pool
  // is gone.
  EXPECT_NE(c->fullName, s->fullName);
  EXPECT_EQ(c->fullPathValid, 0);
  EXPECT_EQ(c->deltaFileName, nullptr);
  EXPECT_EQ(c->markExcludedDirs, 1u);
  EXPECT_EQ(c->accessChecked, 0);
  EXPECT_EQ(c->localWord11, 0u);
  EXPECT_EQ(c->systemObjectName, nullptr);
  // The delta file name travels only with this flag set, which is why the first copy has none and
  // the second has it.
  s->isDelta = 1;
  fileSpec_t* c2 = fmMPCopyFileSpec(pool, s.get());
  ASSERT_TRUE(c2);
  EXPECT_STREQ(c2->deltaFileName, "/tmp/delta");
  EXPECT_EQ(fmMPCopyFileSpec(-1, s.get()), nullptr);
  EXPECT_EQ(fmMPCopyFileSpec(pool, nullptr), nullptr);
  // Frees c and c2 along with the pool, so neither is deleted on its own and neither may be used
  // from here on.
  rvqpDestroy(pool, __FILE__, __LINE__);

  // Left as a raw pointer because it lives in the pool of s. Wrapping it in a SpecPtr would
  // destroy that pool a second time.
  fileSpec_t* same = fmCopyFileSpec(s.get());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->memPool, s->memPool);  // goes with the source's pool
  EXPECT_EQ(fmCopyFileSpec(nullptr), nullptr);
}

TEST(FmName, DuplicateOutlivesItsSourceWithItsNameList) {
  SpecPtr s = make("/fs", "/h", "/l");
  s->nameList = new_LinkedList(nullptr, s->memPool);
  ASSERT_TRUE(s->nameList);
  // Arrays on the stack, so the pointer check at the end can tell copied item text from a shared
  // pointer.
  char a[] = "first", b[] = "second";
  s->nameList->llInsertAtBottom(s->nameList, a);
  s->nameList->llInsertAtBottom(s->nameList, b);
  s->accessChecked = 1;
  s->accessValue = 42;
  s->markExcludedDirs = 1;
  fmSetVolNameAlias(s.get(), "/alias");
  SpecPtr d(fmFileSpecDup(s.get()));
  ASSERT_TRUE(d);
  EXPECT_NE(d->memPool, s->memPool);
  // Released before the duplicate is read, so that a pointer still leading into the old pool would
  // be used after its memory was freed.
  s.reset();  // the duplicate shares nothing with its source
  EXPECT_STREQ(fmGetFullName(d.get()), "/fs/h/l");
  // The duplicate keeps the access result but not markExcludedDirs, just the opposite of
  // fmMPCopyFileSpec.
  EXPECT_EQ(d->accessChecked, 1);
  EXPECT_EQ(d->accessValue, 42u);
  EXPECT_EQ(d->markExcludedDirs, 0u);
  EXPECT_STREQ(d->volNameAlias, "/alias");
  ASSERT_TRUE(d->nameList);
  ASSERT_EQ(d->nameList->llGetNumItems(d->nameList), 2u);
  llNode_t* n = d->nameList->llGetNextItem(d->nameList, nullptr);
  EXPECT_STREQ(static_cast<char*>(d->nameList->llGetData(d->nameList, n)), "first");
  EXPECT_NE(d->nameList->llGetData(d->nameList, n), static_cast<void*>(a));
}

TEST(FmName, DeleteWipesTheClientKeyBeforeThePoolGoes) {
  fileSpec_t* s = fmNewFileSpec("/fs", "/h", "/l");
  ASSERT_TRUE(s);
  ASSERT_EQ(fmSetClientEncrKey(s, "secret-key"), 0);
  // Taken before the delete, since the record may not be read afterwards.
  char* key = s->clientEncrKey;
  // Keep the pool alive across the delete to look at the key's bytes: the
  // record is pointed at an unused handle, whose destruction does nothing.
  int pool = s->memPool;
  s->memPool = -1;
  fmDeleteFileSpec(s);
  EXPECT_EQ(std::string(key, 10), std::string(10, '\0'));
  // The record no longer held the real handle, so the delete could not free this pool and the test
  // has to.
  rvqpDestroy(pool, __FILE__, __LINE__);
  fmDeleteFileSpec(nullptr);
}

TEST(FmName, ReplacingTheClientKeyWipesTheOldOne) {
  SpecPtr s = make("/fs", "", "");
  fmSetClientEncrKey(s.get(), "old-key");
  // The replaced text still lies in the record's pool, which lives until s is deleted, so its
  // bytes can be inspected after the new key is set.
  char* old = s->clientEncrKey;
  fmSetClientEncrKey(s.get(), "new");
  EXPECT_EQ(std::string(old, 7), std::string(7, '\0'));
  EXPECT_STREQ(s->clientEncrKey, "new");
}

TEST(FmName, NamesLongerThanThePathLimitAssembleWhole) {
  std::string hl = "/" + std::string(3000, 'd');
  std::string ll = "/" + std::string(3000, 'f');
  SpecPtr s = make("/fs", hl.c_str(), ll.c_str());
  const char* name = fmGetFullName(s.get());
  ASSERT_TRUE(name);
  // 3 for "/fs" plus 3001 for each long part makes 6005 characters; a fixed path-sized buffer
  // would have cut the name.
  EXPECT_EQ(strlen(name), 3u + hl.size() + ll.size());
}

TEST(FmName, WideForms) {
  SpecPtr s(fmNewFileSpec(L"/fs", L"/h", L"/l"));
  ASSERT_TRUE(s);
  EXPECT_STREQ(fmGetFullName(s.get()), "/fs/h/l");
  ASSERT_EQ(fmSetVirtualFSName(s.get(), L"/virt"), 0);
  EXPECT_STREQ(s->virtualFSName, "/virt");
}

// A wide name with a character the local code set cannot hold is refused
// whole: a cut name would name another file.
TEST(FmName, WideNamesWithoutALocalFormAreRefused) {
  // Copied into a string because the next setlocale call may overwrite the buffer that the
  // returned pointer leads to.
  std::string saved = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  SpecPtr s(fmNewFileSpec(L"/fs", L"/h", L"/l"));
  ASSERT_TRUE(s);
  // Raised by hand, without building a name, so that a refused setter which still cleared it would
  // be noticed.
  s->fullNameValid = 1;
  using Setter = int (*)(fileSpec_t*, const wchar_t*);
  struct Case {
    const char* what;
    Setter set;
    // A pointer to member lets one loop check the field that belongs to each setter. The Setter
    // type also selects the wide overload of each function.
    char* fileSpec_t::*field;
    const char* kept;
  };
  const Case kCases[] = {
      {"file space", fmSetFileSpace, &fileSpec_t::fs, "/fs"},
      {"path", fmSetPathName, &fileSpec_t::hl, "/h"},
      {"file name", fmSetFileName, &fileSpec_t::ll, "/l"},
      {"virtual file space", fmSetVirtualFSName, &fileSpec_t::virtualFSName, ""},
      {"virtual path", fmSetVirtualHLName, &fileSpec_t::virtualHLName, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.set(s.get(), L"/caf\u00e9.txt"), RC_FILE_NAME_TOO_LONG) << c.what;
    // The two virtual names were never set and may be null, which is read here as empty.
    EXPECT_STREQ(s.get()->*c.field ? s.get()->*c.field : "", c.kept) << c.what;
  }
  EXPECT_EQ(s->fullNameValid, 1);  // nothing changed, nothing to rebuild
  EXPECT_EQ(fmNewFileSpec(L"/fs", L"/h", L"/caf\u00e9.txt"), nullptr);
  EXPECT_EQ(fmSetFileName(s.get(), L"/cafe.txt"), 0);
  EXPECT_STREQ(s->ll, "/cafe.txt");
  // The locale belongs to the whole process, so it is put back for the tests that run later.
  setlocale(LC_CTYPE, saved.c_str());
}

TEST(FmName, VolSpec) {
  // A volSpec_t has no SpecPtr to look after it and needs the fmDeleteVolSpec at the end.
  volSpec_t* v = fmNewVolSpec(nullptr);
  ASSERT_TRUE(v);
  EXPECT_STREQ(v->fs, "");
  EXPECT_EQ(v->tsaType, 9);
  EXPECT_EQ(v->mntPntFlag, 1);
  EXPECT_EQ(v->bIsFSCaseSensitive, 1);
  fmSetVolDelimiters(v, 8);  // tsaType 9: unchanged
  EXPECT_EQ(v->dirDelimiter, '/');
  fmSetVolTsaType(v, FM_TSA_SERVER_FS);
  fmSetVolDelimiters(v, 1);
  EXPECT_EQ(v->dirDelimiter, ':');
  EXPECT_STREQ(v->volDelimiter, "::");
  fmSetVolNTWServer(v, "/srv");
  EXPECT_STREQ(v->serverName, "srv");
  fmDeleteVolSpec(v);
}

TEST(FmName, CreationTracesTheSpecification) {
  testsupport::TempDir dir;
  ASSERT_EQ(new_TraceObject(ctCLBackup, pthread_self(), trTIDProc), 0);
  char classes[] = "FS";
  ASSERT_EQ(trEnable(classes, 1), 0);
  std::string out = dir.file("trace.out");
  ASSERT_EQ(trBegin(&out[0], 0), 0);
  SpecPtr s = make("/home", "/user", "/a");
  // Set after creation, so the "macHfsFsName  : hfs" line can come only from the explicit
  // fmPrintFileSpec call.
  fmSetMacHfsFsName(s.get(), "hfs");
  fmPrintFileSpec(s.get());
  // The trace is closed before its file is read, so that the lines written so far are all in it.
  trClose(1);
  delete_TraceObject();
  std::string text = testsupport::readFile(out);
  for (const char* want :
       {"FileSpec\n\nfsID          : 0\nfs            : /home\nhl            : /user\n"
        "ll            : /a\nvolume        : \nserverName    : \ntargetService : \n"
        "connection    : 0\ntsaType       : 9\nfsBasicType   : 65535\nbIsMacHfsFS   : False\n",
        "macHfsFsName  : hfs\n", "bIsFSCaseSensitive : True\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n---\n" << text;
}

}  // namespace

// psGetFullName gives the real name whether or not the alias is in use, and null for a null
// record; fmGetFullName follows the alias.
TEST(PsGetFullName, ActualNameInTheAliasForm) {
  EXPECT_EQ(psGetFullName(nullptr), nullptr);
  fileSpec_t* s = fmNewFileSpec("/real", "/d", "/f");
  ASSERT_NE(s, nullptr);
  fmSetVolNameAlias(s, "/snap");
  EXPECT_STREQ(psGetFullName(s), "/real/d/f");
  ASSERT_EQ(fmSetSpecUseVolAlias(s, 1), 0);
  EXPECT_STREQ(fmGetFullName(s), "/snap/d/f");
  EXPECT_STREQ(psGetFullName(s), "/real/d/f");
  ASSERT_EQ(fmSetSpecUseVolAlias(s, 0), 0);
  EXPECT_STREQ(psGetFullName(s), "/real/d/f");
  fmDeleteFileSpec(s);
}
