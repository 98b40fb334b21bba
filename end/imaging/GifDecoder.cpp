#include "imaging/GifDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "coding/LittleEndian.h"

namespace imaging {
namespace {

constexpr size_t kHeaderSize = 13;
constexpr size_t kDescriptorSize = 9;
constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;
// Files beyond this are not GIF images anyone would show.
constexpr size_t kMaxFileSize = size_t{1} << 30;

// Reads LZW codes, least-significant bit first, from the sub-blocks of one image.
class CodeReader {
 public:
  CodeReader(const std::vector<uint8_t>& data, size_t* cursor) : data_(data), cursor_(*cursor) {}

  // False when the image's data has run out (its terminator or the end of the data).
  bool ReadCode(int bits, int* code) {
    while (held_ < bits) {
      uint8_t byte;
      if (!NextByte(&byte)) return false;
      buffer_ |= static_cast<uint32_t>(byte) << held_;
      held_ += 8;
    }
    *code = static_cast<int>(buffer_ & ((1u << bits) - 1));
    buffer_ >>= bits;
    held_ -= bits;
    return true;
  }

  // Moves the cursor behind the image's terminator, skipping whatever the decoder
  // left unread. False when the data ends first.
  bool Finish() {
    if (atTerminator_) {
      ++cursor_;
      return true;
    }
    if (dataEnded_) return false;
    cursor_ += left_;
    for (;;) {
      if (cursor_ >= data_.size()) return false;
      const uint8_t length = data_[cursor_++];
      if (length == 0) return true;
      cursor_ += length;
    }
  }

 private:
  bool NextByte(uint8_t* byte) {
    if (atTerminator_ || dataEnded_) return false;
    if (left_ == 0) {
      if (cursor_ >= data_.size()) return dataEnded_ = true, false;
      const uint8_t length = data_[cursor_];
      if (length == 0) return atTerminator_ = true, false;  // cursor stays on it
      ++cursor_;
      left_ = length;
    }
    if (cursor_ >= data_.size()) return dataEnded_ = true, false;
    *byte = data_[cursor_++];
    --left_;
    return true;
  }

  const std::vector<uint8_t>& data_;
  size_t& cursor_;
  unsigned left_ = 0;  // bytes left in the current sub-block
  uint32_t buffer_ = 0;
  int held_ = 0;
  bool atTerminator_ = false;
  bool dataEnded_ = false;
};

// Places pixels row by row, in the four passes of an interlaced image.
class PixelWriter {
 public:
  explicit PixelWriter(GifImage& image) : image_(image) {}

  bool Done() const { return done_; }

  void Put(uint8_t pixel) {
    if (done_) return;
    image_.pixels[static_cast<size_t>(row_) * image_.stride + column_] = pixel;
    if (++column_ == image_.width) {
      column_ = 0;
      NextRow();
    }
  }

 private:
  void NextRow() {
    if (!image_.interlaced) {
      done_ = ++row_ >= image_.height;
      return;
    }
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    row_ += kStep[pass_];
    while (row_ >= image_.height) {
      if (++pass_ == 4) {
        done_ = true;
        return;
      }
      row_ = kStart[pass_];
    }
  }

