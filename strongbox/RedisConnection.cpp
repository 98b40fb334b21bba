/*
 * Adapts hiredis's asynchronous context to the server's event loop. Connect installs hooks through
 * which hiredis asks for read and write watching, and the loop's readiness reports come back
 * through OnFileEvent into hiredis's read and write handlers. Each command carries a
 * heap-allocated Pending that hiredis hands back to OnReply, which lowers the count of replies
 * still due and deletes the Pending once no more replies will come for it. Once connected, write
 * requests wait for a zero-delay timer so that commands queued in one pass leave in one write;
 * WriteNow writes sooner. Context and callbacks are cleared before the owner is told of an end, so
 * onDown runs at most once per Connect.
 */
#include "strongbox/RedisConnection.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include "platform/Trace.h"
#include "strongbox/KeepAlive.h"

namespace strongbox {

namespace {

// What one command waits with for its reply.
struct Pending {
  RedisConnection::ReplyHandler handler;
  void* context;
  // Points at the connection's waiting_ count, or is null for a subscription, which is never
  // counted. OnReply nulls it after the first reply so that later messages of the same Pending do
  // not lower the count again.
  size_t* waiting;
  // Keeps the Pending alive across messages until the unsubscribe reply or the end of the
  // connection.
  bool subscription;
};

}  // namespace

RedisConnection::RedisConnection(eventloop::EventLoop& loop) : loop_(loop) {}

RedisConnection::~RedisConnection() { Close(); }

bool RedisConnection::Connect(const std::string& host, int port, std::function<void()> onUp,
                              std::function<void()> onDown) {
  // Any earlier context is freed first, so one object holds at most one context; that context's
  // pending replies come as nullptr, as Close describes.
  Close();
  redisAsyncContext* context = redisAsyncConnect(host.c_str(), port);
  if (!context) return false;
  if (context->err) {
    platform::Trace("redis %s:%d: %s\n", host.c_str(), port, context->errstr);
    redisAsyncFree(context);
    return false;
  }
  // Both the context and the adapter hooks point back at this object; the static callbacks recover
  // it from there.
  context->data = this;
  context->ev.data = this;
  context->ev.addRead = AddRead;
  context->ev.delRead = DelRead;
  context->ev.addWrite = AddWrite;
  context->ev.delWrite = DelWrite;
  context->ev.cleanup = Cleanup;
  redisAsyncSetConnectCallback(context, OnConnected);
  redisAsyncSetDisconnectCallback(context, OnDisconnected);
  context_ = context;
  // The socket exists before the connect completes, so write watching can start on it right away.
  fd_ = context->c.fd;
  onUp_ = std::move(onUp);
  onDown_ = std::move(onDown);
  // hiredis finishes connecting on the first write event.
  AddWrite(this);
  return true;
}

void RedisConnection::Close() {
  redisAsyncContext* context = context_;
  if (!context) return;
  // hiredis reports the end and calls the pending replies with nullptr; none of
  // that goes to the owner any more.
  onDown_ = nullptr;
  onUp_ = nullptr;
  // Cleared before redisAsyncFree, so a connect or disconnect callback that hiredis makes while
  // freeing finds a different context and returns.
  context_ = nullptr;
  up_ = writeWanted_ = false;
  if (writeTimer_) loop_.CancelTimer(writeTimer_);
  writeTimer_ = 0;
  redisAsyncFree(context);
  WatchEvents(0);
  fd_ = -1;
}

bool RedisConnection::Command(const std::vector<std::string_view>& args, ReplyHandler handler, void* context) {
  // Without a context (never connected, closed or lost) or without a command name, nothing is
  // queued and the caller gets false.
  if (!context_ || args.empty()) return false;
  // Most commands have a handful of arguments: those go on the stack.
  constexpr size_t kOnStack = 16;
  const char* stackArgv[kOnStack];
  size_t stackLengths[kOnStack];
  std::vector<const char*> heapArgv;
  std::vector<size_t> heapLengths;
  const char** argv = stackArgv;
  size_t* lengths = stackLengths;
  // For example, 20 arguments use two heap vectors of 20 in place of the stack arrays.
  if (args.size() > kOnStack) {
    heapArgv.resize(args.size());
    heapLengths.resize(args.size());
    argv = heapArgv.data();
    lengths = heapLengths.data();
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // hiredis formats the command into its output buffer during the call, so the views only need
    // to live until Command returns.
    argv[i] = args[i].data();
    lengths[i] = args[i].size();
  }
  // hiredis answers an unsubscription through the subscription's own handler.
  if (args[0] == "UNSUBSCRIBE")
    return redisAsyncCommandArgv(context_, nullptr, nullptr, static_cast<int>(args.size()), argv, lengths) == REDIS_OK;
  // A SUBSCRIBE is never added to waiting_, so Waiting() counts only commands that get a single
  // reply.
  const bool subscription = args[0] == "SUBSCRIBE";
  auto* pending = new Pending{handler, context, subscription ? nullptr : &waiting_, subscription};
  // On failure nothing was queued: the Pending is freed and the count is left as it was.
  if (redisAsyncCommandArgv(context_, OnReply, pending, static_cast<int>(args.size()), argv, lengths) != REDIS_OK) {
    delete pending;
    return false;
  }
  if (!subscription) ++waiting_;
  return true;
}

void RedisConnection::OnReply(redisAsyncContext* /*context*/, void* reply, void* privdata) {
  auto* pending = static_cast<Pending*>(privdata);
  // `last` is true for every ordinary command, for a nullptr reply (the connection is gone), and
  // for a subscription's three-element unsubscribe message; a subscription's three-element
  // "message" reply keeps its Pending.
  auto* r = static_cast<redisReply*>(reply);
  // A subscription is answered until it ends (or the connection does).
  const bool last = !pending->subscription || r == nullptr ||
                    (r->type == REDIS_REPLY_ARRAY && r->elements == 3 && r->element[0]->type == REDIS_REPLY_STRING &&
                     std::string_view(r->element[0]->str, r->element[0]->len) == "unsubscribe");
  // The > 0 check keeps the count from wrapping below zero.
  if (pending->waiting && *pending->waiting > 0) --*pending->waiting;
  pending->waiting = nullptr;
  // The handler runs before the delete, so it still gets its context.
  if (pending->handler) pending->handler(r, pending->context);
  if (last) delete pending;
}

void RedisConnection::OnConnected(const redisAsyncContext* context, int status) {
  auto* self = static_cast<RedisConnection*>(context->data);
  // Callbacks for a context this object no longer holds (closed, or replaced by a later Connect)
  // are ignored.
  if (!self || self->context_ != context) return;
  if (status != REDIS_OK) {
    // hiredis frees the context after this returns.
    self->context_ = nullptr;
    self->WatchEvents(0);
    self->fd_ = -1;
    // onDown_ is moved out before the call, so it runs once, and the owner may call Connect from
    // inside it without its new callback being cleared.
    if (auto down = std::move(self->onDown_)) down();
    return;
  }
  // With up_ set, AddWrite switches from watching writability to the end-of-pass timer.
  self->up_ = true;
  EnableKeepAlive(self->fd_);
  if (self->onUp_) self->onUp_();
}

void RedisConnection::OnDisconnected(const redisAsyncContext* context, int status) {
  auto* self = static_cast<RedisConnection*>(context->data);
  if (!self || self->context_ != context) return;
  if (status != REDIS_OK) platform::Trace("redis: connection lost: %s\n", context->errstr);
  self->context_ = nullptr;
  self->up_ = false;
  self->WatchEvents(0);
  self->fd_ = -1;
  if (auto down = std::move(self->onDown_)) down();
}

void RedisConnection::WatchEvents(uint32_t events) {
  if (fd_ < 0) return;
  // The loop is called only when the watched set changes; an empty set unwatches the descriptor.
  if (events == events_) return;
  events_ = events;
  if (events) loop_.Watch(fd_, events, this);
  else loop_.Unwatch(fd_);
}

void RedisConnection::AddRead(void* self) {
  auto* c = static_cast<RedisConnection*>(self);
  c->WatchEvents(c->events_ | eventloop::kReadable);
}
void RedisConnection::DelRead(void* self) {
  auto* c = static_cast<RedisConnection*>(self);
  c->WatchEvents(c->events_ & ~eventloop::kReadable);
}
void RedisConnection::AddWrite(void* self) {
  auto* c = static_cast<RedisConnection*>(self);
  c->writeWanted_ = true;
  // Connecting, or waiting for room: the loop reports when it can go on.
  if (!c->up_ || (c->events_ & eventloop::kWritable)) {
    c->WatchEvents(c->events_ | eventloop::kWritable);
    return;
  }
  // Connected: at the end of this pass, with whatever else is queued meanwhile.
  if (!c->writeTimer_)
    c->writeTimer_ = c->loop_.AddTimer(0, [c] {
      c->writeTimer_ = 0;
      c->WriteQueued();
      return eventloop::kNoMore;
    });
}
void RedisConnection::DelWrite(void* self) {
  auto* c = static_cast<RedisConnection*>(self);
  c->writeWanted_ = false;
  c->WatchEvents(c->events_ & ~eventloop::kWritable);
}

void RedisConnection::WriteNow() {
  if (!up_ || (events_ & eventloop::kWritable)) return;  // the loop reports when it can go on
  if (writeTimer_) loop_.CancelTimer(writeTimer_);
  writeTimer_ = 0;
  WriteQueued();
}

void RedisConnection::WriteQueued() {
  if (context_ && writeWanted_) redisAsyncHandleWrite(context_);
  // hiredis calls DelWrite once its buffer is empty; when the socket took only part of the buffer,
  // writeWanted_ stays true, and watching writability lets the loop report when the rest can go.
  if (context_ && writeWanted_) WatchEvents(events_ | eventloop::kWritable);
}
// hiredis calls this when the context is freed: the watch and any pending end-of-pass write are
// dropped with it.
void RedisConnection::Cleanup(void* self) {
  auto* c = static_cast<RedisConnection*>(self);
  c->WatchEvents(0);
  c->writeWanted_ = false;
  if (c->writeTimer_) c->loop_.CancelTimer(c->writeTimer_);
  c->writeTimer_ = 0;
}

void RedisConnection::OnFileEvent(int /*fd*/, uint32_t fired) {
  // Either call may end the context; the other is then not made.
  redisAsyncContext* context = context_;
  if (context && (fired & eventloop::kReadable)) redisAsyncHandleRead(context);
  // Read again after the read, because a reply handler or hiredis may have ended the context.
  context = context_;
  if (context && (fired & eventloop::kWritable)) redisAsyncHandleWrite(context);
  // Runs after every readable report, even when the context ended during the read.
  if ((fired & eventloop::kReadable) && afterReplies_) afterReplies_();
}

}  // namespace strongbox
