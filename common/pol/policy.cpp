// The policy object: loading the policy set from the server's item areas,
// resolving the classes the options name, lookups by name and number.
#include "common/pol/policy.h"

#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"

// Turns the length-prefixed items a server session returns into PolicySet records, and answers
// class queries through a table of function pointers that every policy object carries.
// psqSendQuery drives a load: it clears the old set, feeds the response areas to a Loader, adds
// the fixed classes, then binds override records and include entries to the new classes. The
// records and copied strings of a set live in that set's own pool, so destroying the pool ends all
// of them at once, and pointers to the node's classes have to be unbound first. An object holds up
// to two sets, and lookups choose between them with setFor. Session access goes through one call
// table shared by all policy objects, which has to be installed before a query can succeed.
static const char trSrcFile[] = __FILE__;

struct polPrivate_t {
  // While this is 0, psqSendQuery returns RC_OK at once and leaves the loaded sets as they are.
  unsigned queryEnabled;
  // The set of the session's own node. Override records and include entries are bound to classes
  // of this set, which is why it is discarded through discardNodeSet.
  PolicySet* nodeSet;
  // The set of another node, or the one parsed from a caller's buffer. No include entry or
  // override record is bound to it here, so discardSet alone is enough to drop it.
  PolicySet* otherSet;
  // The list slots hold the address of a list's head pointer, not the head itself, so entries
  // added or removed later are seen without setting the slot again. The lists belong to someone
  // else: nothing here frees them.
  mxInclExcl** mainList;
  mxDirExcl** dirList;
  mxDirExcl** fsList;
  mxInclExcl** dfsList;
  mxDirExcl** dfsDirList;
  mxInclExcl** sizeList;
  // Each override pointer starts at the policy's own record below and can be replaced, also by
  // null, through psqSetOverRideMC. Code that follows one has to test it first.
  overRideMC* archMC;
  overRideMC* dirMC;
  overRideMC* archDirMC;
  unsigned auditLogging;
  // Borrowed from the client options. Its write guard is taken before the mclass fields of include
  // entries are changed; it stays null when the options brought no such object.
  inclExclObj* ie;
  // The records the override slots point at until a caller hands in its own.
  overRideMC ownArchMC;
  overRideMC ownDirMC;
  overRideMC ownArchDirMC;
};

// ---------------------------------------------------------------------------
// Session seam

namespace {

clientOptions* noOptions(Sess_o*) { return nullptr; }
char* noString(Sess_o*, unsigned char) { return nullptr; }
unsigned char noUint8(Sess_o*, unsigned char) { return 0; }
int noFunction(Sess_o*, unsigned char) { return 0; }
int noPSQry(Sess_o*, char*) { return RC_SESSION_FAILURE; }
int noPSQryResp(Sess_o*, char**, unsigned short*) { return RC_SESSION_FAILURE; }
void noConversion(int, unsigned char*, unsigned) {}

const polSessionCalls_t kNoSession = {
    .sessGetOptions = noOptions,
    .sessGetString = noString,
    .sessGetUint8 = noUint8,
    .sessTestFuncMap = noFunction,
    .cuPSQry = noPSQry,
    .cuGetPSQryResp = noPSQryResp,
    .Cvt2ClientCS = noConversion,
};
// A plain global without a lock, read by each load and by NativeDestCheck, so it has to be set
// before other threads use policy objects.
polSessionCalls_t sessCalls = kNoSession;

const char kDefaultName[] = "DEFAULT";
const char kUnknownName[] = "<Unknown>";
const char kGraceName[] = "<Grace Period>";
const char kNasApplType[] = "KVRNAS";

}  // namespace

// The table is copied, so the caller's structure need not outlive the call. Null puts the failing
// defaults back.
void polSetSessionCalls(const polSessionCalls_t* calls) { sessCalls = calls ? *calls : kNoSession; }

// ---------------------------------------------------------------------------
// Items

void GetItemFields(char* item, unsigned short* code, unsigned short* length, char** data) {
  // The length read here is that of the whole item, header included, and is not checked; ItemWalk
  // compares it with the bytes left. Any of the three outputs may be null when the caller does not
  // want it.
  const unsigned char* p = reinterpret_cast<unsigned char*>(item);
  if (length) *length = GetTwo(p + PS_ITEM_OFF_LEN);
  if (code) *code = GetTwo(p + PS_ITEM_OFF_CODE);
  if (data) *data = item + PS_ITEM_HDR;
}

int CpyStrItem(unsigned char codeSet, char** target, int pool, char* data, unsigned length) {
  // One byte more than the data, because the item text carries no terminator of its own. The
  // memory belongs to the pool and is released with it, so a repeated item just leaves its earlier
  // copy there until then.
  char* copy = static_cast<char*>(mpAlloc(pool, length + 1));
  if (!copy) return RC_NO_MEMORY;
  memcpy(copy, data, length);
  copy[length] = '\0';
  // Converts the copy in place, over the data bytes alone; the terminator is already set and not
  // part of the converted length. The server's buffer stays unchanged.
  sessCalls.Cvt2ClientCS(codeSet, reinterpret_cast<unsigned char*>(copy), length);
  *target = copy;
  return RC_OK;
}

namespace {

// A view into the server's buffer: data is not copied and not terminated, so it is valid just as
// long as the area being walked.
struct Item {
  unsigned short code;
  char* data;
  unsigned length;  // of the data, header not counted
};

// The items of one area in order. The lengths come from the server: an item
// whose length is below its header or runs past the area ends the walk with
// 136, so that a bad length can neither loop nor read beyond the area.
class ItemWalk {
 public:
  ItemWalk(char* area, unsigned length) : at_(area), left_(length) {}
  // 0 with the next item, 121 at the end, 136 for a bad length.
  int next(Item* it) {
    // Zero bytes left is the one regular end. An area that stops inside a header fails the check
    // below instead.
    if (left_ == 0) return RC_FINISHED;
    unsigned short total = 0;
    // The header is read only when it lies wholly in the area; otherwise total stays 0 and the
    // next test fails. With 10 bytes left and a stated length of 12, total > left_ ends the walk
    // before at_ could move past the end.
    if (left_ >= PS_ITEM_HDR) GetItemFields(at_, &it->code, &total, &it->data);
    if (left_ < PS_ITEM_HDR || total < PS_ITEM_HDR || total > left_) {
      TRACE(TR_SESSION, "policy item: length %u does not fit the %u bytes left\n",
            static_cast<unsigned>(total), left_);
      return RC_SESSION_FAILURE;
    }
    // Cannot wrap, since total is at least PS_ITEM_HDR here. An item that is all header has length
    // 0, which gives an empty string as text but is a bad length for a number.
    it->length = total - PS_ITEM_HDR;
    at_ += total;
    left_ -= total;
    return RC_OK;
  }

