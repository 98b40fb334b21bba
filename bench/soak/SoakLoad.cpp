/*
 * Drives a soak test against a started strongboxd. It creates the rooms, logs in every fixed
 * member, then runs one loop that sends each room's presenter actions at a fixed interval, adds
 * and removes churn joiners at exponentially spaced times, and reads replies through epoll. Each
 * received action is checked for its room and sequence number to count deliveries, gaps and
 * misroutes, and its latency is taken from the send time stored under that sequence. After the
 * load, joiners leave, fixed members get up to 10 s to catch up, and the server's memory and CPU
 * are read before everything is closed and the storage directory removed.
 */
#include "SoakLoad.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "LoadTools.h"
#include "coding/LittleEndian.h"
#include "protocol/Action.h"
#include "protocol/Packet.h"
#include "protocol/Session.h"

namespace soak {

namespace {

using bench::Fail;
using bench::NowNs;

constexpr int64_t kMs = 1000000;
// 10 s in nanoseconds: 10000 × 1,000,000.
constexpr int64_t kDrainNs = 10000 * kMs;  // for the last actions to arrive
constexpr size_t kScrollRecord = 16;      // as the page view sends it
constexpr size_t kDrawingRecord = 200;    // a short stroke
// Join checks the byte at kWelcomeBytes - 4, the first of the five extra bytes, against kBaseUrl.
constexpr size_t kWelcomeBytes = protocol::kPacketHeaderSize + protocol::kLoginReplySize + 5;  // + base URL

// One client connection; buffer keeps the bytes of an incomplete packet between reads.
struct Member {
  int fd = -1;
  int room = 0;
  bool fixed = true;        // present from the first action to the last
  int64_t expected = 0;     // next sequence number; -1: none seen yet (a joiner)
  int64_t leaveAt = 0;      // joiners
  std::vector<uint8_t> buffer;
};

// sentAt is indexed by sequence number, so its size is both the count sent and the next sequence
// to send.
struct Room {
  uint16_t number = 0;
  int presenter = -1;       // index in the members
  uint16_t presenterNumber = 0;
  // Counts the presenter too; Run expects fixedMembers - 1 deliveries per action.
  int fixedMembers = 0;
  std::vector<int64_t> sentAt;  // by sequence number
  int64_t nextSend = 0;
};

class Load {
 public:
  explicit Load(const SoakConfig& config) : config_(config), random_(config.seed) {}

  SoakResult Run();

 private:
  void StartServer();
  // Connects and joins a member; its index, or -1 when no welcome came.
  int Join(int room, bool fixed);
  void Leave(int index);
  void SendAction(Room& room);
  void ReadFrom(int index, int64_t now);
  void Packet(Member& m, const uint8_t* packet, size_t size, int64_t now);
  void Poll(int64_t until);