  GifImage& image_;
  int row_ = 0;
  int column_ = 0;
  int pass_ = 0;
  bool done_ = false;
};

// Decodes the code stream into the image. False when the stream is damaged: a code
// beyond the next free one, a string whose prefixes do not descend, or a first code
// that is no colour. Decoding stops once every pixel is placed or the data ends.
bool DecodeCodes(CodeReader& reader, int minCodeSize, GifImage& image) {
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t stack[kTableSize];
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  const int firstFree = clear + 2;
  // A stream that does not begin with a clear code decodes as if it did.
  int codeBits = minCodeSize + 1;
  int nextFree = firstFree;
  int previous = -1;
  uint8_t previousFirst = 0;
  PixelWriter writer(image);

  while (!writer.Done()) {
    int code;
    if (!reader.ReadCode(codeBits, &code)) break;  // keep what arrived
    if (code == clear) {
      codeBits = minCodeSize + 1;
      nextFree = firstFree;
      previous = -1;
      continue;
    }
    if (code == end) break;
    if (previous < 0) {
      if (code >= clear) return false;
      writer.Put(static_cast<uint8_t>(code));
      previous = code;
      previousFirst = static_cast<uint8_t>(code);
      continue;
    }

    uint8_t first;
    int length = 0;
    if (code < nextFree) {
      int at = code;
      while (at >= firstFree) {
        stack[length++] = suffix[at];
        if (prefix[at] >= at) return false;
        at = prefix[at];
      }
      first = static_cast<uint8_t>(at);
      stack[length++] = first;
    } else if (code == nextFree) {
      // The string of the previous code followed by its own first character.
      first = previousFirst;
      stack[length++] = first;
      int at = previous;
      while (at >= firstFree) {
        stack[length++] = suffix[at];
        if (prefix[at] >= at) return false;
        at = prefix[at];
      }
      stack[length++] = static_cast<uint8_t>(at);
    } else {
      return false;
    }
    while (length > 0) writer.Put(stack[--length]);

    if (nextFree < kTableSize) {
      prefix[nextFree] = static_cast<uint16_t>(previous);
      suffix[nextFree] = first;
      ++nextFree;
      if (nextFree == (1 << codeBits) && codeBits < kMaxCodeBits) ++codeBits;
    }
    previous = code;
    previousFirst = first;
  }
  return true;
}

// The most pixels `dataBytes` of codes can give. Codes are at least
// minCodeSize + 1 bits wide; the k-th code after a clear gives at most k pixels
// (each table entry is one longer than an earlier string), and none gives more
// than the table's size.
uint64_t MostPixels(uint64_t dataBytes, int minCodeSize) {
  const uint64_t codes = dataBytes * 8 / static_cast<uint64_t>(minCodeSize + 1);
  const uint64_t ramp = std::min<uint64_t>(codes, kTableSize);
  return ramp * (ramp + 1) / 2 + (codes - ramp) * kTableSize;
}

void StoreColours(const uint8_t* rgb, int entries, GifImage& image) {
  for (int i = 0; i < entries; ++i) {
    image.colours[i * 4 + 0] = rgb[i * 3 + 2];
    image.colours[i * 4 + 1] = rgb[i * 3 + 1];
    image.colours[i * 4 + 2] = rgb[i * 3 + 0];
    image.colours[i * 4 + 3] = 0;
  }
  image.colourCount = entries;
}

}  // namespace

bool GifImage::ToBitmap(Bitmap* out) const {
  if (width <= 0 || height <= 0 ||
      !out->Allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 24)) {
    out->Reset();
    return false;
  }
  out->ClearRowPadding();
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = pixels.data() + static_cast<size_t>(y) * stride;
    uint8_t* dst = out->Row(static_cast<uint32_t>(height - 1 - y));
    for (int x = 0; x < width; ++x, dst += 3) std::memcpy(dst, &colours[src[x] * 4], 3);
  }
  return true;
}

void GifDecoder::Release() {
  globalPalette_.clear();
  globalPalette_.shrink_to_fit();
  data_.clear();
  data_.shrink_to_fit();
  cursor_ = 0;
  globalEntries_ = 0;
  screenWidth_ = screenHeight_ = background_ = 0;
  disposal_ = delay_ = transparentIndex_ = 0;
  transparentFlag_ = false;
  transparentColour_ = 0;
}

bool GifDecoder::Load(const std::string& path, int* width, int* height) {
  Release();
  if (width) *width = 0;
  if (height) *height = 0;
  problem_ = GifProblem::kUnreadable;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got;
  bool tooBig = false, noMemory = false;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (bytes.size() + got > kMaxFileSize) {
      tooBig = true;
      break;
    }
    try {
      bytes.insert(bytes.end(), chunk, chunk + got);
    } catch (const std::bad_alloc&) {
      noMemory = true;
      break;
    }
  }
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (noMemory) problem_ = GifProblem::kOutOfMemory;
  if (tooBig || readError || noMemory) return false;
  return LoadMemory(bytes.data(), bytes.size(), width, height);
}