 private:
  char* at_;
  unsigned left_;
};

// A number item of width 1, 2 or 4; a shorter item is a bad length.
int number(const Item& it, unsigned width, uint32_t* out) {
  // Surplus bytes are accepted: an item of 6 data bytes read with width 4 uses the first four,
  // while one of 3 bytes is refused. Callers pass just 1, 2 or 4; any other width would be read as
  // four bytes.
  if (it.length < width) {
    TRACE(TR_SESSION, "policy item %u: %u data bytes, %u expected\n", it.code, it.length, width);
    return RC_SESSION_FAILURE;
  }
  const unsigned char* p = reinterpret_cast<unsigned char*>(it.data);
  *out = width == 1 ? p[0] : width == 2 ? GetTwo(p) : GetFour(p);
  return RC_OK;
}

// Stores the number in a field of whatever integer type the record has. The field keeps its
// earlier value, zero in a fresh record, when the item is too short.
template <typename T>
int numberInto(const Item& it, unsigned width, T* field) {
  uint32_t v = 0;
  int rc = number(it, width, &v);
  if (rc == RC_OK) *field = static_cast<T>(v);
  return rc;
}

// Reduces any nonzero byte to 1, so that flags can be compared and printed without regard to the
// value the server sent.
int flagInto(const Item& it, uint32_t* field) {
  uint32_t v = 0;
  int rc = number(it, 1, &v);
  if (rc == RC_OK) *field = v != 0;
  return rc;
}

// Zero-fills instead of running a constructor, so T has to be a plain record for which all-zero
// bytes mean empty. The parser relies on it: a null bcg or acg means no copy group yet, and items
// that were not sent read as 0.
template <typename T>
T* poolNew(int pool) {
  T* p = static_cast<T*>(mpAlloc(pool, sizeof(T)));
  if (p) memset(p, 0, sizeof(T));
  return p;
}

// Parses the items of one policy-set area into a set.
class Loader {
 public:
  Loader(PolicySet* set, unsigned char codeSet) : set_(set), codeSet_(codeSet) {}

  // Can be called for several areas in turn, all adding to the same set, but an item may not be
  // split between two areas. The first failing item stops the area, and what was parsed before it
  // remains in the set.
  int area(char* data, unsigned length, const char* caller) {
    ItemWalk walk(data, length);
    Item it;
    int rc;
    while ((rc = walk.next(&it)) == RC_OK) {
      rc = topItem(it, caller);
      if (rc != RC_OK) return rc;
    }
    return rc == RC_FINISHED ? RC_OK : rc;
  }

 private:
  int text(const Item& it, char** field) {
    return CpyStrItem(codeSet_, field, set_->pool, it.data, it.length);
  }

  // Unknown codes are an error at this level, unlike inside a class or copy group, where they are
  // skipped. ProcessMC compares each class with the default name as it arrives, so
  // PS_DEFAULT_MC_NAME has to come before the PS_MC item of that class, in this area or an earlier
  // one.
  int topItem(const Item& it, const char* caller) {
    switch (it.code) {
      case PS_DOMAIN_NAME: return text(it, &set_->domainName);
      case PS_SET_NAME: return text(it, &set_->psName);
      case PS_ACT_DATE:
        // The date is copied as raw bytes, so a shorter item would make memcpy read beyond it.
        if (it.length < sizeof(nfDate)) return RC_SESSION_FAILURE;
        memcpy(&set_->actDate, it.data, sizeof(nfDate));
        return RC_OK;
      case PS_DEFAULT_MC_NAME: return text(it, &set_->defaultMCName);
      case PS_DEFAULT_MC_NUM: return numberInto(it, 4, &set_->defaultMCNum);
      case PS_GRACE_MC_NUM: return numberInto(it, 4, &set_->graceMCNum);
      case PS_GRACE_BACK_RET: return numberInto(it, 2, &set_->graceBackRet);
      case PS_GRACE_ARCH_RET: return numberInto(it, 2, &set_->graceArchRet);
      case PS_MC: return ProcessMC(it);
      default:
        TRACE(TR_SESSION, "%s: Unknown item in PSQryResp verb\n", caller);
        return RC_SESSION_FAILURE;
    }
  }

  int ProcessMC(const Item& area) {
    // The class joins the set only after its whole area was read. On an error the half-filled
    // record is unreachable from the list and goes away with the pool.
    S_mclass* mc = poolNew<S_mclass>(set_->pool);
    if (!mc) return RC_NO_MEMORY;
    ItemWalk walk(area.data, area.length);
    Item it;
    int rc;
    while ((rc = walk.next(&it)) == RC_OK) {
      rc = classItem(mc, it);
      if (rc != RC_OK) return rc;
    }
    if (rc != RC_FINISHED) return rc;
    if (mc->name) {
      size_t n = strlen(mc->name);
      if (n > set_->longestMCName) set_->longestMCName = static_cast<uint16_t>(n);
    }
    // Prepending makes mcList the reverse of the server's order: classes sent as A, B, C are
    // walked as C, B, A. This decides ties wherever the list is searched for the best class.
    mc->next = set_->mcList;
    set_->mcList = mc;
    set_->numMCs++;
    if (mc->bcg) set_->hasBackupCG = 1;
    if (mc->acg) set_->hasArchiveCG = 1;
    // An exact, case-sensitive comparison. It comes after the class is complete because
    // makeDefault copies the record as it stands, copy groups included.
    if (mc->name && set_->defaultMCName && strcmp(mc->name, set_->defaultMCName) == 0)
      return makeDefault(mc);
    return RC_OK;
  }

