/*
 * Builds and reads the drawing action messages, and writes and reads saved drawing blocks. Every
 * message is an action header, then a 2-byte page number, then either one encoded record or a run
 * of 8-byte pairs of two 32-bit values. A saved block is a 4-byte byte count, followed by records
 * that each have a fixed head and a variable tail. The build functions return an empty vector when
 * the message would exceed kMaxSentActionRecord, and callers treat that empty vector as "send
 * nothing".
 */
#include "annotation/DrawMessages.h"

#include <QIODevice>

#include "platform/Coding.h"

using platform::DecodeU16;
using platform::DecodeU32;
using platform::EncodeU16;
using platform::EncodeU32;

namespace {

// The length stored in the header counts the 2-byte page field as part of the payload, and the
// page number is written directly after the header.
std::vector<uint8_t> Begin(uint16_t type, uint16_t view, uint16_t user, uint16_t page, size_t payload) {
  std::vector<uint8_t> message(kActionHeaderSize + payload);
  protocol::EncodeActionHeader(message.data(), {type, view, user, static_cast<uint16_t>(payload)});
  EncodeU16(message.data() + kActionHeaderSize, page);
  return message;
}

std::vector<uint8_t> PairsMessage(uint16_t type, uint16_t view, uint16_t user, uint16_t page,
                                  const std::vector<ObjectRef>& pairs) {
  // Each pair takes 8 bytes after the 2-byte page field. For example, 3 pairs give a payload of 2
  // + 24 = 26 bytes.
  const size_t payload = 2 + 8 * pairs.size();
  if (kActionHeaderSize + payload > kMaxSentActionRecord) return {};
  std::vector<uint8_t> message = Begin(type, view, user, page, payload);
  uint8_t* at = message.data() + 10;
  for (const auto& [first, second] : pairs) {
    EncodeU32(at, first);
    EncodeU32(at + 4, second);
    at += 8;
  }
  return message;
}

}  // namespace

std::vector<uint8_t> BuildRecordMessage(uint16_t type, uint16_t view, uint16_t user, uint16_t page,
                                        const DrawRecord& record) {
  const size_t payload = 2 + record.Size();
  if (kActionHeaderSize + payload > kMaxSentActionRecord) return {};
  std::vector<uint8_t> message = Begin(type, view, user, page, payload);
  record.Encode(message.data() + 10);
  return message;
}

std::vector<uint8_t> BuildSelectMessage(uint16_t view, uint16_t user, uint16_t page, uint32_t flag,
                                        const std::vector<ObjectRef>& objects) {
  std::vector<ObjectRef> pairs;
  pairs.reserve(objects.size() + 1);
  // The first pair carries the flag with 0 beside it, and the object pairs follow. The callers
  // pass 1 when objects are selected and 0 when the selection is cleared.
  pairs.emplace_back(flag, 0);
  pairs.insert(pairs.end(), objects.begin(), objects.end());
  return PairsMessage(kSelectObjects, view, user, page, pairs);
}

std::vector<uint8_t> BuildDeleteMessage(uint16_t view, uint16_t user, uint16_t page,
                                        const std::vector<ObjectRef>& objects) {
  return PairsMessage(kDeleteObjects, view, user, page, objects);
}

// A message is accepted only when its header's payload length equals exactly the bytes after the
// header. A short or padded message is rejected here, before any of it is used.
bool ParseDrawMessage(const uint8_t* data, size_t length, ParsedDrawMessage* out) {
  if (!data || length < kActionHeaderSize + 2) return false;
  ParsedDrawMessage m;
  m.header = *protocol::ParseActionHeader(data, length);
  if (m.header.payloadLength != length - kActionHeaderSize) return false;
  m.page = DecodeU16(data + kActionHeaderSize);
  m.rest = data + 10;
  m.restLength = length - 10;
  *out = m;
  return true;
}

// Pairs are read while a full 8 bytes remain, so a trailing partial pair is ignored.
std::vector<ObjectRef> DeletedObjects(const ParsedDrawMessage& message) {
  std::vector<ObjectRef> pairs;
  for (size_t at = 0; at + 8 <= message.restLength; at += 8)
    pairs.emplace_back(DecodeU32(message.rest + at), DecodeU32(message.rest + at + 4));
  return pairs;
}

// The first 4 bytes are a placeholder. After all records are appended, they are filled with the
// number of bytes that follow them. The result is true only when the device accepted every byte.
bool WriteDrawBlock(QIODevice& file, const std::vector<const DrawRecord*>& records) {
  std::vector<uint8_t> bytes(4);
  for (const DrawRecord* record : records) record->AppendTo(&bytes);
  EncodeU32(bytes.data(), static_cast<uint32_t>(bytes.size() - 4));
  return file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
         static_cast<qint64>(bytes.size());
}

namespace {
bool ReadExactly(QIODevice& file, uint8_t* dst, size_t size) {
  // A zero-length read counts as success, so a record with an empty tail does not fail the load.
  if (size == 0) return true;
  return file.read(reinterpret_cast<char*>(dst), static_cast<qint64>(size)) == static_cast<qint64>(size);
}
}  // namespace

// Reads records until the byte count is used up. A count that leaves less than a record head, or a
// record whose tail would run past the count, ends the loop. A read that comes up short returns
// the records read so far and leaves complete false.
std::vector<DrawRecord> ReadDrawBlock(QIODevice& file, bool* complete) {
  std::vector<DrawRecord> records;
  *complete = false;
  uint8_t count[4];
  if (!ReadExactly(file, count, 4)) return records;
  const qint64 blockStart = file.pos();
  uint64_t left = DecodeU32(count);
  uint8_t head[kRecordHeadSize];
  while (left > 0) {
    uint16_t tailLength = 0;
    if (left < kRecordHeadSize) break;
    if (!ReadExactly(file, head, kRecordHeadSize)) return records;
    DrawRecord record = DrawRecord::DecodeHead(head, &tailLength);
    if (kRecordHeadSize + tailLength > left) break;
    record.tail.resize(tailLength);
    if (!ReadExactly(file, record.tail.data(), tailLength)) return records;
    left -= kRecordHeadSize + tailLength;
    records.push_back(std::move(record));
  }
  // The block counts as complete only when its byte count was consumed exactly.
  if (left == 0) {
    *complete = true;
  } else if (!file.isSequential()) {
    // A record ran past the byte count: skip to where the block says it ends.
    const qint64 end = blockStart + static_cast<qint64>(DecodeU32(count));
    // On a seekable device, the position is moved to where the block says it ends, or to the end
    // of the file if that lies beyond it. The next read then starts after this block.
    if (end <= file.size()) file.seek(end);
    else file.seek(file.size());
  }
  return records;
}
