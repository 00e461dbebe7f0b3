#include "tools/rvqserver/srvconn.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include <signal.h>
#include <unistd.h>

#include "tools/rvqserver/srvadmin.h"
#include "tools/rvqserver/srvadmsignon.h"
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvinvverbs.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvnqr.h"
#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvpolicy.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvrules.h"
#include "tools/rvqserver/srvbset.h"
#include "tools/rvqserver/srvremote.h"
#include "tools/rvqserver/srvsched.h"
#include "tools/rvqserver/srvserver.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/srvtxn.h"
#include "tools/rvqserver/srvpswd.h"

namespace {

// The profile's raised length (raiselength): the first verb of its code the
// run writes goes out as its header alone, declaring the profile's length,
// and nothing more is written on the connection; the peer is then read
// until it closes, and the connection ends as failed.
class RaisedLengthIo : public SrvConnIo {
 public:
  RaisedLengthIo(SrvConnIo& io, const SrvProfile& profile, SrvLog& log, unsigned id)
      : io_(io), faults_(profile.faults), counts_(*profile.counts), log_(log), id_(id) {}
  int readFull(unsigned char* buf, size_t len) override { return io_.readFull(buf, len); }
  int writeAll(const unsigned char* data, size_t len) override {
    if (raised_) return -1;
    // Replies are whole verbs, one or several a write.
    for (size_t at = 0; at + 4 <= len;) {
      const bool ext = data[at + 2] == 8;
      if (ext && at + 12 > len) break;
      const unsigned code = ext ? GetFour(data + at + 4) : data[at + 2];
      const unsigned length = ext ? GetFour(data + at + 8) : GetTwo(data + at);
      if (code == faults_.raiseVerbCode && counts_.raisedVerbs.fetch_add(1) == 0)
        return sendRaised(data, at, ext);
      if (length < 4) break;
      at += length;
    }
    return io_.writeAll(data, len);
  }

 private:
  int sendRaised(const unsigned char* data, size_t at, bool ext) {
    raised_ = true;
    if (at > 0 && io_.writeAll(data, at) != 0) return -1;
    unsigned char header[12];
    memcpy(header, data + at, ext ? 12 : 4);
    if (ext)
      SetFour(header + 8, faults_.raisedLength);
    else
      SetTwo(header, static_cast<unsigned short>(faults_.raisedLength));
    if (io_.writeAll(header, ext ? 12 : 4) != 0) return -1;
    log_.line("connection %u: %s sent as its header alone with length %u by the profile", id_,
              trVerbType(faults_.raiseVerbCode), static_cast<unsigned>(faults_.raisedLength));
    unsigned char byte;
    while (io_.readFull(&byte, 1) == 0) {
    }
    return -1;
  }

  SrvConnIo& io_;
  const SrvFaults& faults_;
  SrvFaultCounts& counts_;
  SrvLog& log_;
  unsigned id_;
  bool raised_ = false;
};

constexpr unsigned kIdentifyRespVersion = 1;
constexpr unsigned kQueryConfigRespVersion = 1;
constexpr unsigned kSignOffEnhancedVersion = 1;
constexpr unsigned kSignOffTypeEnd = 1;

// The small verbs around each object's data in a restore or retrieve
// stream: its header, the start and the end of its data. Each is followed by
// another verb of the stream (a Confirm among them, before the client's
// answer is read) or by the stream's end, never by a wait for the client.
bool heldInStream(unsigned code) {
  return code == VB_BeginObjData || code == VB_EndObjData || code == VB_BackInsNormEnhanced;
}

// The profile's hold of the EndTxn of a transaction that carried an
// object's data (endtxnhold): until
// file exists, at most kEndTxnHoldLimitMs, so that a test that never makes
// it still ends.
constexpr int kEndTxnHoldLimitMs = 60000;
constexpr int kEndTxnHoldStepMs = 10;

void holdEndTxn(const std::string& file, SrvLog& log, unsigned conn) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return;
  log.line("connection %u: EndTxn held until %s exists", conn, file.c_str());
  for (int waited = 0; waited < kEndTxnHoldLimitMs && !std::filesystem::exists(file, ec);
       waited += kEndTxnHoldStepMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(kEndTxnHoldStepMs));
}

}  // namespace

