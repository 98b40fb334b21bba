// scale_bench: the room server at a school's size, beside Redis pub/sub carrying
// the same members, channels and messages in the same run.
//
// For each member count: rooms of 50 (and, from 1000 members on, a few of 200),
// one presenter per room sending a 16-byte scroll and a 200-byte drawing in turn
// at a teacher's pace, and one room of 50 in five idle (its members joined but
// hearing nothing). Each server runs alone on the second processor, the load on
// the first. Reported per server: deliveries per second, the server's processor
// time per delivery (all its threads, from the scheduler's nanosecond counts),
// the delivery latency (p50, p99), the server's memory per joined member (its
// resident memory after everybody joined, less that before anybody did,
// divided by the members), and what was lost.
//
// Then the download storm, against strongboxd at one of the member counts: a
// presenter uploads a document, then many clients ask for it at once while the
// rooms relay. Reported: how many downloads came whole and byte for byte, their
// completion times, the relay's p99 during the storm beside before it, and the
// server's threads.
//
// With --cluster, the same load in the same run also goes to two strongboxd
// servers of one cluster (and their Redis), every room's members split between
// them: the latency beside one server's, and the servers' and Redis's processor
// time per delivery, from which the relay capacity of two servers on two
// processors is reckoned (Redis on a third, and Redis sharing the two). All servers (and that Redis) share the servers'
// processor, so that both sides have the same machine. With --kill-node, three
// servers of a cluster carry the first member count, presenters on two of them;
// the third is killed (SIGKILL) under load: reported are the survivors' members'
// deliveries after it, what they lost or heard out of order (every action
// carries its room's sequence number), and when they heard that the dead
// server's members left.
//
//   scale_bench [--members 100,1000,5000,10000] [--seconds S] [--interval-ms MS]
//               [--storm-clients N] [--storm-mb MB] [--storm-at MEMBERS] [--storms N]
//               [--redis PATH] [--no-redis] [--no-pin] [--cluster] [--kill-node]
//               [--strongboxd PATH] [--saturate WINDOW]
//
// --saturate makes every presenter keep WINDOW messages ahead of a listener of
// its room instead of sending at the interval, so that the servers' processor
// runs flat out: how busy it was is printed (on a machine where other work runs,
// only --realtime keeps it so). With --cluster, twice the two servers' figure on
// one processor is what two servers carry on two.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoadTools.h"
#include "coding/LittleEndian.h"
#include "protocol/Action.h"
#include "protocol/Packet.h"
#include "protocol/Session.h"

