// Management-class binding: the include/exclude decision, the class and its
// copy group, written into the object's Attrib.
#include "common/fio/pbbind.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/pol/inclexcl.h"
#include "common/pol/mxpattern.h"
#include "common/pol/policy.h"
#include "common/unx/testflagrec.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int kStdSetCode = 12;
constexpr int kNasSetCode = 24;
constexpr unsigned kStdCaseFlag = 1;  // names are case-sensitive on this platform

bool isBackupOp(cliFuncState_t op) { return op == PB_OP_BACKUP || op == PB_OP_BACKUP_1; }
bool isImageOp(cliFuncState_t op) {
  return op == PB_OP_IMAGE_14 || op == PB_OP_IMAGE_15 || op == PB_OP_IMAGE_21;
}
bool isGroupOp(cliFuncState_t op) { return op >= PB_OP_GROUP_FIRST && op <= PB_OP_GROUP_LAST; }
// PB_OP_ARCHIVE_ALL_ONLY takes the archive class and copy group when binding, but the statement
// tests below compare with PB_OP_ARCHIVE alone.
bool isArchiveOp(cliFuncState_t op) { return op == PB_OP_ARCHIVE || op == PB_OP_ARCHIVE_ALL_ONLY; }

// Whether an include statement of the function decides under the operation.
bool includeApplies(unsigned char function, cliFuncState_t op) {
  // FUNC_IE_ALL covers archive here, while an exclude of the same function does not decide for
  // archive. An unlisted function never decides, so the search goes on to the next statement.
  switch (function) {
    case FUNC_IE_ALL: return !isImageOp(op);
    case FUNC_IE_BACKUP:
    case FUNC_IE_FILE: return isBackupOp(op) || isGroupOp(op);
    case FUNC_IE_ARCHIVE: return op == PB_OP_ARCHIVE;
    case FUNC_IE_NAS: return op == PB_OP_NAS;
    case FUNC_IE_IMAGE: return isImageOp(op);
    default: return false;
  }
}

// The state an exclude statement of the function gives under the operation
// (not a group operation); -1 when it does not decide.
int excludeState(unsigned char function, cliFuncState_t op) {
  // The -1 means "look further", not "included": under PB_OP_ARCHIVE a matching FUNC_IE_ALL
  // exclude is passed over, and a later FUNC_IE_ARCHIVE exclude can still decide.
  switch (function) {
    case FUNC_IE_ALL: return op == PB_OP_ARCHIVE || isImageOp(op) ? -1 : PB_STATE_EXCLUDED;
    case FUNC_IE_BACKUP:
    case FUNC_IE_FILE:
    case FUNC_IE_FILE_BACKUP: return isBackupOp(op) ? PB_STATE_EXCLUDED : -1;
    case FUNC_IE_ARCHIVE: return op == PB_OP_ARCHIVE ? PB_STATE_EXCLUDED : -1;
    case FUNC_IE_HSM:
    case FUNC_IE_FILE_SPACEMGMT: return op == PB_OP_SPACEMGMT ? PB_STATE_EXCLUDED : -1;
    case FUNC_IE_NAS: return op == PB_OP_NAS ? PB_STATE_EXCLUDED : -1;
    case FUNC_IE_IMAGE: return isImageOp(op) ? PB_STATE_EXCLUDED : -1;
    case FUNC_IE_HSM_IMPL: return op == PB_OP_SPACEMGMT ? PB_STATE_IMPLICIT_EXCL : -1;
    default: return -1;
  }
}

