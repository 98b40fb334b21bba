/*
 * Turns room events and room state into bytes and back. An event is a text header line of
 * space-separated fields (the kind's character, the node as 16 hex digits, then the serial and
 * member in decimal, plus fields that depend on the kind), followed by a newline and a payload.
 * That payload is one whole protocol packet for the relay kinds, a binary file record for a stored
 * file, and nothing for a join or a leave. A room's state is a binary block of little-endian
 * fields behind a four-byte magic and a version. Writer and Reader carry the binary fields; the
 * decoders reject leftover bytes, bad lengths and unknown kinds.
 */
#include "strongbox/RoomEvent.h"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "coding/LittleEndian.h"
#include "protocol/Packet.h"

namespace strongbox {

namespace {

// One whole packet, header included.
bool IsWholePacket(std::string_view bytes) {
  // The size must equal the header plus the payload length read from that header: a header
  // declaring 10 payload bytes needs exactly header size + 10 bytes, so a cut or padded packet
  // fails. The first check keeps the header read in bounds.
  return bytes.size() >= protocol::kPacketHeaderSize &&
         bytes.size() == protocol::kPacketHeaderSize +
                             protocol::PacketPayloadLength(reinterpret_cast<const uint8_t*>(bytes.data()));
}

constexpr char kStateMagic[] = "SBXS";
constexpr uint16_t kStateVersion = 1;

// Little-endian fields appended to a string.
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  void U16(uint16_t v) {
    uint8_t b[2];
    coding::EncodeU16(b, v);
    out_->append(reinterpret_cast<const char*>(b), 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    coding::EncodeU32(b, v);
    out_->append(reinterpret_cast<const char*>(b), 4);
  }
  // The low half goes first, so a U64 is eight little-endian bytes.
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Raw(const void* data, size_t size) { out_->append(static_cast<const char*>(data), size); }
  // A text of at most 65535 bytes, its length first (longer ones are cut).
  void Text(std::string_view text) {
    // For example, a 70000-byte text writes the length 65535 and its first 65535 bytes.
    const size_t size = std::min<size_t>(text.size(), 0xFFFF);
    U16(static_cast<uint16_t>(size));
    Raw(text.data(), size);
  }

 private:
  std::string* out_;
};

// Reads what Writer wrote; every read fails once the bytes run out.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool U16(uint16_t* v) {
    const uint8_t* p = Take(2);
    if (p) *v = coding::DecodeU16(p);
    return p != nullptr;
  }
  bool U32(uint32_t* v) {
    const uint8_t* p = Take(4);
    if (p) *v = coding::DecodeU32(p);
    return p != nullptr;
  }
  bool U64(uint64_t* v) {
    uint32_t low = 0, high = 0;
    if (!U32(&low) || !U32(&high)) return false;
    *v = low | static_cast<uint64_t>(high) << 32;
    return true;
  }
  bool Raw(void* out, size_t size) {
    const uint8_t* p = Take(size);
    if (p) std::memcpy(out, p, size);
    return p != nullptr;
  }
  bool Text(std::string* text) {
    uint16_t size = 0;
    if (!U16(&size)) return false;
    // The length prefix sets how much is taken; a length that runs past the end fails.
    const uint8_t* p = Take(size);
    if (p) text->assign(reinterpret_cast<const char*>(p), size);
    return p != nullptr;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const uint8_t* Take(size_t size) {
    // Compares the remaining bytes with size instead of adding, so a huge size cannot overflow at_
    // + size.
    if (bytes_.size() - at_ < size) return nullptr;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + at_);
    at_ += size;
    return p;
  }

  std::string_view bytes_;
  size_t at_ = 0;
};

// id and partialName are not written, so a decoded record keeps their defaults.
void WriteRecord(Writer& w, const FileRecord& record) {
  // The name goes raw at its fixed size, and ReadRecord reads back the same number of bytes.
  w.Raw(record.name.data(), record.name.size());
  w.U32(record.owner);
  w.U32(record.view);
  w.U32(record.size);
  w.U32(record.keeper);
  w.Text(record.storedName);
  w.Text(record.serverName);
}

bool ReadRecord(Reader& r, FileRecord* record) {
  // Reads in WriteRecord's order; the first field that fails ends the read.
  return r.Raw(record->name.data(), record->name.size()) && r.U32(&record->owner) && r.U32(&record->view) &&
         r.U32(&record->size) && r.U32(&record->keeper) && r.Text(&record->storedName) &&
         r.Text(&record->serverName);
}

