// What one member, one room and one connection can make the server keep or wait
// for. Defaults for a classroom; strongboxd can change the upload size and the
// join time-out (environment settings of strongbox.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/Announcement.h"

namespace strongbox {

struct ServerLimits {
  // Largest declared upload size. A page container of a few hundred scanned pages
  // stays well below it; a larger declaration is refused.
  uint32_t maxUploadBytes = 256u << 20;

  // File records (stored or announced) one room keeps; a lesson uses a few dozen.
  size_t maxRecordsPerRoom = 256;
  // File records the connections of one member number can add to a room.
  size_t maxRecordsPerMember = 32;
  // Bytes of the announcements a joining member is sent (one per record). They
  // are queued together with the welcome, so they must fit a send queue with room
  // to spare for the relays that follow.
  size_t maxRoomAnnouncementBytes = 48000;
  // Longest path or server name a record keeps: what the document window's
  // announcement slot can carry.
  size_t maxRecordPath = protocol::kAnnouncementPathField - 1;

  // A connection that has not joined, linked or asked for a download after this
  // long is closed, so that idle sockets cannot hold the server at its descriptor
  // limit. Clients send their first packet right after connecting.
  uint32_t joinTimeoutMs = 30000;

  // Transfer connections linked to one member at a time; the window uses one
  // per upload.
  size_t maxLinksPerMember = 4;
};

}  // namespace strongbox
