/*
 * Serves the viewer's files and page pictures over HTTP and gives each browser that opens the
 * WebSocket path its own raw member session with the room server. Browsers are grouped into rooms
 * by number; in each room one admitted browser's session, the feeder, drives the room's model, and
 * the model's broadcasts go to every admitted browser, while the others keep their recent packets
 * in case they must take over. When the last admitted feeder leaves, its browser lingers for a
 * while with its session still feeding, and a newcomer's admission ends that linger after a short
 * hand-over. Sessions that end are retried with growing delays. The document store wakes the
 * service loop with lws_cancel_service, and finished fetches are taken from that wake-up.
 */
#include "Gateway.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>

#include "gateway/JsonText.h"
#include "gateway/MemberSession.h"
#include "gateway/WebPaths.h"

namespace web {
namespace {

// Bytes waiting for one browser; past them it is sent the whole room afresh
// instead of every change it could not take.
constexpr size_t kMaxQueuedBytes = 64u << 20;
// How long a browser's session waits before it connects again, doubling up to
// the most.
constexpr int kRetryFirstMs = 500;
// Successive retry delays run 500, 1000, 2000, 4000, 4000 ms; Admitted resets them to the first.
constexpr int kRetryMostMs = 4000;
// Used instead of the doubling delay when the refusal is kRefusedRoomFull, and it does not grow.
constexpr int kRoomFullRetryMs = 5000;
// The longest request line and headers (a join token rides in the query).
constexpr unsigned short kMaxHeaderBytes = 8192;
// The most body bytes written per writable callback: a 102400-byte picture goes out as three
// 32768-byte writes and a final one of 4096.
constexpr size_t kHttpChunk = 32 * 1024;
// How long the last browser's session stays in a room after it left, and how
// long it overlaps with the session of one that came.
constexpr int kLingerMs = 60000;
// After a newcomer is admitted, the lingering session is retired this long afterwards.
constexpr int kHandOverMs = 2000;

// Each browser owns one; the retry, the linger and the hand-over all use it, and OnTimer tells
// them apart by the browser's state.
struct Timer {
  lws_sorted_usec_list_t sul;  // first: the scheduler hands back its address
  Browser* browser;
};

// An HTTP response being written.
struct HttpReply {
  // Either a fresh copy of a viewer file or the store's picture bytes; it stays alive until the
  // last chunk is written.
  std::shared_ptr<const std::vector<uint8_t>> body;
  size_t sent = 0;
};

// What libwebsockets keeps for each connection of the web protocol.
struct WebConnection {
  // Null on plain HTTP connections and after the browser was closed; every use checks it.
  Browser* browser;  // a WebSocket's browser
  HttpReply* reply;  // the response an HTTP request is being answered with
};

// The state reported to the browser in its status message; LinkName gives the text sent.
enum class Link { kConnecting, kAdmitted, kUnreachable, kRefused };

const char* LinkName(Link link) {
  switch (link) {
    case Link::kConnecting: return "connecting";
    case Link::kAdmitted: return "admitted";
    case Link::kUnreachable: return "unreachable";
    case Link::kRefused: return "refused";
  }
  // A value outside the enum is reported as unreachable.
  return "unreachable";
}

// Quoted hex of the bytes' hash, so the tag changes when a viewer file's content changes; the
// files are read once in Start, so each file keeps one tag while the process runs.
std::string EntityTag(const std::vector<uint8_t>& bytes) {
  const size_t hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  char tag[32];
  std::snprintf(tag, sizeof tag, "\"%zx\"", hash);
  return tag;
}

// Empty when the header is absent, longer than kMaxHeaderBytes or cannot be copied; the copy needs
// room for a terminator, which is then cut off.
std::string Header(lws* wsi, lws_token_indexes token) {
  const int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || length > kMaxHeaderBytes) return {};
  std::string value(static_cast<size_t>(length) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), length + 1, token) < 0) return {};
  value.resize(static_cast<size_t>(length));
  return value;
}

// The value of one argument of the request's query, when it is there.
std::optional<std::string> QueryArgument(lws* wsi, const char* name) {
  // Sized for the longest join text the gateway accepts plus some spare.
  std::string buffer(gateway::kMaxJoinText + 64, '\0');
  const std::string prefix = std::string(name) + "=";
  // The name is matched together with its "=", and the returned pointer is the value copied into
  // the buffer.
  const char* value = lws_get_urlarg_by_name(wsi, prefix.c_str(), buffer.data(), static_cast<int>(buffer.size()));
  if (!value) return std::nullopt;
  return std::string(value);
}