namespace {

using bench::Fail;
using bench::NowNs;

constexpr int64_t kMs = 1000000;
constexpr size_t kScrollRecord = 16;
constexpr size_t kDrawingRecord = 200;
constexpr int kServerCpu = 1;
constexpr int kLoadCpu = 0;
// With --realtime: the server ahead of the members' reader, which is ahead of
// the download clients, all ahead of whatever else the machine runs.
constexpr int kServerPriority = 30;
constexpr int kLoadPriority = 20;
constexpr int kStormPriority = 10;

// ---------------------------------------------------------------- layout

struct RoomPlan {
  int size;
  bool active;
};

// Rooms of 50; 2 rooms of 200 from 1000 members on, 4 from 5000 on; the rest in
// one smaller room. One room of 50 in five is idle.
std::vector<RoomPlan> Layout(int members) {
  std::vector<RoomPlan> rooms;
  const int big = members >= 5000 ? 4 : members >= 1000 ? 2 : 0;
  for (int i = 0; i < big; ++i) rooms.push_back({200, true});
  int left = members - 200 * big;
  for (int i = 0; left >= 50; ++i, left -= 50) rooms.push_back({50, i % 5 != 4});
  if (left >= 2) rooms.push_back({left, true});
  else if (left == 1) rooms.back().size += 1;
  return rooms;
}

// ---------------------------------------------------------------- wires

// One kind of server: how a member joins, how a presenter's message is framed,
// how a delivery is cut out of a member's byte stream.
struct Wire {
  virtual ~Wire() = default;
  virtual const char* Name() const = 0;
  // Connects a member of room `room` (1-based); a presenter only sends. The
  // connection, or -1; *self gets the member's number where the server gives one.
  virtual int Join(int port, int room, bool presenter, uint16_t* self) = 0;
  virtual void Frame(int room, const uint8_t* record, size_t size, std::vector<uint8_t>& out) = 0;
  // Length of the complete message at the front, 0 when incomplete; *record is
  // the action record of a delivery, nullptr for anything else; *left tells a
  // member's leave.
  virtual size_t Cut(const uint8_t* data, size_t size, const uint8_t** record, bool* left) = 0;
};

struct StrongboxWire final : Wire {
  const char* Name() const override { return "strongboxd"; }
  int Join(int port, int room, bool, uint16_t* self) override {
    const int fd = bench::ConnectTo(port);
    if (fd < 0) return -1;
    const std::vector<uint8_t> body =
        protocol::BuildLoginRequest(protocol::kDefaultAccountLine, "127.0.0.1", static_cast<uint16_t>(room));
    std::vector<uint8_t> packet(protocol::kPacketHeaderSize);
    protocol::EncodePacketHeader(packet.data(), protocol::kLogin, static_cast<uint16_t>(body.size()));
    packet.insert(packet.end(), body.begin(), body.end());
    bench::WriteAll(fd, packet.data(), packet.size());
    constexpr size_t kWelcome = protocol::kPacketHeaderSize + protocol::kLoginReplySize;
    uint8_t welcome[kWelcome + 5];  // and the base URL
    if (!bench::ReadExact(fd, welcome, sizeof welcome, 10000) || welcome[1] != protocol::kLoginReply ||
        welcome[kWelcome + 1] != protocol::kBaseUrl) {
      ::close(fd);
      return -1;
    }
    *self = static_cast<uint16_t>(coding::DecodeU32(welcome + protocol::kPacketHeaderSize));
    return fd;
  }
  void Frame(int, const uint8_t* record, size_t size, std::vector<uint8_t>& out) override {
    uint8_t header[protocol::kPacketHeaderSize];
    protocol::EncodePacketHeader(header, protocol::kAction, static_cast<uint16_t>(size));
    out.insert(out.end(), header, header + sizeof header);
    out.insert(out.end(), record, record + size);
  }
  size_t Cut(const uint8_t* data, size_t size, const uint8_t** record, bool* left) override {
    if (size < protocol::kPacketHeaderSize) return 0;
    const size_t total = protocol::kPacketHeaderSize + protocol::PacketPayloadLength(data);
    if (size < total) return 0;
    *record = data[1] == protocol::kAction ? data + protocol::kPacketHeaderSize : nullptr;
    *left = data[1] == protocol::kMemberLeft;
    return total;
  }
};

std::string Channel(int room) { return "room" + std::to_string(room); }

std::string Bulk(const std::string& text) { return "$" + std::to_string(text.size()) + "\r\n" + text + "\r\n"; }

struct RedisWire final : Wire {
  const char* Name() const override { return "redis"; }
  int Join(int port, int room, bool presenter, uint16_t* self) override {
    *self = 0;
    const int fd = bench::ConnectTo(port);
    if (fd < 0 || presenter) return fd;
    const std::string subscribe = "*2\r\n" + Bulk("SUBSCRIBE") + Bulk(Channel(room));
    bench::WriteAll(fd, reinterpret_cast<const uint8_t*>(subscribe.data()), subscribe.size());
    const std::string expected = "*3\r\n" + Bulk("subscribe") + Bulk(Channel(room)) + ":1\r\n";
    std::vector<uint8_t> reply(expected.size());
    if (!bench::ReadExact(fd, reply.data(), reply.size(), 10000) ||
        std::memcmp(reply.data(), expected.data(), reply.size()) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void Frame(int room, const uint8_t* record, size_t size, std::vector<uint8_t>& out) override {
    const std::string head = "*3\r\n" + Bulk("PUBLISH") + Bulk(Channel(room)) + "$" + std::to_string(size) + "\r\n";
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), record, record + size);
    out.push_back('\r');
    out.push_back('\n');
  }
  // "*3\r\n$7\r\nmessage\r\n$<c>\r\n<channel>\r\n$<n>\r\n<n bytes>\r\n"
  size_t Cut(const uint8_t* data, size_t size, const uint8_t** record, bool* left) override {
    *left = false;
    static const char prefix[] = "*3\r\n$7\r\nmessage\r\n$";
    constexpr size_t kPrefix = sizeof prefix - 1;
    if (size < kPrefix) return 0;
    if (std::memcmp(data, prefix, kPrefix) != 0) Fail("unexpected bytes from redis");
    size_t at = kPrefix;
    size_t channel = 0;
    while (at < size && data[at] != '\r') channel = channel * 10 + (data[at++] - '0');
    at += 2 + channel + 2 + 1;  // "\r\n", the channel, "\r\n", "$"
    if (at >= size) return 0;
    size_t length = 0;
    while (at < size && data[at] != '\r') length = length * 10 + (data[at++] - '0');
    at += 2;
    if (size < at + length + 2) return 0;
    *record = data + at;
    return at + length + 2;
  }
};

// ---------------------------------------------------------------- one load

struct Member {
  int fd = -1;
  int room = 0;  // index
  size_t node = 0;  // which server it joined
  bool presenter = false;
  int64_t expected = 0;  // next sequence number
  std::vector<uint8_t> buffer;
};

struct Room {
  int number = 0;
  bool active = true;
  int presenter = -1;  // member index
  uint16_t presenterNumber = 0;
  int listeners = 0;
  int watcher = -1;  // a listener, whose progress paces a saturating presenter
  std::vector<int64_t> sentAt;
  int64_t nextSend = 0;
};

// The download clients of the storm, on a thread of their own at the lowest
// priority: reading gigabytes must not delay the members' reading, by which the
// relay's latency is measured (real clients sit on machines of their own).
class StormClients {
 public:
  // Connects `clients` downloads for the stored file `name`, whose bytes are `content`.
  StormClients(int port, const std::string& content, const std::string& name, int clients, bool realtime);
  ~StormClients();
  // Every client asks at once, and reads until the server closed it.
  void Start();
  bool Done() const { return done_.load(); }
  void Join();
  // Milliseconds from the request to the close, of the downloads that came whole
  // and byte for byte, fastest first; after Join.
  std::vector<double> WholeTimesMs() const;

 private:
  struct Download {
    int fd = -1;
    size_t received = 0;
    bool exact = true;
    int64_t askedAt = 0;
    int64_t tookNs = -1;  // -1: did not end whole
  };
  void Run();
  bool Read(Download& d, std::vector<uint8_t>& chunk);