SrvConn::SrvConn(unsigned id, const SrvProfile& profile, SrvStore* store, SrvLog& log,
                 SrvTranscript* transcript)
    : id_(id),
      profile_(profile),
      store_(store),
      log_(log),
      transcript_(transcript),
      out_(new unsigned char[SRV_VERB_LARGE_LIMIT]),
      rules_(new SrvRules(store, profile)),
      signOn_(new SrvSignOn(store, profile)),
      adminSignOn_(new SrvAdminSignOn(store, profile)),
      pswd_(new SrvPswd(store, profile)) {
  std::string why;
  if (store != nullptr) SrvInventory::open(store, &inv_, &why);
}

SrvConn::~SrvConn() = default;

void SrvConn::reset(unsigned id) {
  txn_.reset();
  txnVerbs_.reset();
  invVerbs_.reset();
  id_ = id;
  clientLimit_ = SRV_VERB_LIMIT;
  reader_.setLarge(false);
  state_ = State::awaitIdentify;
  rules_->reset();
  signOn_->reset();
  adminSignOn_->reset();
  adminSignOn_->dropPendingChange();
  pswd_->forget();
  node_.clear();
}

void SrvConn::assumeSignedOn(const std::string& node) {
  node_ = node;
  state_ = State::signedOn;
}

void SrvConn::refuse(const SrvVerb& verb, const char* reason) {
  log_.line("connection %u: verb %s (%#x, length %u): %s; connection closed", id_,
            trVerbType(verb.code), verb.code, verb.length, reason);
}

void SrvConn::record(const char* event) {
  if (store_ == nullptr) return;
  txn_ = store_->begin();
  txn_->noteSession(id_, event);
  int rc = txn_->commit();
  if (rc != RC_OK)
    log_.line("connection %u: the inventory refused the %s record (%d)", id_, event, rc);
  txn_.reset();
}

int SrvConn::sendReply(SrvConnIo& io, unsigned code, unsigned length) {
  if (transcript_) transcript_->verb(id_, false, code, out_.get(), length);
  return io.writeAll(out_.get(), length);
}

int SrvConn::answerIdentify(SrvConnIo& io) {
  SrvReply r(out_.get(), SRV_VERB_LARGE_LIMIT);
  nfDate now;
  srvServerNow(&profile_.faults, &now);
  int rc = r.begin(VB_IdentifyResp);
  if (rc == RC_OK) rc = r.setNumber("version", kIdentifyRespVersion);
  if (rc == RC_OK) rc = r.setNumber("charSet", profile_.charSet);
  if (rc == RC_OK) rc = r.setDate("serverDateTime", now);
  if (rc == RC_OK) rc = r.addContent("serverName", profile_.name.data(), profile_.name.size());
  if (rc == RC_OK) rc = r.addContent("serverType", profile_.type.data(), profile_.type.size());
  if (rc == RC_OK) rc = r.setNumber("serverVer", profile_.level[0]);
  if (rc == RC_OK) rc = r.setNumber("serverRel", profile_.level[1]);
  if (rc == RC_OK) rc = r.setNumber("serverLev", profile_.level[2]);
  if (rc == RC_OK) rc = r.setNumber("serverSubLev", profile_.level[3]);
  if (rc == RC_OK) rc = r.setBytes("funcMap", profile_.funcMap, SRV_FUNCMAP_LEN);
  if (rc == RC_OK) rc = r.finish(clientLimit_);
  if (rc != RC_OK) return rc;
  return sendReply(io, VB_IdentifyResp, r.length());
}

int SrvConn::answerQueryConfig(SrvConnIo& io) {
  SrvReply r(out_.get(), SRV_VERB_LARGE_LIMIT);
  int rc = r.begin(VB_QueryConfigResp);
  if (rc == RC_OK) rc = r.setNumber("version", kQueryConfigRespVersion);
  if (rc == RC_OK)
    rc = r.addContent("hlAddress", agent_->hlAddress.data(), agent_->hlAddress.size());
  if (rc == RC_OK)
    rc = r.addContent("llAddress", agent_->llAddress.data(), agent_->llAddress.size());
  if (rc == RC_OK) rc = r.addContent("ssName", agent_->ssName.data(), agent_->ssName.size());
  if (rc == RC_OK) rc = r.finish(clientLimit_);
  if (rc != RC_OK) return rc;
  return sendReply(io, VB_QueryConfigResp, r.length());
}