  int classItem(S_mclass* mc, const Item& it) {
    switch (it.code) {
      case PS_MC_NAME: return text(it, &mc->name);
      case PS_MC_NUM: return numberInto(it, 4, &mc->number);
      case PS_MC_DESC: return text(it, &mc->description);
      case PS_MC_SPACE_MG_TECH: return numberInto(it, 1, &mc->spaceMgTech);
      case PS_MC_AUTO_MIG_NON_USE: return numberInto(it, 2, &mc->autoMigNonUse);
      case PS_MC_MIG_REQ_BACKUP: {
        uint32_t v = 0;
        int rc = number(it, 1, &v);
        // Unlike the flags read by flagInto, just the value 1 counts as yes here; 2, for example,
        // gives false.
        if (rc == RC_OK) mc->migReqBackup = v == 1;
        return rc;
      }
      case PS_MC_MIG_DEST: return text(it, &mc->migDestination);
      case PS_MC_FLAG_3080: return flagInto(it, &mc->flag3080);
      case PS_BCG:
        // bcg is set when a backup group has been read completely, so a second group in the same
        // class is refused before any of it is parsed. The archive group below is handled alike.
        if (mc->bcg) {
          TRACE(TR_POLICY, "ProcessBCG: Got more than one copy group in a management class\n");
          return RC_PS_TWO_BACKUP_CG;
        }
        return ProcessBCG(mc, it);
      case PS_ACG:
        if (mc->acg) {
          TRACE(TR_POLICY, "ProcessACG: Got more than one copy group in a management class\n");
          return RC_PS_TWO_ARCHIVE_CG;
        }
        return ProcessACG(mc, it);
      default: return RC_OK;  // a newer server's class item
    }
  }

  // The items both kinds of copy group carry; false for any other item.
  template <class CG>
  bool commonCGItem(const Item& it, CG* cg, int* rc) {
    // The result travels in two parts: the return value says whether the code was recognised, and
    // *rc whether storing it worked. A recognised item with a bad length therefore returns true
    // with *rc set, and the caller must not offer it to the other handler.
    switch (it.code) {
      case PS_CG_NAME: *rc = text(it, &cg->name); return true;
      case PS_CG_NUM: *rc = numberInto(it, 4, &cg->number); return true;
      case PS_CG_FREQ: *rc = numberInto(it, 2, &cg->frequency); return true;
      case PS_CG_SERIAL: *rc = numberInto(it, 1, &cg->copySerial); return true;
      case PS_CG_MODE: *rc = numberInto(it, 1, &cg->copyMode); return true;
      case PS_CG_DEST: *rc = text(it, &cg->destination); return true;
      case PS_CG_FLAG_4120: *rc = flagInto(it, &cg->flag4120); return true;
      case PS_CG_NAS_DEST: *rc = flagInto(it, &cg->nasDest); return true;
      default: return false;
    }
  }

  // Reads one copy-group area into a new CG; own(it, cg) takes the items only
  // that kind carries. *out is set only when the whole area was read.
  template <class CG, class Own>
  int readCG(const Item& area, CG** out, Own own) {
    CG* cg = poolNew<CG>(set_->pool);
    if (!cg) return RC_NO_MEMORY;
    ItemWalk walk(area.data, area.length);
    Item it;
    int rc;
    while ((rc = walk.next(&it)) == RC_OK) {
      // The shared items are tried first; own sees just the codes commonCGItem does not know. If
      // commonCGItem returned true, rc already holds the outcome, otherwise own supplies it, so
      // the test below covers both ways.
      if (!commonCGItem(it, cg, &rc)) rc = own(it, cg);
      if (rc != RC_OK) return rc;
    }
    if (rc != RC_FINISHED) return rc;
    *out = cg;
    return RC_OK;
  }

  int ProcessBCG(S_mclass* mc, const Item& area) {
    // Passing &mc->bcg lets readCG publish the group on success. Codes the lambda does not know
    // return RC_OK, so extra items in a copy group do not fail the load.
    return readCG(area, &mc->bcg, [](const Item& it, S_bcopygroup* cg) -> int {
      switch (it.code) {
        case PS_CG_VER_DATA_EXISTS: return numberInto(it, 2, &cg->verDataExists);
        case PS_CG_VER_DATA_DELETED: return numberInto(it, 2, &cg->verDataDeleted);
        case PS_CG_RETAIN_EXTRA: return numberInto(it, 2, &cg->retainExtraVers);
        case PS_CG_RETAIN_ONLY: return numberInto(it, 2, &cg->retainOnlyVers);
        case PS_CG_FLAG_4130: return flagInto(it, &cg->flag4130);
        default: return RC_OK;
      }
    });
  }

  int ProcessACG(S_mclass* mc, const Item& area) {
    return readCG(area, &mc->acg, [](const Item& it, S_acopygroup* cg) -> int {
      switch (it.code) {
        case PS_CG_RETAIN_VERS: return numberInto(it, 2, &cg->retainVers);
        case PS_CG_BYTE_4140: return numberInto(it, 1, &cg->byte4140);
        case PS_CG_VALUE_4150: return numberInto(it, 2, &cg->value4150);
        default: return RC_OK;
      }
    });
  }

  int makeDefault(const S_mclass* mc) {
    // DEFAULT is a second record beside the real class, not an alias in the list: it has its own
    // name and number but shares the copy groups and strings of the original. That sharing holds
    // because both live in the same pool.
    S_mclass* d = poolNew<S_mclass>(set_->pool);
    if (!d) return RC_NO_MEMORY;
    *d = *mc;
    d->name = const_cast<char*>(kDefaultName);
    // May still be 0 if the number item follows the class; addFixedClasses sets it again once
    // everything has been read.
    d->number = set_->defaultMCNum;
    // The struct copy brought along the original's link; cleared because the record is reached
    // through defaultMC and is not a member of mcList.
    d->next = nullptr;
    set_->defaultMC = d;
    return RC_OK;
  }