  const std::string& content_;
  std::vector<uint8_t> request_;
  std::vector<Download> downloads_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  bool realtime_;
};

StormClients::StormClients(int port, const std::string& content, const std::string& name, int clients,
                           bool realtime)
    : content_(content), downloads_(static_cast<size_t>(clients)), realtime_(realtime) {
  const auto body = protocol::BuildDownloadRequest({static_cast<uint32_t>(content.size()), name});
  request_.resize(protocol::kPacketHeaderSize);
  protocol::EncodePacketHeader(request_.data(), protocol::kDownloadRequest, static_cast<uint16_t>(body.size()));
  request_.insert(request_.end(), body.begin(), body.end());
  for (Download& d : downloads_) {
    d.fd = bench::ConnectTo(port);
    if (d.fd < 0) Fail("a download could not connect");
  }
}

StormClients::~StormClients() {
  Join();
  for (Download& d : downloads_)
    if (d.fd >= 0) ::close(d.fd);
}

void StormClients::Start() { thread_ = std::thread([this] { Run(); }); }

void StormClients::Join() {
  if (thread_.joinable()) thread_.join();
}

void StormClients::Run() {
  if (!realtime_ || !bench::SetRealtime(0, kStormPriority)) {
    const sched_param none{};
    ::sched_setscheduler(0, SCHED_OTHER, &none);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  }
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (size_t i = 0; i < downloads_.size(); ++i) {
    Download& d = downloads_[i];
    d.askedAt = NowNs();
    bench::WriteAll(d.fd, request_.data(), request_.size());
    ::fcntl(d.fd, F_SETFL, ::fcntl(d.fd, F_GETFL) | O_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, d.fd, &e);
  }
  std::vector<uint8_t> chunk(1 << 18);
  size_t open = downloads_.size();
  const int64_t giveUp = NowNs() + 120 * 1000 * kMs;
  epoll_event events[256];
  while (open > 0 && NowNs() < giveUp) {
    const int n = ::epoll_wait(ep, events, 256, 100);
    for (int i = 0; i < n; ++i)
      if (!Read(downloads_[events[i].data.u64], chunk)) --open;
  }
  ::close(ep);
  done_.store(true);
}

// False once the server closed the download.
bool StormClients::Read(Download& d, std::vector<uint8_t>& chunk) {
  for (int round = 0; round < 4; ++round) {
    const ssize_t n = ::recv(d.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n > 0) {
      if (d.received + static_cast<size_t>(n) > content_.size() ||
          std::memcmp(chunk.data(), content_.data() + d.received, static_cast<size_t>(n)) != 0)
        d.exact = false;
      d.received += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (d.exact && d.received == content_.size()) d.tookNs = NowNs() - d.askedAt;
    ::close(d.fd);  // closing the epoll's last reference takes it out of the set
    d.fd = -1;
    return false;
  }
  return true;
}

std::vector<double> StormClients::WholeTimesMs() const {
  std::vector<double> took;
  for (const Download& d : downloads_)
    if (d.tookNs >= 0) took.push_back(static_cast<double>(d.tookNs) / 1e6);
  std::sort(took.begin(), took.end());
  return took;
}

struct Figures {
  double deliveriesPerSecond = 0;
  double cpuUsPerDelivery = 0;  // all servers together
  double redisCpuUsPerDelivery = 0;  // a cluster's Redis
  double p50us = 0, p99us = 0;
  double bytesPerMember = 0;  // joined, idle
  double bytesPerMemberLoaded = 0;
  uint64_t deliveries = 0, lost = 0, misrouted = 0, reordered = 0;
};

// What the survivors' members saw when a server was killed under load.
struct KillFigures {
  int members = 0, deadMembers = 0;
  uint64_t deliveriesAfter = 0, lost = 0, reordered = 0;
  double p99AfterUs = 0;
  double firstLeftMs = -1, allLeftMs = -1;  // after the kill
  uint64_t leavesHeard = 0, leavesExpected = 0;
};

// The servers a load goes to: strongboxd, the servers of a cluster (and its
// Redis), or Redis itself.
struct Servers {
  std::vector<pid_t> pids;
  std::vector<int> ports;
  pid_t redis = 0;  // a cluster's
};

struct StormFigures {
  int clients = 0;
  int whole = 0;
  double firstMs = 0, p50Ms = 0, p99Ms = 0, lastMs = 0;
  double relayP99BeforeUs = 0, relayP99DuringUs = 0, relayP50DuringUs = 0;
  uint64_t relayDuring = 0;
  size_t threadsBefore = 0, threadsMost = 0;
  double stormSeconds = 0, serverCpuSeconds = 0;
};

struct Settings {
  double seconds = 20;
  double warmupSeconds = 3;
  int intervalMs = 250;
  int stormClients = 500;
  size_t stormBytes = 5u << 20;
  int storms = 3;  // one after the other, each after 3 s of relay only
  bool pin = true;
  bool realtime = false;
  // Above 0: every presenter keeps this many messages ahead of a listener of
  // its room instead of sending at the interval, so that the servers run flat out.
  int window = 0;
};

// Which server a member of a room joins: the members of a room alternate over
// the servers; presenters only on the first `presenterServers` of them.
size_t ServerOf(size_t room, int member, size_t servers, size_t presenterServers) {
  if (member == 0) return room % presenterServers;
  return (room + static_cast<size_t>(member)) % servers;
}

class Load {
 public:
  Load(Wire& wire, Servers servers, const Settings& settings, size_t presenterServers = 0)
      : wire_(wire),
        servers_(std::move(servers)),
        settings_(settings),
        presenterServers_(presenterServers ? presenterServers : servers_.ports.size()) {}
  ~Load();

  void JoinAll(const std::vector<RoomPlan>& plan);
  // Uploads `content` as room 1's presenter; the stored name to ask for.
  std::string Upload(const std::string& content);
  // Loads the rooms: a warm-up, then the measured time. The memory figures are
  // counted from `baseKiB` (the server before anybody joined) and `joinedKiB`.
  Figures Measure(long baseKiB, long joinedKiB);
  // Everybody asks for the stored document `name` at once while the rooms relay
  // on; the relay's latencies during the storm also go to `pool`.
  StormFigures Storm(const std::string& content, const std::string& name, bench::Histogram* pool);
  // Stops sending, waits for what is in flight, and counts what never came.
  void Drain(Figures* f);
  // Kills the last server after `beforeSeconds` under load, then loads on for
  // `afterSeconds` and drains.
  KillFigures KillLastServer(double beforeSeconds, double afterSeconds);

 private:
  // Processor time of every server so far (all threads), and of a cluster's Redis.
  double ServerSeconds() const;
  double RedisSeconds() const { return servers_.redis ? bench::RunSeconds(servers_.redis) : 0; }
  long ServerMemoryKiB() const;
  void SendDue(int64_t now, int64_t* next);
  void Poll(int64_t until);
  void ReadMember(size_t index, int64_t now);
  void Deliver(Member& m, const uint8_t* record, int64_t now);
  // Loads until `end`; what arrives counts into `latency` (and deliveries_).
  void Run(int64_t end, bench::Histogram* latency);
  uint64_t Behind() const;

  Wire& wire_;
  Servers servers_;
  const Settings& settings_;
  size_t presenterServers_;
  int epoll_ = -1;
  std::vector<Member> members_;
  std::vector<Room> rooms_;
  bench::Histogram* latency_ = nullptr;
  uint64_t deliveries_ = 0;
  uint64_t misrouted_ = 0;
  uint64_t gaps_ = 0;  // messages a member missed before a later one came
  uint64_t reordered_ = 0;  // messages that came after a later one, or twice
  bool sending_ = true;
  // After a kill: the dead server, when, and the leaves its members' rooms heard.
  size_t dead_ = SIZE_MAX;
  int64_t killedAt_ = 0, firstLeftAt_ = 0, lastLeftAt_ = 0;
  uint64_t leavesHeard_ = 0;
};

double Load::ServerSeconds() const {
  double seconds = 0;
  for (pid_t pid : servers_.pids) seconds += bench::RunSeconds(pid);
  return seconds;
}

long Load::ServerMemoryKiB() const {
  long kib = 0;
  for (pid_t pid : servers_.pids) kib += bench::MemoryKiB(pid, "VmRSS");
  return kib;
}

Load::~Load() {
  for (Member& m : members_)
    if (m.fd >= 0) ::close(m.fd);
  if (epoll_ >= 0) ::close(epoll_);
}

void Load::JoinAll(const std::vector<RoomPlan>& plan) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  for (size_t r = 0; r < plan.size(); ++r) {
    Room room;
    room.number = static_cast<int>(r) + 1;
    room.active = plan[r].active;
    rooms_.push_back(room);
  }
  for (size_t r = 0; r < plan.size(); ++r) {
    for (int i = 0; i < plan[r].size; ++i) {
      Member m;
      m.room = static_cast<int>(r);
      m.presenter = i == 0;
      m.node = ServerOf(r, i, servers_.ports.size(), presenterServers_);
      uint16_t self = 0;
      m.fd = wire_.Join(servers_.ports[m.node], rooms_[r].number, m.presenter, &self);
      if (m.fd < 0) Fail(std::string(wire_.Name()) + ": a member of room " + std::to_string(r + 1) + " could not join");
      ::fcntl(m.fd, F_SETFL, ::fcntl(m.fd, F_GETFL) | O_NONBLOCK);
      m.buffer.reserve(1024);
      if (m.presenter) {
        rooms_[r].presenter = static_cast<int>(members_.size());
        rooms_[r].presenterNumber = self;
      } else {
        if (rooms_[r].watcher < 0) rooms_[r].watcher = static_cast<int>(members_.size());
        ++rooms_[r].listeners;
      }
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = members_.size();
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, m.fd, &e);
      members_.push_back(std::move(m));
    }
  }
}

