// relay_bench: one presenter sends actions to a room as fast as the server takes
// them; every other member receives them. Measures deliveries per second, the
// delivery latency (p50, p99) and the server's peak memory, for strongboxd and,
// in the same run and under the same load, for Redis pub/sub (one channel per
// room) as the reference.
//
// Flow control: the presenter keeps at most `window` messages in flight (sent but
// not yet received by every member), so the figures show what the server
// sustains rather than how deep the kernel's buffers are.
//
//   relay_bench [--seconds S] [--members 2,50,200] [--window W] [--redis PATH]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoadTools.h"
#include "coding/LittleEndian.h"
#include "protocol/Packet.h"

namespace {

using bench::ConnectTo;
using bench::Fail;
using bench::FreePort;
using bench::Histogram;
using bench::NowNs;
using bench::Process;
using bench::ReadExact;
using bench::ReadLine;
using bench::Spawn;
using bench::StopProcess;
using bench::WriteAll;

// ---------------------------------------------------------------- protocols

// One kind of server: how members join, how a message is framed, how a
// delivered message is cut out of a member's byte stream.
struct Protocol {
  virtual ~Protocol() = default;
  virtual const char* Name() const = 0;
  // Connects a receiving member, or the presenter.
  virtual int ConnectMember(int port, bool presenter) = 0;
  // Appends one message carrying `payload` (an action record) to `out`.
  virtual void Frame(const std::vector<uint8_t>& record, std::vector<uint8_t>& out) = 0;
  // Length of the complete message at the front of [data, size), 0 when it is not
  // complete yet; *record points at the action record inside it.
  virtual size_t Cut(const uint8_t* data, size_t size, const uint8_t** record) = 0;
  // The presenter's connection also receives (Redis answers every publish);
  // bytes to discard there.
  virtual bool PresenterReceives() const = 0;
};

struct StrongboxProtocol : Protocol {
  const char* Name() const override { return "strongbox"; }
  int ConnectMember(int port, bool) override {
    const int fd = ConnectTo(port);
    if (fd < 0) Fail("cannot connect to strongboxd");
    std::vector<uint8_t> login = {0x1C, 0x64, 0, 0};
    const uint8_t fields[8] = {0xAE, 0x08, 0, 0, 1, 0, 0, 0};  // 2222, room 1, 0
    login.insert(login.end(), fields, fields + 8);
    const char text[] = "580\n127.0.0.1\t3.06";
    login.insert(login.end(), text, text + sizeof text - 1);
    login.insert(login.end(), 4, 0);
    coding::EncodeU16(login.data() + 2, static_cast<uint16_t>(login.size() - 4));
    WriteAll(fd, login.data(), login.size());
    uint8_t welcome[56 + 5];
    if (!ReadExact(fd, welcome, sizeof welcome) || welcome[1] != 0x6A || welcome[57] != 0xA0)
      Fail("strongboxd did not welcome a member");
    return fd;
  }
  void Frame(const std::vector<uint8_t>& record, std::vector<uint8_t>& out) override {
    uint8_t header[4];
    protocol::EncodePacketHeader(header, 0x6F, static_cast<uint16_t>(record.size()));
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), record.begin(), record.end());
  }
  size_t Cut(const uint8_t* data, size_t size, const uint8_t** record) override {
    if (size < 4) return 0;
    const size_t total = 4 + protocol::PacketPayloadLength(data);
    if (size < total) return 0;
    *record = data + 4;
    return total;
  }
  bool PresenterReceives() const override { return false; }
};

