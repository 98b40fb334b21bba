// One connection to Redis on the server's event loop: hiredis's asynchronous
// context, its reads and writes watched by the loop (the adapter below takes the
// place of hiredis's own event-library adapters). Commands queued during one
// pass of the loop go out together at its end, in one write. Connecting, the
// replies and the end of the connection are reported to the owner; nothing here
// retries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "eventloop/EventLoop.h"

struct redisAsyncContext;
struct redisReply;

namespace strongbox {

class RedisConnection final : private eventloop::FileHandler {
 public:
  // A reply, or nullptr when none will come (the connection went).
  using ReplyHandler = void (*)(redisReply* reply, void* context);

  explicit RedisConnection(eventloop::EventLoop& loop);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Starts connecting to host:port; `onUp` once it is connected, `onDown` when
  // connecting failed or the connection was lost (not after Close). False when
  // it cannot even start.
  bool Connect(const std::string& host, int port, std::function<void()> onUp, std::function<void()> onDown);
  // Drops the connection: pending replies come as nullptr, onDown does not.
  void Close();
  bool Open() const { return context_ != nullptr; }
  bool Up() const { return up_; }

  // Queues a command (binary-safe arguments); `handler` gets its reply, or every
  // message for a subscription. False when there is no connection.
  bool Command(const std::vector<std::string_view>& args, ReplyHandler handler, void* context);
  // Writes what is queued now instead of at the end of the pass.
  void WriteNow();
  // Replies still to come.
  size_t Waiting() const { return waiting_; }
  // Runs after the replies that one readiness report of the socket brought.
  void AfterReplies(std::function<void()> done) { afterReplies_ = std::move(done); }

 private:
  static void OnConnected(const redisAsyncContext* context, int status);
  static void OnDisconnected(const redisAsyncContext* context, int status);
  static void OnReply(redisAsyncContext* context, void* reply, void* privdata);
  static void AddRead(void* self);
  static void DelRead(void* self);
  static void AddWrite(void* self);
  static void DelWrite(void* self);
  static void Cleanup(void* self);

  void OnFileEvent(int fd, uint32_t fired) override;
  void WatchEvents(uint32_t events);
  // Writes what was queued; watches for room to write the rest.
  void WriteQueued();

  eventloop::EventLoop& loop_;
  redisAsyncContext* context_ = nullptr;
  int fd_ = -1;
  uint32_t events_ = 0;
  bool up_ = false;
  bool writeWanted_ = false;
  eventloop::TimerId writeTimer_ = 0;  // the end of this pass
  size_t waiting_ = 0;
  std::function<void()> onUp_, onDown_, afterReplies_;
};

}  // namespace strongbox