std::string Load::Upload(const std::string& content) {
  const int fd = bench::ConnectTo(servers_.ports[0]);
  if (fd < 0) Fail("cannot connect for the upload");
  auto send = [fd](uint8_t type, const uint8_t* body, size_t size) {
    uint8_t header[protocol::kPacketHeaderSize];
    protocol::EncodePacketHeader(header, type, static_cast<uint16_t>(size));
    bench::WriteAll(fd, header, sizeof header);
    if (size) bench::WriteAll(fd, body, size);
  };
  const Room& room = rooms_[0];
  const auto greeting =
      protocol::BuildTransferGreeting({static_cast<uint16_t>(room.number), room.presenterNumber});
  send(protocol::kTransferGreeting, greeting.data(), greeting.size());
  const auto header = protocol::BuildFileHeader(
      {room.presenterNumber, protocol::kMainViewNumber, static_cast<uint32_t>(content.size()), "lesson.pgx"});
  send(protocol::kFileHeader, header.data(), header.size());
  uint8_t head[protocol::kPacketHeaderSize];
  if (!bench::ReadExact(fd, head, sizeof head, 10000) || head[1] != protocol::kFileHeader)
    Fail("the upload was not acknowledged");
  std::vector<uint8_t> body(protocol::PacketPayloadLength(head));
  if (!bench::ReadExact(fd, body.data(), body.size(), 10000)) Fail("the upload was not acknowledged");
  const auto ack = protocol::ParseFileHeader(body.data(), body.size());
  if (!ack) Fail("a bad upload acknowledgement");
  constexpr size_t kPiece = 32768;
  for (size_t at = 0; at < content.size(); at += kPiece)
    send(protocol::kFileData, reinterpret_cast<const uint8_t*>(content.data()) + at,
         std::min(kPiece, content.size() - at));
  send(protocol::kFileEnd, nullptr, 0);
  if (!bench::ReadExact(fd, head, sizeof head, 30000) || head[1] != protocol::kFileEnd) Fail("the upload did not end");
  ::close(fd);
  return ack->name.substr(0, ack->name.find('&'));
}

void Load::SendDue(int64_t now, int64_t* next) {
  for (Room& room : rooms_) {
    if (!room.active) continue;
    // Saturating: as many in flight as the window allows, whatever the interval.
    const bool saturating = settings_.window > 0 && room.watcher >= 0;
    const auto due = [&] {
      if (!saturating) return room.nextSend <= now;
      const int64_t heard = members_[static_cast<size_t>(room.watcher)].expected;
      return static_cast<int64_t>(room.sentAt.size()) < heard + settings_.window;
    };
    while (sending_ && due()) {
      const uint32_t seq = static_cast<uint32_t>(room.sentAt.size());
      const size_t size = seq % 2 == 0 ? kScrollRecord : kDrawingRecord;
      uint8_t record[kDrawingRecord] = {};
      protocol::EncodeActionHeader(record, {seq % 2 == 0 ? protocol::kActionScroll : protocol::kActionAddObject,
                                            protocol::kMainViewNumber, room.presenterNumber,
                                            static_cast<uint16_t>(size - protocol::kActionHeaderSize)});
      coding::EncodeU32(record + 8, seq);
      coding::EncodeU16(record + 12, static_cast<uint16_t>(room.number));
      std::vector<uint8_t> out;
      wire_.Frame(room.number, record, size, out);
      room.sentAt.push_back(NowNs());
      bench::WriteAll(members_[static_cast<size_t>(room.presenter)].fd, out.data(), out.size());
      room.nextSend += settings_.intervalMs * kMs;
      if (!saturating) break;
    }
    *next = saturating ? std::min(*next, now + 100 * kMs) : std::min(*next, room.nextSend);
  }
}

