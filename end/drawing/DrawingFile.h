// The drawing file (.skt) kept beside a document: the drawings of all its pages.
//
//   offset 0  4    "SKT "
//          4  i32  page count
//          8  ...  one block per page, page 0 first: a u32 byte count N, then N
//                  bytes of records back to back (head and tail each)
//
// Nothing follows the last block; there is no version field. This is the one
// reader and writer of the format: the document window, pgx and the fuzz targets
// all go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drawing/DrawRecord.h"

class QIODevice;

namespace drawing {

inline constexpr char kDrawingFileMagic[4] = {'S', 'K', 'T', ' '};
inline constexpr size_t kDrawingFileHeaderSize = 8;

// Whether the first bytes of a file are a drawing file's magic.
bool StartsDrawingFile(const uint8_t* bytes, size_t size);

// Reads the header at the device's position. False when the file ends before the
// page count or does not start with the magic.
bool ReadDrawingFileHeader(QIODevice& file, int32_t* pages);
bool WriteDrawingFileHeader(QIODevice& file, uint32_t pages);

// Writes one block: the byte count, then the records back to back.
bool WriteDrawBlock(QIODevice& file, const std::vector<const DrawRecord*>& records);

// Reads one block at the device's position. Stops safely where the file ends inside
// the block or a record runs past the block's byte count; in the second case the
// position is moved to the block's end so that the next block can still be read.
// Returns the records read; `complete` tells whether the whole block was read.
std::vector<DrawRecord> ReadDrawBlock(QIODevice& file, bool* complete);

}  // namespace drawing