  PolicySet* set_;
  unsigned char codeSet_;
};

PolicySet* newSet() {
  // Each set gets a pool of its own, and the PolicySet record itself is allocated in it, so one
  // rvqpDestroy releases the set with everything it refers to. A negative pool number means that
  // creation failed.
  int pool = rvqpCreate(8, __FILE__, __LINE__);
  if (pool < 0) return nullptr;
  PolicySet* set = poolNew<PolicySet>(pool);
  if (!set) {
    rvqpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  set->pool = pool;
  return set;
}

void discardSet(PolicySet*& set) {
  if (!set) return;
  // The set is part of the pool being destroyed, so nothing may be read from it afterwards. The
  // parameter is a reference to the caller's slot, which is nulled so that later lookups find no
  // set.
  rvqpDestroy(set->pool, __FILE__, __LINE__);
  set = nullptr;
}

// The <Unknown> and <Grace Period> classes: 0 or 102.
int addFixedClasses(PolicySet* set) {
  // Has to run after the last area, because graceMCNum and defaultMCNum can arrive behind the
  // classes. When a buffer is appended to an existing set, it runs again and new records replace
  // the previous two, whose memory stays in the pool.
  set->unknownMC = poolNew<S_mclass>(set->pool);
  set->graceMC = poolNew<S_mclass>(set->pool);
  if (!set->unknownMC || !set->graceMC) return RC_NO_MEMORY;
  // The names are constants outside the pool; the cast just fits them to the field type, and they
  // must not be written to.
  set->unknownMC->name = const_cast<char*>(kUnknownName);
  set->graceMC->name = const_cast<char*>(kGraceName);
  set->graceMC->number = set->graceMCNum;
  if (set->defaultMC) set->defaultMC->number = set->defaultMCNum;
  return RC_OK;
}

polPrivate_t* P(policyObject_t* pol) { return pol->priv; }

PolicySet* setFor(policyObject_t* pol, psqCallType which) {
  polPrivate_t* p = P(pol);
  // A request for other than the node's set falls back to the node's set while no other one is
  // loaded. The result is null before the first load, and the lookups test for that.
  if (which != psqNodeSet && p->otherSet) return p->otherSet;
  return p->nodeSet;
}

void upperCase(char* s) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
  // char above 127 can have.
  for (; *s; ++s) *s = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
}

const char* orNull(const char* s) { return s ? s : "<NULL>"; }
const char* orEmpty(const char* s) { return s ? s : ""; }
const char* trueFalse(uint32_t b) { return b ? "True" : "False"; }

const char* techText(uint8_t t) {
  switch (t) {
    case 1: return "Auto";
    case 2: return "Selective";
    case 3: return "None";
    // Reached by 0 too, the value of a record whose server sent no such item.
    default: return "Not supported - old server";
  }
}

const char* serialText(uint8_t s) {
  switch (s) {
    case 1: return "Static";
    case 2: return "Shared Static";
    case 3: return "Shared Dynamic";
    default: return "Dynamic";
  }
}

const char* modeText(uint8_t m) { return m == 1 ? "Modified" : "Absolute"; }

}  // namespace

// ---------------------------------------------------------------------------
// Dump

void DumpPS(PolicySet* s) {
  // The trace switch is tested before anything is formatted, so a load costs no date conversion
  // while policy tracing is off.
  if (!TR_POLICY || !s) return;
  char dateText[DATE_TEXT_SIZE] = "", timeText[TIME_TEXT_SIZE] = "";
  dateFmt(&s->actDate, dateText, timeText);
  TRACE(TR_POLICY,
        "DumpPS ---------  Active Policy Set Dump  ----------\n"
        "        Domain Name: %s\n"
        "       Act. PS Name: %s\n"
        "     Act. date/time: %s %s\n"
        "    Default MC Name: %s\n"
        "    Def MC num. tag: %lu\n"
        "        GPMC number: %lu\n"
        "GPMC Back Retention: %u\n"
        "GPMC Arch Retention: %u\n"
        "      Number of MCs: %hu\n"
        "    Longest MC name: %hu\n"
        "    Has a backup CG: %s\n"
        "  Has an archive CG: %s\n",
        orEmpty(s->domainName), orEmpty(s->psName), dateText, timeText, orEmpty(s->defaultMCName),
        static_cast<unsigned long>(s->defaultMCNum), static_cast<unsigned long>(s->graceMCNum),
        s->graceBackRet, s->graceArchRet, s->numMCs, s->longestMCName, trueFalse(s->hasBackupCG),
        trueFalse(s->hasArchiveCG));
  for (S_mclass* mc = s->mcList; mc; mc = mc->next) {
    TRACE(TR_POLICY,
          "################## MANAGEMENT CLASS ################\n"
          "                            Name: %s\n"
          "                          Number: %lu\n"
          "                     Description: '%s'\n"
          "      Space Management Technique: %s\n"
          "       Auto Migrate on Non-Usage: %u\n"
          "Backup Required Before Migration: %s\n"
          "  Destination for Migrated Files: %s\n",
          orEmpty(mc->name), static_cast<unsigned long>(mc->number), orEmpty(mc->description),
          techText(mc->spaceMgTech), mc->autoMigNonUse, mc->migReqBackup ? "Yes" : "No",
          orNull(mc->migDestination));
    if (S_bcopygroup* b = mc->bcg)
      TRACE(TR_POLICY,
            "    ---- BACKUP Copy Group ----\n"
            "                 Name: %s\n"
            "               Number: %lu\n"
            "            Frequency: %u\n"
            "      Ver Data Exists: %u\n"
            "     Ver Data Deleted: %u\n"
            "    Retain Extra Vers: %u\n"
            "     Retain Only Vers: %u\n"
            "          Copy Serial: %s\n"
            "            Copy Mode: %s\n"
            "          Destination: %s\n",
            orEmpty(b->name), static_cast<unsigned long>(b->number), b->frequency, b->verDataExists,
            b->verDataDeleted, b->retainExtraVers, b->retainOnlyVers, serialText(b->copySerial),
            modeText(b->copyMode), orNull(b->destination));
    if (S_acopygroup* a = mc->acg)
      TRACE(TR_POLICY,
            "    ---- ARCHIVE Copy Group ----\n"
            "                Name: %s\n"
            "              Number: %lu\n"
            "           Frequency: %u\n"
            "         Retain Vers: %u\n"
            "         Copy Serial: %s\n"
            "           Copy Mode: %s\n"
            "         Destination: %s\n",
            orEmpty(a->name), static_cast<unsigned long>(a->number), a->frequency, a->retainVers,
            serialText(a->copySerial), modeText(a->copyMode), orNull(a->destination));
  }
}

