// The settings after the pattern of the include statements that take them.
#include "common/pol/ieoptval.h"

#include <cstring>
#include <string>

#include "common/pol/inclexcl.h"
#include "common/pol/test/iefixture.h"

namespace {

using ietest::IEFixture;

// The newest main-list entry (the statement just read).
mxInclExcl* newest(inclExclObj* obj, ieList_e list = ieListMain) {
  // The guard lasts only until this function returns, so the entry is used unlocked afterwards.
  // That holds here because these tests start no thread of their own and finish with an entry
  // before reading the next statement.
  auto g = obj->readGuard();
  return obj->head(list);
}

TEST_F(IEFixture, OptionValueCodes) {
  struct Case {
    const char* text;
    int want;
  };
  // One bad word refuses the whole statement: SNAPSHOTCACHESIZE=50 is taken when it stands alone,
  // so the last row fails only for the bare TOC behind it. Values are not freely shortened either,
  // as TOC=P and FILELEVELTYPE=D show.
  const Case kCases[] = {
      {"INCLUDE.FS.NAS /vol TOC=PRE", 0},
      {"INCLUDE.FS.NAS /vol TOC=P", RC_OPT_INVALID},
      {"INCLUDE.FS.NAS /vol TOC=", RC_OPT_INVALID},
      {"INCLUDE.FS.NAS /vol SIZE=1K", RC_OPT_INVALID},  // not a NAS setting
      {"INCLUDE.FS /home FILELEVELTYPE=SNAPSHOT", RC_OPT_INVALID},
      {"INCLUDE.FS /home FILELEVELTYPE=D", RC_OPT_INVALID},
      {"INCLUDE.FS /home SNAPSHOTPROVIDERFS=VSS", RC_OPT_INVALID},
      {"INCLUDE.FS /home SNAPSHOTPROVIDERFS=NONE", 0},
      {"INCLUDE.IMAGE /export SNAPSHOTPROVIDERIMAGE=LINUX_LVM", RC_OPT_INVALID},
      {"INCLUDE.IMAGE /export DYNAMICIMAGE=MAYBE", RC_OPT_INVALID},
      {"INCLUDE.IMAGE /export NOSUCHOPTION=1", RC_OPT_INVALID},
      {"INCLUDE.IMAGE /export FILELEVELTYPE=DYNAMIC", RC_OPT_INVALID},  // a file-system setting
      {"INCLUDE.IMAGE /export IMAGETYPE=SNAPSHOT", 0},
      {"INCLUDE.IMAGE /export SNAPSHOTCACHESIZE=50 TOC", RC_OPT_INVALID},  // not name=value
  };
  for (const Case& c : kCases) EXPECT_EQ(stmt(c.text), c.want) << c.text;
}

// The snapshot settings of INCLUDE.FS and INCLUDE.IMAGE are held by the
// statement and checked against their options' ranges, whether or not this
// platform takes them in an options file.
TEST_F(IEFixture, SnapshotSettingsTakeTheirRanges) {
  struct Case {
    const char* text;
    int want;
    int cacheSize;     // the statement's value when taken, else -1
    long idleRetries;  // likewise
  };
  // The accepted rows reuse /home and /export in one object, so each check relies on a repeated
  // pattern leaving the newer statement, with its own settings, at the head. The cache size is
  // tried on both sides of its limits: 1 and 100 are taken, 0 and 101 are not.
  const Case kCases[] = {
      {"INCLUDE.FS /home SNAPSHOTCACHESIZE=50", 0, 50, -1},
      {"INCLUDE.FS /home SNAPSHOTCACHESIZE=1", 0, 1, -1},
      {"INCLUDE.FS /home SNAPSHOTCACHESIZE=100", 0, 100, -1},
      {"INCLUDE.FS /home SNAPSHOTCACHESIZE=0", RC_OPT_INVALID, -1, -1},
      {"INCLUDE.FS /home SNAPSHOTCACHESIZE=101", RC_OPT_INVALID, -1, -1},
      {"INCLUDE.FS /home SNAPSHOTCACHESIZE=ten", RC_OPT_INVALID, -1, -1},
      {"INCLUDE.IMAGE /export SNAPSHOTCACHESIZE=50", 0, 50, -1},
      {"INCLUDE.IMAGE /export SNAPSHOTCACHESIZE=101", RC_OPT_INVALID, -1, -1},
      {"INCLUDE.FS /home SNAPSHOTFSIDLERETRIES=7", 0, -1, 7},
      {"INCLUDE.FS /home SNAPSHOTFSIDLERETRIES=100", RC_OPT_INVALID, -1, -1},
      {"INCLUDE.FS /home SNAPSHOTCACHESIZE=40 SNAPSHOTFSIDLERETRIES=3", 0, 40, 3},
      {"INCLUDE.FS /home SNAPSHOTCACHELOCATION=/var/snap", 0, -1, -1},
      {"INCLUDE.FS /home SNAPSHOTCACHELOCATION=/var/snap SNAPSHOTCACHESIZE=20", 0, 20, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // This must stop the test on a mismatch: after an unexpected refusal the head of the list
    // would be an earlier row's entry, or none at all.
    ASSERT_EQ(stmt(c.text), c.want);
    if (c.want != 0) continue;
    // The cast gives null both for an entry without settings and for settings of another statement
    // type, so one assertion covers the two.
    auto* v = dynamic_cast<DccIEOptValFs*>(newest(ie())->optVals);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->opts(), nullptr);
    // A -1 in the table means the flag must be off, and the stored number is then not looked at.
    // The row with 40 and 3 expects both flags on; the row with only 7 retries expects the cache
    // size flag off.
    EXPECT_EQ(v->cacheSizeGiven, c.cacheSize >= 0);
    if (c.cacheSize >= 0) EXPECT_EQ(v->opts()->opt.SNAPSHOTCACHESIZE, c.cacheSize);
    EXPECT_EQ(v->idleRetriesGiven, c.idleRetries >= 0);
    if (c.idleRetries >= 0)
      EXPECT_EQ(static_cast<long>(v->opts()->opt.SNAPSHOTFSIDLERETRIES), c.idleRetries);
    const bool location = strstr(c.text, "SNAPSHOTCACHELOCATION") != nullptr;
    EXPECT_EQ(v->cacheLocGiven, location);
    if (location) EXPECT_STREQ(v->opts()->opt.SNAPSHOTCACHELOCATION, "/var/snap");
  }
  // The client's own options still refuse what this platform cannot honour.
  EXPECT_EQ(stmt("SNAPSHOTCACHESIZE", "50"), RC_OPT_INVALID);
  EXPECT_EQ(stmt("SNAPSHOTCACHELOCATION", "/var/snap"), RC_OPT_INVALID);
}

TEST_F(IEFixture, NasTableOfContents) {
  struct Case {
    const char* value;
    unsigned char toc;
  };
  // The mixed spellings show that case is ignored and that y alone will do for yes.
  const Case kCases[] = {{"PRE", IE_TOC_PREFERRED}, {"y", IE_TOC_YES}, {"No", IE_TOC_NO}};
  for (const Case& c : kCases) {
    ASSERT_EQ(stmt(std::string("INCLUDE.FS.NAS /vol TOC=") + c.value), 0) << c.value;
    auto* v = dynamic_cast<DccIEOptValNAS*>(newest(ie())->optVals);
    ASSERT_NE(v, nullptr) << c.value;
    EXPECT_EQ(v->toc, c.toc) << c.value;
    EXPECT_EQ(v->given, 1u);
  }
}

TEST_F(IEFixture, FileSystemValues) {
  // DISKCACHEMETHOD sets two fields: memEff becomes 1, just as for YES, and diskCacheMethod is
  // what tells the two apart.
  ASSERT_EQ(stmt("INCLUDE.FS /a MEMORYEFFICIENTBACKUP=DISKCACHEMETHOD"), 0);
  auto* v = dynamic_cast<DccIEOptValFs*>(newest(ie())->optVals);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->memEff, 1);
  EXPECT_TRUE(v->diskCacheMethod);
  ASSERT_EQ(stmt("INCLUDE.FS /b MEMORYEFFICIENTBACKUP=YES DISKCACHELOCATION=/var/cache"), 0);
  v = dynamic_cast<DccIEOptValFs*>(newest(ie())->optVals);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->memEff, 1);
  EXPECT_FALSE(v->diskCacheMethod);
  EXPECT_STREQ(v->diskCacheLoc, "/var/cache");
  EXPECT_TRUE(v->diskCacheLocGiven);
  // The path is 1279 characters long, the slash and 1278 letters, and is refused rather than cut.
  EXPECT_EQ(stmt("INCLUDE.FS", "/c DISKCACHELOCATION=/" + std::string(1278, 'd')), RC_OPT_INVALID);
}

