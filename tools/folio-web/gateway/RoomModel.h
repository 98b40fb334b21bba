// RoomModel: what one room shows, kept by the gateway for every browser of that
// room, also for those who come late: the documents (tabs) with their page, zoom
// and scroll position, the drawing of every page, and which document is current.
//
// It is fed the packets of one member session of the room (the gateway's feeding
// session) and follows them as the document window does: announcements open tabs
// whose files are fetched once, actions are routed by (owner, view number) to a
// tab, a new-document action opens a blank one, drawing messages go to the page's
// drawing (drawing::PageDrawing). Every change is told to the browsers as a JSON
// message through RoomHost::Broadcast; Snapshot() is the whole room for a browser
// that joins.
//
// Applying the same run of packets again leaves the room as it was (an add of an
// object that is there replaces it), so that a second session's packets can be
// replayed over it when the feeding session changes.
//
// Everything from the room is bounded: documents per room, actions kept while a
// document is fetched, and the bytes of all drawings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "drawing/PageDrawing.h"
#include "gateway/JsonText.h"
#include "gateway/WebDocument.h"

namespace gateway {

struct DocumentKey {
  uint16_t owner = 0;
  uint16_t view = 0;
  friend bool operator==(const DocumentKey&, const DocumentKey&) = default;
  // "owner:view", the key the browsers know a document by.
  std::string Text() const;
};

enum class DocumentState {
  kBlank,    // a blank 800 × 600 page
  kLoading,  // announced, its file being fetched
  kReady,    // its file is here
  kFailed,   // it cannot be shown in a browser
};

struct RoomDocument {
  DocumentKey key;
  std::string title;
  DocumentState state = DocumentState::kBlank;
  std::string failure;
  std::string fetchUrl;
  std::shared_ptr<WebDocument> file;
  std::vector<PageSize> sizes;  // one per page
  int page = 0;
  int zoom = 10;  // the window opens a tab fitting the page's height
  float scrollX = 0, scrollY = 0;
  std::vector<std::unique_ptr<drawing::PageDrawing>> drawings;
  std::deque<std::vector<uint8_t>> deferred;  // actions that came while loading
  size_t deferredBytes = 0;

  int PageCount() const { return static_cast<int>(sizes.size()); }
};

// What a room needs of the gateway.
class RoomHost {
 public:
  // Fetch `url` (`size` bytes, 0 when not announced); the answer is
  // RoomModel::DocumentFetched.
  virtual void Fetch(const std::string& url, uint64_t size) = 0;
  // A message for every browser of the room.
  virtual void Broadcast(const std::string& json) = 0;

 protected:
  ~RoomHost() = default;
};

struct RoomLimits {
  size_t maxDocuments = 64;
  size_t maxDeferredBytes = 4u << 20;
  size_t maxDrawingBytes = 16u << 20;
  uint64_t downloadCeiling = 256ull << 20;
};

class RoomModel {
 public:
  // `serverHost` and `serverPort`: the room server as the sessions reach it; the
  // only place announced documents are fetched from.
  RoomModel(RoomHost& host, std::string serverHost, unsigned serverPort, RoomLimits limits = {});
  RoomModel(const RoomModel&) = delete;
  RoomModel& operator=(const RoomModel&) = delete;

  // A whole packet (header included) of the feeding session.
  void ApplyPacket(const uint8_t* packet, size_t size);
  // Applies packets without telling anybody, then tells every browser the whole
  // room again.
  void Replay(const std::vector<std::vector<uint8_t>>& packets);
  // The fetch of `url` ended: `file` is the document, or null with `error`.
  void DocumentFetched(const std::string& url, const std::shared_ptr<WebDocument>& file, const std::string& error);
  // Forgets everything (the room server lost the room) and tells the browsers.
  void Reset();

  // The whole room as one message.
  std::string Snapshot() const;

  const std::vector<std::unique_ptr<RoomDocument>>& Documents() const { return documents_; }
  const RoomDocument* Find(DocumentKey key) const;
  const RoomDocument* Current() const { return Find(current_); }
  const std::string& BaseUrl() const { return baseUrl_; }
  size_t DrawingBytes() const { return drawingBytes_; }

 private:
  RoomDocument* FindDocument(DocumentKey key);
  void ApplyAnnouncement(const uint8_t* payload, size_t length);
  void ApplyAction(const uint8_t* record, size_t length);
  void ApplyToDocument(RoomDocument& document, const uint8_t* record, size_t length);
  void ApplyDrawing(RoomDocument& document, const uint8_t* record, size_t length);
  void CloseDocument(DocumentKey key);
  void MakeBlank(RoomDocument& document);
  void ResetDrawings(RoomDocument& document, int pages);
  void MakeCurrent(DocumentKey key);
  void Tell(const std::string& json);
  void TellDocument(const RoomDocument& document);
  std::string Event(const char* type, const RoomDocument& document) const;

  RoomHost& host_;
  std::string serverHost_;
  unsigned serverPort_;
  RoomLimits limits_;
  std::string baseUrl_;
  std::vector<std::unique_ptr<RoomDocument>> documents_;  // in tab order
  DocumentKey current_{0, 0};  // view 0: none
  size_t drawingBytes_ = 0;
  bool quiet_ = false;
};

// The JSON form of a record, as the browsers draw it.
void WriteRecord(JsonText& json, const drawing::DrawRecord& record);
void WriteDocument(JsonText& json, const RoomDocument& document);

}  // namespace gateway