// The lists of the policy object under the include/exclude object's shared
// lock, with the wildcard set and case rule of the operation.
class ListView {
 public:
  // The shared lock is taken here and held until the view is destroyed, so a list must be walked
  // while its view is in scope. With no include/exclude object the guard stays empty and nothing
  // is locked.
  ListView(policyObject_t* pol, cliFuncState_t op) : pol_(pol) {
    if (inclExclObj* ie = psqGetInclExclObj(pol)) guard_ = ie->readGuard();
    if (op == PB_OP_NAS) {
      mxSetSpecialChars(kNasSetCode, &set_);
      caseFlag_ = 0;
    } else {
      mxSetSpecialChars(kStdSetCode, &set_);
      caseFlag_ = kStdCaseFlag;
    }
  }
  mxInclExcl* files(int fsType) const {
    return pol_->psqGetInclExcl(pol_, fsType == PB_FS_DFS ? PSQ_LIST_DFS : PSQ_LIST_MAIN);
  }
  mxDirExcl* dirs(int fsType) const {
    return pol_->psqGetDirExcl(pol_, fsType == PB_FS_DFS ? PSQ_LIST_DFSDIR : PSQ_LIST_DIR);
  }
  mxInclExcl* sizes() const { return pol_->psqGetSizeIncl(pol_); }
  // An entry without a compiled pattern matches nothing, so the matcher never gets an empty
  // program.
  bool matches(const std::vector<uint32_t>& compiled, const char* name) const {
    return !compiled.empty() && mxMatch(compiled.data(), name, set_, caseFlag_);
  }
  void release() {
    if (guard_.owns_lock()) guard_.unlock();
  }

 private:
  policyObject_t* pol_;
  std::shared_lock<std::shared_mutex> guard_;
  specialchars set_{};
  int caseFlag_ = kStdCaseFlag;
};

// The fallback is used both for an empty pattern and when the display conversion answers non-zero.
std::string patternText(const std::vector<uint32_t>& compiled, const std::string& fallback) {
  char buf[4 * (IE_PATTERN_MAX + 1)];
  if (!compiled.empty() && mxDisplayPattern(compiled.data(), buf, sizeof buf) == 0) return buf;
  return fallback;
}

// Building one converts the whole pattern to text, which is why the search loops do it only for a
// trace or for the matching entry.
struct Display {
  char mode[16];
  char function[16];
  std::string pattern;
  explicit Display(const mxInclExcl* e) {
    mxGetDisplayMode(e->mode, mode);
    mxGetDisplayFunction(e->function, function);
    pattern = patternText(e->compiled, e->pattern);
  }
};

const char* className(const S_mclass* mc) { return mc && mc->name ? mc->name : "not specified"; }

void traceDecision(const char* name, const mxInclExcl* e, S_mclass* mc) {
  // Tested ahead of the macro so that no display text is built while this trace is off.
  if (!TR_INCLEXCL) return;
  Display d(e);
  if (e->mode == IE_MODE_INCLUDE)
    TRACE(TR_INCLEXCL, "File '%s' is included by pattern '%s %s %s', mc='%s'\n", name, d.mode,
          d.function, d.pattern.c_str(), className(mc));
  else
    TRACE(TR_INCLEXCL, "File '%s' is excluded by pattern '%s %s %s'\n", name, d.mode, d.function,
          d.pattern.c_str());
}

bool isSymlink(unsigned short type) { return (type & ATTRIB_SUBTYPE_MASK) == ATTRIB_SUB_SYMLINK; }

// This platform has no system state: such objects count as system objects.
constexpr bool kHasSystemState = false;

bool isSystemState(unsigned objType) {
  return objType == PB_OBJ_SYSSTATE_800 || objType == PB_OBJ_SYSSTATE_4000000 ||
         objType == PB_OBJ_SYSSTATE_8000000;
}

// Only the binding bits are replaced; the rest of stateFlags, the source bits among them, is for
// other writers.
void writeState(Attrib* attr, unsigned state) {
  attr->stateFlags = (attr->stateFlags & ~ATTRIB_STATE_BIND_MASK) | (state << PB_STATE_SHIFT);
}

// Cut to three bits so that a larger code cannot spill into neighbouring flags: 9 would be stored
// as 1.
void writeSource(Attrib* attr, unsigned source) {
  attr->stateFlags =
      (attr->stateFlags & ~ATTRIB_STATE_SOURCE_MASK) | ((source & 7u) << PB_SOURCE_SHIFT);
}

// Keeps the pointer and both numbers in step. A null class, or one lacking the copy group asked
// for, gives copy group number 0, so an earlier number does not linger.
void writeClass(Attrib* attr, S_mclass* mc, bool archive) {
  attr->boundClass = mc;
  attr->mcNum = mc ? mc->number : 0;
  if (!mc)
    attr->cgNum = 0;
  else if (archive)
    attr->cgNum = mc->acg ? mc->acg->number : 0;
  else
    attr->cgNum = mc->bcg ? mc->bcg->number : 0;
}

