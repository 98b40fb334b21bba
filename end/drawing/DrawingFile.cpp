/*
 * Reads and writes the drawing file: an 8-byte header of magic and page count, then one block per
 * page made of a 32-bit byte count and the encoded records. WriteDrawBlock builds the whole block
 * in memory so the count can be filled in after the records are appended. ReadDrawBlock counts the
 * bytes down record by record and, on a seekable device, moves to the block's stated end when a
 * record overruns it. ReadExactly and WriteAll turn short reads and writes into false.
 */
#include "drawing/DrawingFile.h"

#include <QIODevice>
#include <algorithm>

#include "coding/LittleEndian.h"

using coding::DecodeI32;
using coding::DecodeU32;
using coding::EncodeU32;

namespace drawing {

namespace {

constexpr size_t kBlockCountSize = 4;

bool ReadExactly(QIODevice& file, uint8_t* dst, size_t size) {
  // A zero-length request succeeds without touching the device, so an empty tail needs no read.
  if (size == 0) return true;
  return file.read(reinterpret_cast<char*>(dst), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

bool WriteAll(QIODevice& file, const uint8_t* bytes, size_t size) {
  return file.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

}  // namespace

bool StartsDrawingFile(const uint8_t* bytes, size_t size) {
  return size >= sizeof kDrawingFileMagic &&
         std::equal(bytes, bytes + sizeof kDrawingFileMagic, reinterpret_cast<const uint8_t*>(kDrawingFileMagic));
}

bool ReadDrawingFileHeader(QIODevice& file, int32_t* pages) {
  uint8_t head[kDrawingFileHeaderSize];
  if (!ReadExactly(file, head, sizeof head)) return false;
  if (!StartsDrawingFile(head, sizeof head)) return false;
  *pages = DecodeI32(head + sizeof kDrawingFileMagic);
  return true;
}

bool WriteDrawingFileHeader(QIODevice& file, uint32_t pages) {
  uint8_t head[kDrawingFileHeaderSize];
  std::copy(kDrawingFileMagic, kDrawingFileMagic + sizeof kDrawingFileMagic, head);
  EncodeU32(head + sizeof kDrawingFileMagic, pages);
  return WriteAll(file, head, sizeof head);
}

bool WriteDrawBlock(QIODevice& file, const std::vector<const DrawRecord*>& records) {
  // The first four bytes are held for the count and filled in once the records are appended. For
  // example, one record with a 4-byte tail gives a count of 40.
  std::vector<uint8_t> bytes(kBlockCountSize);
  for (const DrawRecord* record : records) record->AppendTo(&bytes);
  EncodeU32(bytes.data(), static_cast<uint32_t>(bytes.size() - kBlockCountSize));
  return WriteAll(file, bytes.data(), bytes.size());
}

std::vector<DrawRecord> ReadDrawBlock(QIODevice& file, bool* complete) {
  std::vector<DrawRecord> records;
  *complete = false;
  uint8_t count[kBlockCountSize];
  if (!ReadExactly(file, count, kBlockCountSize)) return records;
  // The position just after the count, where the records start; the recovery seek below measures
  // the block's end from here.
  const qint64 blockStart = file.pos();
  uint64_t left = DecodeU32(count);
  uint8_t head[kRecordHeadSize];
  while (left > 0) {
    uint16_t tailLength = 0;
    if (left < kRecordHeadSize) break;
    if (!ReadExactly(file, head, kRecordHeadSize)) return records;
    DrawRecord record = DrawRecord::DecodeHead(head, &tailLength);
    // The head has already been consumed while `left` is unchanged, so only the seek below can
    // realign the position.
    if (kRecordHeadSize + tailLength > left) break;
    record.tail.resize(tailLength);
    if (!ReadExactly(file, record.tail.data(), tailLength)) return records;
    left -= kRecordHeadSize + tailLength;
    records.push_back(std::move(record));
  }
  // On a sequential device an incomplete block leaves the position wherever reading stopped.
  if (left == 0) {
    *complete = true;
  } else if (!file.isSequential()) {
    // A record ran past the byte count: skip to where the block says it ends.
    const qint64 end = blockStart + static_cast<qint64>(DecodeU32(count));
    // When the count runs past the file's end, the position goes to the end, so later block reads
    // come back empty and incomplete.
    if (end <= file.size()) file.seek(end);
    else file.seek(file.size());
  }
  return records;
}

}  // namespace drawing