void Load::Deliver(Member& m, const uint8_t* record, int64_t now) {
  const Room& room = rooms_[static_cast<size_t>(m.room)];
  const int64_t seq = coding::DecodeU32(record + 8);
  if (coding::DecodeU16(record + 12) != room.number || seq >= static_cast<int64_t>(room.sentAt.size())) {
    ++misrouted_;
    return;
  }
  if (seq > m.expected) gaps_ += static_cast<uint64_t>(seq - m.expected);
  if (seq < m.expected) ++reordered_;
  m.expected = std::max(m.expected, seq + 1);
  if (latency_) {
    latency_->Add(now - room.sentAt[static_cast<size_t>(seq)]);
    ++deliveries_;
  }
}

void Load::ReadMember(size_t index, int64_t now) {
  Member& m = members_[index];
  uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(m.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && m.node == dead_) {
      // Its server was killed.
      ::close(m.fd);
      m.fd = -1;
      return;
    }
    if (n == 0) Fail(std::string(wire_.Name()) + " closed a member's connection");
    if (n < 0) break;
    if (m.presenter) continue;  // publish answers and notices
    m.buffer.insert(m.buffer.end(), chunk, chunk + n);
    if (static_cast<size_t>(n) < sizeof chunk) break;
  }
  size_t at = 0;
  const uint8_t* record = nullptr;
  bool left = false;
  while (size_t length = wire_.Cut(m.buffer.data() + at, m.buffer.size() - at, &record, &left)) {
    if (record) Deliver(m, record, now);
    if (left && killedAt_) {
      ++leavesHeard_;
      if (!firstLeftAt_) firstLeftAt_ = now;
      lastLeftAt_ = now;
    }
    at += length;
  }
  m.buffer.erase(m.buffer.begin(), m.buffer.begin() + static_cast<long>(at));
}

void Load::Poll(int64_t until) {
  epoll_event events[512];
  const int64_t left = until - NowNs();
  const int timeout = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + kMs - 1) / kMs, 100));
  const int n = ::epoll_wait(epoll_, events, 512, timeout);
  const int64_t now = NowNs();
  for (int i = 0; i < n; ++i) ReadMember(static_cast<size_t>(events[i].data.u64), now);
}

void Load::Run(int64_t end, bench::Histogram* latency) {
  latency_ = latency;
  for (int64_t now = NowNs(); now < end; now = NowNs()) {
    int64_t next = end;
    SendDue(now, &next);
    Poll(next);
  }
  latency_ = nullptr;
}

uint64_t Load::Behind() const {
  uint64_t behind = 0;
  for (const Member& m : members_) {
    if (m.presenter || m.node == dead_) continue;
    const Room& room = rooms_[static_cast<size_t>(m.room)];
    behind += room.sentAt.size() - static_cast<uint64_t>(m.expected);
  }
  return behind;
}

Figures Load::Measure(long baseKiB, long joinedKiB) {
  Figures f;
  f.bytesPerMember = static_cast<double>(joinedKiB - baseKiB) * 1024.0 / static_cast<double>(members_.size());
  // Presenters start spread over one interval, as real classes would.
  const int64_t start = NowNs();
  const int64_t interval = settings_.intervalMs * kMs;
  for (size_t i = 0; i < rooms_.size(); ++i)
    rooms_[i].nextSend = start + interval * static_cast<int64_t>(i) / static_cast<int64_t>(rooms_.size());
  Run(start + static_cast<int64_t>(settings_.warmupSeconds * 1e9), nullptr);

  bench::Histogram latency;
  deliveries_ = 0;
  const double cpuBefore = ServerSeconds(), redisBefore = RedisSeconds();
  const int64_t from = NowNs();
  Run(from + static_cast<int64_t>(settings_.seconds * 1e9), &latency);
  const double cpu = ServerSeconds() - cpuBefore, redisCpu = RedisSeconds() - redisBefore;
  const double elapsed = static_cast<double>(NowNs() - from) / 1e9;
  f.deliveries = deliveries_;
  f.deliveriesPerSecond = static_cast<double>(deliveries_) / elapsed;
  f.cpuUsPerDelivery = deliveries_ ? cpu * 1e6 / static_cast<double>(deliveries_) : 0;
  f.redisCpuUsPerDelivery = deliveries_ ? redisCpu * 1e6 / static_cast<double>(deliveries_) : 0;
  f.p50us = latency.Percentile(0.50);
  f.p99us = latency.Percentile(0.99);
  f.bytesPerMemberLoaded =
      static_cast<double>(ServerMemoryKiB() - baseKiB) * 1024.0 / static_cast<double>(members_.size());
  return f;
}

StormFigures Load::Storm(const std::string& content, const std::string& name, bench::Histogram* pool) {
  StormFigures f;
  f.clients = settings_.stormClients;
  // The relay just before, as the reference.
  bench::Histogram before;
  Run(NowNs() + 3 * 1000 * kMs, &before);
  f.relayP99BeforeUs = before.Percentile(0.99);
  const pid_t server = servers_.pids[0];
  f.threadsBefore = f.threadsMost = bench::ThreadCount(server);

  StormClients clients(servers_.ports[0], content, name, settings_.stormClients, settings_.realtime);
  bench::Histogram during;
  const double cpuBefore = bench::RunSeconds(server);
  const int64_t stormStart = NowNs();
  clients.Start();
  while (!clients.Done()) {
    f.threadsMost = std::max(f.threadsMost, bench::ThreadCount(server));
    Run(NowNs() + 20 * kMs, &during);
  }
  clients.Join();
  f.stormSeconds = static_cast<double>(NowNs() - stormStart) / 1e9;
  f.serverCpuSeconds = bench::RunSeconds(server) - cpuBefore;
  f.relayP99DuringUs = during.Percentile(0.99);
  f.relayP50DuringUs = during.Percentile(0.50);
  f.relayDuring = during.Count();
  pool->Merge(during);
  const std::vector<double> took = clients.WholeTimesMs();
  f.whole = static_cast<int>(took.size());
  if (!took.empty()) {
    f.firstMs = took.front();
    f.p50Ms = took[took.size() / 2];
    f.p99Ms = took[std::min(took.size() - 1, took.size() * 99 / 100)];
    f.lastMs = took.back();
  }
  return f;
}