S_mclass* defaultClass(policyObject_t* pol) { return pol->psqGetMC(pol, nullptr, psqNodeSet); }

}  // namespace

// Finds the first statement in list order that applies to the operation and matches the name;
// nothing after it is looked at. If an exclude matching keep.o stands ahead of an include matching
// it, keep.o is excluded. The class is handed out only for an included or default state, and
// sourceOut is written only when a statement decided, so the caller must set it beforehand.
unsigned IncludeObj(policyObject_t* pol, unsigned objType, char* name, S_mclass** mcOut,
                    cliFuncState_t op, int fsType, unsigned short type, unsigned& sourceOut) {
  TRACE(TR_INCLEXCL, "IncludeObj: File system type is %d\n", fsType);
  if (mcOut) *mcOut = nullptr;
  if (!pol || !name) return PB_STATE_DEFAULT;
  S_mclass* mc = nullptr;
  unsigned state = PB_STATE_DEFAULT;
  bool decided = false;
  {
    ListView view(pol, op);
    mxInclExcl* head = view.files(fsType);

    // Symbolic links get a pass of their own over the whole list first, so a link statement wins
    // even over a matching file statement that stands earlier. A link that no such statement
    // matches goes on to the ordinary search below.
    if (isSymlink(type) && (isBackupOp(op) || op == PB_OP_BACKUP_ALL_ONLY) && head) {
      for (mxInclExcl* e = head; e && !decided; e = e->next) {
        if (e->function != FUNC_IE_SYMLINK || !view.matches(e->compiled, name)) continue;
        decided = true;
        sourceOut = e->sourceCode;
        if (e->mode == IE_MODE_INCLUDE) {
          state = PB_STATE_INCLUDED;
          mc = e->mclass;
        } else {
          state = PB_STATE_EXCLUDED;
        }
        traceDecision(name, e, mc);
      }
    }

    if (!decided && objType == PB_OBJ_FILE) {
      for (mxInclExcl* e = head; e && !decided; e = e->next) {
        if (e->mode == IE_MODE_INCLUDE) {
          // A statement for another function is skipped, not taken as a refusal, and the search
          // continues behind it.
          if (!includeApplies(e->function, op) || !view.matches(e->compiled, name)) continue;
          decided = true;
          state = PB_STATE_INCLUDED;
          mc = e->mclass;
          sourceOut = e->sourceCode;
          // In a group operation a matching exclude, whatever its function, ends the search but
          // does not exclude: the object gets the default class and the default state. An include
          // further down the list is then not reached.
          traceDecision(name, e, mc);
        } else if (isGroupOp(op)) {
          if (!view.matches(e->compiled, name)) continue;
          decided = true;
          state = PB_STATE_DEFAULT;
          mc = defaultClass(pol);
          sourceOut = e->sourceCode;
          TRACE(TR_INCLEXCL, "Group object '%s' is implicitly included, mc='%s'\n", name,
                className(mc));
        } else {
          int st = excludeState(e->function, op);
          // The function is tested before the name, so patterns are matched only for statements
          // that can decide.
          if (st < 0 || !view.matches(e->compiled, name)) continue;
          decided = true;
          state = static_cast<unsigned>(st);
          sourceOut = e->sourceCode;
          if (st == static_cast<int>(PB_STATE_IMPLICIT_EXCL)) {
            TRACE(TR_INCLEXCL, "File '%s' implicitly excluded.\n", name);
          } else if (TR_INCLEXCL) {
            Display d(e);
            TRACE(TR_INCLEXCL, "File '%s' is %sd by pattern '%s %s %s'\n", name, d.mode, d.mode,
                  d.function, d.pattern.c_str());
          }
        }
      }
    } else if (!decided && kHasSystemState && isSystemState(objType)) {
      for (mxInclExcl* e = head; e && !decided; e = e->next) {
        if (e->mode != IE_MODE_INCLUDE || e->function != FUNC_IE_SYSSTATE) continue;
        decided = true;
        state = PB_STATE_INCLUDED;
        mc = e->mclass;
        sourceOut = e->sourceCode;
        TRACE(TR_INCLEXCL, "System state '%s(%#8.8x)' is exlicitly included, mc='%s'\n", name,
              objType, className(mc));
      }
    } else if (!decided && objType != PB_OBJ_NO_STMT_20 && objType != PB_OBJ_NO_STMT_40) {
      // Objects of this kind are chosen by code, not by name: no pattern is matched, and the first
      // include with PB_SYSOBJ_ALL or the object's own code decides. The two types shut out above
      // fall through to the default class.
      for (mxInclExcl* e = head; e && !decided; e = e->next) {
        if (e->mode != IE_MODE_INCLUDE || e->function != FUNC_IE_SYSOBJECT) continue;
        if (e->sysObjCode != PB_SYSOBJ_ALL && e->sysObjCode != objType) continue;
        decided = true;
        state = PB_STATE_INCLUDED;
        mc = e->mclass;
        sourceOut = e->sourceCode;
        TRACE(TR_INCLEXCL, "System object '%s(%#8.8x)' is exlicitly included, mc='%s'\n", name,
              objType, className(mc));
      }
    }
  }
  // Reached after the list lock is released. The state is still PB_STATE_DEFAULT, which tells the
  // caller that no statement chose this class.
  if (!decided) {
    mc = defaultClass(pol);
    TRACE(TR_INCLEXCL, "File '%s' implicitly included.\n", name);
  }
  // For an excluded object mcOut keeps the null set at the start.
  if (mcOut && (state == PB_STATE_INCLUDED || state == PB_STATE_DEFAULT)) *mcOut = mc;
  return state;
}

