// The document announcement (kAnnouncement): which document a member opened and
// where the others can fetch it. The document window hands the host a full record
// of 1000 bytes; the server sends the compact form, which ends after the path.
//
//   0  24   short name, NUL-terminated unless it fills the field
//  24  u32  owner
//  28  u32  view number
//  32  u32  file size (the server's records; 0 from a document window)
//  36  text local path, server name or "http://" URL, NUL (full form: NUL-padded
//           to 1000 bytes; compact form: followed by three more zero bytes)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace protocol {

inline constexpr size_t kAnnouncementSize = 1000;
inline constexpr size_t kAnnouncementNameField = 24;
inline constexpr size_t kAnnouncementPathOffset = 36;
inline constexpr size_t kAnnouncementPathField = kAnnouncementSize - kAnnouncementPathOffset;
inline constexpr size_t kShortNameMax = 23;

struct DocumentAnnouncement {
  std::string shortName;
  uint32_t owner = 0;
  uint32_t viewNumber = 0;
  uint32_t size = 0;
  std::string path;
};

enum class AnnouncementForm {
  kFull,     // 1000 bytes; the short name and the path each end with a NUL
  kCompact,  // 36 + path + 4 bytes; a 24-byte short name fills its field
};

// The short name of a document file: its last path component ('/' or '\\'), cut
// to its last 23 bytes when longer, never starting inside a UTF-8 character.
std::string AnnouncementShortName(const std::string& path);

// Nothing when a field does not fit its slot.
std::optional<std::vector<uint8_t>> EncodeAnnouncement(const DocumentAnnouncement& announcement,
                                                       AnnouncementForm form = AnnouncementForm::kFull);

// Reads either form from `length` bytes: text fields end at their NUL or at the
// end of their slot or of the bytes given; integers missing from a short payload
// read as 0. `complete` (optional) tells whether the fixed part (36 bytes) was there.
DocumentAnnouncement DecodeAnnouncement(const uint8_t* record, size_t length,
                                        bool* complete = nullptr);

}  // namespace protocol