void Load::Drain(Figures* f) {
  sending_ = false;
  const int64_t giveUp = NowNs() + 10 * 1000 * kMs;
  while (Behind() > 0 && NowNs() < giveUp) Poll(NowNs() + 100 * kMs);
  f->lost = gaps_ + Behind();
  f->misrouted = misrouted_;
  f->reordered = reordered_;
}

KillFigures Load::KillLastServer(double beforeSeconds, double afterSeconds) {
  KillFigures k;
  const size_t last = servers_.ports.size() - 1;
  // Every listener on a surviving server hears each member of the dead server in
  // its room leave.
  std::vector<int> deadInRoom(rooms_.size(), 0);
  for (const Member& m : members_) {
    ++k.members;
    if (m.node == last) {
      ++k.deadMembers;
      ++deadInRoom[static_cast<size_t>(m.room)];
    }
  }
  for (const Member& m : members_)
    if (m.node != last && !m.presenter) k.leavesExpected += static_cast<uint64_t>(deadInRoom[static_cast<size_t>(m.room)]);
  const int64_t start = NowNs();
  const int64_t interval = settings_.intervalMs * kMs;
  for (size_t i = 0; i < rooms_.size(); ++i)
    rooms_[i].nextSend = start + interval * static_cast<int64_t>(i) / static_cast<int64_t>(rooms_.size());
  Run(start + static_cast<int64_t>(beforeSeconds * 1e9), nullptr);
  const uint64_t lostBefore = gaps_, reorderedBefore = reordered_;
  dead_ = last;
  killedAt_ = NowNs();
  ::kill(servers_.pids[last], SIGKILL);
  bench::Histogram after;
  deliveries_ = 0;
  Run(killedAt_ + static_cast<int64_t>(afterSeconds * 1e9), &after);
  k.deliveriesAfter = deliveries_;
  k.p99AfterUs = after.Percentile(0.99);
  Figures f;
  Drain(&f);
  k.lost = f.lost - lostBefore;
  k.reordered = f.reordered - reorderedBefore;
  k.leavesHeard = leavesHeard_;
  if (firstLeftAt_) k.firstLeftMs = static_cast<double>(firstLeftAt_ - killedAt_) / 1e6;
  if (leavesHeard_ >= k.leavesExpected && lastLeftAt_) k.allLeftMs = static_cast<double>(lastLeftAt_ - killedAt_) / 1e6;
  return k;
}

// ---------------------------------------------------------------- a run

struct Row {
  int members = 0;
  size_t rooms = 0, idleRooms = 0;
  Figures strongbox, cluster, redis;
  bool hasCluster = false, hasRedis = false;
  std::vector<StormFigures> storms;
  double pooledRelayP99Us = 0;
  uint64_t pooledRelay = 0;
};

// Server processes of one kind, running.
struct Started {
  std::vector<bench::Process> processes;
  bench::Process redis;  // a cluster's
  Servers servers;
};

Started StartSingle(const std::string& program, const std::vector<int>& rooms, const std::string& storage) {
  Started started;
  int port = 0;
  started.processes.push_back(bench::StartStrongboxd(program, rooms, storage, &port));
  started.servers.pids.push_back(started.processes.back().pid);
  started.servers.ports.push_back(port);
  return started;
}

// `count` servers of one cluster on a shared storage folder, and their Redis.
Started StartCluster(const std::string& program, const std::string& redis, const std::vector<int>& rooms,
                     const std::string& storage, size_t count) {
  Started started;
  int redisPort = 0;
  started.redis = bench::StartRedis(redis, {}, &redisPort);
  started.servers.redis = started.redis.pid;
  for (size_t i = 0; i < count; ++i) {
    int port = 0;
    started.processes.push_back(bench::StartStrongboxd(program, rooms, storage, &port,
                                                       {"--redis", "redis://127.0.0.1:" + std::to_string(redisPort)}));
    started.servers.pids.push_back(started.processes.back().pid);
    started.servers.ports.push_back(port);
  }
  return started;
}

Started StartRedisAlone(const std::string& redis, int members) {
  Started started;
  int port = 0;
  started.processes.push_back(bench::StartRedis(
      redis, {"--maxclients", std::to_string(members + 64), "--client-output-buffer-limit", "pubsub", "0", "0", "0"},
      &port));
  started.servers.pids.push_back(started.processes.back().pid);
  started.servers.ports.push_back(port);
  return started;
}

void StopAll(Started& started) {
  for (bench::Process& p : started.processes)
    if (p.pid > 0 && ::kill(p.pid, 0) == 0) bench::StopProcess(p);
  if (started.redis.pid > 0) bench::StopProcess(started.redis);
}

// The servers (and a cluster's Redis) on the servers' processor, and ahead of
// the others when asked.
void Prepare(const Servers& servers, const Settings& settings) {
  std::vector<pid_t> all = servers.pids;
  if (servers.redis) all.push_back(servers.redis);
  for (pid_t server : all) {
    if (settings.pin) bench::PinTo(server, kServerCpu);
    if (settings.realtime && !bench::SetRealtime(server, kServerPriority)) Fail("cannot raise the server's priority");
  }
}

long MemoryOf(const Servers& servers) {
  long kib = 0;
  for (pid_t pid : servers.pids) kib += bench::MemoryKiB(pid, "VmRSS");
  return kib;
}

// Servers under the load, then stopped; with `storm`, the download storm of
// that document follows the measurement.
Figures LoadServers(Wire& wire, Started& started, const std::vector<RoomPlan>& plan, const Settings& settings,
                    const std::string* storm, Row* row) {
  Prepare(started.servers, settings);
  const long base = MemoryOf(started.servers);
  Figures figures;
  {
    Load load(wire, started.servers, settings);
    load.JoinAll(plan);
    const long joined = MemoryOf(started.servers);
    const std::string stored = storm ? load.Upload(*storm) : std::string();
    figures = load.Measure(base, joined);
    if (storm) {
      bench::Histogram pool;
      for (int i = 0; i < settings.storms; ++i) row->storms.push_back(load.Storm(*storm, stored, &pool));
      row->pooledRelayP99Us = pool.Percentile(0.99);
      row->pooledRelay = pool.Count();
    }
    load.Drain(&figures);
  }
  StopAll(started);
  return figures;
}

