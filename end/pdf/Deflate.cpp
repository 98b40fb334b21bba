/*
 * Compresses a whole buffer in one pass into an output sized by deflateBound. zlib gets the input
 * in pieces no larger than half its counter's range, and the last piece is flagged with Z_FINISH.
 */
#include "pdf/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace pdf {

std::vector<uint8_t> Deflate(const uint8_t* data, size_t size, int level) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) return {};
  std::vector<uint8_t> out;
  try {
    out.resize(deflateBound(&stream, static_cast<uLong>(size)));
  } catch (const std::bad_alloc&) {
    deflateEnd(&stream);
    return {};
  }
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // Input is handed over in pieces that fit zlib's counters.
  int status = Z_OK;
  size_t fed = 0;
  do {
    const size_t piece = std::min<size_t>(size - fed, std::numeric_limits<uInt>::max() / 2);
    stream.next_in = const_cast<Bytef*>(data + fed);
    stream.avail_in = static_cast<uInt>(piece);
    fed += piece;
    status = deflate(&stream, fed == size ? Z_FINISH : Z_NO_FLUSH);
  } while (status == Z_OK && fed < size);
  while (status == Z_OK) status = deflate(&stream, Z_FINISH);
  // total_out is the count of bytes written. Any status other than Z_STREAM_END gives an empty
  // vector.
  out.resize(status == Z_STREAM_END ? stream.total_out : 0);
  deflateEnd(&stream);
  return out;
}

}  // namespace pdf