int SrvConn::answerSignOffEnhanced(SrvConnIo& io) {
  SrvReply r(out_.get(), SRV_VERB_LARGE_LIMIT);
  int rc = r.begin(VB_SignOffEnhanced);
  if (rc == RC_OK) rc = r.setNumber("version", kSignOffEnhancedVersion);
  if (rc == RC_OK) rc = r.setNumber("signOffType", kSignOffTypeEnd);
  if (rc == RC_OK) rc = r.finish(clientLimit_);
  if (rc != RC_OK) return rc;
  return sendReply(io, VB_SignOffEnhanced, r.length());
}

// A BeginTxn opens the transaction on both sides, as nothing yet tells which
// exchange follows; the first verb inside decides who answers the EndTxn, and
// the other side's empty transaction is dropped once the answering one ends.
int SrvConn::answerTxnVerb(const SrvVerb& verb, SrvConnIo& io, std::string* why) {
  static const SrvPolicySet kBuiltIn{srvDefaultPolicy(), false, {}};
  if (!txnVerbs_) txnVerbs_.reset(new SrvTxnVerbs(store_, policySet_ ? *policySet_ : kBuiltIn,
                                                  profile_.confirmResp));
  // A query sends many small verbs and reads nothing meanwhile: they are held
  // and written together (at the latest after kHeldOutLimit bytes), the same
  // bytes in the same order. In a restore or retrieve stream only the small
  // verbs around each object's data are held: they go out in one write with
  // the verb after them, rather than each as a packet of its own.
  constexpr size_t kHeldOutLimit = 256 * 1024;
  constexpr unsigned kHeldData = 32768;
  const bool holdOut = SrvInvVerbs::answersQuery(verb.code);
  const bool stream = SrvInvVerbs::streamsObjects(verb.code);
  auto writeHeld = [&] {
    const int r = heldOut_.empty() ? 0 : io.writeAll(heldOut_.data(), heldOut_.size());
    heldOut_.clear();
    return r;
  };
  auto sendTxn = [&](unsigned code, unsigned length) {
    // The profile's slow sends: what is held goes out first, so that the
    // client sees the stream come at the pace the profile sets.
    const bool slow = stream && profile_.faults.slowDataMs != 0 &&
                      (code == VB_Data || code == VB_ExtData || code == VB_PartialObjData);
    if (slow) {
      if (const int r = writeHeld()) return r;
      srvSlowData(profile_.faults);
    }
    // Short data verbs of a stream go out together too: a write per verb
    // costs the socket more than the copy.
    const bool hold = !slow && (holdOut || (stream && (heldInStream(code) ||
                                                       (code == VB_Data && length <= kHeldData))));
    if (!hold && heldOut_.empty()) return sendReply(io, code, length);
    if (transcript_) transcript_->verb(id_, false, code, out_.get(), length);
    heldOut_.insert(heldOut_.end(), out_.get(), out_.get() + length);
    return hold && heldOut_.size() < kHeldOutLimit ? 0 : writeHeld();
  };
  auto sendRules = [&](const SrvReply& r) {
    const unsigned char* d = r.data();
    unsigned code = d[2] == SRV_VERB_EXT_MARK ? GetFour(d + 4) : d[2];
    return sendReply(io, code, r.length());
  };
  if (!invVerbs_) invVerbs_.reset(new SrvInvVerbs(inv_.get()));
  SrvAnswer answer{out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_, sendTxn};
  // While the session acts for another node, the inventory is that node's.
  SrvInvCtx ctx{inv_.get(), rules_->effectiveNode(node_), id_, nullptr, answer, profile_, log_};
  // A restore stream reads the client's confirm answers on this connection.
  SrvRestoreLink restoreLink{&io, &reader_, id_};
  ctx.restore = &restoreLink;
  const bool endTxn = verb.code == VB_EndTxn || verb.code == VB_EndTxnEnhanced;
  const SrvFaults& faults = profile_.faults;
  if (endTxn) {
    const unsigned n = ++profile_.counts->endTxns;
    if (srvFaultRunHits(faults.endTxnVoteAt, faults.endTxnVoteCount, n)) {
      ctx.abortReason = faults.endTxnReason;
    }
  } else if (verb.code == VB_Confirm &&
             srvFaultHits(faults.confirmNoAt, ++profile_.counts->confirms)) {
    txnVerbs_->refuseNextConfirm();
  }
  // The retrieve of a defined remote operation is carried by the server's
  // own data mover: nothing streams, the client's EndTxn ends it.
  if (endTxn && imageRtrvRefused_ != 0) {
    ctx.abortReason = imageRtrvRefused_;
    imageRtrvRefused_ = 0;
  }
  // The image retrieves of a chain restore: the profile may refuse one.
  if (remote_ && remote_->defined() && verb.code == VB_ImageObjRtrv) {
    if (++imageRtrvs_ == faults.imageRtrvRefuseAt) {
      imageRtrvRefused_ = faults.imageRtrvRefuseReason;
      log_.line("connection %u: image retrieve %u refused (%u)", id_, imageRtrvs_,
                imageRtrvRefused_);
    }
    return RC_OK;
  }
  if (remote_ && remote_->defined() && SrvInvVerbs::streamsObjects(verb.code)) {
    log_.line("connection %u: %s moves at the server for the remote operation", id_,
              trVerbType(verb.code));
    return RC_OK;
  }
  if ((endTxn && invVerbs_->inTxn()) || SrvInvVerbs::handles(verb.code)) {
    if (endTxn && !txnVerbs_->inTxn()) {
      *why = "no transaction is open";
      return RC_SESSION_FAILURE;
    }
    if (verb.code == VB_Data || verb.code == VB_ExtData) txnData_ = true;
    if (endTxn && txnData_ && !faults.endTxnHoldFile.empty())
      holdEndTxn(faults.endTxnHoldFile, log_, id_);
    if (endTxn) txnData_ = false;
    int rc = endTxn ? invVerbs_->endTxn(verb, ctx, why)
                    : invVerbs_->answer(verb, txnVerbs_->inTxn(), ctx, why);
    if (writeHeld() != 0 && rc == RC_OK) {
      *why = "a query answer could not be sent";
      rc = RC_SESSION_FAILURE;
    }
    if (endTxn || ctx.txnClosed) {
      txnVerbs_->end();
      rules_->abandonTxn();
    }
    return rc;
  }
  int rc = RC_OK;
  if (SrvPswd::handles(verb.code) || (verb.code == VB_EndTxn && pswd_->pending())) {
    if (!txnVerbs_->inTxn()) {
      *why = "no transaction is open";
      return RC_SESSION_FAILURE;
    }
    if (verb.code != VB_EndTxn) {
      // A web agent changes the password its relay found expired (and may
      // try again after a refusal).
      std::string admin;
      unsigned char key[SRV_KEY_LEN];
      const bool relayed = adminSignOn_->pendingChange(&admin, key);
      rc = relayed ? pswd_->takeForAdmin(verb, admin, key, why) : pswd_->take(verb, *signOn_, why);
      memset(key, 0, sizeof key);
      return rc;
    }
    SrvAnswer out{out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_, sendTxn};
    rc = pswd_->endTxn(verb, out);
    txnVerbs_->end();
    rules_->abandonTxn();
    return rc;
  }
  if (verb.code == VB_BeginTxn) {
    rc = txnVerbs_->answer(id_, verb, out_.get(), clientLimit_, sendTxn, why);
    if (rc == RC_OK)
      rc = rules_->handle(verb, node_, out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_, sendRules,
                          why);
    rulesTxn_ = false;
    invVerbs_->end();
    return rc;
  }
  const bool toRules = verb.code == VB_EndTxn            ? rulesTxn_
                       : SrvTxnVerbs::handles(verb.code) ? false
                                                         : SrvRules::handles(verb.code);
  if (toRules) {
    if (verb.code != VB_EndTxn && txnVerbs_->inTxn()) rulesTxn_ = true;
    rc =
        rules_->handle(verb, node_, out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_, sendRules, why);
    if (!rules_->inTxn()) {
      txnVerbs_->end();
      rulesTxn_ = false;
    }
  } else {
    if (endTxn) txnVerbs_->voteNextEndTxn(ctx.abortReason);
    rc = txnVerbs_->answer(id_, verb, out_.get(), clientLimit_, sendTxn, why);
    if (!txnVerbs_->inTxn()) rules_->abandonTxn();
  }
  return rc;
}

