/*
 * Carries each connection's verbs through a System V shared-memory segment and four message
 * queues, set up over a loopback control connection. acceptLoop gives an accepted control
 * connection its own thread, which runs exchange to negotiate and make the ShmObjects, then hands
 * a ShmIo to the serve callback. Verb bytes are copied through the segment, while the queues carry
 * only notices of full and empty buffers. Meanwhile a Watcher polls the control connection and
 * removes the queues on any event there, which frees a ShmIo blocked on them. stop() relies on
 * this: shutting a control connection down ends its exchange or fires its Watcher.
 */
#include "tools/rvqserver/srvshm.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "common/unxsvc/psshm.h"
#include "common/unxsvc/pssock.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvnet.h"

namespace {

// These index q_ and keys_, and exchange sends the keys in index order, so the order is part of
// the protocol with the client.
enum { kSrvFull, kSrvEmpty, kCliFull, kCliEmpty };
constexpr size_t kSegmentSize = size_t{SRV_SHM_BUFFERS} * SHM_BUFFER_SIZE;

struct QueueMsg {
  long mtype;
  ShmMsgBody body;
};

bool sendMsg(int qid, const ShmMsgBody& body) {
  QueueMsg m{SHM_MSG_TYPE, body};
  int rc;
  // The size leaves out mtype, as System V queues require. With flags 0 the call blocks while the
  // queue is full, until there is room or the queue is removed.
  do rc = msgsnd(qid, &m, sizeof m.body, 0);
  while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// Waits for the next message; false once the queue is gone (the connection
// is ending) or on any other failure.
bool recvMsg(int qid, ShmMsgBody* body) {
  QueueMsg m{};
  ssize_t n;
  // MSG_NOERROR cuts a longer message to the body's size, where the call would otherwise fail and
  // leave it queued. A shorter message fails the size check below.
  do n = msgrcv(qid, &m, sizeof m.body, SHM_MSG_TYPE, MSG_NOERROR);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof m.body)) return false;
  *body = m.body;
  return true;
}

// A buffer the client names must lie wholly inside the segment, and its data
// must fit the buffer.
bool inSegment(const ShmMsgBody& m) {
  // With four buffers the largest offset accepted is 3 * SHM_BUFFER_SIZE; one byte more would let
  // a full buffer run past the end. Comparing with a constant avoids a sum of offset and length
  // that could wrap.
  return m.length <= SHM_BUFFER_SIZE && m.offset <= kSegmentSize - SHM_BUFFER_SIZE;
}

// One connection's segment and queues; the destructor removes what remains.
class ShmObjects {
 public:
  ShmObjects() {
    for (std::atomic<int>& q : q_) q = -1;
  }
  ~ShmObjects() { removeAll(); }
  ShmObjects(const ShmObjects&) = delete;
  ShmObjects& operator=(const ShmObjects&) = delete;

  // Makes the segment and the queues, mode 0600, owned by owner when
  // setOwner; announces buffers 0 and 1 to the client. False with *why.
  bool make(bool setOwner, uid_t owner, std::string* why) {
    // Each id is stored as soon as its object exists, so when a later step fails the destructor
    // still finds and removes what was made.
    segId_ = shmget(IPC_PRIVATE, kSegmentSize, IPC_CREAT | IPC_EXCL | 0600);
    if (segId_ < 0) return fail("shmget", why);
    void* addr = shmat(segId_, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) return fail("shmat", why);
    seg_ = static_cast<unsigned char*>(addr);
    std::random_device rnd;
    for (int i = 0; i < 4; ++i) {
      // The client looks the queues up by key: keys of our own choosing, each new.
      int id = -1;
      for (int tries = 0; tries < 100 && id < 0; ++tries) {
        // The mask keeps the key from being negative and the set bit keeps it from being 0, which
        // is IPC_PRIVATE and could not be looked up: a draw of 0 becomes 0x10000000.
        keys_[i] = static_cast<key_t>((rnd() & 0x7FFFFFFFu) | 0x10000000u);
        id = msgget(keys_[i], IPC_CREAT | IPC_EXCL | 0600);
        if (id < 0 && errno != EEXIST) return fail("msgget", why);
      }
      // Without an id here, all 100 draws hit keys in use, and errno still holds EEXIST for the
      // reason.
      if (id < 0) return fail("msgget", why);
      q_[i] = id;
    }
    if (setOwner && !giveTo(owner)) return fail("the owner cannot be set", why);
    for (uint32_t i = 0; i < 2; ++i)
      if (!sendMsg(q_[kCliEmpty], {i, i * SHM_BUFFER_SIZE, SHM_BUFFER_SIZE, 0}))
        return fail("msgsnd", why);
    return true;
  }

