/*
 * Keeps one room's tabs, pages, views and drawings in step with the feeding session's packets.
 * ApplyPacket checks framing and dispatches: announcements open or reuse a tab and ask the host to
 * fetch its file, and actions are routed by (owner, view) to a tab. Actions for a tab that is
 * still loading are queued and replayed once DocumentFetched delivers the file. ApplyToDocument
 * and ApplyDrawing apply the rest, and each change becomes a JSON message through Tell or
 * TellDocument, which stay silent while quiet_ is set. drawingBytes_ is the running byte total of
 * drawing records across all tabs, raised on adds and changes and lowered when records or whole
 * drawings are dropped.
 */
#include "gateway/RoomModel.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "documents/ViewDocument.h"
#include "drawing/DrawMessages.h"
#include "coding/LittleEndian.h"
#include "platform/Trace.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "protocol/Packet.h"
#include "protocol/Session.h"
#include "transfer/AnnouncedFetch.h"

namespace gateway {
namespace {

// The value current_ takes when no tab is current, as after Reset or after the last tab closes.
constexpr DocumentKey kNoDocument{0, 0};

// The "state" string the browsers receive. The return after the switch covers a value outside the
// enum, which is reported as failed.
const char* StateName(DocumentState state) {
  switch (state) {
    case DocumentState::kBlank: return "blank";
    case DocumentState::kLoading: return "loading";
    case DocumentState::kReady: return "ready";
    case DocumentState::kFailed: return "failed";
  }
  return "failed";
}

// Reads four bytes as a float's bit pattern. NaN and infinities become 0, and other values are
// clamped into [0, 1]: 1.5 gives 1 and -0.2 gives 0.
float Fraction(const uint8_t* bytes) {
  const float value = std::bit_cast<float>(coding::DecodeU32(bytes));
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, 0.0f, 1.0f);
}

// The object of `page` that a message naming (owner, id) reaches: the newest one.
const drawing::DrawRecord* Newest(const drawing::PageDrawing& page, uint32_t owner, uint32_t id) {
  // Searches from the back, so when several objects share (owner, id), the one added last is
  // returned.
  const auto& objects = page.Objects();
  for (auto it = objects.rbegin(); it != objects.rend(); ++it)
    if ((*it)->Is(owner, id)) return it->get();
  return nullptr;
}

}  // namespace

// Owner 3 and view 7 give "3:7".
std::string DocumentKey::Text() const { return std::to_string(owner) + ":" + std::to_string(view); }

// Strokes carry their points as one flat array x, y, x, y, … and other records carry "text" only
// when their tail is non-empty. The id is written as BareId, without whatever bits that strips.
void WriteRecord(JsonText& json, const drawing::DrawRecord& r) {
  json.BeginObject();
  json.Key("k").Int(r.kind);
  json.Key("x1").Int(r.x1).Key("y1").Int(r.y1).Key("x2").Int(r.x2).Key("y2").Int(r.y2);
  json.Key("pen").Int(r.pen).Key("fill").Int(r.fill);
  json.Key("o").Int(r.owner).Key("id").Int(r.BareId());
  if (r.IsStroke()) {
    json.Key("pts").BeginArray();
    for (const QPoint& p : r.StrokePoints()) json.Int(p.x()).Int(p.y());
    json.EndArray();
  } else if (!r.tail.empty()) {
    json.Key("text").String(r.Text());
  }
  json.EndObject();
}

void WriteDocument(JsonText& json, const RoomDocument& d) {
  json.BeginObject();
  json.Key("key").String(d.key.Text());
  json.Key("title").String(d.title);
  json.Key("state").String(StateName(d.state));
  if (d.state == DocumentState::kFailed) json.Key("why").String(d.failure);
  json.Key("page").Int(d.page).Key("pages").Int(d.PageCount());
  json.Key("zoom").Int(d.zoom).Key("sx").Number(d.scrollX).Key("sy").Number(d.scrollY);
  if (d.file) json.Key("src").String("/doc/" + d.file->Id() + "/");
  json.Key("sizes").BeginArray();
  for (const PageSize& s : d.sizes) json.BeginArray().Int(s.width).Int(s.height).EndArray();
  json.EndArray();
  json.Key("drawings").BeginArray();
  for (const auto& page : d.drawings) {
    json.BeginArray();
    for (const auto& record : page->Objects()) WriteRecord(json, *record);
    json.EndArray();
  }
  json.EndArray();
  json.EndObject();
}

RoomModel::RoomModel(RoomHost& host, std::string serverHost, unsigned serverPort, RoomLimits limits)
    : host_(host), serverHost_(std::move(serverHost)), serverPort_(serverPort), limits_(limits) {}

