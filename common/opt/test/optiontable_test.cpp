// Tests of the option vocabulary: ids, abbreviations, the generic parser,
// sources, platforms, defaults and the optcheck program.
#include "common/opt/optiontable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common/opt/clientopt.h"
#include "common/unxsvc/nfsstat.h"

namespace {

// A fresh options object of the command-line client that accepts every source.
struct OptTest : ::testing::Test {
  // The constructor cannot return a code, so SetUp has to ask the object whether it was built.
  clientOptions o{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a
    // half-built object.
    ASSERT_EQ(o.constructed, 1);
    ASSERT_NE(o.optGetShTabP(), nullptr);
    // Widened before any set() call: with a narrower mode some rows answer 400 because of their
    // source, which would look the same as a refused value.
    ASSERT_EQ(o.optSetValidMode(OPT_SOURCE_ANY), 0);
  }
  // Note the order, value before keyword. ValidateOption takes writable text, so both literals are
  // copied into strings first; an apply of 0 checks the value without storing it.
  int set(const char* keyword, const char* value, int apply = 1) {
    std::string kw = keyword, v = value;
    return o.ValidateOption(&v[0], &kw[0], apply);
  }
};

// Ids that the system's wire formats, tables and other units rely on.
TEST(OptionIds, NamedIdsKeepTheirValues) {
  struct Case {
    const char* keyword;
    unsigned short id;
  };
  // Full keywords and abbreviations are mixed here. AL is enough for ALL (401) and RVQTRACEL for
  // RVQTRACELISTEN (170), but RVQTRACE is one letter too short and gives 999, the id of the
  // closing row, which stands for no match.
  static const Case kCases[] = {
      {"ERRORPROG", 185},
      {"RVQTRACELISTEN", 170},
      {"TFLAGS", 371},
      {"TRACE", 400},
      {"ALL", 401},
      {"OFF", 418},
      {"ON", 419},
      {"BASIC", 442},
      {"AL", 401},
      {"RVQTRACEL", 170},
      {"RVQTRACE", 999},
      {"TRAC", 999},
      {"ERRORP", 185},
      {"OPTFILE", 292},
      {"SERVERNAME", 348},
      {"TRACEFILE", 374},
      {"TRACEFLAGS", 375},
      {"TRACEMAX", 376},
      {"TRACESEGSIZE", 380},
      {"TESTFLAGS", 370},
      {"ERRORLOGNAME", 183},
      {"ERRORLOGRETENTION", 184},
      {"ERRORLOGMAX", 614},
      {"SCHEDLOGNAME", 342},
      {"SCHEDLOGRETENTION", 343},
      {"AUDITLOGGING", 208},
      {"AUDITLOGNAME", 209},
      {"SCHEDLOGMAX", 615},
      {"DOMAIN", 167},
      {"EXCLUDE", 187},
      {"EXCLUDE.BACKUP", 188},
      {"EXCLUDE.DIR", 189},
      {"EXCLUDE.FILE", 190},
      {"EXCLUDE.FILE.BACKUP", 191},
      {"EXCLUDE.FILE.SPACEMGMT", 192},
      {"EXCLUDE.FS", 193},
      {"EXCLUDE.SPACEMGMT", 194},
      {"INCLEXCL", 222},
      {"INCLUDE", 223},
      {"INCLUDE.FILE", 224},
      {"INCLUDE.FS", 226},
      {"QUIET", 322},
      {"VERBOSE", 391},
      {"INCLUDE.SIZE", 455},
      {"INCLUDE.ARCHIVE", 460},
      {"INCLUDE.BACKUP", 461},
      {"INCLUDE.IMAGE", 462},
      {"EXCLUDE.ARCHIVE", 463},
      {"EXCLUDE.IMAGE", 464},
      {"INCLUDE.ENCRYPTION", 469},
      {"EXCLUDE.ENCRYPTION", 470},
      {"INCLUDE.FS.NAS", 497},
      {"EXCLUDE.FS.NAS", 498},
      {"DOMAIN.NAS", 499},
      {"INCLUDE.SUBFILE", 501},
      {"EXCLUDE.SUBFILE", 502},
      {"INCLUDE.COMPRESSION", 503},
      {"EXCLUDE.COMPRESSION", 504},
      {"INCLUDE.SYSTEMOBJECT", 505},
      {"EXCLUDE.SYSTEMOBJECT", 506},
      {"EXCLUDE.RESTORE", 507},
      {"INCLUDE.SYSTEMSTATE", 508},
      {"EXCLUDE.SYSTEMSERVICE", 509},
      {"EXCLUDE.ATTRIBUTE.SYMLINK", 608},
      {"INCLUDE.ATTRIBUTE.SYMLINK", 609},
      {"LANGUAGE", 242},
      {"TCPPORT", 367},
      {"TCPSERVERADDRESS", 368},
      {"DESCRIPTION", 404},
      {"PRESERVEPATH", 421},
      {"PP", 421},
      {"NFSTIMEOUT", 282},
      {"SNAPSHOTPROVIDERFS", 751},
      {"ZZZLASTENTRY", 999},
  };
  for (const Case& c : kCases) EXPECT_EQ(optGetOptionId(c.keyword), c.id) << c.keyword;
  // Keywordless rows that other units read by id.
  clientOptions o(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  // Such an id must have a row in the option table and no keyword in the index, so code that
  // prints a keyword by id has to expect null.
  for (unsigned short id : {165, 595, 598, 599, 601, 602, 603, 604}) {
    ASSERT_NE(o.optGetOptEntry(id), nullptr) << id;
    EXPECT_EQ(optSTGetKeyWord(o.optGetShTabP(), id), nullptr) << id;
  }
}

TEST(OptionIds, IdsAreUniqueAndNeverReuseExpiredOnes) {
  std::set<unsigned short> live;
  int rows = 0;
  // The break comes before the increment, so rows leaves out the closing row: 312 real rows plus
  // that one make the 313 checked below.
  for (const optionEntry* r = optionTable;; ++r, ++rows) {
    if (r->id == OPT_ZZZLASTENTRY) break;
    EXPECT_GE(r->id, 122) << r->id;
    EXPECT_LE(r->id, 775) << r->id;
    // insert() reports false in second when the id is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(live.insert(r->id).second) << "duplicate id " << r->id;
  }
  EXPECT_EQ(rows + 1, optionTableEntries);
  EXPECT_EQ(optionTableEntries, 313);
  EXPECT_EQ(optOptTableEntries, 307);
  // Every keyword names a row; expired ids other than the application-server
  // rows are held by no live row.
  for (const optSharedOptionTableEntry_t* k = optSharedOptionTable; k->id != 999; ++k)
    EXPECT_TRUE(live.count(k->id)) << k->keyword;
  int expired = 0;
  for (const optExpiredOptionEntry_t* e = optExpiredOptionTable; e->formerId != 999; ++e) {
    ++expired;
    // Keywords starting with ZEL are the exception: their former ids must still have a live row.
    // For the others a live row would mean that a retired id had been given to a new option.
    if (strncmp(e->keyword, "ZEL", 3) == 0)
      EXPECT_TRUE(live.count(e->formerId)) << e->keyword;
    else
      EXPECT_FALSE(live.count(e->formerId)) << e->keyword;
  }
  // Pins the table's length, so adding an expired keyword means raising this number too.
  EXPECT_EQ(expired, 49);
}

TEST(OptionIds, AbbreviationsResolveInTableOrderAboveTheirMinimum) {
  struct Case {
    const char* word;
    unsigned short id;
  };
  // PRESER begins both PRESERVEPATH and PRESERVELASTACCESSDATE, and only the minimum lengths
  // decide between them. PRESERVEL no longer begins PRESERVEPATH, whose ninth letter is P, so the
  // second row gets it.
  static const Case kCases[] = {
      {"COMPRESSI", OPT_COMPRESSION},
      {"COMPRESSA", OPT_COMPRESSALWAYS},
      {"COMPRES", 999},       // both COMPRESS... rows need 9 characters
      {"COMPRESSIONX", 999},  // longer than the keyword
      {"", 999},
      {"compression", 999},          // callers upper-case first
      {"PRESER", OPT_PRESERVEPATH},  // PRESERVEPATH accepts 6, PRESERVELASTACCESSDATE needs 9
      {"PRESERVEL", OPT_PRESERVELASTACCESSDATE},
      {"DOMAIN", OPT_DOMAIN},  // a keyword that prefixes others is taken whole
      {"DOMAIN.I", OPT_DOMAIN_IMAGE},
      {"TXNB", OPT_TXNBYTELIMIT},
  };
  for (const Case& c : kCases) EXPECT_EQ(optGetOptionId(c.word), c.id) << c.word;
  clientOptions o(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  EXPECT_STREQ(o.optGetFullOptName("COMPRESSI"), "COMPRESSION");
  // An unknown word yields the closing row's keyword, not null, so a caller must compare the text
  // to notice a failed lookup.
  EXPECT_STREQ(o.optGetFullOptName("COMPRES"), "ZZZLASTENTRY");
}

TEST(OptionIds, KeywordIndex) {
  // The index is allocated here and belongs to the caller, who gives it back with
  // delete_optSharedTable.
  optSharedTable* t = new_optSharedTable(optSharedOptionTable, OPT_HIGHEST_ID);
  ASSERT_NE(t, nullptr);
  // The later of two rows with the same id names it.
  EXPECT_STREQ(optSTGetKeyWord(t, 421), "PRESERVEPATH");
  // The minimum length comes from the same row as the name: 6 for PRESERVEPATH, although PP names
  // the same id with two letters.
  EXPECT_EQ(optSTGetMinLen(t, 421), 6);
  EXPECT_EQ(optSTGetAdministered(t, OPT_COMPRESSION), 1);
  EXPECT_EQ(optSTGetAdministered(t, OPT_TCPPORT), 0);
  EXPECT_TRUE(optSTAbbrev(t, "PP", 421) == false);  // PP's own row is replaced in the index
  EXPECT_TRUE(optSTAbbrev(t, "PRESER", 421));
  // 999 is what a failed lookup returns, so the index functions must cope with it as an argument:
  // no abbreviation matches it and it has no entry.
  EXPECT_FALSE(optSTAbbrev(t, "X", 999));
  EXPECT_EQ(optSTGetEntry(t, 999), nullptr);
  EXPECT_EQ(optSTStringToId(t, "TCPPO"), OPT_TCPPORT);
  EXPECT_EQ(optSTStringToId(t, "NOSUCH"), 999);
  delete_optSharedTable(t);
}

// The index by first letter finds what a walk through the whole table finds:
// every abbreviation of every keyword, and words that name none.
TEST(OptionIds, KeywordIndexFindsTheTablesFirstMatch) {
  optSharedTable* t = new_optSharedTable(optSharedOptionTable, OPT_HIGHEST_ID);
  ASSERT_NE(t, nullptr);
  int words = 0;
  for (const optSharedOptionTableEntry_t* e = optSharedOptionTable; e->id != OPT_ZZZLASTENTRY;
       ++e) {
    // Rows without a keyword are passed over, since a std::string cannot be built from null.
    if (!e->keyword) continue;
    const std::string keyword = e->keyword;
    // The loop runs one step past the keyword's length to add an overlong word. For PP the words
    // are P, PP and PPX.
    for (size_t n = 1; n <= keyword.size() + 1; ++n) {
      std::string word = n <= keyword.size() ? keyword.substr(0, n) : keyword + "X";
      // optGetOptionId serves as the reference. Comparing the two results, rather than fixed ids,
      // keeps this check valid when rows are added or minimum lengths change.
      EXPECT_EQ(optSTStringToId(t, word.c_str()), optGetOptionId(word.c_str())) << word;
      ++words;
    }
  }
  // Guards against a loop that compared almost nothing and so passed.
  EXPECT_GT(words, 1000);
  // These words start outside A to Z. The byte 0xC4 is negative where char is signed, so an index
  // by first letter must not use it directly as a subscript.
  for (const char* word : {"exclude", "\xC4", "~", "9", " EXCLUDE"})
    EXPECT_EQ(optSTStringToId(t, word), optGetOptionId(word)) << word;
  delete_optSharedTable(t);
}

TEST(OptionIds, KeywordStrings) {
  EXPECT_STREQ(getKeywordString(replList, 4), "ALL");
  EXPECT_STREQ(getKeywordString(encTypeList, 1), "AES128");
  // A number that is not in the list gives a fixed text instead of null.
  EXPECT_STREQ(getKeywordString(replList, 99), "Unknown");
}

// ---- Generic parser ----

struct NumCase {
  const char* keyword;
  const char* value;
  int rc;
  unsigned long long stored;  // the field afterwards (default when refused)
};

// Reads a numeric field by id: the options object supplies the field's type and address, and the
// type decides how many bytes are copied. Signed values are sign-extended, so a stored -16
// compares equal to static_cast<unsigned long long>(-16).
unsigned long long fieldValue(clientOptions& o, unsigned short id) {
  optionType_e type;
  void* f = nullptr;
  o.optGetOptionInfo(id, &type, &f);
  switch (type) {
    case optTypeI16: {
      // memcpy reads the field through its untyped address without assuming anything about
      // alignment or aliasing.
      short v;
      memcpy(&v, f, 2);
      return static_cast<unsigned long long>(v);
    }
    case optTypeU16: {
      unsigned short v;
      memcpy(&v, f, 2);
      return v;
    }
    // Toggles are read as four-byte integers, because some hold more than 0 and 1; SUBDIR, for
    // one, defaults to 2.
    case optTypeI32:
    case optTypeBool: {
      int v;
      memcpy(&v, f, 4);
      return static_cast<unsigned long long>(v);
    }
    case optTypeU32: {
      unsigned v;
      memcpy(&v, f, 4);
      return v;
    }
    case optTypeU64: {
      unsigned long long v;
      memcpy(&v, f, 8);
      return v;
    }
    // Non-numeric types give all ones, so a case that names a text option by mistake does not
    // match a small expected number.
    default: return ~0ull;
  }
}

// Each case on fresh options: the code ValidateOption returns and the field afterwards.
template <size_t N>
void expectCases(const NumCase (&cases)[N]) {
  for (const NumCase& c : cases) {
    // With a new object for each case, a refused value leaves the table's default in the field,
    // not what the case before it stored.
    clientOptions fresh(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    fresh.optSetValidMode(OPT_SOURCE_ANY);
    std::string kw = c.keyword, v = c.value;
    EXPECT_EQ(fresh.ValidateOption(&v[0], &kw[0], 1), c.rc) << c.keyword << " " << c.value;
    // The id is looked up from the case's own keyword, not from kw, which ValidateOption was free
    // to change.
    EXPECT_EQ(fieldValue(fresh, optGetOptionId(c.keyword)), c.stored)
        << c.keyword << " " << c.value;
  }
}

// The range is checked on the number as written and the scaled result is stored. TXNBYTELIMIT
// counts in units of 1024, so 300 becomes 307200 and 2097152 becomes 2147483648. ERRORLOGMAX
// counts in units of 1048576: 2047 becomes 2146435072, while 2048 is refused and the default 0
// stays.
TEST_F(OptTest, NumbersAreRangeCheckedAndScaled) {
  // IMAGEGAPSIZE takes one unit letter and stores kilobytes: 2M is 2 * 1024 = 2048 and 1G is
  // 1048576. The value 4194304G would be 2 to the power 42, whose low 32 bits are all zero, so a
  // product cut to 32 bits would look like a valid 0; it has to be refused.
  static const NumCase kCases[] = {
      {"TXNBYTELIMIT", "299", 400, 26214400},
      {"TXNBYTELIMIT", "300", 0, 307200},
      {"TXNBYTELIMIT", "2097152", 0, 2147483648ull},
      {"TXNBYTELIMIT", "2097153", 400, 26214400},
      {"SUBFILECACHESIZE", "1024", 0, 1073741824},
      {"ERRORLOGMAX", "2048", 400, 0},
      {"ERRORLOGMAX", "2047", 0, 2146435072},
      {"SCHEDLOGMAX", "0x10", 0, 16ull * 1048576},
      {"MAXCMDRETRIES", "9999", 0, 9999},
      {"MAXCMDRETRIES", "-1", 400, 2},
      {"CHANGINGRETRIES", "010", 400, 4},  // octal 8 is out of 0..4
      {"CHANGINGRETRIES", "03", 0, 3},
      {"MAXCANDPROCS", "-3", 400, 5},  // unsigned rows take no sign
      {"MAXCANDPROCS", "12abc", 400, 5},
      {"MAXCANDPROCS", "0x", 400, 5},
      {"MAXFILESINFS", "99999999999999999999", 400, 0},
      {"MAXFILESINFS", "4294967295", 0, 4294967295ull},
      {"TCPPORT", "1501 extra", 400, 1500},  // a number is the whole value
      {"TCPPORT", "1600 * x", 400, 1500},    // an asterisk after a value is part of it
      {"TXNBYTELIMIT", "300 400", 400, 26214400},
      {"IMAGEGAPSIZE", "2M 3", 400, 32},
      {"HSMREPARSETAG", "-0x10", 0, static_cast<unsigned long long>(-16)},
      {"HSMREPARSETAG", "", 400, 0},
      {"IMAGEGAPSIZE", "2M", 0, 2048},
      {"IMAGEGAPSIZE", "1G", 0, 1048576},
      {"IMAGEGAPSIZE", "64k", 0, 64},
      {"IMAGEGAPSIZE", "5X", 400, 32},
      {"IMAGEGAPSIZE", "5MB", 400, 32},
      {"IMAGEGAPSIZE", "4194304G", 400, 32},
      {"IMAGEGAPSIZE", "-1", 400, 32},
  };
  expectCases(kCases);
}

TEST_F(OptTest, ImageGapSizeRecordsItsUnit) {
  // The field already holds a default, so this flag is what tells a value that was set from one
  // that was not. The unit is kept beside it because the stored number is already scaled.
  EXPECT_EQ(o.ctl.imageGapSet, 0);
  ASSERT_EQ(set("IMAGEGAPSIZE", "3G"), 0);
  EXPECT_EQ(o.ctl.imageGapUnit, OPT_UNIT_G);
  EXPECT_EQ(o.ctl.imageGapSet, 1);
}

TEST_F(OptTest, TogglesAndKeywordLists) {
  // Some refused cases expect the default that the wanted keyword would also give: AE leaves
  // ENCRYPTIONTYPE at 1, which is AES128 itself. There only the return code shows the refusal.
  // Quotes are removed before the lookup, as 'prompted' shows.
  static const NumCase kCases[] = {
      {"COMPRESSION", "Yes", 0, 1},
      {"COMPRESSION", "y", 0, 1},
      {"COMPRESSION", "OF", 0, 0},
      {"COMPRESSION", "0", 0, 0},
      {"COMPRESSION", "maybe", 400, 0},
      {"FOLLOWSYMBOLIC", "no", 0, 0},
      {"FOLLOWSYMBOLIC", "youbetcha", 0, 1},
      {"ENCRYPTIONTYPE", "des56", 0, 0},
      {"ENCRYPTIONTYPE", "AE", 400, 1},
      {"PASSWORDACCESS", "g", 0, 1},
      {"REPLACE", "all", 0, 4},
      {"REPLACE", "nope", 0, 3},
      {"AUDITLOGGING", "full", 0, 4},
      {"SCHEDMODE", "p", 400, 1},
      {"SCHEDMODE", "'prompted'", 0, 2},
      {"SESSIONINITIATION", "SERVERO", 0, 2},
  };
  expectCases(kCases);
}

TEST_F(OptTest, OptionalToggleTakesAValueOnlyFromTheServer) {
  // QUIET has no field of its own: it stores 0 in VERBOSE, and the VERBOSE option stores 4 there,
  // so the later of the two wins.
  EXPECT_EQ(set("QUIET", ""), 0);
  EXPECT_EQ(o.opt.VERBOSE, 0);
  EXPECT_EQ(set("VERBOSE", ""), 0);
  EXPECT_EQ(o.opt.VERBOSE, 4);
  EXPECT_EQ(set("QUIET", "yes"), 400);
  std::string v = "yes", kw = "QUIET";
  // The source argument makes the difference: the same value was just refused with 400. That
  // refusal left VERBOSE at 4, so the 0 read afterwards can only come from this call.
  EXPECT_EQ(o.optValidateOption2(&v[0], &kw[0], 0, 1, OPT_FROM_SERVER, OPT_QUIET), 0);
  EXPECT_EQ(o.opt.VERBOSE, 0);
}

TEST_F(OptTest, TextsAreBoundedByTheirFields) {
  // The server name is folded to upper case. The server address and the password below keep their
  // case, and the address loses its quotes.
  EXPECT_EQ(set("SERVERNAME", "srv1"), 0);
  EXPECT_STREQ(o.opt.SERVERNAME, "SRV1");
  EXPECT_EQ(set("TCPSERVERADDRESS", "\"Host.Example\""), 0);
  EXPECT_STREQ(o.opt.TCPSERVERADDRESS, "Host.Example");
  // The earlier value must survive a refused one, so the length is checked before the field is
  // touched.
  EXPECT_EQ(set("SERVERNAME", std::string(65, 'a').c_str()), 400);
  EXPECT_STREQ(o.opt.SERVERNAME, "SRV1");
  // An unbalanced quote has its own code, 402, apart from the 400 for a bad value.
  EXPECT_EQ(set("SERVERNAME", "\"unbalanced"), 402);
  // Rows whose maximum equals the field size: a full-length value would lose
  // its terminator, so it is refused.
  EXPECT_EQ(set("ICSSNAME", "ABCDEFG"), 0);
  EXPECT_EQ(set("ICSSNAME", "ABCDEFGH"), 400);
  EXPECT_STREQ(o.opt.ICSSNAME, "ABCDEFG");
  EXPECT_EQ(set("ICATPASSWORD", std::string(256, 'p').c_str()), 400);
  // The leading slash counts: 1 + 1278 = 1279 characters are refused, while 1 + 1277 = 1278 fit.
  EXPECT_EQ(set("DISKCACHELOCATION", ("/" + std::string(1278, 'd')).c_str()), 400);
  EXPECT_EQ(set("DISKCACHELOCATION", ("/" + std::string(1277, 'd')).c_str()), 0);
  EXPECT_EQ(strlen(o.opt.DISKCACHELOCATION), 1278u);
  EXPECT_EQ(set("PASSWORD", "MixedCase"), 0);
  EXPECT_STREQ(o.opt.PASSWORD, "MixedCase");
  // The password directory must be an absolute path. Its longest value is below 1023 characters,
  // as the last check of this test shows with 1 + 1022.
  EXPECT_EQ(set("PASSWORDDIR", "relative/dir"), 400);
  EXPECT_EQ(set("PASSWORDDIR", "/etc/pw"), 0);
  EXPECT_STREQ(o.opt.PASSWORDDIR, "/etc/pw");
  EXPECT_EQ(set("PASSWORDDIR", ("/" + std::string(1022, 'x')).c_str()), 400);
}

TEST_F(OptTest, DirectoryPathsLoseTrailingSlashes) {
  EXPECT_EQ(set("SUBFILECACHEPATH", "/cache/dir//"), 0);
  EXPECT_STREQ(o.opt.SUBFILECACHEPATH, "/cache/dir");
  // Dropping the trailing slash from the root would leave an empty path, so the root is refused.
  EXPECT_EQ(set("SUBFILECACHEPATH", "/"), 400);
  // The quotes keep the leading blank, so the path does not start with a slash and is refused; the
  // directory stored earlier stays.
  EXPECT_EQ(set("SUBFILECACHEPATH", "' /lead'"), 400);
  EXPECT_STREQ(o.opt.SUBFILECACHEPATH, "/cache/dir");
  // 1024 characters for a 1023-byte field: refused; 1024 with a slash to drop fits.
  EXPECT_EQ(set("VMBACKDIR", ("/" + std::string(1023, 'v')).c_str()), 400);
  // The text has 1 + 1021 + 1 = 1023 characters. Without its last slash it has 1022, which leaves
  // one byte of the field for the terminator, so the length that counts is the one after trimming.
  EXPECT_EQ(set("VMBACKDIR", ("/" + std::string(1021, 'v') + "/").c_str()), 0);
  EXPECT_EQ(strlen(o.opt.VMBACKDIR), 1022u);
}

TEST_F(OptTest, BadInputStoresNothing) {
  // 1600 differs from the default 1500, so the check of the field below would notice a reset to
  // the default as well as a stored bad value.
  ASSERT_EQ(set("TCPPORT", "1600"), 0);
  EXPECT_EQ(set("TCPPORT", "1700\n1800"), 400);  // embedded line break
  EXPECT_EQ(set("TCPPORT", "17\r00"), 400);
  EXPECT_EQ(set("TCPPORT", ""), 400);
  EXPECT_EQ(set("TCPPORT", "   "), 400);
  // A check-only call reports success for a good value and still leaves the field alone.
  EXPECT_EQ(set("TCPPORT", "1700", 0), 0);  // check only
  EXPECT_EQ(o.opt.TCPPORT, 1600);
  EXPECT_EQ(set("NOSUCHOPTION", "1"), 400);
  EXPECT_EQ(set("LATEST", "yes"), 400);    // a command parameter
  EXPECT_EQ(set("INCLUDE", "/a/*"), 400);  // no include/exclude unit plugged in
}

TEST_F(OptTest, RowsOfOtherPlatformsAreAcceptedAndChangeNothing) {
  EXPECT_EQ(set("SKIPNTPERMISSIONS", "yes"), 0);
  EXPECT_EQ(o.opt.SKIPNTPERMISSIONS, 0);
  // The value of such a row is not even parsed, so a return of 0 does not prove that the text was
  // valid or that anything was stored.
  EXPECT_EQ(set("SKIPNTPERMISSIONS", "garbage"), 0);
  EXPECT_EQ(set("AUTOMOUNT", ""), 400);  // 0x2 is a bit of this build: the row is real
}

TEST_F(OptTest, CommunicationMethodsOfThisBuild) {
  EXPECT_EQ(set("COMMMETHOD", "NAMEDPIPES"), 400);
  EXPECT_EQ(set("COMMMETHOD", "SHAREDMEM"), 0);
  EXPECT_EQ(o.opt.COMMMETHOD, 3u);
  EXPECT_EQ(set("COMMMETHOD", "v6tcp"), 0);
  EXPECT_EQ(o.opt.COMMMETHOD, 6u);
  // TC begins TCPIP but is too short to be taken for it. Case does not matter, as v6tcp above
  // shows.
  EXPECT_EQ(set("COMMMETHOD", "TC"), 400);
  EXPECT_EQ(set("LANFREECOMMMETHOD", "tcpip"), 0);
  EXPECT_EQ(o.opt.LANFREECOMMMETHOD, 1u);
}

TEST_F(OptTest, ValidSourcesFollowTheValidationMode) {
  // The mode stays in the object until the next optSetValidMode and governs each set() in between.
  ASSERT_EQ(o.optSetValidMode(OPT_SRC_USERFILE), 0);
  EXPECT_EQ(set("TXNBYTELIMIT", "300"), 400);  // system file or a single file only
  EXPECT_EQ(set("TCPRECVDELAY", "5"), 0);
  EXPECT_EQ(set("FASTQUERYBACKUP", "yes"), 400);  // from no source at all
  ASSERT_EQ(o.optSetValidMode(OPT_SRC_SYSFILE), 0);
  EXPECT_EQ(set("TXNBYTELIMIT", "300"), 0);
  EXPECT_EQ(set("TCPRECVDELAY", "5"), 400);
  EXPECT_EQ(set("SCROLLLINES", "30"), 0);  // anywhere
  unsigned mode = 0;
  EXPECT_EQ(o.optGetValidMode(&mode), 0);
  EXPECT_EQ(mode, OPT_SRC_SYSFILE);
  // A mode must name at least one known source. 0 names none and 0x40 is not accepted, while 0x18
  // has two bits set, so several sources can be allowed together.
  EXPECT_EQ(o.optSetValidMode(0), 109);
  EXPECT_EQ(o.optSetValidMode(0x40), 109);
  EXPECT_EQ(o.optSetValidMode(0x18), 0);
}

TEST_F(OptTest, DefaultsAsTheTableGivesThem) {
  // Defaults are compared in the stored, scaled unit: 26214400 is 25600 * 1024, and the 10485760
  // below is 10 * 1048576.
  EXPECT_EQ(o.opt.TXNBYTELIMIT, 26214400u);
  EXPECT_EQ(o.opt.SUBFILECACHESIZE, 10485760u);
  EXPECT_EQ(o.opt.TCPBUFFSIZE, 32768u);
  EXPECT_EQ(o.opt.TCPWINDOWSIZE, 64512);
  EXPECT_EQ(o.opt.TCPPORT, 1500);
  EXPECT_EQ(o.opt.HTTPPORT, 1581);
  EXPECT_EQ(o.opt.TCPCLIENTPORT, 1501);
  EXPECT_EQ(o.opt.SHMPORT, 1510);
  EXPECT_EQ(o.opt.IMAGEGAPSIZE, 32u);
  EXPECT_EQ(o.opt.ERRORLOGRETENTION, 10000);
  EXPECT_EQ(o.opt.SCHEDLOGRETENTION, 10000);
  EXPECT_EQ(o.opt.SNAPSHOTFSIDLEWAIT, 2000u);
  EXPECT_EQ(o.opt.QUERYSCHEDPERIOD, 12);
  EXPECT_EQ(o.opt.COMMMETHOD, 1u);
  EXPECT_STREQ(o.opt.LANFREETCPSERVERADDRESS, "127.0.0.1");
  EXPECT_STREQ(o.opt.JOURNALPIPE, "/tmp/kvrjbbd.pipe.jnlSessionMgr");
  EXPECT_STREQ(o.opt.NAMEDPIPENAME, "\\\\.\\pipe\\Server1");
  EXPECT_STREQ(o.opt.SHMQUEUENAME, "\\QUEUES\\XOLT\\RVQSERV");
  EXPECT_EQ(o.opt.PASSWORDACCESS, 0u);
  EXPECT_EQ(o.opt.ENCRYPTKEY, 1u);
  EXPECT_EQ(o.opt.ENCRYPTIONTYPE, 1u);
  EXPECT_EQ(o.opt.SCHEDMODE, 1u);
  EXPECT_EQ(o.opt.SESSIONINITIATION, 1u);
  EXPECT_EQ(o.opt.REPLACE, 1u);
  EXPECT_EQ(o.opt.AUTOFSRENAME, 2u);
  EXPECT_EQ(o.opt.MANAGEDSERVICES, 2u);
  EXPECT_EQ(o.opt.VERBOSE, 4);
  EXPECT_EQ(o.opt.FOLLOWSYMBOLIC, 2);
  EXPECT_EQ(o.opt.ARCHSYMLINKASFILE, 1);
  EXPECT_EQ(o.opt.SUBDIR, 2);
  EXPECT_EQ(o.opt.REVOKEREMOTEACCESS, 0xFFFFu);
  EXPECT_EQ(o.opt.RESTORECHECKSTUBACCESS, 1);
  EXPECT_EQ(o.opt.COMPRESSALWAYS, 1);
  EXPECT_EQ(o.opt.MAKESPARSEFILE, 1);
  EXPECT_EQ(o.opt.LOGO, 1);
  EXPECT_EQ(o.opt.KERNELMESSAGES, 1);
  EXPECT_EQ(o.opt.EDITOR, 1);
  EXPECT_EQ(o.opt.TCPNODELAY, 1);
  EXPECT_EQ(o.opt.FASTQUERYBACKUP, 2);
  EXPECT_EQ(o.opt.ALLOWWILDCARDCH, 2);
  EXPECT_EQ(o.opt.E2AOBJNAME, 1);
  EXPECT_EQ(o.opt.ENABLE8DOT3NAMESUPPORT, 2);
  EXPECT_EQ(o.opt.COMPRESSION, 0);
  EXPECT_EQ(o.opt.NODENAME[0], '\0');
  // Unlike NODENAME, an array that starts as an empty string, DIRMC is a pointer and is null until
  // set, so readers must test it first.
  EXPECT_EQ(o.opt.DIRMC, nullptr);
  // This default depends on the effective user: root gets 3, the number stored for SHAREDMEM
  // above, and other users get 1, the one for TCPIP. The test therefore holds under either
  // account.
  EXPECT_EQ(o.opt.LANFREECOMMMETHOD, geteuid() == 0 ? 3u : 1u);
}

TEST(OptDefaults, ClientTypesChangeTheirDefaults) {
  // The client type is applied on top of the table: ENCRYPTKEY is 3 here but 1 for the backup
  // client, and PASSWORDACCESS below is 1 instead of 0.
  clientOptions api(ctCLAPI, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  EXPECT_EQ(api.opt.ENCRYPTKEY, 3u);
  clientOptions hsm(ctCLSpaceMGT, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  EXPECT_EQ(hsm.opt.PASSWORDACCESS, 1u);
  clientOptions bad(static_cast<cliType_t>(9), optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  EXPECT_EQ(bad.optGetShTabP(), nullptr);  // unusable: no client-type bit
  // On an existing object a bad type is reported with 109, and the object can still be given a
  // valid type afterwards.
  EXPECT_EQ(api.optSetClientType(static_cast<cliType_t>(11)), 109);
  EXPECT_EQ(api.optSetClientType(ctDIJavaGUI), 0);
  EXPECT_EQ(optClientTypeBit(ctDIJavaGUI), 0x0200);
}

TEST_F(OptTest, ResetKeepsTheEarlyRows) {
  // The error log size is one of the rows a reset leaves alone: 10 * 1048576 is still there
  // afterwards, while TXNBYTELIMIT falls back to its default.
  ASSERT_EQ(set("ERRORLOGMAX", "10"), 0);
  ASSERT_EQ(set("TXNBYTELIMIT", "400"), 0);
  ASSERT_EQ(set("DIRMC", "dirclass"), 0);
  ASSERT_EQ(o.optReset(), 0);
  EXPECT_EQ(o.opt.ERRORLOGMAX, 10u * 1048576);
  EXPECT_EQ(o.opt.TXNBYTELIMIT, 26214400u);
  EXPECT_EQ(o.opt.DIRMC, nullptr);  // freed, not dropped (ASan checks the leak)
  // A reset also narrows the accepted sources to the user file, so the fixture's OPT_SOURCE_ANY is
  // gone and a caller must set the mode again before validating options from elsewhere.
  EXPECT_EQ(o.validMode, OPT_SRC_USERFILE);
}

TEST_F(OptTest, NfsTimeoutReachesTheStatLayer) {
  ASSERT_EQ(set("NFSTIMEOUT", "30"), 0);
  // The timeout is read without any options object, so it is state outside the fixture and
  // outlives it.
  EXPECT_EQ(virtStatGetNfsTimeout(), 30u);
  EXPECT_EQ(set("NFSTIMEOUT", "121"), 400);
  EXPECT_EQ(set("NFSTIMEOUT", "5", 0), 0);  // checking changes nothing
  EXPECT_EQ(virtStatGetNfsTimeout(), 30u);
  ASSERT_EQ(set("NFSTIMEOUT", "0"), 0);
  EXPECT_EQ(virtStatGetNfsTimeout(), 0u);
}

// ---- optcheck ----

std::string runOptcheck(const std::string& arg, int* status) {
  // Without the variable the program is looked for under the current directory.
  const char* build = getenv("RVQ_TEST_BUILD_DIR");
  std::string prog = std::string(build ? build : ".") + "/tools/optcheck/optcheck";
  // Single quotes pass arg as one word and keep the shell from expanding the asterisk in a*b, so
  // arg itself must not contain a single quote. Standard error is dropped, and only standard
  // output is compared.
  std::string cmd = "'" + prog + "' '" + arg + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  // On this path status is not written, so the caller has to preset it.
  if (!p) return "";
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // pclose waits for the program and returns a wait status, not an exit code. The output has been
  // read to its end by then, and a program ended by a signal is reported as -1.
  int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(Optcheck, PrintsTheStoredValueAndTheCode) {
  // The program is a separate binary, so without a build directory the test is skipped instead of
  // failing.
  if (!getenv("RVQ_TEST_BUILD_DIR")) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
  struct Case {
    const char* arg;
    const char* out;
    int status;
  };
  // The program prints the stored value and then the validation code, one per line. Its exit
  // status is only 0 or 1, so the 400 or 407 has to be read from the output. A refused value
  // prints the default, which for NODENAME is an empty line.
  static const Case kCases[] = {
      {"TXNBYTELIMIT 300", "307200\n0\n", 0}, {"TXNBYTELIMIT 299", "26214400\n400\n", 1},
      {"IMAGEGAPSIZE 2M", "2048\n0\n", 0},    {"COMMMETHOD namedpipes", "1\n400\n", 1},
      {"NODENAME a*b", "\n407\n", 1},
  };
  for (const Case& c : kCases) {
    int status = -1;
    EXPECT_EQ(runOptcheck(c.arg, &status), c.out) << c.arg;
    EXPECT_EQ(status, c.status) << c.arg;
  }
}

}  // namespace