  // Removing the queues wakes a reader waiting on them.
  void removeQueues() {
    for (std::atomic<int>& q : q_) {
      // The watcher and the connection's thread may both come here; the exchange hands each id to
      // just one of them, so no queue is removed twice. A later queue() yields -1, on which sends
      // and receives fail.
      int id = q.exchange(-1);
      if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    }
  }
  void removeAll() {
    removeQueues();
    // Only the connection's thread detaches the segment. The watcher stops at the queues, so a
    // copy running in ShmIo keeps its memory mapped. The reset members make a second call, as from
    // the destructor, do nothing.
    if (seg_ != nullptr) shmdt(seg_);
    seg_ = nullptr;
    if (segId_ >= 0) shmctl(segId_, IPC_RMID, nullptr);
    segId_ = -1;
  }

  int segId() const { return segId_; }
  unsigned char* seg() const { return seg_; }
  int queue(int which) const { return q_[which]; }
  key_t key(int which) const { return keys_[which]; }

 private:
  bool giveTo(uid_t owner) {
    shmid_ds sd{};
    // IPC_SET writes the group, the mode and, for a queue, its byte limit along with the owner, so
    // the present values are read first. The server keeps its access as the objects' creator.
    if (shmctl(segId_, IPC_STAT, &sd) != 0) return false;
    sd.shm_perm.uid = owner;
    if (shmctl(segId_, IPC_SET, &sd) != 0) return false;
    for (const std::atomic<int>& q : q_) {
      msqid_ds md{};
      if (msgctl(q, IPC_STAT, &md) != 0) return false;
      md.msg_perm.uid = owner;
      if (msgctl(q, IPC_SET, &md) != 0) return false;
    }
    return true;
  }
  bool fail(const char* what, std::string* why) {
    *why = std::string(what) + ": " + strerror(errno);
    return false;
  }

  int segId_ = -1;
  unsigned char* seg_ = nullptr;
  // Read by the connection's thread while the watcher may remove them.
  std::atomic<int> q_[4];
  key_t keys_[4] = {};
};

// The connection's verbs through the buffers: the client's full buffers are
// read and handed back empty; replies go out in the server's buffers.
class ShmIo : public SrvConnIo {
 public:
  explicit ShmIo(ShmObjects& objects) : obj_(objects) {}

  // Returns 0 with len bytes read, 1 when the queue ends before the first byte, and -1 when it
  // ends midway or a message is invalid. A buffer may span calls: after reading 4 bytes of 10, it
  // stays held with pos_ at 4 for the next call.
  int readFull(unsigned char* buf, size_t len) override {
    size_t got = 0;
    while (got < len) {
      if (!held_) {
        if (!recvMsg(obj_.queue(kCliFull), &cur_)) return got == 0 ? 1 : -1;
        if (!inSegment(cur_)) return -1;
        held_ = true;
        pos_ = 0;
      }
      size_t n = std::min<size_t>(cur_.length - pos_, len - got);
      memcpy(buf + got, obj_.seg() + cur_.offset + pos_, n);
      pos_ += static_cast<uint32_t>(n);
      got += n;
      // Also true at once for a buffer of length 0, which goes straight back while the loop waits
      // for the next.
      if (pos_ == cur_.length) {
        held_ = false;
        cur_.length = 0;
        if (!sendMsg(obj_.queue(kCliEmpty), cur_)) return -1;
      }
    }
    return 0;
  }