bool GifDecoder::LoadMemory(const uint8_t* data, size_t size, int* width, int* height) {
  Release();
  if (width) *width = 0;
  if (height) *height = 0;
  problem_ = GifProblem::kUnreadable;
  if (size < kHeaderSize || size > kMaxFileSize) return false;
  if (std::memcmp(data, "GIF8", 4) != 0 || (data[4] != '7' && data[4] != '9') || data[5] != 'a')
    return false;
  const uint8_t packed = data[10];
  const int entries = (packed & 0x80) ? 2 << (packed & 7) : 0;
  const size_t tableBytes = static_cast<size_t>(entries) * 3;
  if (size - kHeaderSize < tableBytes) return false;

  try {
    globalPalette_.assign(data + kHeaderSize, data + kHeaderSize + tableBytes);
    data_.assign(data + kHeaderSize + tableBytes, data + size);
  } catch (const std::bad_alloc&) {
    Release();
    problem_ = GifProblem::kOutOfMemory;
    return false;
  }
  problem_ = GifProblem::kNone;
  globalEntries_ = entries;
  screenWidth_ = coding::DecodeU16(data + 6);
  screenHeight_ = coding::DecodeU16(data + 8);
  background_ = data[11];
  if (width) *width = screenWidth_;
  if (height) *height = screenHeight_;
  return true;
}

bool GifDecoder::Take(uint8_t* byte) {
  if (cursor_ >= data_.size()) return false;
  *byte = data_[cursor_++];
  return true;
}

bool GifDecoder::SkipSubBlocks() {
  for (;;) {
    uint8_t length;
    if (!Take(&length)) return false;
    if (length == 0) return true;
    cursor_ += length;
  }
}

bool GifDecoder::SkipExtension(uint8_t label) {
  if (label == 0xF9) {
    // Graphic control: size byte, packed, delay, transparent index, terminator.
    uint8_t size;
    if (!Take(&size)) return false;
    if (size >= 4 && cursor_ + 4 <= data_.size()) {
      const uint8_t* fields = data_.data() + cursor_;
      disposal_ = fields[0] & 0x1C;
      transparentFlag_ = (fields[0] & 1) != 0;
      delay_ = coding::DecodeU16(fields + 1);
      transparentIndex_ = fields[3];
    }
    cursor_ += size;
  }
  // Plain text, comment, application and unknown extensions: their sub-blocks.
  return SkipSubBlocks();
}

std::optional<GifImage> GifDecoder::NextImage() {
  problem_ = GifProblem::kNone;
  if (data_.empty()) return std::nullopt;
  bool rewound = false;
  for (;;) {
    uint8_t byte;
    if (!Take(&byte)) {
      Rewind();
      return std::nullopt;
    }
    if (byte == 0 || byte == 0x3B) {
      // The trailer: an animation starts again with its first image. A second
      // trailer in one walk means there is no image to find.
      Rewind();
      if (rewound) return std::nullopt;
      rewound = true;
      continue;
    }
    if (byte == 0x21) {
      uint8_t label;
      if (!Take(&label) || !SkipExtension(label)) {
        Rewind();
        return Refuse(GifProblem::kDamaged);
      }
      continue;
    }
    if (byte == 0x2C) {
      bool dataEnded = false;
      std::optional<GifImage> image = DecodeImage(&dataEnded);
      if (dataEnded) Rewind();
      return image;
    }
    return Refuse(GifProblem::kDamaged);  // the next call goes on behind this byte
  }
}

std::optional<GifImage> GifDecoder::Refuse(GifProblem problem) {
  problem_ = problem;
  return std::nullopt;
}