int SrvConn::dispatch(const SrvVerb& verb, SrvConnIo& io, SrvConnEnd* end) {
  if (verb.code == VB_SignOff) {
    record("signoff");
    *end = SrvConnEnd::signedOff;
    return 1;
  }
  if (verb.code == VB_SignOffEnhanced && state_ != State::awaitIdentify) {
    // The peer waits for the answer before it closes; a failed answer ends
    // the connection all the same.
    if (answerSignOffEnhanced(io) != RC_OK)
      log_.line("connection %u: the SignOffEnhanced answer could not be sent", id_);
    record("signoff");
    *end = SrvConnEnd::signedOff;
    return 1;
  }
  int rc = RC_OK;
  if (state_ == State::awaitIdentify && verb.code == VB_Identify) {
    rc = answerIdentify(io);
    if (rc == RC_OK) {
      state_ = State::identified;
      record("identify");
    }
  } else if (state_ == State::signedOn && adminSignOn_->handles(verb.code)) {
    std::string why;
    bool closed = false;
    SrvAnswer out{out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_,
                  [&](unsigned code, unsigned length) { return sendReply(io, code, length); }};
    rc = adminSignOn_->handle(verb, out, *signOn_, &closed, &why);
    if (rc == RC_SESSION_FAILURE && !why.empty()) {
      refuse(verb, why.c_str());
      *end = SrvConnEnd::badVerb;
      return 1;
    }
    if (closed && txnVerbs_) {
      txnVerbs_->end();
      rules_->abandonTxn();
    }
  } else if (state_ != State::awaitIdentify && verb.code == VB_QueryConfig && agent_) {
    rc = answerQueryConfig(io);
  } else if (state_ == State::signedOn &&
             (SrvTxnVerbs::handles(verb.code) || SrvRules::handles(verb.code) ||
              SrvPswd::handles(verb.code) || SrvInvVerbs::handles(verb.code) ||
              (verb.code == VB_ImageObjRtrv && remote_ && remote_->defined()))) {
    std::string why;
    rc = answerTxnVerb(verb, io, &why);
    if (rc == RC_SESSION_FAILURE && !why.empty()) {
      refuse(verb, why.c_str());
      *end = SrvConnEnd::badVerb;
      return 1;
    }
  } else if (state_ == State::identified && SrvSignOn::handles(verb.code)) {
    std::string why;
    bool in = false;
    SrvAnswer out{out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_,
                  [&](unsigned code, unsigned length) { return sendReply(io, code, length); }};
    rc = signOn_->handle(verb, out, &in, &why);
    if (rc == RC_SESSION_FAILURE && !why.empty()) {
      refuse(verb, why.c_str());
      *end = SrvConnEnd::badVerb;
      return 1;
    }
    if (rc == RC_OK && in) {
      node_ = signOn_->node();
      state_ = State::signedOn;
      if (signOn_->largeVerbs()) {
        clientLimit_ = SRV_VERB_LARGE_LIMIT;
        reader_.setLarge(true);
      }
      record("signon");
      if (signOn_->administrator()) {
        unsigned char key[SRV_KEY_LEN];
        const bool keyed = signOn_->sessionKey(key);
        admin_.reset(new SrvAdmin(store_, profile_, keyed ? key : nullptr));
        memset(key, 0, sizeof key);
        rc = admin_->greet(signOn_->sessionType(), out);
      }
    }
  } else if (state_ == State::signedOn && admin_ && SrvAdmin::handles(verb.code)) {
    std::string why;
    bool halt = false;
    SrvAnswer out{out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_,
                  [&](unsigned code, unsigned length) { return sendReply(io, code, length); }};
    rc = admin_->handle(verb, out, &halt, &why);
    if (rc == RC_SESSION_FAILURE && !why.empty()) {
      refuse(verb, why.c_str());
      *end = SrvConnEnd::badVerb;
      return 1;
    }
    if (rc == RC_OK && halt) {
      // The administrator halted the server: it shuts down as on SIGTERM.
      log_.line("connection %u: halted by administrator %s", id_, node_.c_str());
      kill(getpid(), SIGTERM);
    }
  } else if (state_ == State::signedOn && connectBack_ &&
             (verb.code == VB_OpenClientSession || verb.code == VB_CSEndSchedPing)) {
    if (verb.code == VB_CSEndSchedPing) {
      record("endschedping");
      connectBack_ = nullptr;
    } else if (connectBack_() != RC_OK) {
      // The client's wait for the connection runs out and tells it.
      log_.line("connection %u: no connection back to the client", id_);
    }
  } else if (state_ != State::awaitIdentify && verb.code == VB_Ping) {
    SrvReply r(out_.get(), SRV_VERB_LARGE_LIMIT);
    rc = r.begin(VB_Ping);
    if (rc == RC_OK) rc = r.finish(clientLimit_);
    if (rc == RC_OK) rc = sendReply(io, VB_Ping, r.length());
  } else if ((state_ == State::identified || state_ == State::signedOn) &&
             (verb.code == VB_TimeQry || verb.code == VB_QryNodes)) {
    SrvAnswer out{out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_,
                  [&](unsigned code, unsigned length) { return sendReply(io, code, length); }};
    rc = verb.code == VB_TimeQry ? srvAnswerTimeQry(out)
                                 : srvAnswerQryNodes(verb, profile_, store_, out);
    // The node list's EndTxn also ends a transaction the client opened first.
    if (verb.code == VB_QryNodes && state_ == State::signedOn && txnVerbs_) {
      txnVerbs_->end();
      rules_->abandonTxn();
    }
  } else if (state_ == State::signedOn && SrvBackupSets::handles(verb.code)) {
    SrvAnswer out{out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_,
                  [&](unsigned code, unsigned length) { return sendReply(io, code, length); }};
    rc = SrvBackupSets(profile_).handle(verb, node_, out);
    // The answer's EndTxn ends the transaction the client opened.
    if (txnVerbs_) {
      txnVerbs_->end();
      rules_->abandonTxn();
    }
  } else if (state_ == State::signedOn &&
             (SrvSched::handles(verb.code) || SrvRemote::handles(verb.code))) {
    // The schedule list and a cancel close the transaction the client opened.
    if (!sched_) sched_.reset(new SrvSched(store_, profile_));
    if (!remote_) remote_.reset(new SrvRemote(profile_));
    std::string why;
    SrvAnswer out{out_.get(), SRV_VERB_LARGE_LIMIT, clientLimit_,
                  [&](unsigned code, unsigned length) { return sendReply(io, code, length); }};
    rc = SrvSched::handles(verb.code) ? sched_->handle(verb, node_, out, &why)
                                      : remote_->handle(verb, out, &why);
    if ((SrvSched::endsTxn(verb.code) || SrvRemote::endsTxn(verb.code)) && txnVerbs_) {
      txnVerbs_->end();
      rules_->abandonTxn();
    }
    if (rc == RC_SESSION_FAILURE && !why.empty()) {
      refuse(verb, why.c_str());
      *end = SrvConnEnd::badVerb;
      return 1;
    }
  } else {
    refuse(verb, state_ == State::awaitIdentify ? "not accepted before Identify"
                 : state_ == State::identified  ? "not accepted after Identify"
                                                : "not accepted after sign-on");
    *end = SrvConnEnd::badVerb;
    return 1;
  }
  if (rc != RC_OK) {
    log_.line("connection %u: answer to %s failed (%d); connection closed", id_,
              trVerbType(verb.code), rc);
    *end = SrvConnEnd::failed;
    return 1;
  }
  return 0;
}