// The detailed listing of a statement's settings.
TEST_F(IEFixture, DetailsOfTheSettings) {
  ASSERT_EQ(stmt("INCLUDE.IMAGE /export DYNAMICIMAGE=YES"), 0);
  std::string d = testsupport::written([&](FILE* f) { PrintIEDetails(newest(ie()), f); });
  // The leading blanks and the line end are part of the searched text, so the column layout is
  // checked too. Settings that were not given still get a line.
  EXPECT_NE(d.find("           DYNAMIC IMAGE: YES\n"), std::string::npos) << d;
  EXPECT_NE(d.find("       SNAPSHOTCACHESIZE: <not entered>\n"), std::string::npos) << d;
  EXPECT_NE(d.find("           FILELEVELTYPE: <not entered>\n"), std::string::npos) << d;
  EXPECT_NE(d.find("                 MC NAME: <not entered>\n"), std::string::npos) << d;

  ASSERT_EQ(stmt("INCLUDE.FS /home FILELEVELTYPE=DYNAMIC"), 0);
  d = testsupport::written([&](FILE* f) { PrintIEDetails(newest(ie()), f); });
  // The value is printed in lower case although the statement gave it in capitals.
  EXPECT_NE(d.find("           FILELEVELTYPE: dynamic\n"), std::string::npos) << d;

  // A NAS statement is valid without settings and then lists a single OPTIONS line.
  ASSERT_EQ(stmt("INCLUDE.FS.NAS /vol"), 0);
  d = testsupport::written([&](FILE* f) { PrintIEDetails(newest(ie()), f); });
  EXPECT_NE(d.find("                 OPTIONS: <not entered>.\n"), std::string::npos) << d;
  EXPECT_EQ(PrintIEDetails(nullptr, stdout), RC_NO_MEMORY);
}