// A linear search in tab order that returns the first tab with that key.
const RoomDocument* RoomModel::Find(DocumentKey key) const {
  for (const auto& d : documents_)
    if (d->key == key) return d.get();
  return nullptr;
}

// The mutable form of Find. It shares the same search, and every document lives in documents_ as a
// non-const object.
RoomDocument* RoomModel::FindDocument(DocumentKey key) { return const_cast<RoomDocument*>(Find(key)); }

// quiet_ suppresses the broadcast during Replay and during the replay of deferred actions, where
// one whole-document or whole-room message follows instead.
void RoomModel::Tell(const std::string& json) {
  if (!quiet_) host_.Broadcast(json);
}

// Builds {"t": type, "key": "owner:view"}. CloseDocument builds it before erasing the tab, because
// the tab is needed to fill the key.
std::string RoomModel::Event(const char* type, const RoomDocument& d) const {
  JsonText json;
  json.BeginObject().Key("t").String(type).Key("key").String(d.key.Text()).EndObject();
  return json.Take();
}

void RoomModel::TellDocument(const RoomDocument& d) {
  if (quiet_) return;
  JsonText json;
  json.BeginObject().Key("t").String("doc").Key("doc");
  WriteDocument(json, d);
  json.EndObject();
  host_.Broadcast(json.Take());
}

// "current" is null whenever current_ names no tab that exists.
std::string RoomModel::Snapshot() const {
  JsonText json;
  json.BeginObject().Key("t").String("room");
  json.Key("current");
  if (Current()) json.String(current_.Text());
  else json.Null();
  json.Key("docs").BeginArray();
  for (const auto& d : documents_) WriteDocument(json, *d);
  json.EndArray();
  json.EndObject();
  return json.Take();
}

// current_ changes even while quiet, so that the snapshot sent after Replay names the right tab.
// The key is sent as null when no tab carries it, as for kNoDocument.
void RoomModel::MakeCurrent(DocumentKey key) {
  if (current_ == key) return;
  current_ = key;
  if (quiet_) return;
  JsonText json;
  json.BeginObject().Key("t").String("current").Key("key");
  if (Find(key)) json.String(key.Text());
  else json.Null();
  json.EndObject();
  host_.Broadcast(json.Take());
}

// A packet is dropped unless its length is exactly the header size plus the payload length the
// header declares. A short or padded packet is dropped whole.
void RoomModel::ApplyPacket(const uint8_t* packet, size_t size) {
  if (size < protocol::kPacketHeaderSize) return;
  const size_t payloadLength = protocol::PacketPayloadLength(packet);
  if (protocol::kPacketHeaderSize + payloadLength != size) return;
  const uint8_t* payload = packet + protocol::kPacketHeaderSize;
  switch (protocol::PacketTypeOf(packet)) {
    case protocol::kBaseUrl:
      // Kept for later announcements, which ApplyAnnouncement resolves against it.
      baseUrl_ = protocol::BaseUrlFromPayload(payload, payloadLength, serverHost_, static_cast<int>(serverPort_));
      break;
    case protocol::kAnnouncement: ApplyAnnouncement(payload, payloadLength); break;
    case protocol::kAction: ApplyAction(payload, payloadLength); break;
    case protocol::kAddressedAction:
      // Checking for at least two bytes keeps the subtraction from wrapping. The remainder is then
      // parsed as an ordinary action record.
      if (payloadLength >= 2) ApplyAction(payload + 2, payloadLength - 2);
      break;
    default: break;  // members leaving, room texts, withdrawals: the window shows none of them
  }
}

// Applies every packet silently, then sends one full snapshot. quiet_ ends false whatever it was
// before the call.
void RoomModel::Replay(const std::vector<std::vector<uint8_t>>& packets) {
  quiet_ = true;
  for (const auto& packet : packets) ApplyPacket(packet.data(), packet.size());
  quiet_ = false;
  host_.Broadcast(Snapshot());
}

// Clears every tab, the current key, the base URL and the drawing total, and then broadcasts the
// now-empty room.
void RoomModel::Reset() {
  documents_.clear();
  current_ = kNoDocument;
  baseUrl_.clear();
  drawingBytes_ = 0;
  host_.Broadcast(Snapshot());
}