// The steps build on each other: the statements give state and class, a size test may turn the
// state to excluded, then the class numbers follow from the final state, and the size statements
// come last because they may replace the class.
void pbFileBind(policyObject_t* pol, char* name, Attrib* attr, cliFuncState_t op,
                unsigned objType) {
  if (!pol || !name || !attr) return;
  S_mclass* mc = nullptr;
  unsigned source = 0;
  unsigned state = IncludeObj(pol, objType, name, &mc, op, attr->fs, attr->type, source);
  attr->boundClass = mc;
  writeState(attr, state);
  // With the default state the source bits stay as the caller passed them.
  if (state != PB_STATE_DEFAULT) writeSource(attr, source);

  // The value counts mebibytes and the comparison is strict: with 10, a file of 10485760 bytes is
  // kept and one of 10485761 is excluded. The 64-bit cast keeps the product from being cut. The
  // test overrides an explicit include as well.
  if (TEST_EXCLUDESIZE.set && TEST_EXCLUDESIZE.value < 2048 &&
      attr->size > static_cast<uint64_t>(TEST_EXCLUDESIZE.value) * 1048576u) {
    state = PB_STATE_EXCLUDED;
    writeState(attr, state);
  }

  bool excluded = state == PB_STATE_EXCLUDED || state == PB_STATE_IMPLICIT_EXCL;
  // An excluded object still carries a class pointer, so a non-null boundClass does not mean the
  // object was included. Outside the archive operations its class numbers are not rewritten here.
  if (excluded) attr->boundClass = defaultClass(pol);
  if (isArchiveOp(op)) {
    // The archive override replaces even a class picked by an include statement. This branch also
    // runs for excluded objects, whose state stays excluded while class and numbers are filled.
    overRideMC* arch = pol->psqGetOverRideMC(pol, PSQ_OVR_ARCHMC);
    if (arch && arch->mcP) attr->boundClass = arch->mcP;
    writeClass(attr, attr->boundClass, true);
  } else if (!excluded) {
    // These operations take only the class number; the copy group number is left as it was unless
    // there is no class, when both become 0. PB_OP_IMAGE_15 is not among them and gets its backup
    // copy group below.
    if (op == PB_OP_SPACEMGMT || op == PB_OP_IMAGE_14 || op == PB_OP_IMAGE_21) {
      if (attr->boundClass) {
        attr->mcNum = attr->boundClass->number;
      } else {
        attr->mcNum = 0;
        attr->cgNum = 0;
      }
    } else {
      writeClass(attr, attr->boundClass, false);
    }
  }
  IncludeSizeObj(pol, name, attr, op);
}