TEST_F(IEFixture, SizeThreshold) {
  ASSERT_EQ(stmt("INCLUDE.SIZE /d/* C SIZE=1K"), 0);
  // Size statements have a list of their own, so the main list would not show this entry. 1K is 1
  // * 1024 = 1024 bytes.
  EXPECT_EQ(newest(ie(), ieListSize)->sizeThreshold, 1024u);
  EXPECT_EQ(newest(ie(), ieListSize)->optVals, nullptr);  // the size keeps no object
  // An unknown unit has its own return code, unlike a size of 0, which gives RC_OPT_INVALID.
  EXPECT_EQ(stmt("INCLUDE.SIZE /e/* C SIZE=1X"), RC_INVALID_PARM);
}

TEST(IEOptVal, SupportsOptionValues) {
  // The range runs past the last named function, Size at 21, so codes 22 to 24 must answer 0 as
  // well.
  for (int f = 0; f < 25; ++f) {
    bool want = f == FUNC_IE_FS || f == FUNC_IE_IMAGE || f == FUNC_IE_NAS || f == FUNC_IE_SIZE;
    EXPECT_EQ(mxSupportsOptionValues(IE_MODE_INCLUDE, f), want ? 1 : 0) << f;
    EXPECT_EQ(mxSupportsOptionValues(IE_MODE_EXCLUDE, f), 0) << f;
  }
}

}  // namespace