// The header line's fields, one after the other.
class Fields {
 public:
  explicit Fields(std::string_view line) : line_(line) {}
  std::string_view Next() {
    // Splits on single spaces. For "R 0": the first call gives "R", the second "0", and a third
    // gives an empty field, which every parser rejects. Two spaces in a row also give an empty
    // field.
    const size_t end = std::min(line_.find(' ', at_), line_.size());
    const std::string_view field = line_.substr(at_, end - at_);
    at_ = end < line_.size() ? end + 1 : end;
    return field;
  }
  bool AtEnd() const { return at_ >= line_.size(); }

 private:
  std::string_view line_;
  size_t at_ = 0;
};

template <typename T>
bool ParseDecimal(std::string_view text, T* value) {
  // Anything over 20 characters is refused before parsing. from_chars fails when the value
  // overflows T, and the end check makes text such as "12x" fail.
  if (text.empty() || text.size() > 20) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string HexId(uint64_t id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Fills from the right, four bits per digit: 255 gives "00000000000000ff".
  for (int i = 15; i >= 0; --i, id >>= 4) text[static_cast<size_t>(i)] = kDigits[id & 0xF];
  return text;
}

std::optional<uint64_t> ParseHexId(std::string_view text) {
  // Only the form HexId writes parses: exactly 16 lowercase hex digits. Uppercase or shorter text
  // gives nullopt.
  if (text.size() != 16) return std::nullopt;
  uint64_t id = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return std::nullopt;
    id = id << 4 | static_cast<uint64_t>(digit);
  }
  return id;
}

// Appends to *out without clearing it. Node 1, serial 7 and member 3 start the header as "<kind>
// 0000000000000001 7 3".
void EncodeRoomEvent(const RoomEvent& event, std::string* out) {
  out->push_back(static_cast<char>(event.kind));
  out->push_back(' ');
  out->append(HexId(event.node));
  out->push_back(' ');
  out->append(std::to_string(event.serial));
  out->push_back(' ');
  out->append(std::to_string(event.member));
  switch (event.kind) {
    case RoomEvent::Kind::kRelay:
    case RoomEvent::Kind::kAddressed:
      // The link flag ends the header line, and the packet's bytes follow the newline unchanged.
      out->append(event.fromLink ? " 1\n" : " 0\n");
      out->append(event.packet);
      break;
    case RoomEvent::Kind::kStored: {
      out->push_back('\n');
      Writer w(out);
      if (event.record) WriteRecord(w, *event.record);
      break;
    }
    case RoomEvent::Kind::kJoin:
      // A join carries its flags in decimal and its link digest in hex, and has no payload.
      out->push_back(' ');
      out->append(std::to_string(event.flags));
      out->push_back(' ');
      out->append(HexId(event.linkDigest));
      out->push_back('\n');
      break;
    case RoomEvent::Kind::kLeave:
      out->push_back('\n');
      break;
  }
}

bool DecodeRoomEvent(std::string_view bytes, DecodedEvent* out) {
  // Only the first newline counts, so a relay packet's own bytes may contain newlines.
  const size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return false;
  Fields fields(bytes.substr(0, end));
  const std::string_view payload = bytes.substr(end + 1);
  RoomEvent& event = out->event;
  // Reset, so that nothing from an earlier decode into the same output remains.
  event = RoomEvent{};
  const std::string_view kind = fields.Next();
  if (kind.size() != 1) return false;
  const std::optional<uint64_t> node = ParseHexId(fields.Next());
  if (!node || !ParseDecimal(fields.Next(), &event.serial) || !ParseDecimal(fields.Next(), &event.member))
    return false;
  event.node = *node;
  switch (kind[0]) {
    case 'R':
    case 'Q': {
      event.kind = kind[0] == 'R' ? RoomEvent::Kind::kRelay : RoomEvent::Kind::kAddressed;
      const std::string_view link = fields.Next();
      if (link != "0" && link != "1") return false;
      event.fromLink = link == "1";
      // One whole packet, as the server accepted it.
      if (!IsWholePacket(payload)) return false;
      event.packet = payload;
      break;
    }
    case 'S': {
      event.kind = RoomEvent::Kind::kStored;
      Reader r(payload);
      // The record lives in *out so that event.record can point at it; the pointer stays valid
      // only as long as *out does.
      out->record = FileRecord{};
      if (!ReadRecord(r, &out->record) || !r.AtEnd()) return false;
      event.record = &out->record;
      // A stored event returns here: its payload was already checked to end with the record, so
      // only the header's end is left to check.
      return fields.AtEnd();
    }
    case 'J': {
      event.kind = RoomEvent::Kind::kJoin;
      if (!ParseDecimal(fields.Next(), &event.flags)) return false;
      const std::optional<uint64_t> digest = ParseHexId(fields.Next());
      if (!digest) return false;
      event.linkDigest = *digest;
      break;
    }
    case 'L':
      event.kind = RoomEvent::Kind::kLeave;
      break;
    default:
      return false;
  }
  // A header field left over fails the decode.
  if (!fields.AtEnd()) return false;
  // Only the relay kinds may carry a payload; a join or a leave must end at the newline.
  return event.kind == RoomEvent::Kind::kRelay || event.kind == RoomEvent::Kind::kAddressed || payload.empty();
}