// Rebinds by size without looking at or changing the state, so an excluded object stays excluded.
// Being the last step of pbFileBind, it also wins over the archive override. Operations outside
// the range from PB_OP_BACKUP to PB_OP_ARCHIVE return untouched.
void IncludeSizeObj(policyObject_t* pol, char* name, Attrib* attr, cliFuncState_t op) {
  if (!pol || !name || !attr || op < PB_OP_BACKUP || op > PB_OP_ARCHIVE) return;
  bool archive = op == PB_OP_ARCHIVE;
  std::vector<std::string> lacking;  // classes reported after the lock is released
  {
    ListView view(pol, op);
    for (mxInclExcl* e = view.sizes(); e; e = e->next) {
      // The threshold is inclusive: with 1000, a file of 1000 bytes fits and one of 999 does not.
      // List order decides, not the largest threshold that fits.
      if (!e->mclass || e->sizeThreshold > attr->size || !view.matches(e->compiled, name)) continue;
      bool has = archive ? e->mclass->acg != nullptr : e->mclass->bcg != nullptr;
      // A class without the copy group this operation needs is noted and passed over, so a later
      // statement can still bind the file.
      if (!has) {
        lacking.push_back(className(e->mclass));
        continue;
      }
      writeClass(attr, e->mclass, archive);
      TRACE(TR_INCLEXCL, "%s(): Binding file '%s' to mgmtclass '%s' based on file size.\n",
            "IncludeSizeObj", name, className(e->mclass));
      break;
    }
  }
  // Messages are built once the view is gone, so logging does not hold up a writer of the lists.
  // The text belongs to this loop and is freed in each round.
  for (const std::string& cls : lacking) {
    char* msg = nullptr;
    nlLogsprintf(msg, PB_MSG_SIZE_CLASS_NO_CG, name, cls.c_str(), "INCLUDE.SIZE");
    if (msg) {
      TRACE(TR_INCLEXCL, "%s", msg);
      dsFree(msg);
    }
  }
}

// Directories take their class from the override alone, not from include statements. Without one
// the class is null, both numbers are 0 and the state is excluded.
void pbDirBind(policyObject_t* pol, Attrib* attr, cliFuncState_t op) {
  if (!pol || !attr) return;
  bool archive = isArchiveOp(op);
  overRideMC* o = pol->psqGetOverRideMC(pol, archive ? PSQ_OVR_ARCHDIRMC : PSQ_OVR_DIRMC);
  S_mclass* mc = o ? o->mcP : nullptr;
  writeClass(attr, mc, archive);
  writeState(attr, mc ? PB_STATE_DEFAULT : PB_STATE_EXCLUDED);
}

void pbDirBindWithName(policyObject_t* pol, char* name, Attrib* attr, cliFuncState_t op,
                       unsigned objType) {
  (void)objType;
  pbDirBind(pol, attr, op);
  // Archive operations and directories left without a class keep the state pbDirBind gave them;
  // the exclude list is not consulted.
  if (!pol || !attr || !name || isArchiveOp(op) || !attr->boundClass) return;
  unsigned state = PB_STATE_DIR_NOT_EXCLUDED;
  unsigned source = 0;
  {
    ListView view(pol, op);
    for (mxDirExcl* d = view.dirs(attr->fs); d; d = d->next) {
      if (!view.matches(d->compiled, name)) continue;
      state = PB_STATE_EXCLUDED;
      source = d->sourceCode;
      break;
    }
  }
  // Both are written even when nothing matched, so a source from an earlier binding is cleared to
  // 0. An excluded directory keeps the class bound above.
  writeState(attr, state);
  writeSource(attr, source);
}

// Goes beyond the stored state: an included file whose class has no backup copy group counts as
// excluded for a backup, yet not for an archive if the class has an archive copy group. A null
// class alone does not count as excluded.
bool pbIsConsideredExcluded(Attrib* attr, cliFuncState_t op) {
  if (!attr) return false;
  unsigned state = pbGetState(attr);
  if (state == PB_STATE_EXCLUDED || state == PB_STATE_IMPLICIT_EXCL) return true;
  const S_mclass* mc = attr->boundClass;
  if (!mc) return false;
  bool needsBackup = op == PB_OP_BACKUP || op == PB_OP_BACKUP_1 || op == PB_OP_BACKUP_ALL_ONLY ||
                     isImageOp(op) || isGroupOp(op) || op == PB_OP_BACKUP_32;
  if (needsBackup) return mc->bcg == nullptr;
  if (op == PB_OP_ARCHIVE) return mc->acg == nullptr;
  return false;
}

