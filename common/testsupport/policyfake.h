// Builders of policy-set items and a scripted session for the policy object:
// the responder hands the policy query the item areas it was given, byte for
// byte, and then the end of the transaction, so that tests drive the load
// exactly as a server would.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "common/pol/policy.h"
#include "common/unx/rcodes.h"

namespace testsupport {

using Bytes = std::vector<unsigned char>;

inline void putBE(Bytes& b, unsigned long v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One item with its header; total overrides the length field (a bad length).
inline Bytes psItem(unsigned short code, const Bytes& data, long total = -1) {
  Bytes b;
  putBE(b, total >= 0 ? static_cast<unsigned long>(total) : data.size() + PS_ITEM_HDR, 2);
  putBE(b, code, 2);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
inline Bytes psText(unsigned short code, const std::string& s) {
  return psItem(code, Bytes(s.begin(), s.end()));
}
inline Bytes psNum(unsigned short code, unsigned long v, int width) {
  Bytes d;
  putBE(d, v, width);
  return psItem(code, d);
}
inline Bytes psCat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
inline Bytes psNested(unsigned short code, std::initializer_list<Bytes> parts) {
  return psItem(code, psCat(parts));
}

// The set's header items: names, default class and grace-period class.
inline Bytes psHeader(const std::string& defaultName, unsigned defaultNum = 7,
                      unsigned graceNum = 9) {
  return psCat({psText(PS_DOMAIN_NAME, "STANDARD"), psText(PS_SET_NAME, "ACTIVE"),
                psText(PS_DEFAULT_MC_NAME, defaultName), psNum(PS_DEFAULT_MC_NUM, defaultNum, 4),
                psNum(PS_GRACE_MC_NUM, graceNum, 4), psNum(PS_GRACE_BACK_RET, 30, 2),
                psNum(PS_GRACE_ARCH_RET, 365, 2)});
}
inline Bytes psBcg(unsigned number, unsigned retainOnly, bool nas = false) {
  return psNested(PS_BCG, {psText(PS_CG_NAME, "STANDARD"), psNum(PS_CG_NUM, number, 4),
                           psNum(PS_CG_RETAIN_ONLY, retainOnly, 2), psNum(PS_CG_NAS_DEST, nas, 1),
                           psText(PS_CG_DEST, "BACKUPPOOL")});
}
inline Bytes psAcg(unsigned number, unsigned retainVers, bool nas = false) {
  return psNested(PS_ACG, {psText(PS_CG_NAME, "STANDARD"), psNum(PS_CG_NUM, number, 4),
                           psNum(PS_CG_RETAIN_VERS, retainVers, 2), psNum(PS_CG_NAS_DEST, nas, 1),
                           psText(PS_CG_DEST, "ARCHIVEPOOL")});
}
inline Bytes psClass(const std::string& name, unsigned number,
                     std::initializer_list<Bytes> groups) {
  Bytes b = psCat({psText(PS_MC_NAME, name), psNum(PS_MC_NUM, number, 4)});
  for (const Bytes& g : groups) b.insert(b.end(), g.begin(), g.end());
  return psItem(PS_MC, b);
}

// The scripted session: one object at a time.
class PolicyResponder {
 public:
  std::vector<Bytes> areas;  // one PSQryResp item area each
  int queryRc = RC_OK;       // cuPSQry's answer
  int endRc = RC_FINISHED;   // the closing answer after the areas
  std::string node = "NODE1";
  std::string applType = "UNIX";
  bool serverChoosesArchDir = false;  // function 9 of the function map
  clientOptions* options = nullptr;
  std::string queried;  // the node name last sent
  int queries = 0;

  PolicyResponder() {
    self() = this;
    static const polSessionCalls_t calls = {
        .sessGetOptions = [](Sess_o*) { return self()->options; },
        .sessGetString = [](Sess_o*, unsigned char id) -> char* {
          if (id == POL_SESS_NODE_NAME) return &self()->node[0];
          if (id == POL_SESS_APPL_TYPE) return &self()->applType[0];
          return nullptr;
        },
        .sessGetUint8 = [](Sess_o*, unsigned char) -> unsigned char { return 0; },
        .sessTestFuncMap = [](Sess_o*, unsigned char f) -> int {
          return f == POL_FUNC_ARCHDIR_MC && self()->serverChoosesArchDir;
        },
        .cuPSQry = [](Sess_o*, char* node) -> int {
          self()->queried = node ? node : "";
          self()->queries++;
          self()->next_ = 0;
          return self()->queryRc;
        },
        .cuGetPSQryResp = [](Sess_o*, char** data, unsigned short* length) -> int {
          PolicyResponder* r = self();
          if (r->next_ >= r->areas.size()) return r->endRc;
          Bytes& a = r->areas[r->next_++];
          *data = reinterpret_cast<char*>(a.data());
          *length = static_cast<unsigned short>(a.size());
          return RC_OK;
        },
        .Cvt2ClientCS = [](int, unsigned char*, unsigned) {},
    };
    polSetSessionCalls(&calls);
  }
  ~PolicyResponder() {
    polSetSessionCalls(nullptr);
    self() = nullptr;
  }
  PolicyResponder(const PolicyResponder&) = delete;
  PolicyResponder& operator=(const PolicyResponder&) = delete;

  // A session pointer the calls ignore.
  Sess_o* session() { return reinterpret_cast<Sess_o*>(this); }

 private:
  static PolicyResponder*& self() {
    static PolicyResponder* current = nullptr;
    return current;
  }
  size_t next_ = 0;
};

}  // namespace testsupport