// Ignores incomplete announcements. Resolving one checks it against the base URL, the server host
// and port, and the download ceiling, and a refusal is only traced. Owner and view number are cut
// to 16 bits to form the key.
void RoomModel::ApplyAnnouncement(const uint8_t* payload, size_t length) {
  bool complete = false;
  const protocol::DocumentAnnouncement announcement = protocol::DecodeAnnouncement(payload, length, &complete);
  if (!complete) return;
  const transfer::RoomOrigin origin{baseUrl_, serverHost_, {serverPort_}, limits_.downloadCeiling};
  const transfer::AnnouncedFetch fetch = transfer::ResolveAnnouncement(origin, announcement);
  if (fetch.refusal != transfer::Refusal::kNone) {
    platform::Trace("web: announcement refused: %s\n", transfer::RefusalReason(fetch.refusal));
    return;
  }
  const DocumentKey key{static_cast<uint16_t>(announcement.owner), static_cast<uint16_t>(announcement.viewNumber)};
  RoomDocument* document = FindDocument(key);
  // For the shared-application view, an announcement from a different owner reuses any existing
  // shared-application tab. The loop does not stop at the first match, so the last such tab in tab
  // order wins.
  if (!document && key.view == protocol::kSharedApplicationViewNumber) {
    for (const auto& d : documents_)
      if (d->key.view == protocol::kSharedApplicationViewNumber) document = d.get();
  }
  // A failed tab is fetched again even for the same URL. Only a loading or ready tab with the same
  // URL is left as it is.
  if (document && document->fetchUrl == fetch.url && document->state != DocumentState::kFailed) {
    // The same file again (a replayed packet): the tab stays as it is.
    MakeCurrent(document->key);
    return;
  }
  if (!document) {
    // The tab limit applies only when a new tab would be made, and reusing a tab is never refused
    // here.
    if (documents_.size() >= limits_.maxDocuments) {
      platform::Trace("web: too many documents in a room\n");
      return;
    }
    auto made = std::make_unique<RoomDocument>();
    made->key = key;
    made->title = key.view == protocol::kSharedApplicationViewNumber ? "Share Application"
                  : key.view == protocol::kEmptyDocumentViewNumber  ? "Empty Doc"
                                                                     : announcement.shortName;
    document = made.get();
    documents_.push_back(std::move(made));
  }
  // The document replaces whatever the tab showed, drawings included.
  drawingBytes_ -= std::min(drawingBytes_, [&] {
    size_t bytes = 0;
    for (const auto& page : document->drawings)
      for (const auto& r : page->Objects()) bytes += r->Size();
    return bytes;
  }());
  // Title and zoom carry over from the tab's previous document, while everything tied to the old
  // file is reset.
  document->state = DocumentState::kLoading;
  document->failure.clear();
  document->fetchUrl = fetch.url;
  document->file.reset();
  document->sizes.clear();
  document->drawings.clear();
  document->deferred.clear();
  document->deferredBytes = 0;
  document->page = 0;
  document->scrollX = document->scrollY = 0;
  // Browsers first see the tab as loading and then as current. The fetch starts last, and its
  // answer arrives later through DocumentFetched.
  TellDocument(*document);
  MakeCurrent(document->key);
  host_.Fetch(fetch.url, fetch.size);
}

// Resolves every loading tab whose fetchUrl equals `url`, so one fetch can serve several tabs. On
// failure the tab turns failed with `error`, and its queued actions are dropped.
void RoomModel::DocumentFetched(const std::string& url, const std::shared_ptr<WebDocument>& file,
                                const std::string& error) {
  for (const auto& d : documents_) {
    if (d->state != DocumentState::kLoading || d->fetchUrl != url) continue;
    if (!file) {
      d->state = DocumentState::kFailed;
      d->failure = error;
      d->deferred.clear();
      d->deferredBytes = 0;
      TellDocument(*d);
      continue;
    }
    d->state = DocumentState::kReady;
    d->file = file;
    d->sizes = file->PageSizes();
    // One empty drawing per page of the file, which replaces anything left from before.
    ResetDrawings(*d, file->PageCount());
    // What came meanwhile, in order, then the document as it stands.
    std::deque<std::vector<uint8_t>> deferred = std::move(d->deferred);
    d->deferred.clear();
    d->deferredBytes = 0;
    const bool wasQuiet = quiet_;
    quiet_ = true;
    for (const auto& record : deferred) ApplyToDocument(*d, record.data(), record.size());
    quiet_ = wasQuiet;
    TellDocument(*d);
  }
}

// Takes every record's size off the total, then creates `pages` fresh drawings tagged with the
// tab's owner, view and page index. With `pages` 0 the tab keeps no drawings, which CloseDocument
// relies on.
void RoomModel::ResetDrawings(RoomDocument& d, int pages) {
  for (const auto& page : d.drawings)
    for (const auto& r : page->Objects()) drawingBytes_ -= std::min(drawingBytes_, r->Size());
  d.drawings.clear();
  for (int i = 0; i < pages; ++i) {
    auto page = std::make_unique<drawing::PageDrawing>();
    page->SetOwner(d.key.owner, d.key.view);
    page->SetPageIndex(i);
    d.drawings.push_back(std::move(page));
  }
}