namespace {

std::string upper(const char* s) {
  std::string u(s);
  // The cast matters for bytes above 127: toupper is undefined for negative values other than EOF.
  for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return u;
}

// A longer text is cut and still terminated. The buffer must hold PB_PATTERN_TEXT_MAX bytes; a
// null one is skipped, and the caller still gets the source code.
void putText(char* out, const std::string& text) {
  if (out) snprintf(out, PB_PATTERN_TEXT_MAX, "%s", text.c_str());
}

}  // namespace

// Searches the lists again for display and changes no binding. When nothing matches, out and
// sourceOut are left as they came, so the caller has to preset them. The lock is held up to the
// return, while the texts are built too.
void pbGetIEFilePattern(policyObject_t* pol, char* name, cliFuncState_t op, int fsType,
                        unsigned short type, char* out, unsigned& sourceOut) {
  TRACE(TR_INCLEXCL, "pbGetIEFilePattern(): Getting pattern for object '%s' \n", name);
  trPrintf(trSrcFile, __LINE__, "=== File: %s ===\n", name ? name : "");
  if (!pol || !name) return;
  ListView view(pol, op);
  mxInclExcl* head = view.files(fsType);
  if (isSymlink(type) && (isBackupOp(op) || op == PB_OP_BACKUP_ALL_ONLY)) {
    for (mxInclExcl* e = head; e; e = e->next) {
      if (e->function != FUNC_IE_SYMLINK || !view.matches(e->compiled, name)) continue;
      Display d(e);
      // The link form separates its parts with spaces and keeps their case, unlike the upper-case,
      // quoted form used below.
      putText(out, std::string(d.mode) + " " + d.function + " " + d.pattern);
      sourceOut = e->sourceCode;
      return;
    }
  }
  for (mxInclExcl* e = head; e; e = e->next) {
    if (TR_INCLEXCL) {
      Display d(e);
      TRACE(TR_INCLEXCL, "   Comparing pattern: %s\n", d.pattern.c_str());
    }
    // Here mxIEFuncMatches judges the function, not the includeApplies and excludeState pair that
    // IncludeObj uses.
    if (!mxIEFuncMatches(static_cast<unsigned char>(op), e->function) ||
        !view.matches(e->compiled, name))
      continue;
    Display d(e);
    std::string text = upper(d.mode);
    // Only these four functions are added after a dot; for others the text is the mode and the
    // quoted pattern.
    if (e->function == FUNC_IE_ARCHIVE || e->function == FUNC_IE_BACKUP ||
        e->function == FUNC_IE_FILE || e->function == FUNC_IE_FILE_BACKUP)
      text += "." + upper(d.function);
    text += " \"" + d.pattern + "\"";
    putText(out, text);
    sourceOut = e->sourceCode;
    TRACE(TR_INCLEXCL, "File '%s' is %sd by pattern '%s', mc='%s'\n", name, d.mode,
          d.pattern.c_str(), className(e->mclass));
    return;
  }
}

// Names the first directory exclude that matches, in the same list order as pbDirBindWithName. It
// does not check for archive operations or a bound class, so it can name a pattern where that
// function would not exclude.
void pbGetIEDirPattern(policyObject_t* pol, char* name, cliFuncState_t op, int fsType,
                       unsigned short type, char* out, unsigned& sourceOut) {
  (void)type;
  TRACE(TR_INCLEXCL, "pbGetIEDirPattern: fsType is %d\n", fsType);
  if (!pol || !name) return;
  ListView view(pol, op);
  for (mxDirExcl* d = view.dirs(fsType); d; d = d->next) {
    // Converted before the match because the trace shows the patterns that fail as well.
    std::string pattern = patternText(d->compiled, "");
    TRACE(TR_INCLEXCL, "Checking pattern %s for match...\n", pattern.c_str());
    if (!view.matches(d->compiled, name)) continue;
    putText(out, "EXCLUDE.DIR \"" + pattern + "\"");
    sourceOut = d->sourceCode;
    TRACE(TR_INCLEXCL, "Directory '%s' explicitly excluded by pattern '%s'\n", name,
          pattern.c_str());
    return;
  }
}