std::string GifDecoder::DescribeProblem() const {
  const std::string size = std::to_string(problemWidth_) + " x " + std::to_string(problemHeight_);
  switch (problem_) {
    case GifProblem::kNone: return {};
    case GifProblem::kUnreadable: return "not a readable GIF87a or GIF89a file";
    case GifProblem::kDamaged: return "the image data are damaged or cut short";
    case GifProblem::kTooLarge:
      return "a " + size + " image is larger than " + std::to_string(limits_.maxPixels) + " pixels";
    case GifProblem::kMoreThanItsData:
      return "a " + size + " image is more than its " + std::to_string(problemBytes_) +
             " bytes of data can hold";
    case GifProblem::kOutOfMemory:
      return problemWidth_ > 0 ? "not enough memory for a " + size + " image" : "not enough memory";
  }
  return {};
}

size_t GifDecoder::SubBlockBytes(size_t at) const {
  size_t total = 0;
  while (at < data_.size()) {
    const size_t length = data_[at++];
    if (length == 0) break;
    total += std::min(length, data_.size() - at);
    at += length;
  }
  return total;
}

std::optional<GifImage> GifDecoder::DecodeImage(bool* dataEnded) {
  if (data_.size() - cursor_ < kDescriptorSize) {
    *dataEnded = true;
    return Refuse(GifProblem::kDamaged);
  }
  GifImage image;
  const uint8_t* descriptor = data_.data() + cursor_;
  image.left = coding::DecodeU16(descriptor);
  image.top = coding::DecodeU16(descriptor + 2);
  image.width = coding::DecodeU16(descriptor + 4);
  image.height = coding::DecodeU16(descriptor + 6);
  const uint8_t flags = descriptor[8];
  image.interlaced = (flags & 0x40) != 0;
  cursor_ += kDescriptorSize;
  problemWidth_ = image.width;
  problemHeight_ = image.height;
  problemBytes_ = 0;

  if (flags & 0x80) {
    const int entries = 2 << (flags & 7);
    const size_t bytes = static_cast<size_t>(entries) * 3;
    if (data_.size() - cursor_ < bytes) {
      *dataEnded = true;
      return Refuse(GifProblem::kDamaged);
    }
    StoreColours(data_.data() + cursor_, entries, image);
    cursor_ += bytes;
  } else {
    StoreColours(globalPalette_.data(), globalEntries_, image);
  }
  if (transparentFlag_) {
    const uint8_t* entry = &image.colours[transparentIndex_ * 4];
    transparentColour_ = entry[2] | (entry[1] << 8) | (static_cast<uint32_t>(entry[0]) << 16);
  }

  uint8_t minCodeSize;
  if (!Take(&minCodeSize)) {
    *dataEnded = true;
    return Refuse(GifProblem::kDamaged);
  }
  problemBytes_ = SubBlockBytes(cursor_);
  CodeReader reader(data_, &cursor_);
  const auto skip = [&](GifProblem problem) {
    if (!reader.Finish()) *dataEnded = true;
    return Refuse(problem);
  };
  const uint64_t pixels = static_cast<uint64_t>(image.width) * image.height;
  // Pixels are 8-bit palette indexes, so the roots must fit in a byte.
  if (pixels == 0 || minCodeSize < 1 || minCodeSize > 8) return skip(GifProblem::kDamaged);
  if (pixels > limits_.maxPixels) return skip(GifProblem::kTooLarge);
  // A few bytes cannot claim a screenful: the claim must fit what the codes can give.
  if (pixels > MostPixels(problemBytes_, minCodeSize)) return skip(GifProblem::kMoreThanItsData);
  image.stride = ((image.width - 1) | 3) + 1;
  try {
    image.pixels.assign(static_cast<size_t>(image.stride) * image.height, 0);
  } catch (const std::bad_alloc&) {
    return skip(GifProblem::kOutOfMemory);
  }

  const bool decoded = DecodeCodes(reader, minCodeSize, image);
  if (!reader.Finish()) *dataEnded = true;
  if (!decoded) return Refuse(GifProblem::kDamaged);
  return image;
}

}  // namespace imaging