struct RedisProtocol : Protocol {
  const char* Name() const override { return "redis"; }
  int ConnectMember(int port, bool presenter) override {
    const int fd = ConnectTo(port);
    if (fd < 0) Fail("cannot connect to redis-server");
    if (!presenter) {
      const char subscribe[] = "*2\r\n$9\r\nSUBSCRIBE\r\n$5\r\nroom1\r\n";
      WriteAll(fd, reinterpret_cast<const uint8_t*>(subscribe), sizeof subscribe - 1);
      const char expected[] = "*3\r\n$9\r\nsubscribe\r\n$5\r\nroom1\r\n:1\r\n";
      uint8_t reply[sizeof expected - 1];
      if (!ReadExact(fd, reply, sizeof reply) || std::memcmp(reply, expected, sizeof reply) != 0)
        Fail("redis did not confirm a subscription");
    }
    return fd;
  }
  void Frame(const std::vector<uint8_t>& record, std::vector<uint8_t>& out) override {
    char head[64];
    const int n = std::snprintf(head, sizeof head, "*3\r\n$7\r\nPUBLISH\r\n$5\r\nroom1\r\n$%zu\r\n", record.size());
    out.insert(out.end(), head, head + n);
    out.insert(out.end(), record.begin(), record.end());
    out.push_back('\r');
    out.push_back('\n');
  }
  // "*3\r\n$7\r\nmessage\r\n$5\r\nroom1\r\n$<n>\r\n<n bytes>\r\n"
  size_t Cut(const uint8_t* data, size_t size, const uint8_t** record) override {
    static const char prefix[] = "*3\r\n$7\r\nmessage\r\n$5\r\nroom1\r\n$";
    constexpr size_t kPrefix = sizeof prefix - 1;
    if (size < kPrefix + 3) return 0;
    if (std::memcmp(data, prefix, kPrefix) != 0) Fail("unexpected bytes from redis");
    size_t at = kPrefix, length = 0;
    while (at < size && data[at] != '\r') length = length * 10 + (data[at++] - '0');
    if (at + 2 > size) return 0;
    at += 2;
    if (size < at + length + 2) return 0;
    *record = data + at;
    return at + length + 2;
  }
  bool PresenterReceives() const override { return true; }
};

// ---------------------------------------------------------------- one run

struct Result {
  double deliveriesPerSecond = 0;
  double p50us = 0, p99us = 0;
  uint64_t delivered = 0, lost = 0;
};

constexpr size_t kRing = 1 << 20;  // send times by sequence number