// The key as eight little-endian bytes is hashed with SHA-256, and the digest's first eight bytes,
// read little-endian, are the result.
uint64_t LinkKeyDigest(uint64_t linkKey) {
  uint8_t key[8];
  coding::EncodeU32(key, static_cast<uint32_t>(linkKey));
  coding::EncodeU32(key + 4, static_cast<uint32_t>(linkKey >> 32));
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(key, sizeof key, digest);
  return coding::DecodeU32(digest) | static_cast<uint64_t>(coding::DecodeU32(digest + 4)) << 32;
}

std::string EncodeRoomState(const RoomState& state) {
  std::string out;
  Writer w(&out);
  w.Raw(kStateMagic, 4);
  w.U16(kStateVersion);
  w.Text(state.text);
  w.Raw(state.savedState.data(), state.savedState.size());
  // The saved packet goes as a length-prefixed text; an empty one means none.
  w.Text(std::string_view(reinterpret_cast<const char*>(state.savedPacket.data()), state.savedPacket.size()));
  // The counts are capped at 65535, and the loops stop at the same point, so each count matches
  // the entries written after it: 70000 members write a count of 65535 and 65535 entries.
  w.U16(static_cast<uint16_t>(std::min<size_t>(state.members.size(), 0xFFFF)));
  size_t n = 0;
  for (const MemberEntry& m : state.members) {
    if (n++ == 0xFFFF) break;
    w.U32(m.number);
    w.U64(m.node);
    w.U16(m.flags);
    w.U64(m.linkDigest);
  }
  w.U16(static_cast<uint16_t>(std::min<size_t>(state.files.size(), 0xFFFF)));
  n = 0;
  for (const FileRecord& record : state.files) {
    if (n++ == 0xFFFF) break;
    WriteRecord(w, record);
  }
  return out;
}

std::optional<RoomState> DecodeRoomState(std::string_view bytes) {
  Reader r(bytes);
  char magic[4];
  uint16_t version = 0;
  // Both the magic and the version must match; any other version gives nullopt.
  if (!r.Raw(magic, 4) || std::memcmp(magic, kStateMagic, 4) != 0 || !r.U16(&version) || version != kStateVersion)
    return std::nullopt;
  RoomState state;
  std::string packet;
  uint16_t members = 0, files = 0;
  if (!r.Text(&state.text) || !r.Raw(state.savedState.data(), state.savedState.size()) || !r.Text(&packet) ||
      !r.U16(&members))
    return std::nullopt;
  // A non-empty saved packet must be one whole packet.
  if (!packet.empty() && !IsWholePacket(packet)) return std::nullopt;
  state.savedPacket.assign(packet.begin(), packet.end());
  for (uint16_t i = 0; i < members; ++i) {
    MemberEntry m;
    if (!r.U32(&m.number) || !r.U64(&m.node) || !r.U16(&m.flags) || !r.U64(&m.linkDigest)) return std::nullopt;
    state.members.push_back(m);
  }
  if (!r.U16(&files)) return std::nullopt;
  for (uint16_t i = 0; i < files; ++i) {
    FileRecord record;
    if (!ReadRecord(r, &record)) return std::nullopt;
    state.files.push_back(std::move(record));
  }
  // Bytes left after the last file reject the whole state.
  if (!r.AtEnd()) return std::nullopt;
  return state;
}

}  // namespace strongbox