// ---------------------------------------------------------------------------
// Lookups

namespace {

S_mclass* psqGetMC(policyObject_t* pol, const char* name, psqCallType which) {
  PolicySet* s = setFor(pol, which);
  if (!s) return nullptr;
  // A null or empty name and the word DEFAULT all give the default record, which is not in mcList
  // and would be missed by the loop. Names are compared with case, so callers holding user input
  // convert it first, as resolveOverrides does.
  if (!name || !*name || strcmp(name, kDefaultName) == 0) return s->defaultMC;
  for (S_mclass* mc = s->mcList; mc; mc = mc->next)
    if (mc->name && strcmp(mc->name, name) == 0) return mc;
  return nullptr;
}

S_mclass* psqGetMC_N(policyObject_t* pol, unsigned number, psqCallType which) {
  PolicySet* s = setFor(pol, which);
  if (!s) return nullptr;
  // The two special numbers are tested before the list. If defaultMCNum is 5 and the real class
  // also has number 5, the record named DEFAULT is returned, not the class under its own name.
  if (number == s->defaultMCNum && s->defaultMC) return s->defaultMC;
  if (number == s->graceMCNum && s->graceMC) return s->graceMC;
  for (S_mclass* mc = s->mcList; mc; mc = mc->next)
    if (mc->number == number) return mc;
  // An unmatched number gives the <Unknown> record rather than null, so null here means that no
  // set is loaded or that its fixed classes were not added.
  return s->unknownMC;
}

const char* psqGetMCName(policyObject_t* pol, unsigned number, psqCallType which) {
  PolicySet* s = setFor(pol, which);
  if (!s) return nullptr;
  // Answers from the constant, so the name is available even before addFixedClasses has created
  // the grace record.
  if (number == s->graceMCNum) return kGraceName;
  S_mclass* mc = psqGetMC_N(pol, number, which);
  return mc ? mc->name : nullptr;
}

pmPolicyHdr* psqGetPolHdr(policyObject_t* pol, psqCallType which) { return setFor(pol, which); }

// qsort passes pointers to the array elements, hence the extra level of indirection. strcoll
// orders by the current locale, not by byte value.
int MCCmp(const void* a, const void* b) {
  return strcoll(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

const char** psqGetMCList(policyObject_t* pol, psqCallType which) {
  PolicySet* s = setFor(pol, which);
  if (!s) return nullptr;
  size_t n = 0;
  for (S_mclass* mc = s->mcList; mc; mc = mc->next) ++n;
  // The array is a block of its own with room for a closing null, but the names in it still point
  // into the set's pool, so the list must not be used after the set is discarded. DEFAULT and the
  // two fixed classes are not listed.
  const char** list = static_cast<const char**>(dsMalloc((n + 1) * sizeof(char*)));
  if (!list) return nullptr;
  size_t i = 0;
  // A class without a name appears as an empty string, because strcoll in the sort needs a real
  // string and a null would look like the end of the list.
  for (S_mclass* mc = s->mcList; mc; mc = mc->next) list[i++] = orEmpty(mc->name);
  qsort(list, n, sizeof(char*), MCCmp);
  list[n] = nullptr;
  return list;
}

void psqEnableQuery(policyObject_t* pol) { P(pol)->queryEnabled = 1; }
void psqDisableQuery(policyObject_t* pol) { P(pol)->queryEnabled = 0; }

// Maps a kind to the address of its pointer, so that the setter and the getter share one table. An
// unknown kind gives null: the setter then does nothing and the getter returns null.
overRideMC** overrideSlot(policyObject_t* pol, unsigned char kind) {
  polPrivate_t* p = P(pol);
  switch (kind) {
    case PSQ_OVR_ARCHMC: return &p->archMC;
    case PSQ_OVR_DIRMC: return &p->dirMC;
    case PSQ_OVR_ARCHDIRMC: return &p->archDirMC;
    default: return nullptr;
  }
}

void psqSetOverRideMC(policyObject_t* pol, unsigned char kind, overRideMC* mc) {
  if (overRideMC** slot = overrideSlot(pol, kind)) *slot = mc;
}

overRideMC* psqGetOverRideMC(policyObject_t* pol, unsigned char kind) {
  overRideMC** slot = overrideSlot(pol, kind);
  return slot ? *slot : nullptr;
}

mxInclExcl*** fileListSlot(policyObject_t* pol, unsigned char kind) {
  polPrivate_t* p = P(pol);
  if (kind == PSQ_LIST_MAIN) return &p->mainList;
  if (kind == PSQ_LIST_DFS) return &p->dfsList;
  return nullptr;
}

mxDirExcl*** dirListSlot(policyObject_t* pol, unsigned char kind) {
  polPrivate_t* p = P(pol);
  if (kind == PSQ_LIST_DIR) return &p->dirList;
  if (kind == PSQ_LIST_FS) return &p->fsList;
  if (kind == PSQ_LIST_DFSDIR) return &p->dfsDirList;
  return nullptr;
}

void psqSetInclExcl(policyObject_t* pol, unsigned char kind, mxInclExcl** head) {
  if (mxInclExcl*** slot = fileListSlot(pol, kind)) *slot = head;
}

mxInclExcl* psqGetInclExcl(policyObject_t* pol, unsigned char kind) {
  mxInclExcl*** slot = fileListSlot(pol, kind);
  // Two tests for two cases: the kind may be unknown, or the slot may not have been given a list
  // yet. An empty list gives null as well, so the caller cannot tell these apart.
  return slot && *slot ? **slot : nullptr;
}

void psqSetDirExcl(policyObject_t* pol, unsigned char kind, mxDirExcl** head) {
  if (mxDirExcl*** slot = dirListSlot(pol, kind)) *slot = head;
}

mxDirExcl* psqGetDirExcl(policyObject_t* pol, unsigned char kind) {
  mxDirExcl*** slot = dirListSlot(pol, kind);
  return slot && *slot ? **slot : nullptr;
}

mxInclExcl* psqGetSizeIncl(policyObject_t* pol) {
  return P(pol)->sizeList ? *P(pol)->sizeList : nullptr;
}
void psqSetSizeIncl(policyObject_t* pol, mxInclExcl** head) { P(pol)->sizeList = head; }

int psqPolicyGetAuditLogging(policyObject_t* pol) { return static_cast<int>(P(pol)->auditLogging); }
void psqPolicySetAuditLogging(policyObject_t* pol, int on) {
  P(pol)->auditLogging = static_cast<unsigned>(on);
}

void psqPolicyObjectUpdate(policyObject_t* pol, clientOptions* options) {
  if (!options) return;
  polPrivate_t* p = P(pol);
  // Without an include/exclude object the list slots keep what they had. With one, all six are
  // replaced together, so the lists and the guard in p->ie belong to the same object.
  if (inclExclObj* ie = static_cast<inclExclObj*>(options->inclExcl)) {
    p->ie = ie;
    p->mainList = ie->headField(ieListMain);
    p->dfsList = ie->headField(ieListDfs);
    p->sizeList = ie->headField(ieListSize);
    p->dirList = ie->dirHeadField();
    p->fsList = ie->fsHeadField();
    p->dfsDirList = ie->dfsDirHeadField();
  }
  // Written to the policy's own record even if a caller's record is in use. The name is cut to the
  // size of the field. ARCHMC is not taken here but when a query resolves the overrides.
  snprintf(p->ownDirMC.name, sizeof p->ownDirMC.name, "%s", orEmpty(options->opt.DIRMC));
  p->auditLogging = options->opt.AUDITLOGGING;
}

// ---------------------------------------------------------------------------
// Loading

// Forgets every class of the node's set that the include entries and the
// override records point at: done before that set is discarded, so that no
// binding can reach a class of a discarded pool. A load that completes binds
// them again.
void unbindClasses(policyObject_t* pol) {
  polPrivate_t* p = P(pol);
  for (overRideMC* o : {p->archMC, p->dirMC, p->archDirMC})
    if (o) o->mcP = nullptr;
  // Starts as an empty guard and takes the lock just when there is an object to lock; it is then
  // held to the end of the function, over all three lists.
  std::unique_lock<std::shared_mutex> guard;
  if (p->ie) guard = p->ie->writeGuard();
  for (mxInclExcl** head : {p->mainList, p->dfsList, p->sizeList})
    if (head)
      for (mxInclExcl* e = *head; e; e = e->next) e->mclass = nullptr;
}

void discardNodeSet(policyObject_t* pol) {
  if (!P(pol)->nodeSet) return;
  // Must come before the pool goes, since the entries and override records still hold pointers
  // into it. Without a node set nothing can be bound, and the lists are not touched.
  unbindClasses(pol);
  discardSet(P(pol)->nodeSet);
}

bool nasSession(Sess_o* session) {
  // A session without an application type counts as not NAS.
  const char* type = sessCalls.sessGetString(session, POL_SESS_APPL_TYPE);
  return type && strcmp(type, kNasApplType) == 0;
}

void traceDirMC(const S_mclass* mc) {
  if (mc)
    TRACE(TR_POLICY, "psqSendQuery: Using '%s' as the directory MC\n", orEmpty(mc->name));
  else
    TRACE(TR_POLICY,
          "psqSendQuery: No management classes could be found with a backup copy group, "
          "dirMC.mcP == NULL.\n");
}

// The class of archived directories when the archive command named none.
S_mclass* chooseArchDirMC(policyObject_t* pol, Sess_o* session, PolicySet* s) {
  bool serverChooses = sessCalls.sessTestFuncMap(session, POL_FUNC_ARCHDIR_MC) != 0;
  // The default class is the starting candidate if it has an archive copy group; when the function
  // bit is set it wins outright and the list is not searched.
  S_mclass* choice = s->defaultMC && s->defaultMC->acg ? s->defaultMC : nullptr;
  if (serverChooses && choice) return choice;
  (void)pol;
  for (S_mclass* mc = s->mcList; mc; mc = mc->next) {
    if (!mc->acg || !NativeDestCheck(session, static_cast<int>(mc->acg->nasDest))) continue;
    // Without the function bit the longest retention wins: starting from a default of 365, a class
    // with 400 replaces it and one with 30 does not. With the bit set and no usable default, the
    // shortest wins, so of 400 and 30 the choice is 30. Equal values keep the earlier candidate.
    if (!choice || (serverChooses ? mc->acg->retainVers < choice->acg->retainVers
                                  : mc->acg->retainVers > choice->acg->retainVers))
      choice = mc;
  }
  return choice;
}

// Override kinds 6, 7 and 8 (steps of the load after the set is complete):
// 0, 187 (the set stays), 189 or 190.
int resolveOverrides(policyObject_t* pol, Sess_o* session, clientOptions* options) {
  polPrivate_t* p = P(pol);
  PolicySet* s = p->nodeSet;
  int rc = RC_OK;

  // The archive command's class (ARCHMC) names the policy's own record; a
  // caller that put a record of its own in its place keeps it.
  overRideMC* arch = p->archMC;
  // Comparing addresses tells whether the policy's own record is still in place. A record supplied
  // by the caller keeps the name the caller gave it.
  if (options && arch == &p->ownArchMC)
    snprintf(arch->name, sizeof arch->name, "%s", orEmpty(options->opt.ARCHMC));
  bool archNamed = arch && arch->name[0];
  if (archNamed) {
    // Class names are matched with case, so an option typed in lower case is converted before the
    // lookup; "default" thereby also reaches the default class.
    upperCase(arch->name);
    arch->mcP = psqGetMC(pol, arch->name, psqNodeSet);
    // Remembered but not returned yet: the directory class is still resolved, and its own errors
    // take precedence over this one.
    if (!arch->mcP) rc = RC_PS_ARCHMC_NOT_FOUND;
  }

  // A named archive class also serves the archived directories. If the name was not found, this is
  // null and no substitute is chosen.
  S_mclass* archDir = archNamed ? arch->mcP : chooseArchDirMC(pol, session, s);
  traceDirMC(archDir);
  if (p->archDirMC) p->archDirMC->mcP = archDir;

  overRideMC* dir = p->dirMC;
  if (!dir) return rc;
  if (options && dir == &p->ownDirMC)
    snprintf(dir->name, sizeof dir->name, "%s", orEmpty(options->opt.DIRMC));
  // Cleared first, so each early return below leaves no class bound rather than one from an
  // earlier load.
  dir->mcP = nullptr;
  if (dir->name[0]) {
    upperCase(dir->name);
    S_mclass* mc = psqGetMC(pol, dir->name, psqNodeSet);
    if (!mc) {
      TRACE(TR_POLICY, "The management class '%s' is invalid\n", dir->name);
      // For a NAS session the bad name is ignored and the record stays without a class; rc may
      // still carry the archive class error.
      if (!nasSession(session)) return RC_PS_DIRMC_NOT_FOUND;
      TRACE(TR_POLICY, "Ignore DIRMC option for NAS backup\n");
      return rc;
    }
    if (!mc->bcg) {
      TRACE(TR_POLICY,
            "Management Class '%s' used for directory objects does not have a backup copy group",
            dir->name);
      return RC_PS_DIRMC_NO_BACKUP_CG;
    }
    dir->mcP = mc;
    return rc;
  }
  S_mclass* choice = nullptr;
  for (S_mclass* mc = s->mcList; mc; mc = mc->next) {
    // Without a DIRMC name, the class with the longest retainOnlyVers is taken among those with a
    // backup copy group whose destination suits the session. With values 30, 365 and 365, the
    // first 365 met in the list wins; if none qualifies, the choice stays null.
    if (!mc->bcg || !NativeDestCheck(session, static_cast<int>(mc->bcg->nasDest))) continue;
    if (!choice || mc->bcg->retainOnlyVers > choice->bcg->retainOnlyVers) choice = mc;
  }
  traceDirMC(choice);
  dir->mcP = choice;
  return rc;
}

// Holds copies of the texts, so a report can be written after the lock is gone, even if the entry
// has changed since.
struct MissingClass {
  std::string name;
  std::string origin;  // empty: from the server
  unsigned line;
};

// Binds the classes named on the include statements; a class the set lacks
// is reported and the statement binds to DEFAULT. The reports are written
// after the list lock is released.
void resolveIncludes(policyObject_t* pol) {
  polPrivate_t* p = P(pol);
  std::vector<MissingClass> missing;
  {
    std::unique_lock<std::shared_mutex> guard;
    if (p->ie) guard = p->ie->writeGuard();
    auto bind = [&](mxInclExcl* e) {
      // An entry without a class name asks for an empty name and gets the default class, so it is
      // never reported as missing.
      e->mclass = psqGetMC(pol, e->mcName.c_str(), psqNodeSet);
      if (e->mclass) return;
      MissingClass m{e->mcName, "", e->lineNumber};
      if (e->lineNumber != 0 && p->ie) {
        char origin[IE_FILE_NAME_MAX + 1];
        // The origin is fetched while the guard is held. Line number 0 marks a statement that came
        // from the server, which has no file to name.
        p->ie->GetIEFileName(e->sourceCode, origin, sizeof origin);
        m.origin = origin;
      }
      missing.push_back(m);
      e->mclass = psqGetMC(pol, nullptr, psqNodeSet);
    };
    for (mxInclExcl** head : {p->mainList, p->dfsList})
      if (head)
        for (mxInclExcl* e = *head; e; e = e->next)
          if (e->mode == IE_MODE_INCLUDE) bind(e);
    if (p->sizeList)
      for (mxInclExcl* e = *p->sizeList; e; e = e->next) bind(e);
  }
  for (const MissingClass& m : missing) {
    char* msg = nullptr;
    if (m.line == 0) {
      nlLogsprintf(msg, PS_MSG_MC_NOT_FOUND_SERVER, m.name.c_str());
      TRACE(TR_POLICY,
            "psqSendQuery: Management class %s specified on the INCLUDE statement in client "
            "option set does not exist.\n",
            m.name.c_str());
    } else {
      nlLogsprintf(msg, PS_MSG_MC_NOT_FOUND_FILE, m.name.c_str(), m.origin.c_str(),
                   static_cast<int>(m.line));
      TRACE(TR_POLICY,
            "psqSendQuery: Management class %s specified on the INCLUDE statement in %s file at "
            "line %d does not exist.\n",
            m.name.c_str(), m.origin.c_str(), static_cast<int>(m.line));
    }
    if (msg) dsFree(msg);
  }
}

// Loads the active policy set of a node and rebinds the options to it. An RC_PS_ARCHMC_NOT_FOUND
// result still means a complete, usable set with its include entries bound.
int psqSendQuery(policyObject_t* pol, Sess_o* session, const char* nodeName) {
  polPrivate_t* p = P(pol);
  clientOptions* options = sessCalls.sessGetOptions(session);
  if (!p->queryEnabled) return RC_OK;

  const char* own = sessCalls.sessGetString(session, POL_SESS_NODE_NAME);
  std::string node;
  bool forNode = true;
  if (!nodeName || !*nodeName) {
    node = orEmpty(own);
  } else {
    node = nodeName;
    // Node names are compared without case. A null or empty nodeName means the session's own node;
    // if the session has no node name, a given one is treated as another node.
    forNode = own && strcasecmp(nodeName, own) == 0;
  }
  if (forNode) {
    // The other set goes in both cases. After a load for the own node this makes setFor answer
    // from the fresh node set whatever the caller asks for.
    discardSet(p->otherSet);
    discardNodeSet(pol);
  } else {
    discardSet(p->otherSet);
  }
  // A reference to the slot itself, so assigning the new set or discarding it below changes the
  // policy object directly.
  PolicySet*& target = forNode ? p->nodeSet : p->otherSet;
  target = newSet();
  if (!target) return RC_NO_MEMORY;

  // The call wants a writable char pointer; &node[0] gives the string's own terminated buffer,
  // valid for an empty name too.
  int rc = sessCalls.cuPSQry(session, &node[0]);
  if (rc != RC_OK) return rc;

  Loader loader(target, sessCalls.sessGetUint8(session, POL_SESS_CODE_SET));
  char* data = nullptr;
  unsigned short length = 0;
  while ((rc = sessCalls.cuGetPSQryResp(session, &data, &length)) == RC_OK) {
    rc = loader.area(data, length, "psqSendQuery");
    if (rc != RC_OK) return rc;
  }
  // RC_FINISHED is the regular end of the responses. Anything else is a failure of the session and
  // is passed on.
  if (rc != RC_FINISHED) return rc;

  if (addFixedClasses(target) != RC_OK) return RC_NO_MEMORY;
  if (!target->defaultMC) {
    TRACE(TR_POLICY, "psqSendQuery: the policy set has no class named '%s'\n",
          orEmpty(target->defaultMCName));
    // Plain discardSet is enough even for the node's set: its old bindings were removed before the
    // query and new ones are made further down.
    discardSet(target);
    return RC_PS_NO_DEFAULT_MC;
  }
  TRACE(TR_POLICY, "psqSendQuery: Active policy set for node: '%s'\n", node.c_str());
  DumpPS(target);
  // Overrides and include entries refer to the own node's classes, so loading another node's set
  // must leave them alone.
  if (!forNode) return RC_OK;

  rc = resolveOverrides(pol, session, options);
  // These two errors end the load before the include entries are bound. A missing archive class
  // goes on and is returned at the end.
  if (rc == RC_PS_DIRMC_NOT_FOUND || rc == RC_PS_DIRMC_NO_BACKUP_CG) return rc;
  resolveIncludes(pol);
  return rc;
}

int psqSetObjectFromVerbPsDataBuf(policyObject_t* pol, unsigned char codeSet, unsigned char* data,
                                  unsigned short length, int append) {
  polPrivate_t* p = P(pol);
  // With append set, the items are added to the set already there, so one policy set can be
  // delivered in several buffers. Without it, or if there is none yet, a new set is started.
  if (!append) discardSet(p->otherSet);
  if (!p->otherSet && !(p->otherSet = newSet())) return RC_NO_MEMORY;
  Loader loader(p->otherSet, codeSet);
  int rc = loader.area(reinterpret_cast<char*>(data), length, "psqSetObjectFromVerbPsDataBuf");
  if (rc != RC_OK) return rc;
  // Unlike psqSendQuery, a buffer without the default class is accepted, since the class may
  // follow in an appended one. Until then a lookup of DEFAULT gives null.
  if (addFixedClasses(p->otherSet) != RC_OK) return RC_NO_MEMORY;
  TRACE(TR_POLICY, "psqSetObjectFromVerbPsDataBuf: Active policy set for node");
  DumpPS(p->otherSet);
  return RC_OK;
}

const policyOps_t kPolicyOps = {
    .psqSetObjectFromVerbPsDataBuf = psqSetObjectFromVerbPsDataBuf,
    .psqSendQuery = psqSendQuery,
    .psqEnableQuery = psqEnableQuery,
    .psqDisableQuery = psqDisableQuery,
    .psqGetMC = psqGetMC,
    .psqGetMC_N = psqGetMC_N,
    .psqGetMCName = psqGetMCName,
    .psqGetPolHdr = psqGetPolHdr,
    .psqGetMCList = psqGetMCList,
    .psqSetOverRideMC = psqSetOverRideMC,
    .psqGetOverRideMC = psqGetOverRideMC,
    .psqSetInclExcl = psqSetInclExcl,
    .psqGetInclExcl = psqGetInclExcl,
    .psqSetDirExcl = psqSetDirExcl,
    .psqGetDirExcl = psqGetDirExcl,
    .psqGetSizeIncl = psqGetSizeIncl,
    .psqSetSizeIncl = psqSetSizeIncl,
    .psqPolicyGetAuditLogging = psqPolicyGetAuditLogging,
    .psqPolicySetAuditLogging = psqPolicySetAuditLogging,
    .psqPolicyObjectUpdate = psqPolicyObjectUpdate,
};

// The cast selects the function table part of the object, so the assignment copies the pointers
// and leaves priv untouched.
void polPtrsInit(policyObject_t* pol) { static_cast<policyOps_t&>(*pol) = kPolicyOps; }

}  // namespace

int NativeDestCheck(Sess_o* session, int nasDestination) {
  // A copy group fits when its destination kind agrees with the session: a NAS session takes
  // groups with the flag set, other sessions those with the flag 0.
  return nasSession(session) ? nasDestination != 0 : nasDestination == 0;
}

inclExclObj* psqGetInclExclObj(policyObject_t* pol) { return pol ? P(pol)->ie : nullptr; }

policyObject_t* new_PolicyObject(clientOptions* options) {
  policyObject_t* pol = static_cast<policyObject_t*>(dsCalloc(1, sizeof(policyObject_t)));
  if (!pol) return nullptr;
  // Zeroed memory is what the rest counts on: no sets, no lists and empty override names.
  pol->priv = static_cast<polPrivate_t*>(dsCalloc(1, sizeof(polPrivate_t)));
  if (!pol->priv) {
    dsFree(pol);
    return nullptr;
  }
  polPtrsInit(pol);
  polPrivate_t* p = pol->priv;
  p->queryEnabled = 1;
  // The slots have to point at the object's own records before the options are applied and before
  // any query, since these are the records that receive DIRMC and ARCHMC.
  p->archMC = &p->ownArchMC;
  p->dirMC = &p->ownDirMC;
  p->archDirMC = &p->ownArchDirMC;
  if (options) psqPolicyObjectUpdate(pol, options);
  return pol;
}

void delete_PolicyObject(policyObject_t* pol) {
  if (!pol) return;
  // If a node set is loaded, this walks the include lists and takes their guard, so the
  // include/exclude object and its lists must still exist at this point. Both sets have to go
  // before priv, which holds the pointers to them.
  discardNodeSet(pol);
  discardSet(pol->priv->otherSet);
  dsFree(pol->priv);
  dsFree(pol);
}