// A blank tab has a single page of the blank page size, no file and no URL, and drawings for that
// one page only.
void RoomModel::MakeBlank(RoomDocument& d) {
  d.state = DocumentState::kBlank;
  d.failure.clear();
  d.fetchUrl.clear();
  d.file.reset();
  d.sizes = {PageSize{documents::kBlankPageWidth, documents::kBlankPageHeight}};
  d.page = 0;
  d.scrollX = d.scrollY = 0;
  d.deferred.clear();
  d.deferredBytes = 0;
  ResetDrawings(d, 1);
}

// The record must be exactly the action header plus the payload length it declares.
void RoomModel::ApplyAction(const uint8_t* record, size_t length) {
  const auto header = protocol::ParseActionHeader(record, length);
  if (!header || protocol::kActionHeaderSize + header->payloadLength != length) return;
  const DocumentKey key{header->owner, header->viewNumber};
  RoomDocument* document = FindDocument(key);
  if (!document) {
    // The main view shows what each participant opened for themselves; only new
    // blank documents open a tab of their own.
    if (key.view == protocol::kMainViewNumber || header->code != protocol::kActionNewDocument) return;
    if (documents_.size() >= limits_.maxDocuments) return;
    auto made = std::make_unique<RoomDocument>();
    made->key = key;
    made->title = "Empty Doc";
    MakeBlank(*made);
    document = made.get();
    documents_.push_back(std::move(made));
    TellDocument(*document);
    MakeCurrent(key);
    return;
  }
  // Any action except document data makes its tab current, which includes actions that end up
  // queued or ignored.
  if (header->code != protocol::kActionDocumentData) MakeCurrent(key);
  // A close is the tab's, not its document's: it needs no file.
  if (header->code == protocol::kActionCloseDocument) {
    CloseDocument(key);
    return;
  }
  // While loading, actions are queued until maxDeferredBytes is reached. With the default 4 MiB
  // limit and 10 bytes short of it already queued, a 20-byte record is dropped.
  if (document->state == DocumentState::kLoading) {
    if (document->deferredBytes + length > limits_.maxDeferredBytes) {
      platform::Trace("web: action dropped while a document loads\n");
      return;
    }
    document->deferred.emplace_back(record, record + length);
    document->deferredBytes += length;
    return;
  }
  ApplyToDocument(*document, record, length);
}

// Dereferencing the parse result requires a record that already passed ApplyAction's checks. That
// holds for direct calls and for the queued records DocumentFetched replays.
void RoomModel::ApplyToDocument(RoomDocument& d, const uint8_t* record, size_t length) {
  const protocol::ActionHeader header = *protocol::ParseActionHeader(record, length);
  const uint8_t* payload = record + protocol::kActionHeaderSize;
  const size_t payloadLength = length - protocol::kActionHeaderSize;
  switch (header.code) {
    case protocol::kActionCloseDocument: CloseDocument(d.key); return;
    case protocol::kActionNewDocument:
      // A new-document action on an existing tab turns it blank, which drops its file and
      // drawings.
      MakeBlank(d);
      TellDocument(d);
      return;
    case protocol::kActionZoom: {
      if (payloadLength < 4) return;
      const int32_t mode = coding::DecodeI32(payload);
      // An unchanged zoom sends nothing.
      if (mode < 0 || mode == d.zoom) return;  // full screen is the presenter's own
      d.zoom = mode;
      JsonText json;
      json.BeginObject().Key("t").String("zoom").Key("key").String(d.key.Text()).Key("zoom").Int(mode).EndObject();
      Tell(json.Take());
      return;
    }
    case protocol::kActionScroll: {
      // Both positions are sent even when they did not change.
      if (payloadLength < 8) return;
      d.scrollX = Fraction(payload);
      d.scrollY = Fraction(payload + 4);
      JsonText json;
      json.BeginObject().Key("t").String("scroll").Key("key").String(d.key.Text());
      json.Key("sx").Number(d.scrollX).Key("sy").Number(d.scrollY).EndObject();
      Tell(json.Take());
      return;
    }
    case protocol::kActionPageTurn: {
      // The page must lie inside PageCount. With 3 pages, page 3 is ignored, and a blank tab
      // accepts only page 0.
      if (payloadLength < 2 || d.state == DocumentState::kFailed) return;
      const int page = coding::DecodeU16(payload);
      if (page >= d.PageCount() || page == d.page) return;
      d.page = page;
      JsonText json;
      json.BeginObject().Key("t").String("page").Key("key").String(d.key.Text()).Key("page").Int(page).EndObject();
      Tell(json.Take());
      return;
    }
    case protocol::kActionAddObject:
    case protocol::kActionDeleteObjects:
    case protocol::kActionChangeObject:
      // Failed tabs have no pages to draw on, so drawing messages for them are ignored.
      if (d.state != DocumentState::kFailed) ApplyDrawing(d, record, length);
      return;
    default: return;
  }
}

