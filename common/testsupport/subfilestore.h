// Sub-file backups on the stand-in server for restore tests: the delta
// engine switched on for an EngineFixture's session, and one file backed up
// through a consumer transaction, which is the only sender that makes
// deltas. Header only; one per test, on the test's thread.
#pragma once

#include <string>

#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/dc/dcglobal.h"
#include "common/dc/dcobject.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/srvsession.h"
#include "common/ut/linklist.h"

namespace testsupport {

// The server profile that takes sub-file objects (session attribute 60 is
// 2, announced with capability 6).
inline std::string subfileProfile() {
  return "subfile 2\nfuncmap " + funcMapHex({6}) + "\n";
}

class SubfileStore {
 public:
  // Turns sub-file backup on in fx's options, its cache under cacheDir.
  SubfileStore(EngineFixture& fx, const std::string& cacheDir) : fx_(fx) {
    clientOptions* o = fx.options();
    o->opt.SUBFILEBACKUP = 1;
    snprintf(o->opt.SUBFILECACHEPATH, sizeof o->opt.SUBFILECACHEPATH, "%s", cacheDir.c_str());
    o->opt.SUBFILECACHESIZE = 10485760;
    static const dcSessionCalls calls = {.sessGetOptions = options, .sessGetString = noNode};
    dcSetSessionCalls(&calls);
    ok_ = dcInitGlobalDeltaCompObj() == 0;
  }
  ~SubfileStore() {
    while (dcTableP && dcTableP->userCount > 0) destroy_dcObject(dcTableP->shared);
    dcDestroyGlobalDeltaCompObj();
    dcSetSessionCalls(nullptr);
  }
  bool ok() const { return ok_; }

  // Backs up path into file space fsName (registered by the caller as fsID;
  // path lies below it, "/" takes any path) in one transaction: the item's
  // code; *delta tells whether it went as a delta.
  int store(const std::string& path, const std::string& fsName, uint32_t fsID, bool* delta) {
    const std::string rest = fsName == "/" ? path : path.substr(fsName.size());
    const size_t slash = rest.rfind('/');
    fileSpec_t* spec = fmNewFileSpec(fsName.c_str(), rest.substr(0, slash).c_str(),
                                     rest.substr(slash).c_str());
    if (!spec) return RC_NO_MEMORY;
    spec->fsID = fsID;
    spec->bIsFSCaseSensitive = 1;
    TxnBlock b{};
    b.itemKind = TXN_ITEM_FILE;
    b.fileSpec = spec;
    int rc = fioGetAttrib(spec, &b.attr, 0);
    if (rc == 0) {
      b.attr.mcNum = 1;
      b.attr.cgNum = 1;
      b.mediaWait = 1;
      b.state = 1;
      dcObject* dc = new_dcObject(fx_.session(), DC_FLAG_CONSUMER, &rc);
      txnConsumerObject_t* cons =
          dc ? tlNewConsumerTxn(fx_.session(), goOn, nullptr, nullptr, nullptr, dc) : nullptr;
      if (cons) {
        LinkedList_t* list = new_LinkedList(nullptr, 0);
        list->llInsertAtBottom(list, &b);
        txnSpec_t t{};
        t.txnList = list;
        t.txnListCount = 1;
        tlSend(cons, &t, nullptr);
        rc = t.rc != RC_CONTINUE ? t.rc : b.state != TXN_ST_DONE ? RC_UNEXPECTED : b.itemRc;
        delete_LinkedList(list);
        tlDeleteConsumerTxn(cons);  // and the delta object with it
      } else if (rc == 0) {
        rc = RC_UNEXPECTED;
      }
    }
    if (delta) *delta = spec->isSubfileDelta != 0;
    fmDeleteFileSpec(spec);
    return rc;
  }

 private:
  static clientOptions* options(Sess_o* s) { return s->sessGetOptions(s); }
  static char* noNode(Sess_o*, uint8_t) { return nullptr; }  // a loaded cache is not checked
  static int goOn(int, TxnBlock*, void*) { return RC_CONTINUE; }

  EngineFixture& fx_;
  bool ok_ = false;
};

}  // namespace testsupport