  const SoakConfig& config_;
  std::mt19937 random_;
  bench::Process server_;
  int port_ = 0;
  std::string storage_;
  int epoll_ = -1;
  std::vector<Member> members_;
  std::vector<Room> rooms_;
  std::vector<int> joiners_;  // indexes of members that will leave
  bench::Histogram latency_;
  SoakResult result_;
};

void Load::StartServer() {
  char pattern[] = "/tmp/soak-bench-XXXXXX";
  if (!::mkdtemp(pattern)) Fail("mkdtemp");
  storage_ = pattern;
  std::vector<int> rooms;
  for (const Room& room : rooms_) rooms.push_back(room.number);
  server_ = bench::StartStrongboxd(config_.server, rooms, storage_, &port_);
}

// Sends the login, waits for the reply, and accepts it only if byte 1 is the login reply type. The
// first member to join a room becomes its presenter, and its number is read from the first four
// payload bytes of its welcome.
int Load::Join(int roomIndex, bool fixed) {
  const int fd = bench::ConnectTo(port_);
  if (fd < 0) return -1;
  const std::vector<uint8_t> body = protocol::BuildLoginRequest(protocol::kDefaultAccountLine, "127.0.0.1",
                                                                rooms_[roomIndex].number);
  std::vector<uint8_t> packet(protocol::kPacketHeaderSize);
  protocol::EncodePacketHeader(packet.data(), protocol::kLogin, static_cast<uint16_t>(body.size()));
  packet.insert(packet.end(), body.begin(), body.end());
  bench::WriteAll(fd, packet.data(), packet.size());
  uint8_t welcome[kWelcomeBytes];
  if (!bench::ReadExact(fd, welcome, sizeof welcome, 10000) || welcome[1] != protocol::kLoginReply ||
      welcome[kWelcomeBytes - 4] != protocol::kBaseUrl) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Member m;
  m.fd = fd;
  m.room = roomIndex;
  m.fixed = fixed;
  m.expected = fixed ? 0 : -1;
  m.buffer.reserve(4096);
  members_.push_back(std::move(m));
  const int index = static_cast<int>(members_.size()) - 1;
  epoll_event e{};
  e.events = EPOLLIN;
  // The epoll key is the vector index, so members_ must never be erased or reordered; leaving only
  // closes the descriptor.
  e.data.u64 = static_cast<uint64_t>(index);
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  Room& room = rooms_[roomIndex];
  if (room.presenter < 0) {
    room.presenter = index;
    room.presenterNumber = static_cast<uint16_t>(coding::DecodeU32(welcome + protocol::kPacketHeaderSize));
  }
  if (fixed) ++room.fixedMembers;
  return index;
}

// Safe to call twice: fd -1 marks a closed member, and Poll and the drain skip such members.
void Load::Leave(int index) {
  Member& m = members_[index];
  if (m.fd < 0) return;
  ::close(m.fd);
  m.fd = -1;
  m.buffer = {};
}

// seq is the number of actions already sent. Even sequences carry a 16-byte scroll record and odd
// ones a 200-byte drawing, so seq 3 gives a header plus 200 bytes. Bytes 8 to 11 of the record
// hold seq and bytes 12 to 13 the room number, which Packet reads back.
void Load::SendAction(Room& room) {
  const uint32_t seq = static_cast<uint32_t>(room.sentAt.size());
  const bool scroll = seq % 2 == 0;
  std::vector<uint8_t> packet(protocol::kPacketHeaderSize + (scroll ? kScrollRecord : kDrawingRecord), 0);
  uint8_t* record = packet.data() + protocol::kPacketHeaderSize;
  const size_t recordSize = packet.size() - protocol::kPacketHeaderSize;
  protocol::EncodePacketHeader(packet.data(), protocol::kAction, static_cast<uint16_t>(recordSize));
  protocol::EncodeActionHeader(record, {scroll ? protocol::kActionScroll : protocol::kActionAddObject,
                                        protocol::kMainViewNumber, room.presenterNumber,
                                        static_cast<uint16_t>(recordSize - protocol::kActionHeaderSize)});
  coding::EncodeU32(record + 8, seq);
  coding::EncodeU16(record + 12, room.number);
  // Stamped before the write, so the measured latency includes sending.
  room.sentAt.push_back(NowNs());
  bench::WriteAll(members_[room.presenter].fd, packet.data(), packet.size());
  ++result_.actionsSent;
}

// An action shorter than header + 14 cannot hold the sequence and room, so it counts as misrouted.
// The same happens for another room's number or a sequence not yet sent. With expected 5 and seq
// 8, lost grows by 3 and expected becomes 9. An older or repeated seq still adds a latency sample
// but never lowers expected.
void Load::Packet(Member& m, const uint8_t* packet, size_t size, int64_t now) {
  if (packet[1] != protocol::kAction) return;  // members leaving
  if (size < protocol::kPacketHeaderSize + 14) {
    ++result_.misrouted;
    return;
  }
  const uint8_t* record = packet + protocol::kPacketHeaderSize;
  const int64_t seq = coding::DecodeU32(record + 8);
  const Room& room = rooms_[m.room];
  if (coding::DecodeU16(record + 12) != room.number || seq >= static_cast<int64_t>(room.sentAt.size())) {
    ++result_.misrouted;
    return;
  }
  // A joiner starts counting at the first action it sees.
  if (m.expected < 0) m.expected = seq;
  if (seq > m.expected) result_.lost += static_cast<uint64_t>(seq - m.expected);
  m.expected = std::max(m.expected, seq + 1);
  latency_.Add(now - room.sentAt[static_cast<size_t>(seq)]);
  ++(m.fixed ? result_.deliveries : result_.churnDeliveries);
}

// Reads until a short read, EAGAIN or EOF, then splits the buffer by each header's payload length.
// A trailing partial packet stays for the next call. EOF or an error on a fixed member ends the
// program, while a joiner is only closed.
void Load::ReadFrom(int index, int64_t now) {
  Member& m = members_[index];
  uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(m.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        if (m.fixed) Fail("the server closed a member's connection");
        Leave(index);
      }
      return;
    }
    m.buffer.insert(m.buffer.end(), chunk, chunk + n);
    // A read shorter than the chunk suggests the socket is empty, so no further recv is tried.
    if (static_cast<size_t>(n) < sizeof chunk) break;
  }
  size_t at = 0;
  while (m.buffer.size() - at >= protocol::kPacketHeaderSize) {
    const size_t total = protocol::kPacketHeaderSize + protocol::PacketPayloadLength(m.buffer.data() + at);
    if (m.buffer.size() - at < total) break;
    Packet(m, m.buffer.data() + at, total, now);
    at += total;
  }
  m.buffer.erase(m.buffer.begin(), m.buffer.begin() + static_cast<long>(at));
}