void RoomModel::ApplyDrawing(RoomDocument& d, const uint8_t* record, size_t length) {
  drawing::ParsedDrawMessage message;
  if (!drawing::ParseDrawMessage(record, length, &message)) return;
  // Drops a message naming a page the tab has no drawing for.
  if (message.page >= d.drawings.size()) {
    platform::Trace("pages error:%d\n", message.page);
    return;
  }
  drawing::PageDrawing& page = *d.drawings[message.page];
  JsonText json;
  json.BeginObject().Key("t").String("draw").Key("key").String(d.key.Text()).Key("page").Int(message.page);
  // Each deleted object's size comes off the total before the page applies the delete, while the
  // newest object of each reference can still be found.
  if (message.header.code == protocol::kActionDeleteObjects) {
    const std::vector<drawing::ObjectRef> refs = drawing::DeletedObjects(message);
    for (const auto& [owner, id] : refs)
      if (const drawing::DrawRecord* gone = Newest(page, owner, id)) drawingBytes_ -= std::min(drawingBytes_, gone->Size());
    page.ApplyMessage(record, length);
    json.Key("op").String("del").Key("refs").BeginArray();
    // The ids are sent masked with kIdMask, which matches the BareId form WriteRecord sends.
    for (const auto& [owner, id] : refs) json.BeginArray().Int(owner).Int(id & drawing::kIdMask).EndArray();
    json.EndArray().EndObject();
    Tell(json.Take());
    return;
  }
  drawing::DrawRecord received;
  if (!drawing::DrawRecord::Decode(message.rest, message.restLength, &received)) return;
  const drawing::DrawRecord* old = Newest(page, received.owner, received.id);
  const size_t oldSize = old ? old->Size() : 0;
  // Drops a record if replacing the old one would exceed the budget. With 100 bytes held, an old
  // record of 30 and a new one of 50, the result is 120, which is compared with maxDrawingBytes.
  if (drawingBytes_ - oldSize + received.Size() > limits_.maxDrawingBytes) {
    platform::Trace("web: drawing dropped, the room's drawings are full\n");
    return;
  }
  // The budget check runs before this test, so a change to an unknown object is dropped either
  // way.
  if (message.header.code == protocol::kActionChangeObject && !old) return;  // nothing of that name here
  if (old) {
    // A change, or an add of an object that is here already (a packet seen
    // twice): it takes the place of the old one.
    std::vector<uint8_t> change(record, record + length);
    // Writes the change code into the copy's first two bytes, where the action code sits, so a
    // second add of the same object replaces it instead of adding a duplicate.
    coding::EncodeU16(change.data(), protocol::kActionChangeObject);
    page.ApplyMessage(change.data(), change.size());
  } else {
    page.ApplyMessage(record, length);
  }
  drawingBytes_ = drawingBytes_ - oldSize + received.Size();
  // Read back from the page so the browsers get the record as the page now holds it. If none is
  // found, nothing is told.
  const drawing::DrawRecord* now = Newest(page, received.owner, received.id);
  if (!now) return;
  json.Key("op").String(old ? "chg" : "add").Key("rec");
  WriteRecord(json, *now);
  json.EndObject();
  Tell(json.Take());
}

// The next current tab is the one that slides into the closed tab's place, or the first tab when
// the last one closed. Closing C in A, B, C gives A, closing B gives C, and closing the only tab
// leaves none.
void RoomModel::CloseDocument(DocumentKey key) {
  const auto it = std::find_if(documents_.begin(), documents_.end(), [&](const auto& d) { return d->key == key; });
  if (it == documents_.end()) return;
  const size_t index = static_cast<size_t>(it - documents_.begin());
  ResetDrawings(**it, 0);
  const std::string closed = Event("close", **it);
  documents_.erase(it);
  Tell(closed);
  if (documents_.empty()) MakeCurrent(kNoDocument);
  else MakeCurrent(documents_[index < documents_.size() ? index : 0]->key);
}

}  // namespace gateway