void PrintFigures(const char* name, const Figures& f) {
  std::printf("  %-10s %9.0f deliveries/s  %6.2f us CPU/delivery (%8.0f deliveries per CPU second)  "
              "p50 %6.0f us  p99 %6.0f us  %6.0f B/member joined, %6.0f B loaded  lost %llu%s%s\n",
              name, f.deliveriesPerSecond, f.cpuUsPerDelivery, f.cpuUsPerDelivery > 0 ? 1e6 / f.cpuUsPerDelivery : 0,
              f.p50us, f.p99us, f.bytesPerMember, f.bytesPerMemberLoaded, static_cast<unsigned long long>(f.lost),
              f.reordered ? " REORDERED" : "", f.misrouted ? " MISROUTED" : "");
}

// Two servers of a cluster beside one: the latency added, and what two
// processors carry, reckoned from the processor time per delivery: each server
// on a processor of its own and Redis on a third (as on separate machines), and
// Redis sharing the servers' two processors. How busy the servers' processor was
// shows whether the load really saturated it (with --saturate).
void PrintCluster(const Figures& one, const Figures& two) {
  PrintFigures("2 servers", two);
  const double perServer = two.cpuUsPerDelivery;  // both servers' time over all deliveries
  std::printf("    their Redis: %.2f us CPU/delivery (%.0f deliveries per CPU second)\n", two.redisCpuUsPerDelivery,
              two.redisCpuUsPerDelivery > 0 ? 1e6 / two.redisCpuUsPerDelivery : 0);
  std::printf("    servers' processor busy: one server %.0f%%, two servers and Redis %.0f%%\n",
              one.deliveriesPerSecond * one.cpuUsPerDelivery / 1e4,
              two.deliveriesPerSecond * (two.cpuUsPerDelivery + two.redisCpuUsPerDelivery) / 1e4);
  std::printf("    2 servers against 1: p99 %+.0f us, p50 %+.0f us; relay capacity on two processors %.2fx one "
              "server's (2 x %.3f / %.3f us per delivery), %.2fx with Redis on the same two (2 x %.3f / %.3f)\n",
              two.p99us - one.p99us, two.p50us - one.p50us,
              perServer > 0 ? 2.0 * one.cpuUsPerDelivery / perServer : 0, one.cpuUsPerDelivery, perServer,
              perServer > 0 ? 2.0 * one.cpuUsPerDelivery / (perServer + two.redisCpuUsPerDelivery) : 0,
              one.cpuUsPerDelivery, perServer + two.redisCpuUsPerDelivery);
}