// Rounds the wait up to whole milliseconds, capped at 1000 ms: 2.3 ms left gives 3, and a deadline
// already past gives 0.
void Load::Poll(int64_t until) {
  epoll_event events[256];
  const int64_t left = until - NowNs();
  const int timeout = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + kMs - 1) / kMs, 1000));
  const int n = ::epoll_wait(epoll_, events, 256, timeout);
  const int64_t now = NowNs();
  for (int i = 0; i < n; ++i) {
    const int index = static_cast<int>(events[i].data.u64);
    // An event for a member closed earlier in the same batch is skipped.
    if (members_[index].fd >= 0) ReadFrom(index, now);
  }
}

SoakResult Load::Run() {
  // Each ordinary room and the big room, if any, must have at least two members: the presenter and
  // someone to deliver to.
  const int total = config_.rooms * config_.members + config_.bigRoom;
  if (config_.rooms < 1 || config_.members < 2 || config_.members > 200 || config_.bigRoom == 1 ||
      config_.bigRoom > 200 || config_.intervalMs < 1 || config_.seconds <= 0)
    Fail("bad load settings");
  // The joiners present at once: at most the rate times the longest stay.
  const int joiners = static_cast<int>(config_.churnPerSecond * config_.stayMaxSeconds) + 16;
  // Fixed members, joiners present at once, and 128 spare descriptors.
  bench::RaiseDescriptorLimit(static_cast<unsigned long>(total + joiners + 128));
  // The big room, if any, is the last one, at index config.rooms; room numbers start at 1.
  for (int i = 0; i < config_.rooms + (config_.bigRoom > 0 ? 1 : 0); ++i) {
    Room room;
    room.number = static_cast<uint16_t>(i + 1);
    rooms_.push_back(room);
  }
  StartServer();
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  // Joiners are never removed from members_, so the vector grows by about churnPerSecond ×
  // seconds, with a margin of 1.5.
  members_.reserve(static_cast<size_t>(total) +
                   static_cast<size_t>(config_.churnPerSecond * config_.seconds * 1.5) + 64);
  for (int r = 0; r < config_.rooms; ++r)
    for (int i = 0; i < config_.members; ++i)
      if (Join(r, true) < 0) Fail("a member of room " + std::to_string(r + 1) + " got no welcome");
  for (int i = 0; i < config_.bigRoom; ++i)
    if (Join(config_.rooms, true) < 0) Fail("a member of the big room got no welcome");
  result_.rssJoinedKiB = bench::MemoryKiB(server_.pid, "VmRSS");

  const int64_t start = NowNs();
  const int64_t interval = config_.intervalMs * kMs;
  const int64_t end = start + static_cast<int64_t>(config_.seconds * 1e9);
  // Warm-up is capped at half the load, so 6 s of load with 5 s of warm-up warms for 3 s.
  const int64_t warm = start + static_cast<int64_t>(std::min(config_.warmupSeconds, config_.seconds / 2) * 1e9);
  bool warmedUp = false;
  // Presenters start spread over one interval, as real classes would.
  for (size_t i = 0; i < rooms_.size(); ++i)
    rooms_[i].nextSend = start + interval * static_cast<int64_t>(i) / static_cast<int64_t>(rooms_.size());
  // Rate 1 only keeps the distribution valid when churn is off; nextJoin is then INT64_MAX and
  // never fires.
  std::exponential_distribution<double> gap(config_.churnPerSecond > 0 ? config_.churnPerSecond : 1);
  std::uniform_real_distribution<double> stay(config_.stayMinSeconds, config_.stayMaxSeconds);
  std::uniform_int_distribution<int> anyRoom(0, config_.rooms - 1);
  int64_t nextJoin = config_.churnPerSecond > 0 ? start + static_cast<int64_t>(gap(random_) * 1e9) : INT64_MAX;
  const double cpuStart = bench::CpuSeconds(server_.pid);

  // Each pass does everything that is due, then waits in Poll until the earliest upcoming send,
  // join, leave or end.
  for (int64_t now = NowNs(); now < end; now = NowNs()) {
    int64_t next = std::min(end, nextJoin);
    for (Room& room : rooms_) {
      if (room.nextSend <= now) {
        SendAction(room);
        // Advances from the schedule, not from now, so a late room sends again on the next passes
        // until it catches up.
        room.nextSend += interval;
      }
      next = std::min(next, room.nextSend);
    }
    if (nextJoin <= now) {
      const int index = Join(anyRoom(random_), false);
      ++result_.churnJoins;
      // A refused join is counted but does not stop the load.
      if (index < 0) {
        ++result_.churnRefused;
      } else {
        members_[index].leaveAt = now + static_cast<int64_t>(stay(random_) * 1e9);
        joiners_.push_back(index);
      }
      nextJoin = now + static_cast<int64_t>(gap(random_) * 1e9);
    }
    // Swap-removal; i stays put after a removal so the moved-in entry is checked too.
    for (size_t i = 0; i < joiners_.size();) {
      if (members_[joiners_[i]].leaveAt <= now) {
        Leave(joiners_[i]);
        joiners_[i] = joiners_.back();
        joiners_.pop_back();
      } else {
        next = std::min(next, members_[joiners_[i]].leaveAt);
        ++i;
      }
    }
    if (!warmedUp && now >= warm) {
      warmedUp = true;
      result_.rssStartKiB = bench::MemoryKiB(server_.pid, "VmRSS");
    }
    // Before warm-up ends, the wait also stops at warm, so the starting memory is read on time.
    Poll(std::min(next, warmedUp ? next : warm));
  }
  result_.loadSeconds = static_cast<double>(NowNs() - start) / 1e9;

  // The joiners go; the others wait for the last actions.
  for (int index : joiners_) Leave(index);
  joiners_.clear();
  const int64_t drainEnd = NowNs() + kDrainNs;
  // True while any open fixed member other than its room's presenter is still missing actions;
  // presenters are recognised by descriptor.
  auto behind = [&] {
    for (const Member& m : members_)
      if (m.fd >= 0 && m.fixed && m.expected < static_cast<int64_t>(rooms_[m.room].sentAt.size()) &&
          members_[rooms_[m.room].presenter].fd != m.fd)
        return true;
    return false;
  };
  while (behind() && NowNs() < drainEnd) Poll(std::min(drainEnd, NowNs() + 100 * kMs));
  result_.rssEndKiB = bench::MemoryKiB(server_.pid, "VmRSS");
  result_.peakKiB = bench::MemoryKiB(server_.pid, "VmHWM");
  result_.serverCpuSeconds = bench::CpuSeconds(server_.pid) - cpuStart;

  for (const Room& room : rooms_) {
    const uint64_t sent = room.sentAt.size();
    // 50 fixed members and 240 actions expect 240 × 49 deliveries.
    result_.expectedDeliveries += sent * static_cast<uint64_t>(room.fixedMembers - 1);
  }
  for (const Member& m : members_) {
    if (m.fd < 0 || !m.fixed) continue;
    const Room& room = rooms_[m.room];
    const int64_t sent = static_cast<int64_t>(room.sentAt.size());
    // Actions still missing after the drain are counted as lost.
    if (&m != &members_[room.presenter] && m.expected < sent) result_.lost += static_cast<uint64_t>(sent - m.expected);
  }
  result_.p50us = latency_.Percentile(0.50);
  result_.p99us = latency_.Percentile(0.99);
  result_.maxUs = latency_.MaxUs();

  // Members already closed are skipped by Leave.
  for (size_t i = 0; i < members_.size(); ++i) Leave(static_cast<int>(i));
  ::close(epoll_);
  bench::StopProcess(server_);
  std::filesystem::remove_all(storage_);
  return result_;
}

}  // namespace

// Builds a Load and runs it once.
SoakResult RunSoak(const SoakConfig& config) {
  Load load(config);
  return load.Run();
}

}  // namespace soak