Result RunLoad(Protocol& protocol, int presenter, const std::vector<int>& members, size_t recordSize,
               int window, double seconds) {
  std::vector<int64_t> sentAt(kRing);
  std::atomic<uint64_t> sent{0};      // messages handed to the socket
  std::atomic<uint64_t> acked{0};     // messages every member has received
  std::atomic<bool> stop{false};
  std::atomic<bool> senderDone{false};
  std::atomic<bool> measuring{false};
  uint64_t lost = 0;
  Histogram latency;
  uint64_t delivered = 0;

  // Receiving side: one thread, all members in one epoll set.
  std::thread reader([&] {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    struct Member {
      int fd;
      std::vector<uint8_t> buffer;
      int64_t last = -1;
    };
    std::vector<Member> state(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      state[i].fd = members[i];
      state[i].buffer.reserve(1 << 16);
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = i;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, members[i], &e);
    }
    if (protocol.PresenterReceives()) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = UINT64_MAX;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, presenter, &e);
    }
    std::vector<epoll_event> events(members.size() + 1);
    std::vector<uint8_t> chunk(1 << 16);
    int64_t stopSeen = 0;
    for (;;) {
      if (stop.load()) {
        // Drain what is in flight; a message that never arrives must not hang the run.
        if (stopSeen == 0) stopSeen = NowNs();
        if (senderDone.load() && acked.load() >= sent.load()) break;
        if (NowNs() - stopSeen > 3'000'000'000) {
          if (acked.load() < sent.load()) lost = sent.load() - acked.load();
          acked.store(UINT64_MAX / 2);
          acked.notify_all();
          if (senderDone.load()) break;
        }
      }
      const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 50);
      for (int k = 0; k < n; ++k) {
        if (events[k].data.u64 == UINT64_MAX) {  // publish answers
          while (::recv(presenter, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
          }
          continue;
        }
        Member& m = state[events[k].data.u64];
        const ssize_t got = ::recv(m.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got <= 0) continue;
        const int64_t now = NowNs();
        m.buffer.insert(m.buffer.end(), chunk.data(), chunk.data() + got);
        size_t at = 0;
        const uint8_t* record = nullptr;
        while (size_t length = protocol.Cut(m.buffer.data() + at, m.buffer.size() - at, &record)) {
          const uint32_t seq = coding::DecodeU32(record + 8);
          if (measuring.load(std::memory_order_relaxed)) {
            latency.Add(now - sentAt[seq % kRing]);
            ++delivered;
          }
          m.last = seq;
          at += length;
        }
        m.buffer.erase(m.buffer.begin(), m.buffer.begin() + static_cast<long>(at));
      }
      int64_t low = INT64_MAX;
      for (const Member& m : state) low = std::min(low, m.last);
      const uint64_t everyone = static_cast<uint64_t>(low + 1);
      if (everyone > acked.load()) {
        acked.store(everyone);
        acked.notify_one();
      }
    }
    ::close(ep);
  });

  // Sending side: as many messages as the window allows, in one write.
  std::thread sender([&] {
    std::vector<uint8_t> record(recordSize, 0);
    // An action record: code 5 (scroll) for the small one, 50 (drawing) otherwise.
    coding::EncodeU16(record.data(), recordSize <= 16 ? 5 : 50);
    coding::EncodeU16(record.data() + 2, 1);
    coding::EncodeU16(record.data() + 4, 120);
    coding::EncodeU16(record.data() + 6, static_cast<uint16_t>(recordSize - 8));
    std::vector<uint8_t> batch;
    uint64_t seq = 0;
    while (!stop.load()) {
      const uint64_t done = acked.load();
      const uint64_t inFlight = seq > done ? seq - done : 0;
      if (inFlight >= static_cast<uint64_t>(window)) {
        acked.wait(done);
        continue;
      }
      batch.clear();
      const uint64_t allowed = static_cast<uint64_t>(window) - inFlight;
      const int64_t now = NowNs();
      for (uint64_t i = 0; i < allowed; ++i, ++seq) {
        coding::EncodeU32(record.data() + 8, static_cast<uint32_t>(seq));
        sentAt[seq % kRing] = now;
        protocol.Frame(record, batch);
      }
      WriteAll(presenter, batch.data(), batch.size());
      sent.store(seq);
    }
    senderDone.store(true);
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up
  measuring.store(true);
  const int64_t start = NowNs();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  measuring.store(false);
  const int64_t elapsed = NowNs() - start;
  Result result;
  result.delivered = delivered;  // read after the window closed; the reader no longer counts
  stop.store(true);
  sender.join();
  reader.join();
  result.lost = lost;
  result.deliveriesPerSecond = static_cast<double>(result.delivered) * 1e9 / static_cast<double>(elapsed);
  result.p50us = latency.Percentile(0.50);
  result.p99us = latency.Percentile(0.99);
  return result;
}

// ---------------------------------------------------------------- servers

struct Server {
  Process process;
  int port = 0;
};

Server StartStrongbox(const std::string& storage) {
  Server s;
  s.process = bench::StartStrongboxd(STRONGBOXD_PATH, {1}, storage, &s.port);
  return s;
}

Server StartRedis(const std::string& binary) {
  Server s;
  s.process = bench::StartRedis(binary, {"--client-output-buffer-limit", "pubsub", "0", "0", "0"}, &s.port);
  return s;
}

struct Row {
  int members;
  const char* kind;
  Result strongbox, redis;
  long strongboxKiB, redisKiB;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  std::vector<int> sizes = {2, 50, 200};
  int windowOverride = 0;
  std::string redis = "/usr/bin/redis-server";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (arg == "--members" && i + 1 < argc) sizes = bench::ParseList(argv[++i]);
    else if (arg == "--window" && i + 1 < argc) windowOverride = std::atoi(argv[++i]);
    else if (arg == "--redis" && i + 1 < argc) redis = argv[++i];
    else {
      std::fprintf(stderr, "usage: relay_bench [--seconds S] [--members 2,50,200] [--window W] [--redis PATH]\n");
      return 2;
    }
  }
  bench::SetProgramName("relay_bench");
  if (::access(redis.c_str(), X_OK) != 0) Fail(redis + " not found (scripts/install-deps.sh installs it)");
  ::signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/relay-bench-XXXXXX";
  if (!::mkdtemp(pattern)) Fail("mkdtemp");
  const std::string storage = pattern;

  struct Kind {
    const char* name;
    size_t recordSize;
  } kinds[] = {{"scroll 16 B", 16}, {"drawing 200 B", 200}};

  std::vector<Row> rows;
  for (int members : sizes) {
    if (members < 2 || members > 200) Fail("room sizes are 2 to 200");
    // The same window for both servers: about 2000 deliveries in flight, so that
    // the fan-out of a large room keeps its latency bounded.
    const int window = windowOverride > 0 ? windowOverride : std::clamp(2048 / (members - 1), 4, 256);
    Row scroll{members, kinds[0].name, {}, {}, 0, 0}, drawing{members, kinds[1].name, {}, {}, 0, 0};
    Row* byKind[] = {&scroll, &drawing};
    for (int which = 0; which < 2; ++which) {
      std::unique_ptr<Protocol> protocol;
      Server server;
      if (which == 0) {
        protocol = std::make_unique<StrongboxProtocol>();
        server = StartStrongbox(storage);
      } else {
        protocol = std::make_unique<RedisProtocol>();
        server = StartRedis(redis);
      }
      const int presenter = protocol->ConnectMember(server.port, true);
      std::vector<int> receivers;
      for (int i = 1; i < members; ++i) receivers.push_back(protocol->ConnectMember(server.port, false));
      for (int k = 0; k < 2; ++k) {
        Result r = RunLoad(*protocol, presenter, receivers, kinds[k].recordSize, window, seconds);
        (which == 0 ? byKind[k]->strongbox : byKind[k]->redis) = r;
      }
      const long peak = bench::MemoryKiB(server.process.pid, "VmHWM");
      for (Row* row : byKind) (which == 0 ? row->strongboxKiB : row->redisKiB) = peak;
      for (int fd : receivers) ::close(fd);
      ::close(presenter);
      StopProcess(server.process);
    }
    std::printf("members %3d, window %d messages\n", members, window);
    for (Row* row : byKind) {
      std::printf("  %-14s strongbox %10.0f deliveries/s  p50 %6.0f us  p99 %6.0f us  peak %6ld KiB\n", row->kind,
                  row->strongbox.deliveriesPerSecond, row->strongbox.p50us, row->strongbox.p99us, row->strongboxKiB);
      std::printf("  %-14s redis     %10.0f deliveries/s  p50 %6.0f us  p99 %6.0f us  peak %6ld KiB\n", "",
                  row->redis.deliveriesPerSecond, row->redis.p50us, row->redis.p99us, row->redisKiB);
      if (row->strongbox.lost || row->redis.lost)
        std::printf("  %-14s lost in flight: strongbox %llu, redis %llu\n", "",
                    static_cast<unsigned long long>(row->strongbox.lost),
                    static_cast<unsigned long long>(row->redis.lost));
      std::printf("  %-14s ratio strongbox/redis: %.2f\n", "",
                  row->strongbox.deliveriesPerSecond / std::max(1.0, row->redis.deliveriesPerSecond));
    }
    std::fflush(stdout);
    rows.push_back(scroll);
    rows.push_back(drawing);
  }
  std::filesystem::remove_all(storage);
  return 0;
}
