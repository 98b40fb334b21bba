// The room as the gateway keeps it for its browsers: announcements, actions and
// drawings as the window follows them, the messages the browsers get, and the
// same packets applied twice leaving the room as it was.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TestPackets.h"
#include "documents/PageContainer.h"
#include "drawing/DrawMessages.h"
#include "gateway/RoomModel.h"
#include "protocol/Packet.h"

namespace gateway {
namespace {

using strongbox::test::ActionBody;
using strongbox::test::AnnounceBody;
using strongbox::test::Body;
using strongbox::test::Bytes;
using strongbox::test::Wrap;

// Feeds RoomModel raw room packets, all from presenter 120, and checks both the state it keeps and
// the JSON it broadcasts. RecordingHost stands in for the model's host: it records each fetch
// request with its URL and size, and it fails the test on any broadcast that is not valid JSON.
// Documents are real page containers written into a temporary folder, opened as WebDocuments and
// handed back through DocumentFetched under the URL the model asked for. A base URL packet must
// come before an announcement, or nothing is fetched.
constexpr uint16_t kPresenter = 120;
constexpr uint16_t kView = 300;

class RecordingHost : public RoomHost {
 public:
  // Only records the request; nothing is downloaded, so each test calls DocumentFetched itself.
  void Fetch(const std::string& url, uint64_t size) override { fetches.emplace_back(url, size); }
  void Broadcast(const std::string& json) override {
    QJsonParseError error;
    // Every broadcast must parse as JSON; the parsed object is kept so tests can read fields such
    // as "t" and "op".
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    messages.push_back(document.object());
  }
  std::vector<std::pair<std::string, uint64_t>> fetches;
  std::vector<QJsonObject> messages;
};

// A base URL of empty text with its terminating zero; with it, announced files are fetched from
// the host and port the model was built with.
Bytes BaseUrl() { return Wrap(protocol::kBaseUrl, Bytes{0}); }
// The location text ends in & and the size. The fetch URL the model builds is its host and port, a
// slash, this text, then & and the file name.
Bytes Announce(uint16_t view, const std::string& name = "lesson.pgx", uint32_t size = 1000) {
  return Wrap(protocol::kAnnouncement, AnnounceBody(name, kPresenter, view, size, "3$2$1.pgx&" + std::to_string(size)));
}
// The room keys a document by presenter and view, and every action here names kPresenter with the
// given view.
Bytes Action(uint16_t code, uint16_t view, const Bytes& payload = {}) {
  return Wrap(protocol::kAction, ActionBody(code, view, kPresenter, payload));
}
Bytes PageTurn(uint16_t view, uint16_t page) { return Action(protocol::kActionPageTurn, view, Body().U16(page)); }
// Drawing messages already carry their own action header and go out as plain action packets.
Bytes Drawing(const std::vector<uint8_t>& message) { return Wrap(protocol::kAction, message); }

// A 100 by 60 rectangle starting at x and owned by the presenter; owner and id together name it
// for Delete and Change.
drawing::DrawRecord Rect(uint32_t id, int x = 10) {
  drawing::DrawRecord r;
  r.kind = drawing::kDrawRectangle;
  r.x1 = x, r.y1 = 20, r.x2 = x + 100, r.y2 = 80;
  r.pen = 0xFF;
  r.owner = kPresenter;
  r.id = id;
  return r;
}
Bytes Add(uint16_t view, uint16_t page, const drawing::DrawRecord& r) {
  return Drawing(drawing::BuildRecordMessage(drawing::kAddObject, view, kPresenter, page, r));
}
Bytes Change(uint16_t view, uint16_t page, const drawing::DrawRecord& r) {
  return Drawing(drawing::BuildRecordMessage(drawing::kChangeObject, view, kPresenter, page, r));
}
Bytes Delete(uint16_t view, uint16_t page, uint32_t id) {
  return Drawing(drawing::BuildDeleteMessage(view, kPresenter, page, {{kPresenter, id}}));
}

// A container of `pages` white pages.
std::shared_ptr<WebDocument> Document(const QTemporaryDir& folder, int pages, const char* name = "doc.pgx") {
  // Writes and finishes a real container file, then opens it the same way a fetched file is
  // opened. A failed step fails the test but still returns whatever Open gives.
  const std::string path = folder.filePath(name).toStdString();
  documents::PageContainer container;
  EXPECT_EQ(container.Begin(path), documents::ContainerStatus::kOk);
  for (int i = 0; i < pages; ++i) {
    imaging::Bitmap page;
    EXPECT_TRUE(page.Allocate(64, 48, 1));
    std::fill(page.bits.data(), page.bits.data() + page.bits.size(), 0xFF);
    EXPECT_EQ(container.AppendPage(page), documents::ContainerStatus::kOk);
  }
  EXPECT_EQ(container.Finish(), documents::ContainerStatus::kOk);
  std::string error;
  return WebDocument::Open(path, &error);
}

class Room : public ::testing::Test {
 protected:
  void Apply(const Bytes& packet) { room_.ApplyPacket(packet.data(), packet.size()); }
  // The room with the lesson announced and fetched (`pages` pages).
  void ShareLesson(int pages = 5) {
    Apply(BaseUrl());
    Apply(Announce(kView));
    ASSERT_EQ(host_.fetches.size(), 1u);
    // The fetched document is matched by the URL the model asked for, so the announcement must
    // have produced exactly one fetch.
    room_.DocumentFetched(host_.fetches[0].first, Document(folder_, pages), "");
  }
  QJsonObject Snapshot() const { return QJsonDocument::fromJson(QByteArray::fromStdString(room_.Snapshot())).object(); }
  // Dereferences without a check, so it is called only while the lesson exists.
  const RoomDocument& Lesson() const { return *room_.Find({kPresenter, kView}); }