void PrintKill(int members, const KillFigures& k) {
  std::printf("kill: 3 servers of a cluster, %d members (presenters on two of them); the third, with %d members, "
              "killed under load\n", members, k.deadMembers);
  std::printf("  the survivors' members: %llu deliveries after the kill (p99 %.0f us), lost %llu, out of order %llu\n",
              static_cast<unsigned long long>(k.deliveriesAfter), k.p99AfterUs, static_cast<unsigned long long>(k.lost),
              static_cast<unsigned long long>(k.reordered));
  std::printf("  the dead server's members left: %llu of %llu notices heard, the first after %.0f ms, all after %.0f ms\n",
              static_cast<unsigned long long>(k.leavesHeard), static_cast<unsigned long long>(k.leavesExpected),
              k.firstLeftMs, k.allLeftMs);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::vector<int> counts = {100, 1000, 5000, 10000};
  int stormAt = 0;
  bool withRedis = true, withCluster = false, killNode = false;
  std::string redis = "/usr/bin/redis-server";
  std::string strongboxd = STRONGBOXD_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--members" && more) counts = bench::ParseList(argv[++i]);
    else if (arg == "--seconds" && more) settings.seconds = std::atof(argv[++i]);
    else if (arg == "--interval-ms" && more) settings.intervalMs = std::atoi(argv[++i]);
    else if (arg == "--storm-clients" && more) settings.stormClients = std::atoi(argv[++i]);
    else if (arg == "--storm-mb" && more) settings.stormBytes = static_cast<size_t>(std::atof(argv[++i]) * (1 << 20));
    else if (arg == "--storm-at" && more) stormAt = std::atoi(argv[++i]);
    else if (arg == "--storms" && more) settings.storms = std::atoi(argv[++i]);
    else if (arg == "--redis" && more) redis = argv[++i];
    else if (arg == "--no-redis") withRedis = false;
    else if (arg == "--cluster") withCluster = true;
    else if (arg == "--kill-node") killNode = true;
    else if (arg == "--saturate" && more) settings.window = std::atoi(argv[++i]);
    else if (arg == "--strongboxd" && more) strongboxd = argv[++i];
    else if (arg == "--no-pin") settings.pin = false;
    else if (arg == "--realtime") settings.realtime = true;
    else {
      std::fprintf(stderr,
                   "usage: scale_bench [--members 100,1000,5000,10000] [--seconds S] [--interval-ms MS]\n"
                   "                   [--storm-clients N] [--storm-mb MB] [--storm-at MEMBERS] [--storms N]\n"
                   "                   [--redis PATH] [--no-redis] [--no-pin] [--realtime] [--cluster] [--kill-node]\n"
                   "                   [--strongboxd PATH] [--saturate WINDOW]\n");
      return 2;
    }
  }
  bench::SetProgramName("scale_bench");
  for (int n : counts)
    if (n < 2) Fail("member counts start at 2");
  if (settings.seconds <= 0 || settings.intervalMs < 1 || settings.stormClients < 0) Fail("bad settings");
  if (stormAt == 0) stormAt = *std::max_element(counts.begin(), counts.end());
  if ((withRedis || withCluster || killNode) && ::access(redis.c_str(), X_OK) != 0)
    Fail(redis + " not found (scripts/install-deps.sh installs it)");
  ::signal(SIGPIPE, SIG_IGN);
  const int most = *std::max_element(counts.begin(), counts.end());
  bench::RaiseDescriptorLimit(static_cast<unsigned long>(most + settings.stormClients + 256));
  if (settings.pin) bench::PinTo(0, kLoadCpu);
  if (settings.realtime && !bench::SetRealtime(0, kLoadPriority)) Fail("--realtime needs CAP_SYS_NICE");

  std::string content(settings.stormBytes, '\0');
  uint32_t state = 2463534242u;
  for (char& c : content) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }

  const std::string pace = settings.window > 0
                               ? std::to_string(settings.window) + " messages per room in flight at all times"
                               : "one message per room every " + std::to_string(settings.intervalMs) + " ms";
  std::printf("scale_bench: rooms of 50 (one in five idle) and of 200, %s "
              "(16 B scroll, 200 B drawing in turn), %.0f s measured after %.0f s; servers on CPU %d, load on CPU %d%s%s\n",
              pace.c_str(), settings.seconds, settings.warmupSeconds, kServerCpu, kLoadCpu,
              settings.pin ? "" : " (not pinned)", settings.realtime ? ", real-time priorities" : "");
  std::fflush(stdout);
  std::vector<Row> rows;
  for (int n : counts) {
    const std::vector<RoomPlan> plan = Layout(n);
    Row row;
    row.members = n;
    row.rooms = plan.size();
    for (const RoomPlan& r : plan) row.idleRooms += !r.active;
    std::vector<int> numbers;
    for (size_t r = 0; r < plan.size(); ++r) numbers.push_back(static_cast<int>(r) + 1);
    {
      char pattern[] = "/tmp/scale-bench-XXXXXX";
      if (!::mkdtemp(pattern)) Fail("mkdtemp");
      Started started = StartSingle(strongboxd, numbers, pattern);
      StrongboxWire wire;
      const bool storm = n == stormAt && settings.stormClients > 0;
      row.strongbox = LoadServers(wire, started, plan, settings, storm ? &content : nullptr, &row);
      std::filesystem::remove_all(pattern);
    }
    if (withCluster) {
      char pattern[] = "/tmp/scale-bench-XXXXXX";
      if (!::mkdtemp(pattern)) Fail("mkdtemp");
      Started started = StartCluster(strongboxd, redis, numbers, pattern, 2);
      StrongboxWire wire;
      row.cluster = LoadServers(wire, started, plan, settings, nullptr, &row);
      row.hasCluster = true;
      std::filesystem::remove_all(pattern);
    }
    if (withRedis) {
      Started started = StartRedisAlone(redis, n);
      RedisWire wire;
      row.redis = LoadServers(wire, started, plan, settings, nullptr, &row);
      row.hasRedis = true;
    }
    std::printf("members %d: %zu rooms (%zu idle)\n", n, row.rooms, row.idleRooms);
    PrintFigures("strongboxd", row.strongbox);
    if (row.hasCluster) PrintCluster(row.strongbox, row.cluster);
    if (row.hasRedis) {
      PrintFigures("redis", row.redis);
      std::printf("  strongboxd/redis: deliveries per CPU second %.2f, memory per member %.2f\n",
                  row.redis.cpuUsPerDelivery / std::max(1e-9, row.strongbox.cpuUsPerDelivery),
                  row.strongbox.bytesPerMember / std::max(1.0, row.redis.bytesPerMember));
    }
    for (size_t i = 0; i < row.storms.size(); ++i) {
      const StormFigures& s = row.storms[i];
      std::printf("  storm %zu of %zu: %d clients ask for a %.1f MB document at once while the rooms relay\n", i + 1,
                  row.storms.size(), s.clients, static_cast<double>(settings.stormBytes) / (1 << 20));
      std::printf("    whole and byte for byte: %d of %d; done after %.0f ms (first), %.0f (p50), %.0f (p99), "
                  "%.0f (last)\n",
                  s.whole, s.clients, s.firstMs, s.p50Ms, s.p99Ms, s.lastMs);
      std::printf("    relay during the storm: p50 %.0f us, p99 %.0f us over %llu deliveries (p99 before: %.0f us)\n",
                  s.relayP50DuringUs, s.relayP99DuringUs, static_cast<unsigned long long>(s.relayDuring),
                  s.relayP99BeforeUs);
      std::printf("    server threads: %zu before, at most %zu during; server CPU %.2f s over %.2f s\n",
                  s.threadsBefore, s.threadsMost, s.serverCpuSeconds, s.stormSeconds);
    }
    if (!row.storms.empty())
      std::printf("  all %zu storms: relay p99 %.0f us over %llu deliveries\n", row.storms.size(),
                  row.pooledRelayP99Us, static_cast<unsigned long long>(row.pooledRelay));
    std::fflush(stdout);
    rows.push_back(row);
  }
  if (killNode) {
    const int n = counts.front();
    const std::vector<RoomPlan> plan = Layout(n);
    std::vector<int> numbers;
    for (size_t r = 0; r < plan.size(); ++r) numbers.push_back(static_cast<int>(r) + 1);
    char pattern[] = "/tmp/scale-bench-XXXXXX";
    if (!::mkdtemp(pattern)) Fail("mkdtemp");
    Started started = StartCluster(strongboxd, redis, numbers, pattern, 3);
    Prepare(started.servers, settings);
    KillFigures k;
    {
      StrongboxWire wire;
      Load load(wire, started.servers, settings, 2);
      load.JoinAll(plan);
      k = load.KillLastServer(settings.warmupSeconds + 2, std::max(10.0, settings.seconds / 2));
    }
    StopAll(started);
    std::filesystem::remove_all(pattern);
    PrintKill(n, k);
    std::fflush(stdout);
  }
  if (rows.size() > 1) {
    const Row& first = rows.front();
    const Row& last = rows.back();
    std::printf("strongboxd CPU per delivery, %d members against %d: %.2fx\n", last.members, first.members,
                last.strongbox.cpuUsPerDelivery / std::max(1e-9, first.strongbox.cpuUsPerDelivery));
  }
  return 0;
}