SrvConnEnd SrvConn::run(SrvConnIo& connIo) {
  std::optional<RaisedLengthIo> raised;
  if (profile_.faults.raiseVerbCode != 0) raised.emplace(connIo, profile_, log_, id_);
  SrvConnIo& io = raised ? static_cast<SrvConnIo&>(*raised) : connIo;
  SrvConnEnd end = SrvConnEnd::failed;
  for (;;) {
    SrvVerb verb;
    SrvVerbStatus st = reader_.next(io, &verb);
    if (st == SrvVerbStatus::ended) {
      end = SrvConnEnd::peerEnded;
      break;
    }
    if (st == SrvVerbStatus::readFailed) {
      log_.line("connection %u: receive failed; connection closed", id_);
      end = SrvConnEnd::failed;
      break;
    }
    // A bad verb goes into the transcript as far as it arrived.
    if (transcript_) transcript_->verb(id_, true, verb.code, verb.data, verb.received);
    if (st != SrvVerbStatus::ok) {
      refuse(verb, srvVerbStatusText(st));
      end = SrvConnEnd::badVerb;
      break;
    }
    if (dispatch(verb, io, &end) != 0) break;
    if (srvFaultHits(profile_.faults.dropVerb, ++profile_.counts->verbs)) {
      log_.line("connection %u: dropped after verb %s by the profile", id_, trVerbType(verb.code));
      end = SrvConnEnd::failed;
      break;
    }
  }
  // Whatever the connection left open does not survive it.
  txn_.reset();
  if (txnVerbs_) txnVerbs_->end();
  if (invVerbs_) invVerbs_->end();
  pswd_->forget();
  return end;
}