  int writeAll(const unsigned char* data, size_t len) override {
    size_t at = 0;
    while (at < len) {
      ShmMsgBody m{};
      // The server's two buffers start out free without any message. A reply of two and a half
      // buffers uses both, then waits on kSrvEmpty until the client returns one.
      if (!own_.empty()) {
        m = {static_cast<uint32_t>(own_.size() - 1), own_.back(), SHM_BUFFER_SIZE, 0};
        own_.pop_back();
      } else if (!recvMsg(obj_.queue(kSrvEmpty), &m) || !inSegment(m)) {
        return -1;
      }
      size_t n = std::min<size_t>(SHM_BUFFER_SIZE, len - at);
      // The bytes must be in place before the message goes out, since the client may read the
      // buffer as soon as it is announced.
      memcpy(obj_.seg() + m.offset, data + at, n);
      m.size = SHM_BUFFER_SIZE;
      m.length = static_cast<uint32_t>(n);
      if (!sendMsg(obj_.queue(kSrvFull), m)) return -1;
      at += n;
    }
    return 0;
  }

 private:
  ShmObjects& obj_;
  ShmMsgBody cur_{};
  uint32_t pos_ = 0;
  bool held_ = false;
  std::vector<uint32_t> own_{3 * SHM_BUFFER_SIZE, 2 * SHM_BUFFER_SIZE};
};

bool readWord(SrvSocketIo& io, uint32_t* w) {
  return io.readFull(reinterpret_cast<unsigned char*>(w), sizeof *w) == 0;
}
bool writeWord(SrvSocketIo& io, uint32_t w) {
  return io.writeAll(reinterpret_cast<const unsigned char*>(&w), sizeof w) == 0;
}

// Steps up to the final status. True when the client is ready.
bool exchange(SrvSocketIo& io, ShmObjects& obj, std::string* why) {
  unsigned char req[sizeof SHM_NEGOTIATE_REQUEST];
  uint32_t proto = 0, uid = 0, size = 0, final = 1;
  if (!writeWord(io, 0) || io.readFull(req, sizeof req) != 0 ||
      memcmp(req, SHM_NEGOTIATE_REQUEST, sizeof req) != 0) {
    *why = "no negotiation request";
    return false;
  }
  // The order of the conditions is the order on the wire: the user id is read only for protocol 2,
  // and before the buffer size.
  if (!writeWord(io, SHM_CAP_PROTOCOL2) || !readWord(io, &proto) ||
      (proto != SHM_PROTOCOL_1 && proto != SHM_PROTOCOL_2) ||
      (proto == SHM_PROTOCOL_2 && !readWord(io, &uid)) || !readWord(io, &size)) {
    *why = "the exchange broke off or chose a protocol not offered";
    return false;
  }
  if (size != SHM_BUFFER_SIZE) {
    writeWord(io, 1);
    *why = "buffer size " + std::to_string(size) + " refused";
    return false;
  }
  // Only protocol 2 brings a user id, so with protocol 1 the objects stay owned by the server's
  // user.
  if (!obj.make(proto == SHM_PROTOCOL_2, static_cast<uid_t>(uid), why)) {
    writeWord(io, 1);
    return false;
  }
  bool sent = writeWord(io, 0) && writeWord(io, static_cast<uint32_t>(obj.segId()));
  for (int i = 0; sent && i < 4; ++i) sent = writeWord(io, static_cast<uint32_t>(obj.key(i)));
  if (!sent || !readWord(io, &final) || final != 0) {
    *why = "the client did not get ready";
    return false;
  }
  return true;
}

// Waits on the control connection while the verbs run: the client says
// nothing there, so any event on it (its end, a shutdown) ends the
// connection, and removing the queues wakes the connection's reader.
class Watcher {
 public:
  Watcher(int sock, ShmObjects& obj) : sock_(sock), obj_(obj) {
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }
  ~Watcher() {
    if (stop_[1] >= 0) {
      // The byte wakes poll through the pipe, so the thread can be joined while the control
      // connection stays open for the closing words.
      char c = 1;
      while (write(stop_[1], &c, 1) < 0 && errno == EINTR) {
      }
    }
    thread_.join();
    for (int fd : stop_)
      if (fd >= 0) close(fd);
  }
  bool fired() const { return fired_; }