// Both callbacks fall back to the default handler when the context carries no gateway.
int WebCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  auto* gateway = static_cast<Gateway*>(lws_context_user(lws_get_context(wsi)));
  if (!gateway) return lws_callback_http_dummy(wsi, reason, user, in, len);
  return gateway->OnHttp(wsi, reason, user, in, len);
}

int RoomCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  auto* gateway = static_cast<Gateway*>(lws_context_user(lws_get_context(wsi)));
  if (!gateway) return lws_callback_http_dummy(wsi, reason, user, in, len);
  return gateway->OnRoomConnection(wsi, reason, in, len);
}

// folio-web carries HTTP and the browsers' WebSockets with a WebConnection per connection;
// folio-room is the raw client side of member sessions, which finds its browser through opaque
// user data instead of per-connection storage. The all-null entry ends the list.
const lws_protocols kProtocols[] = {
    {"folio-web", WebCallback, sizeof(WebConnection), 4096, 0, nullptr, 0},
    {"folio-room", RoomCallback, 0, protocol::kMaxPacket, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

// One browser: its WebSocket, its member session with the room server and what
// waits to be sent to it.
class Browser {
 public:
  // The timer's back-pointer lets the scheduler's callback find this browser.
  Browser(Gateway& gateway, lws* ws, uint16_t room, std::string token)
      : gateway_(gateway), ws_(ws), roomNumber(room), token(std::move(token)) {
    timer.browser = this;
  }
  // Cancelling the timer first keeps a pending callback from reaching a deleted browser.
  ~Browser() {
    lws_sul_cancel(&timer.sul);
    DropRaw();
  }

  // Queues a message; sent when the socket takes it.
  void Send(const std::shared_ptr<const std::string>& message) {
    // While overflowed nothing more is queued: Write sends the status and a fresh snapshot
    // instead. A lingering browser has no socket and gets nothing.
    if (overflow || !ws_) return;
    // With 60 MiB queued, a 5 MiB message trips this: the queue and that message are both dropped.
    if (queuedBytes + message->size() > kMaxQueuedBytes) {
      // Too far behind: whatever waits is dropped, and the room is sent anew.
      queue.clear();
      queuedBytes = 0;
      overflow = true;
    } else {
      queue.push_back(message);
      queuedBytes += message->size();
    }
    // Asked in both cases, so that Write handles the overflow even when nothing is queued.
    lws_callback_on_writable(ws_);
  }
  void Send(std::string message) { Send(std::make_shared<const std::string>(std::move(message))); }

  // One frame.
  int Write();

  // Clearing the opaque data first means the raw connection's close callback finds no browser and
  // does not call SessionEnded on one that is being deleted; the connection itself is killed
  // asynchronously.
  void DropRaw() {
    if (!raw) return;
    lws_set_opaque_user_data(raw, nullptr);
    lws_set_timeout(raw, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
    raw = nullptr;
  }

  Gateway& gateway_;
  lws* ws_;  // null while it lingers
  const uint16_t roomNumber;
  const std::string token;
  // Stays null for a browser refused in OpenBrowser.
  Room* room = nullptr;
  std::unique_ptr<gateway::MemberSession> session;
  lws* raw = nullptr;
  // The login bytes of the current session and how many of them reached the server.
  std::vector<uint8_t> login;
  size_t loginSent = 0;
  Link link = Link::kConnecting;
  uint16_t refusal = 0;
  // Packets received while another browser feeds the room, replayed into the model if this one
  // takes over.
  gateway::RecentPackets recent{512, 1u << 20};
  std::deque<std::shared_ptr<const std::string>> queue;
  size_t queuedBytes = 0;
  bool overflow = false;
  // Reused between frames; lws_write needs LWS_PRE bytes of headroom before the payload.
  std::vector<unsigned char> frame;
  Timer timer{};
  int retryMs = kRetryFirstMs;
};

// One room: its model, its browsers in the order they came and the one whose
// session feeds the model.
class Room : public gateway::RoomHost {
 public:
  Room(Gateway& gateway, uint16_t number)
      : number(number),
        gateway_(gateway),
        model(*this, gateway.options_.serverHost, gateway.options_.serverPort, gateway.options_.roomLimits) {}

  // The store's count changes only when this call started a download, so an already known document
  // is not logged again.
  void Fetch(const std::string& url, uint64_t size) override {
    const size_t before = gateway_.store_->DownloadsStarted();
    gateway_.store_->Fetch(url, size);
    if (gateway_.store_->DownloadsStarted() != before) {
      std::printf("folio-web: room %u: fetching a document of %llu bytes\n", number,
                  static_cast<unsigned long long>(size));
      std::fflush(stdout);
    }
  }
  // One shared string serves every browser; connecting and refused ones get nothing.
  void Broadcast(const std::string& json) override {
    const auto shared = std::make_shared<const std::string>(json);
    for (Browser* b : browsers)
      if (b->link == Link::kAdmitted) b->Send(shared);
  }

  // `leaving`'s session fed the room and ends: the next admitted one takes over,
  // its last packets replayed over the room.
  void FeederLeft(Browser* leaving) {
    // Only the feeder's departure changes anything; other browsers leave without effect on the
    // model.
    if (feeder != leaving) return;
    feeder = nullptr;
    for (Browser* b : browsers) {
      if (b == leaving || b->link != Link::kAdmitted) continue;
      feeder = b;
      // Take empties the list, so the replay holds what b received while it was not feeding.
      model.Replay(b->recent.Take());
      return;
    }
    // Nobody is in the room any more: what it showed stays until a session is
    // admitted again, and then starts afresh.
    stale = true;
  }

  const uint16_t number;
  Gateway& gateway_;
  gateway::RoomModel model;
  std::vector<Browser*> browsers;
  // Null while no admitted session feeds the model.
  Browser* feeder = nullptr;
  // The session of the last browser that left, kept feeding the room for a while
  // so that a browser coming back (a reload, a phone between networks) finds
  // the room as it is.
  std::unique_ptr<Browser> lingering;
  // Set when the room lost its last feeder; the next admission resets the model before feeding it.
  bool stale = false;
};

int Browser::Write() {
  // The overflow is answered here: status first, then the whole room as a snapshot, queued through
  // Send.
  if (overflow) {
    overflow = false;
    gateway_.SendStatus(this);
    if (link == Link::kAdmitted && room) Send(room->model.Snapshot());
  }
  if (queue.empty()) return 0;
  const std::shared_ptr<const std::string> message = queue.front();
  queue.pop_front();
  queuedBytes -= message->size();
  frame.resize(LWS_PRE + message->size());
  std::memcpy(frame.data() + LWS_PRE, message->data(), message->size());
  // A short write returns -1, which makes libwebsockets close the WebSocket.
  if (lws_write(ws_, frame.data() + LWS_PRE, message->size(), LWS_WRITE_TEXT) < static_cast<int>(message->size()))
    return -1;
  // One frame per writable callback; more waiting asks for another.
  if (!queue.empty()) lws_callback_on_writable(ws_);
  return 0;
}

Gateway::Gateway(GatewayOptions options) : options_(std::move(options)) {}

Gateway::~Gateway() {
  // Set first so that CloseBrowser, called while the context is destroyed, only deletes browsers,
  // and no session end schedules a retry.
  stop_ = true;
  // The lingering sessions go with their rooms; the browsers with the context.
  rooms_.clear();
  if (context_) lws_context_destroy(context_);
  context_ = nullptr;
  // The store goes last; its wake-up checks context_, which is null by now.
  store_.reset();
}

bool Gateway::Start(std::string* error) {
  // Every viewer file is read into memory here; a missing one fails Start.
  for (const std::string& name : gateway::ViewerFiles()) {
    std::ifstream in(options_.wwwFolder + "/" + name, std::ios::binary);
    if (!in) {
      *error = "cannot read " + options_.wwwFolder + "/" + name;
      return false;
    }
    files_[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  lws_set_log_level(LLL_ERR, nullptr);
  lws_context_creation_info info;
  std::memset(&info, 0, sizeof info);
  // With explicit vhosts the context listens on nothing until the vhost below is created with the
  // port and protocols.
  info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS | LWS_SERVER_OPTION_VALIDATE_UTF8;
  info.user = this;
  info.max_http_header_data = kMaxHeaderBytes;
  // Each browser may hold two sockets, its WebSocket and its raw session, plus spare: 100 browsers
  // allow 456 descriptors.
  info.fd_limit_per_thread = static_cast<unsigned>(2 * options_.maxBrowsers + 256);
  context_ = lws_create_context(&info);
  if (!context_) {
    *error = "cannot create the web context";
    return false;
  }
  info.port = options_.port;
  info.iface = options_.listenAddress.empty() ? nullptr : options_.listenAddress.c_str();
  info.protocols = kProtocols;
  info.vhost_name = "folio-web";
  vhost_ = lws_create_vhost(context_, &info);
  if (!vhost_) {
    *error = "cannot listen on port " + std::to_string(options_.port);
    return false;
  }
  // The port actually listened on, read back from the vhost.
  port_ = lws_get_vhost_listen_port(vhost_);
  // The store's callback wakes the service loop, which then delivers
  // LWS_CALLBACK_EVENT_WAIT_CANCELLED and so TakeFetched.
  store_ = std::make_unique<gateway::DocumentStore>(options_.storeFolder, transfer::ConfiguredLimits(),
                                                    options_.maxStoreBytes, [this] {
                                                      if (context_) lws_cancel_service(context_);
                                                    });
  return true;
}

// Each pass services the context until Stop sets stop_.
void Gateway::Run() {
  while (!stop_) lws_service(context_, 0);
}

void Gateway::Stop() {
  stop_ = true;
  // Wakes a blocked lws_service so the loop sees stop_.
  if (context_) lws_cancel_service(context_);
}

// --- HTTP and WebSocket -------------------------------------------------------

int Gateway::OnHttp(lws* wsi, int reason, void* user, void* in, size_t len) {
  auto* connection = static_cast<WebConnection*>(user);
  switch (reason) {
    case LWS_CALLBACK_HTTP: return ServeHttp(wsi, user, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE: return WriteHttpBody(wsi, user);
    // A reply that was not finished is freed when its connection goes.
    case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
    case LWS_CALLBACK_CLOSED_HTTP:
      if (connection) {
        delete connection->reply;
        connection->reply = nullptr;
      }
      return 0;
    // Returning nonzero refuses the WebSocket upgrade.
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: return AcceptBrowser(wsi) ? 0 : 1;
    case LWS_CALLBACK_ESTABLISHED: OpenBrowser(wsi, user); return 0;
    case LWS_CALLBACK_RECEIVE: return -1;  // a viewer sends nothing: one that does is no viewer
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return connection && connection->browser ? connection->browser->Write() : 0;
    case LWS_CALLBACK_CLOSED:
      if (connection && connection->browser) {
        CloseBrowser(connection->browser);
        connection->browser = nullptr;
      }
      return 0;
    // Raised by the store's wake-up and by Stop.
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED: TakeFetched(); return 0;
    default: return lws_callback_http_dummy(wsi, static_cast<lws_callback_reasons>(reason), user, in, len);
  }
}

int Gateway::ServeHttp(lws* wsi, void* user, const char* path) {
  auto* connection = static_cast<WebConnection*>(user);
  if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
    // Only GET: the viewer reads, it never posts.
    if (lws_return_http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  std::shared_ptr<const std::vector<uint8_t>> body;
  const char* type = "";
  std::string cache;
  std::string tag;
  bool page = false;
  // Viewer files are looked up first, then page paths; anything else is a 404.
  if (const auto file = gateway::ViewerFileFor(path ? path : "")) {
    const std::string& bytes = files_[*file];
    body = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    type = gateway::ContentTypeOf(*file);
    cache = "no-cache";
    tag = EntityTag(*body);
  } else if (const auto picture = gateway::ParsePagePath(path ? path : "")) {
    gateway::PagePicture found;
    const std::shared_ptr<gateway::WebDocument> document = store_->ById(picture->id);
    if (document && document->Picture(picture->page, &found)) {
      body = found.bytes;
      type = found.contentType;
      // A page's picture never changes under its path.
      cache = "private, max-age=31536000, immutable";
      // A page's tag is its id and page number, so page 3 of document abc is tagged "abc-3" in
      // quotes.
      tag = "\"" + picture->id + "-" + std::to_string(picture->page) + "\"";
      page = true;
    }
  }
  if (!body) {
    if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  // Compared exactly: a list of tags or a weak tag never matches, and the full body is sent. An
  // absent header is empty and never equals a quoted tag.
  const bool unchanged = Header(wsi, WSI_TOKEN_HTTP_IF_NONE_MATCH) == tag;
  unsigned char buffer[LWS_PRE + 2048];
  unsigned char* start = buffer + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = buffer + sizeof buffer - 1;
  auto add = [&](const char* name, const std::string& value) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), &p, end) == 0;
  };
  const unsigned status = unchanged ? HTTP_STATUS_NOT_MODIFIED : HTTP_STATUS_OK;
  // A 304 carries no content type and no length.
  if (lws_add_http_common_headers(wsi, status, unchanged ? nullptr : type, unchanged ? 0 : body->size(), &p, end) ||
      !add("cache-control:", cache) || !add("etag:", tag) || !add("x-content-type-options:", "nosniff") ||
      !add("referrer-policy:", "no-referrer"))
    return -1;
  // The content-security policy is sent only with viewer files, not with page pictures.
  if (!page && !add("content-security-policy:",
                    "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'"))
    return -1;
  if (lws_finalize_write_http_header(wsi, start, &p, end)) return -1;
  if (unchanged) return lws_http_transaction_completed(wsi) ? -1 : 0;
  // A kept-alive connection may still hold an earlier reply.
  delete connection->reply;
  connection->reply = new HttpReply{std::move(body), 0};
  lws_callback_on_writable(wsi);
  return 0;
}

int Gateway::WriteHttpBody(lws* wsi, void* user) {
  auto* connection = static_cast<WebConnection*>(user);
  if (!connection || !connection->reply) return 0;
  HttpReply& reply = *connection->reply;
  // sent only grows, so left never underflows; a zero-length body writes once, as the final write.
  const size_t left = reply.body->size() - reply.sent;
  const size_t n = std::min(left, kHttpChunk);
  std::vector<unsigned char> chunk(LWS_PRE + n);
  std::memcpy(chunk.data() + LWS_PRE, reply.body->data() + reply.sent, n);
  const bool last = n == left;
  if (lws_write(wsi, chunk.data() + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) < static_cast<int>(n))
    return -1;
  reply.sent += n;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  delete connection->reply;
  connection->reply = nullptr;
  // A nonzero result means the connection must close, so -1 is returned.
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

bool Gateway::AcceptBrowser(lws* wsi) {
  if (Header(wsi, WSI_TOKEN_GET_URI) != gateway::kWebSocketPath) return false;
  // Refused browsers count too, until their WebSockets close.
  return browsers_ < options_.maxBrowsers;
}

void Gateway::OpenBrowser(lws* wsi, void* user) {
  auto* connection = static_cast<WebConnection*>(user);
  const std::optional<std::string> roomText = QueryArgument(wsi, "room");
  // A missing or unreadable room number leaves room empty.
  const std::optional<unsigned> room = roomText ? gateway::ParseRoomNumber(*roomText) : std::nullopt;
  std::string token = QueryArgument(wsi, "token").value_or("");
  auto* browser = new Browser(*this, wsi, static_cast<uint16_t>(room.value_or(0)), token);
  connection->browser = browser;
  ++browsers_;
  // An empty token is allowed; a non-empty one must be valid join text.
  if (!room || (!token.empty() && !gateway::IsValidJoinText(token))) {
    // Nothing a server could admit: said once, and no session.
    browser->link = Link::kRefused;
    // A room number with bad join text is refused as not admitted; no room number is refused as no
    // such room.
    browser->refusal = room ? protocol::kRefusedNotAdmitted : protocol::kRefusedNoSuchRoom;
    SendStatus(browser);
    // A refused browser has no room and no session; its WebSocket stays open showing the refusal
    // until it closes.
    return;
  }
  Room& target = RoomFor(browser->roomNumber);
  browser->room = &target;
  target.browsers.push_back(browser);
  Connect(browser);
}

void Gateway::CloseBrowser(Browser* browser) {
  --browsers_;
  if (stop_) {
    // The gateway is going: no room is told anything any more.
    delete browser;
    return;
  }
  Room* room = browser->room;
  if (!room) {
    delete browser;
    return;
  }
  room->browsers.erase(std::remove(room->browsers.begin(), room->browsers.end(), browser), room->browsers.end());
  // True when no remaining browser is admitted.
  const bool alone = std::none_of(room->browsers.begin(), room->browsers.end(),
                                  [](const Browser* b) { return b->link == Link::kAdmitted; });
  // Only the feeder, leaving no admitted browser and no other lingerer, lingers; e.g. with two
  // admitted, the leaving feeder is deleted and the other takes over in FeederLeft.
  if (room->feeder == browser && alone && !room->lingering) {
    // The last one goes: its session stays a while, still feeding the room.
    browser->ws_ = nullptr;
    browser->queue.clear();
    browser->queuedBytes = 0;
    room->lingering.reset(browser);
    Schedule(browser, kLingerMs);
    return;
  }
  // The room must hear of the departure before the browser is freed; the room itself may be freed
  // after.
  room->FeederLeft(browser);
  delete browser;
  DropRoomIfEmpty(room);
}

void Gateway::Retire(Room* room) {
  // Moving it out first lets DropRoomIfEmpty see no lingerer. When called from the lingerer's own
  // timer or session end, the browser is deleted under that call, which returns at once.
  std::unique_ptr<Browser> gone = std::move(room->lingering);
  if (!gone) return;
  room->FeederLeft(gone.get());
  gone.reset();
  DropRoomIfEmpty(room);
}

void Gateway::Schedule(Browser* browser, int delayMs) {
  lws_sul_schedule(
      context_, 0, &browser->timer.sul,
      [](lws_sorted_usec_list_t* sul) {
        // The cast works because sul is Timer's first member.
        Browser* b = reinterpret_cast<Timer*>(sul)->browser;
        b->gateway_.OnTimer(b);
      },
      static_cast<lws_usec_t>(delayMs) * LWS_US_PER_MS);
}

void Gateway::OnTimer(Browser* browser) {
  // A lingerer's timer means the linger or the hand-over is over.
  if (!browser->ws_) {
    Retire(browser->room);
    return;
  }
  // Reconnects only when no session is admitted or in flight.
  if (browser->link == Link::kAdmitted || browser->raw) return;
  Connect(browser);
}

Room& Gateway::RoomFor(uint16_t number) {
  // The map entry is created on first use.
  std::unique_ptr<Room>& room = rooms_[number];
  if (!room) room = std::make_unique<Room>(*this, number);
  return *room;
}

void Gateway::DropRoomIfEmpty(Room* room) {
  if (!room->browsers.empty() || room->lingering) return;
  // Erasing destroys the room; no caller uses it afterwards.
  rooms_.erase(room->number);
}

void Gateway::SendStatus(Browser* browser) {
  if (!browser->ws_) return;
  gateway::JsonText json;
  // E.g. {"t":"status","state":"connecting","room":7}; refused adds "reason", admitted with a
  // session adds "member" and "flags".
  json.BeginObject().Key("t").String("status").Key("state").String(LinkName(browser->link));
  json.Key("room").Int(browser->roomNumber);
  if (browser->link == Link::kRefused) json.Key("reason").Int(browser->refusal);
  if (browser->link == Link::kAdmitted && browser->session) {
    json.Key("member").Int(browser->session->Member()).Key("flags").Int(browser->session->Flags());
  }
  json.EndObject();
  browser->Send(json.Take());
}

void Gateway::TakeFetched() {
  // Every room hears of every finished document; each model matches the url itself.
  for (const gateway::DocumentStore::Finished& done : store_->TakeFinished())
    for (auto& [number, room] : rooms_) room->model.DocumentFetched(done.url, done.document, done.error);
}

// --- The member sessions ---------------------------------------------------------

void Gateway::Connect(Browser* browser) {
  // Each attempt builds a new session and login and forgets the old recent packets.
  if (stop_) return;
  browser->session = std::make_unique<gateway::MemberSession>(browser->roomNumber, browser->token, options_.serverHost);
  browser->login = browser->session->Login();
  browser->loginSent = 0;
  browser->recent.Take();
  lws_client_connect_info info;
  std::memset(&info, 0, sizeof info);
  info.context = context_;
  info.vhost = vhost_;
  info.address = options_.serverHost.c_str();
  info.port = static_cast<int>(options_.serverPort);
  info.host = options_.serverHost.c_str();
  info.origin = options_.serverHost.c_str();
  info.method = "RAW";
  info.local_protocol_name = "folio-room";
  info.opaque_user_data = browser;
  // libwebsockets writes the new connection into browser->raw.
  info.pwsi = &browser->raw;
  // A connection that cannot even start is handled like a session that ended, so it is retried.
  if (!lws_client_connect_via_info(&info)) {
    browser->raw = nullptr;
    SessionEnded(browser);
  }
}

int Gateway::OnRoomConnection(lws* wsi, int reason, void* in, size_t len) {
  auto* browser = static_cast<Browser*>(lws_get_opaque_user_data(wsi));
  switch (reason) {
    case LWS_CALLBACK_RAW_CONNECTED:
      // A raw connection whose browser was dropped closes itself.
      if (!browser) return -1;
      lws_callback_on_writable(wsi);
      return 0;
    case LWS_CALLBACK_RAW_WRITEABLE: {
      // The whole remaining login goes out in one write; a short write closes the connection, so
      // after the first write loginSent equals the login's size and later writable callbacks do
      // nothing.
      if (!browser || browser->loginSent >= browser->login.size()) return 0;
      const size_t n = browser->login.size() - browser->loginSent;
      std::vector<unsigned char> buffer(LWS_PRE + n);
      std::memcpy(buffer.data() + LWS_PRE, browser->login.data() + browser->loginSent, n);
      if (lws_write(wsi, buffer.data() + LWS_PRE, n, LWS_WRITE_RAW) < static_cast<int>(n)) return -1;
      browser->loginSent += n;
      return 0;
    }
    case LWS_CALLBACK_RAW_RX: {
      if (!browser || !browser->session) return -1;
      gateway::MemberSession::Events events;
      events.admitted = [&](const protocol::LoginReply&) { Admitted(browser); };
      events.refused = [&](uint16_t why) {
        // A refusal code of 0 is reported as unreachable, any other as refused with that code.
        browser->link = why == 0 ? Link::kUnreachable : Link::kRefused;
        browser->refusal = why;
      };
      events.packet = [&](const uint8_t* packet, size_t size, bool greeting) {
        Room* room = browser->room;
        // The feeder's packets feed the model; other browsers keep only non-greeting packets for a
        // possible replay.
        if (room->feeder == browser) room->model.ApplyPacket(packet, size);
        else if (!greeting) browser->recent.Add(packet, size);
      };
      // A false return closes the connection, which reaches SessionEnded through RAW_CLOSE.
      return browser->session->Receive(static_cast<const uint8_t*>(in), len, events) ? 0 : -1;
    }
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
    case LWS_CALLBACK_RAW_CLOSE:
      if (!browser) return 0;
      // Detached first so that no later callback of this connection reaches the browser.
      lws_set_opaque_user_data(wsi, nullptr);
      browser->raw = nullptr;
      if (!stop_) SessionEnded(browser);
      return 0;
    default: return 0;
  }
}

void Gateway::Admitted(Browser* browser) {
  Room* room = browser->room;
  // The first admitted browser of a room without a feeder becomes it; a stale model starts afresh.
  if (!room->feeder) {
    if (room->stale) room->model.Reset();
    room->stale = false;
    room->feeder = browser;
  }
  browser->link = Link::kAdmitted;
  browser->retryMs = kRetryFirstMs;
  SendStatus(browser);
  // The snapshot follows the status so the browser knows it is admitted before the room arrives.
  browser->Send(room->model.Snapshot());
  // A lingering session gives way once the newcomer's has caught up.
  if (room->lingering) Schedule(room->lingering.get(), kHandOverMs);
}

void Gateway::SessionEnded(Browser* browser) {
  // A lingerer's session that ends is retired at once.
  if (!browser->ws_) {
    Retire(browser->room);
    return;
  }
  if (browser->room) browser->room->FeederLeft(browser);
  // Packets of the ended session are of no use to a later one.
  browser->recent.Take();
  int delay = 0;
  if (browser->link == Link::kRefused) {
    // A refused token or a missing room stays refused; a full room may have a
    // seat later.
    if (browser->refusal == protocol::kRefusedRoomFull) delay = kRoomFullRetryMs;
  } else {
    // Unreachable sessions back off: after 500 ms, then 1000, 2000 and 4000, doubling up to
    // kRetryMostMs.
    browser->link = Link::kUnreachable;
    delay = browser->retryMs;
    browser->retryMs = std::min(browser->retryMs * 2, kRetryMostMs);
  }
  SendStatus(browser);
  // A delay of 0 is a lasting refusal: the browser keeps its status and gets no retry.
  if (delay == 0 || stop_) return;
  Schedule(browser, delay);
}

}  // namespace web
