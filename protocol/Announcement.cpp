/*
 * Converts document announcements to and from byte records: a short-name slot, three little-endian
 * 32-bit fields at offsets 24, 28 and 32, then a path at kAnnouncementPathOffset.
 * EncodeAnnouncement writes either a fixed-size full record or a compact one sized to its path.
 * DecodeAnnouncement reads both forms, leaving any field the record is too short to hold empty or
 * zero.
 */
#include "protocol/Announcement.h"

#include <algorithm>
#include <cstring>

#include "coding/LittleEndian.h"
#include "protocol/Session.h"

namespace protocol {

using coding::DecodeU32;
using coding::EncodeU32;

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A NUL-terminated text from a slot, never past the bytes available.
std::string ReadText(const uint8_t* record, size_t length, size_t offset, size_t slot) {
  // An offset at or past the end gives an empty text, so a short record is never read beyond its
  // length.
  if (offset >= length) return {};
  return std::string(TextAt(record + offset, std::min(slot, length - offset)));
}

uint32_t ReadU32(const uint8_t* record, size_t length, size_t offset) {
  // A field not wholly inside the record reads as 0.
  return offset + 4 <= length ? DecodeU32(record + offset) : 0;
}

}  // namespace

std::string AnnouncementShortName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // Names shorter than kShortNameMax are kept whole; longer ones keep their last kShortNameMax
  // bytes, with the start moved past continuation bytes so no UTF-8 character is split.
  if (name.size() < kShortNameMax) return name;
  size_t start = name.size() - kShortNameMax;
  while (start < name.size() && IsContinuationByte(name[start])) ++start;
  return name.substr(start);
}

std::optional<std::vector<uint8_t>> EncodeAnnouncement(const DocumentAnnouncement& announcement,
                                                       AnnouncementForm form) {
  const bool full = form == AnnouncementForm::kFull;
  // The full form keeps one byte of the name slot for a terminator, while the compact form may
  // fill the slot completely.
  const size_t nameLimit = full ? kAnnouncementNameField - 1 : kAnnouncementNameField;
  if (announcement.shortName.size() > nameLimit) return std::nullopt;
  if (full && announcement.path.size() >= kAnnouncementPathField) return std::nullopt;
  // The compact record ends with 4 zero bytes after the path.
  const size_t size = full ? kAnnouncementSize : kAnnouncementPathOffset + announcement.path.size() + 4;
  std::vector<uint8_t> record(size, 0);
  std::memcpy(record.data(), announcement.shortName.data(), announcement.shortName.size());
  EncodeU32(record.data() + 24, announcement.owner);
  EncodeU32(record.data() + 28, announcement.viewNumber);
  EncodeU32(record.data() + 32, announcement.size);
  std::memcpy(record.data() + kAnnouncementPathOffset, announcement.path.data(),
              announcement.path.size());
  return record;
}

DocumentAnnouncement DecodeAnnouncement(const uint8_t* record, size_t length, bool* complete) {
  DocumentAnnouncement announcement;
  // complete reports whether all fixed fields, everything before the path, were present.
  if (complete) *complete = length >= kAnnouncementPathOffset;
  announcement.shortName = ReadText(record, length, 0, kAnnouncementNameField);
  announcement.owner = ReadU32(record, length, 24);
  announcement.viewNumber = ReadU32(record, length, 28);
  announcement.size = ReadU32(record, length, 32);
  // The compact form may carry a path longer than the full form's slot.
  announcement.path = ReadText(record, length, kAnnouncementPathOffset, length);
  return announcement;
}

}  // namespace protocol