 private:
  void run() {
    pollfd p[2] = {{sock_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    int n;
    do n = poll(p, stop_[0] >= 0 ? 2 : 1, -1);
    while (n < 0 && errno == EINTR);
    // The stop pipe is looked at first: when both are ready the watcher ends without firing. With
    // no pipe, poll skips this entry and revents stays 0.
    if (p[1].revents != 0) return;
    fired_ = true;
    obj_.removeQueues();
  }
  int sock_;
  ShmObjects& obj_;
  int stop_[2] = {-1, -1};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

void setReceiveLimit(Comm_p* comm, int ms) {
  // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000. The limit holds
  // for each receive, not for the exchange as a whole.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  psTcpSetsockopt(comm, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

struct SrvShmListener::Live {
  Comm_p comm;
  std::thread thread;
  std::mutex lock;  // the serving thread and stop() each shut comm down under it
  std::atomic<bool> done{false};
};

SrvShmListener::SrvShmListener(SrvLog& log, SrvShmServe serve, std::atomic<unsigned>* nextId)
    : log_(log), serve_(std::move(serve)), nextId_(nextId) {}

SrvShmListener::~SrvShmListener() { stop(); }

int SrvShmListener::start(int port, int* boundPort, std::string* why) {
  if (srvListen("127.0.0.1", port, &listener_, boundPort, why) != 0) return -1;
  acceptor_ = std::thread([this] { acceptLoop(); });
  return 0;
}

void SrvShmListener::acceptLoop() {
  while (!stopping_) {
    std::unique_ptr<Live> c(new Live);
    if (srvAccept(&listener_, &c->comm) != 0) {
      if (stopping_) return;
      if (errno == ECONNABORTED || errno == EINTR) continue;
      log_.line("shared memory accept failed: %s", strerror(errno));
      return;
    }
    std::lock_guard<std::mutex> g(lock_);
    // Finished connections are reaped here, at the next accept, or in stop(). The join also waits
    // until the thread has released the lock inside Live, which must happen before Live is
    // destroyed.
    for (auto it = live_.begin(); it != live_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        srvCloseSocket(&(*it)->comm);
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
    // The pointer stays valid after c moves into the list, because only ownership moves and not
    // the Live itself.
    Live* raw = c.get();
    unsigned id = ++*nextId_;
    raw->thread = std::thread([this, raw, id] {
      {
        SrvSocketIo io(&raw->comm);
        ShmObjects obj;
        std::string why;
        // No read of the exchange waits without limit: a silent client loses
        // its connection and its objects.
        setReceiveLimit(&raw->comm, SRV_SHM_EXCHANGE_WAIT_MS);
        if (!exchange(io, obj, &why)) {
          log_.line("shm connection %u: %s", id, why.c_str());
        } else {
          log_.line("shm connection %u: segment %d queues %d %d %d %d", id, obj.segId(),
                    obj.queue(kSrvFull), obj.queue(kSrvEmpty), obj.queue(kCliFull),
                    obj.queue(kCliEmpty));
          bool clientLeft;
          {
            // The block ends the watcher before the closing words are exchanged; otherwise the
            // client's echo would count as an event and fire it.
            Watcher watch(raw->comm.sockV4, obj);
            ShmIo shmIo(obj);
            serve_(id, shmIo);
            clientLeft = watch.fired();
          }
          if (!clientLeft) {
            setReceiveLimit(&raw->comm, SRV_SHM_CLOSE_WAIT_MS);
            uint32_t echo = 0;
            if (!writeWord(io, SRV_SHM_CLOSE_WORD) || !readWord(io, &echo) ||
                echo != SRV_SHM_CLOSE_WORD)
              log_.line("shm connection %u: no close echo", id);
          }
        }
        obj.removeAll();
        log_.line("shm connection %u: segment and queues removed", id);
      }
      std::lock_guard<std::mutex> g(raw->lock);
      srvShutDown(&raw->comm);
      raw->done = true;
    });
    live_.push_back(std::move(c));
  }
}

void SrvShmListener::stop() {
  // Covers a listener that never started and a second call, such as the destructor's after an
  // explicit stop().
  if (!acceptor_.joinable()) return;
  // Set before the shutdown, so that the accept it breaks off is taken as the end and not logged
  // as a failure.
  stopping_ = true;
  srvShutDown(&listener_);
  acceptor_.join();
  std::lock_guard<std::mutex> g(lock_);
  // With the accept thread joined, the list can no longer grow. All connections are shut down
  // before any is joined, so they wind down side by side.
  for (auto& c : live_) {
    std::lock_guard<std::mutex> cg(c->lock);
    if (!c->done) srvShutDown(&c->comm);
  }
  for (auto& c : live_) {
    if (c->thread.joinable()) c->thread.join();
    srvCloseSocket(&c->comm);
  }
  live_.clear();
  srvCloseSocket(&listener_);
}