  QTemporaryDir folder_;
  RecordingHost host_;
  // Declared after host_ and folder_, so the model is built after them and destroyed before them.
  RoomModel room_{host_, "127.0.0.1", 9100};
};

TEST_F(Room, AnAnnouncedDocumentIsFetchedFromTheRoomServerAndShownWhenItCame) {
  Apply(BaseUrl());
  Apply(Announce(kView, "lesson.pgx", 1234));
  ASSERT_EQ(host_.fetches.size(), 1u);
  // The URL is the model's host and port, then the announcement's location text, then & and the
  // announced name; the size recorded is the announced one.
  EXPECT_EQ(host_.fetches[0].first, "HttP://127.0.0.1:9100/3$2$1.pgx&1234&lesson.pgx");
  EXPECT_EQ(host_.fetches[0].second, 1234u);
  ASSERT_NE(room_.Current(), nullptr);
  // The announced document is current at once, still loading and titled by its file name.
  EXPECT_EQ(room_.Current()->state, DocumentState::kLoading);
  EXPECT_EQ(room_.Current()->title, "lesson.pgx");

  // What the presenter did meanwhile waits for the file, then applies in order.
  Apply(PageTurn(kView, 2));
  Apply(Add(kView, 2, Rect(1)));
  room_.DocumentFetched(host_.fetches[0].first, Document(folder_, 4), "");
  EXPECT_EQ(Lesson().state, DocumentState::kReady);
  EXPECT_EQ(Lesson().PageCount(), 4);
  EXPECT_EQ(Lesson().page, 2);
  EXPECT_EQ(Lesson().drawings[2]->Objects().size(), 1u);
  // The last broadcast is the whole document: ready, a source under /doc/ and one drawing list per
  // page, with the rectangle in the list for page 2.
  const QJsonObject last = host_.messages.back();
  EXPECT_EQ(last["t"].toString(), "doc");
  EXPECT_EQ(last["doc"].toObject()["state"].toString(), "ready");
  EXPECT_TRUE(last["doc"].toObject()["src"].toString().startsWith("/doc/"));
  EXPECT_EQ(last["doc"].toObject()["drawings"].toArray()[2].toArray().size(), 1);
}

TEST_F(Room, AnnouncementsFromAnywhereButTheRoomOpenNothing) {
  struct Case {
    const char* name;
    Bytes baseUrl;  // empty: none came
    Bytes announcement;
  };
  // Each case must leave no document and no fetch request. This room takes at most 1 << 20 =
  // 1,048,576 bytes, so 0x7FFFFFFF is far over it. The other cases are a base URL holding a plain
  // path, an announcement whose location is already a full URL to another host, and a body cut to
  // 20 bytes.
  const Case cases[] = {
      {"no base URL", {}, Announce(kView)},
      {"a base URL that is no URL", Wrap(protocol::kBaseUrl, Body().Text("/var/docs").Zeros(1)), Announce(kView)},
      {"a local path", BaseUrl(),
       Wrap(protocol::kAnnouncement, AnnounceBody("x.pgx", kPresenter, kView, 10, "http://other.host/x.pgx"))},
      {"larger than the ceiling", BaseUrl(), Announce(kView, "big.pgx", 0x7FFFFFFF)},
      {"cut short", BaseUrl(), Wrap(protocol::kAnnouncement, Body().Text("x.pgx").PadTo(20))},
  };
  for (const Case& c : cases) {
    RecordingHost host;
    // Only the download ceiling is set; the other limits keep the RoomLimits defaults.
    RoomModel room(host, "127.0.0.1", 9100, RoomLimits{.downloadCeiling = 1u << 20});
    if (!c.baseUrl.empty()) room.ApplyPacket(c.baseUrl.data(), c.baseUrl.size());
    room.ApplyPacket(c.announcement.data(), c.announcement.size());
    EXPECT_TRUE(room.Documents().empty()) << c.name;
    EXPECT_TRUE(host.fetches.empty()) << c.name;
  }
}

TEST_F(Room, ActionsReachTheirDocumentAsTheWindowRoutesThem) {
  ShareLesson();
  Apply(PageTurn(kView, 3));
  EXPECT_EQ(Lesson().page, 3);
  // Five pages are numbered 0 to 4, so 5 is ignored and the page stays 3.
  Apply(PageTurn(kView, 5));  // past the last page
  EXPECT_EQ(Lesson().page, 3);
  Apply(PageTurn(protocol::kMainViewNumber, 1));  // everyone's own main view
  Apply(PageTurn(999, 1));                        // a document nobody announced
  // Neither the main view nor an unknown view creates a document or moves the lesson.
  EXPECT_EQ(room_.Documents().size(), 1u);
  EXPECT_EQ(Lesson().page, 3);

  // Scroll fractions are kept within the page; zoom modes as they come.
  Apply(Action(protocol::kActionScroll, kView, Body().U32(0x3FC00000).U32(0xBE4CCCCD)));  // 1.5, -0.2
  // 1.5 is clamped to 1 and -0.2 to 0.
  EXPECT_FLOAT_EQ(Lesson().scrollX, 1.0f);
  EXPECT_FLOAT_EQ(Lesson().scrollY, 0.0f);
  Apply(Action(protocol::kActionScroll, kView, Body().U32(0x7FC00000).U32(0x3E800000)));  // NaN, 0.25
  // A NaN fraction becomes 0, while the valid 0.25 is kept.
  EXPECT_FLOAT_EQ(Lesson().scrollX, 0.0f);
  EXPECT_FLOAT_EQ(Lesson().scrollY, 0.25f);
  Apply(Action(protocol::kActionZoom, kView, Body().U32(3)));
  EXPECT_EQ(Lesson().zoom, 3);
  Apply(Action(protocol::kActionZoom, kView, Body().U32(0xFFFFFFFF)));  // full screen: the presenter's own
  // The all-ones mode is not stored, so the earlier zoom 3 stays.
  EXPECT_EQ(Lesson().zoom, 3);

  // A new blank document opens a tab of its own and becomes current.
  Apply(Action(protocol::kActionNewDocument, protocol::kEmptyDocumentViewNumber));
  // The blank document sits beside the lesson under kEmptyDocumentViewNumber, with one page.
  ASSERT_EQ(room_.Documents().size(), 2u);
  EXPECT_EQ(room_.Current()->title, "Empty Doc");
  EXPECT_EQ(room_.Current()->state, DocumentState::kBlank);
  EXPECT_EQ(room_.Current()->PageCount(), 1);
  // An action for the lesson brings it to the front again; a document-data
  // action (3) does not.
  Apply(Action(protocol::kActionDocumentData, kView));
  EXPECT_EQ(room_.Current()->key.view, protocol::kEmptyDocumentViewNumber);
  Apply(PageTurn(kView, 1));
  // The page turn for kView makes the lesson current again.
  EXPECT_EQ(room_.Current()->key.view, kView);

  // Closing the lesson leaves the blank document current; closing that, nothing.
  Apply(Action(protocol::kActionCloseDocument, kView));
  ASSERT_EQ(room_.Documents().size(), 1u);
  EXPECT_EQ(room_.Current()->key.view, protocol::kEmptyDocumentViewNumber);
  Apply(Action(protocol::kActionCloseDocument, protocol::kEmptyDocumentViewNumber));
  EXPECT_EQ(room_.Current(), nullptr);
  // With nothing open, the snapshot's current is null and the change was broadcast as a "current"
  // message.
  EXPECT_TRUE(Snapshot()["current"].isNull());
  EXPECT_EQ(host_.messages.back()["t"].toString(), "current");
}

TEST_F(Room, DrawingsFollowTheMessagesAndTheBrowsersAreToldEachChange) {
  ShareLesson();
  // Cleared so that only the drawing messages below are counted.
  host_.messages.clear();
  Apply(Add(kView, 1, Rect(1)));
  Apply(Add(kView, 1, Rect(2, 200)));
  drawing::DrawRecord moved = Rect(1, 50);
  moved.SetText("note");
  Apply(Change(kView, 1, moved));
  Apply(Delete(kView, 1, 2));
  Apply(Add(kView, 9, Rect(3)));  // a page the document does not have
  Apply(Change(kView, 1, Rect(77)));  // an object nobody drew

  // Of the two rectangles, id 2 was deleted and id 1 moved to x 50 with text. The add on a missing
  // page and the change to unknown id 77 left no object.
  const auto& objects = Lesson().drawings[1]->Objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects.front()->x1, 50);
  EXPECT_EQ(objects.front()->Text(), "note");
  std::vector<std::string> ops;
  for (const QJsonObject& m : host_.messages) ops.push_back(m["t"].toString().toStdString() + ":" + m["op"].toString().toStdString());
  // Only the four applied changes are broadcast; the two ignored messages send nothing.
  EXPECT_EQ(ops, (std::vector<std::string>{"draw:add", "draw:add", "draw:chg", "draw:del"}));
  // The change message carries the whole record as the model keeps it.
  const QJsonObject change = host_.messages[2]["rec"].toObject();
  EXPECT_EQ(change["k"].toInt(), drawing::kDrawRectangle);
  EXPECT_EQ(change["x1"].toInt(), 50);
  EXPECT_EQ(change["text"].toString(), "note");
  EXPECT_EQ(change["id"].toInt(), 1);  // without the lock mark the change gave it
}

TEST_F(Room, TheSamePacketsAgainLeaveTheRoomAsItWas) {
  // What a second session replays over the room when it takes over feeding it:
  // the last packets, some of which the room has applied already.
  drawing::DrawRecord stroke;
  stroke.kind = drawing::kDrawHighlighter;
  stroke.x1 = 5, stroke.y1 = 5;
  stroke.pen = 0xFFFF;
  stroke.owner = kPresenter;
  stroke.id = 4;
  stroke.SetStrokePoints({{5, 5}, {40, 9}, {90, 30}});
  // Covers each kind of change: an add, then a delete and a re-add of the same id, a stroke, a
  // second blank document on view 30 with its own drawing, and page turns that end where they
  // began.
  const std::vector<Bytes> packets = {
      Announce(kView), PageTurn(kView, 1), Add(kView, 1, Rect(1)), Add(kView, 1, stroke),
      Delete(kView, 1, 1), Add(kView, 1, Rect(1, 300)), Action(protocol::kActionNewDocument, 30),
      Add(30, 0, Rect(5)), PageTurn(kView, 2), PageTurn(kView, 1)};
  Apply(BaseUrl());
  for (const Bytes& p : packets) Apply(p);
  // The file arrives after all the packets, so every lesson packet above waited for it.
  room_.DocumentFetched(host_.fetches[0].first, Document(folder_, 3), "");
  const std::string before = room_.Snapshot();
  // Replays every suffix over the same room, from the full list down to the last packet alone;
  // each must leave the snapshot unchanged.
  for (size_t from = 0; from < packets.size(); ++from) {
    // Replay takes byte vectors, so the suffix is copied; the cast gives the iterator offset a
    // signed type.
    std::vector<std::vector<uint8_t>> suffix(packets.begin() + static_cast<long>(from), packets.end());
    room_.Replay(suffix);
    EXPECT_EQ(room_.Snapshot(), before) << "replayed from packet " << from;
  }
  EXPECT_EQ(host_.fetches.size(), 1u);  // the document is not fetched again
  // After a replay, the last broadcast is a whole-room message.
  EXPECT_EQ(host_.messages.back()["t"].toString(), "room");
}

TEST_F(Room, EverythingFromTheRoomIsBounded) {
  RecordingHost host;
  // At most two documents and 200 bytes of drawings across the room.
  RoomModel room(host, "127.0.0.1", 9100, RoomLimits{.maxDocuments = 2, .maxDrawingBytes = 200});
  // Five new blank documents on views 40 to 44; only two are kept, view 40 among them.
  for (uint16_t view = 40; view < 45; ++view) {
    const Bytes blank = Action(protocol::kActionNewDocument, view);
    room.ApplyPacket(blank.data(), blank.size());
  }
  EXPECT_EQ(room.Documents().size(), 2u);
  for (uint32_t id = 1; id <= 10; ++id) {
    const Bytes add = Add(40, 0, Rect(id));
    room.ApplyPacket(add.data(), add.size());
  }
  // 36 bytes a rectangle: five fit in 200 bytes.
  EXPECT_EQ(room.Find({kPresenter, 40})->drawings[0]->Objects().size(), 5u);
  EXPECT_LE(room.DrawingBytes(), 200u);
  const Bytes gone = Delete(40, 0, 1);
  // Deleting one rectangle frees its 36 bytes, so the next one fits and the count is back to five.
  room.ApplyPacket(gone.data(), gone.size());
  const Bytes another = Add(40, 0, Rect(11));
  room.ApplyPacket(another.data(), another.size());
  EXPECT_EQ(room.Find({kPresenter, 40})->drawings[0]->Objects().size(), 5u);

  // Malformed packets change nothing.
  Bytes shortAction = Wrap(protocol::kAction, Body().U16(7).U16(40).U16(kPresenter).U16(10).U16(0));
  room.ApplyPacket(shortAction.data(), shortAction.size());
  room.ApplyPacket(shortAction.data(), 3);
  EXPECT_EQ(room.Documents().size(), 2u);
}

TEST_F(Room, AFailedFetchIsShownAsSuch) {
  Apply(BaseUrl());
  Apply(Announce(kView, "report.doc"));
  // A null document with a reason marks the fetch as failed.
  room_.DocumentFetched(host_.fetches[0].first, nullptr, "a kind of document a browser cannot be shown");
  EXPECT_EQ(Lesson().state, DocumentState::kFailed);
  // A failed document takes no actions, so the page stays 0.
  Apply(PageTurn(kView, 1));
  EXPECT_EQ(Lesson().page, 0);
  // The last broadcast document carries the failed state and the reason as it was given.
  const QJsonObject doc = host_.messages.back()["doc"].toObject();
  EXPECT_EQ(doc["state"].toString(), "failed");
  EXPECT_EQ(doc["why"].toString(), "a kind of document a browser cannot be shown");
}

}  // namespace
}  // namespace gateway
