#include "imaging/JpegFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

// libjpeg reports fatal errors through an error exit that must not return. Ours
// jumps back to the function that set the jump buffer. Every function that runs
// between that setjmp and a libjpeg call holds only plain data, so the jump skips
// no destructor; everything with a destructor lives in the callers.

namespace imaging {
namespace {

// A progressive file can make the decoder redo the whole image for every scan;
// real encoders write at most a few dozen.
constexpr int kMaxScans = 500;
// Rows passed to libjpeg per call.
constexpr int kRowsPerCall = 16;

struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

ErrorManager* ErrorsOf(j_common_ptr cinfo) { return reinterpret_cast<ErrorManager*>(cinfo->err); }

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
  ErrorManager* errors = ErrorsOf(cinfo);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings about damaged but decodable data are not shown.
void OnOutputMessage(j_common_ptr) {}

void OnProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    ErrorManager* errors = ErrorsOf(cinfo);
    std::snprintf(errors->message, sizeof errors->message, "JPEG file has more than %d scans",
                  kMaxScans);
    std::longjmp(errors->jump, 1);
  }
}

jpeg_error_mgr* InitErrors(ErrorManager* errors) {
  jpeg_std_error(&errors->pub);
  errors->pub.error_exit = OnErrorExit;
  errors->pub.output_message = OnOutputMessage;
  errors->message[0] = '\0';
  return &errors->pub;
}

// Growing memory destination on malloc/realloc: the buffer stays reachable from
// `buffer` whatever happens, so the caller can always free it.
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first member
  uint8_t* buffer;
  size_t capacity;
  size_t initialCapacity;
  size_t length;
};

MemoryDestination* DestinationOf(j_compress_ptr cinfo) {
  return reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

void InitMemoryDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  if (!dest->buffer) {
    dest->buffer = static_cast<uint8_t*>(std::malloc(dest->initialCapacity));
    if (!dest->buffer) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest->capacity = dest->initialCapacity;
  }
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->capacity;
}

boolean EmptyMemoryDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  const size_t grown = dest->capacity * 2;
  auto* bigger = static_cast<uint8_t*>(std::realloc(dest->buffer, grown));
  if (!bigger) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  dest->buffer = bigger;
  dest->pub.next_output_byte = bigger + dest->capacity;
  dest->pub.free_in_buffer = grown - dest->capacity;
  dest->capacity = grown;
  return TRUE;
}

void TermMemoryDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  dest->length = dest->capacity - dest->pub.free_in_buffer;
}

struct DecodeJob {
  FILE* file = nullptr;           // source: a file ...
  const uint8_t* data = nullptr;  // ... or memory
  size_t size = 0;                // bytes of the source (a file's length)
  uint64_t maxPixels = kMaxImagePixels;
  bool headerOnly = false;
  uint32_t minWidth = 0;  // above 0: decode at the smallest 1/2, 1/4, 1/8 at least this wide
  Bitmap* out = nullptr;
  bool outOfMemory = false;
};

void StoreCmykRow(const JSAMPLE* in, uint8_t* out, uint32_t width, bool inverted) {
  // Adobe files store the inks inverted (255 = no ink).
  for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    out[0] = static_cast<uint8_t>(y * k / 255);
    out[1] = static_cast<uint8_t>(m * k / 255);
    out[2] = static_cast<uint8_t>(c * k / 255);
  }
}

// Every scan of a Huffman-coded frame spends at least one bit on each block of
// each component it covers (the DC code of a block has no code shorter than
// one bit), and each component has at least as many blocks as the frame has
// MCUs. A file with fewer bits than MCUs cannot be whole, however much of it
// libjpeg would pad; refusing it keeps a few bytes from claiming an image of
// hundreds of megabytes. Arithmetic coding can spend less than a bit: not
// checked.
bool HoldsItsImage(j_decompress_ptr cinfo, uint64_t sourceBytes) {
  if (cinfo->arith_code) return true;
  int maxH = 1, maxV = 1;
  for (int i = 0; i < cinfo->num_components; ++i) {
    maxH = std::max(maxH, cinfo->comp_info[i].h_samp_factor);
    maxV = std::max(maxV, cinfo->comp_info[i].v_samp_factor);
  }
  const uint64_t across = (cinfo->image_width + 8u * maxH - 1) / (8u * maxH);
  const uint64_t down = (cinfo->image_height + 8u * maxV - 1) / (8u * maxV);
  return across * down <= sourceBytes * 8;
}

bool RunDecode(j_decompress_ptr cinfo, ErrorManager* errors, jpeg_progress_mgr* progress,
               DecodeJob* job) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(cinfo);
  progress->progress_monitor = OnProgress;
  cinfo->progress = progress;
  if (job->file) {
    jpeg_stdio_src(cinfo, job->file);
  } else {
    jpeg_mem_src(cinfo, job->data, static_cast<unsigned long>(job->size));
  }
  jpeg_read_header(cinfo, TRUE);
  if (job->headerOnly) return true;

  if (static_cast<uint64_t>(cinfo->image_width) * cinfo->image_height > job->maxPixels) {
    job->outOfMemory = true;
    return false;
  }
  if (!HoldsItsImage(cinfo, job->size)) {
    std::snprintf(errors->message, sizeof errors->message, "a JPEG file of %llu bytes cannot hold a %u x %u image",
                  static_cast<unsigned long long>(job->size), cinfo->image_width, cinfo->image_height);
    return false;
  }
  if (job->minWidth > 0) {
    // The decoder scales while it decodes: 1/8 costs a fraction of the full work.
    unsigned denom = 8;
    while (denom > 1 && (cinfo->image_width + denom - 1) / denom < job->minWidth) denom /= 2;
    cinfo->scale_num = 1;
    cinfo->scale_denom = denom;
  }
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo->out_color_space = JCS_EXT_BGR;  // straight into our pixel order
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;  // converted to RGB below
      break;
    default:
      break;  // unknown colour spaces: rows are filled white
  }
  jpeg_start_decompress(cinfo);

  Bitmap* out = job->out;
  const uint32_t width = cinfo->output_width;
  const uint32_t height = cinfo->output_height;
  if (!out->Allocate(width, height, 24, job->maxPixels)) {
    job->outOfMemory = true;
    return false;
  }
  out->ClearRowPadding();

  // Scanline s (from the top, 0-based) goes to buffer row height - 1 - s.
  if (cinfo->out_color_space == JCS_EXT_BGR) {
    JSAMPROW rows[kRowsPerCall];
    while (cinfo->output_scanline < height) {
      const uint32_t first = cinfo->output_scanline;
      const uint32_t count = std::min<uint32_t>(kRowsPerCall, height - first);
      for (uint32_t i = 0; i < count; ++i) rows[i] = out->Row(height - 1 - (first + i));
      if (jpeg_read_scanlines(cinfo, rows, count) == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    }
  } else {
    const bool cmyk = cinfo->out_color_space == JCS_CMYK && cinfo->output_components == 4;
    JSAMPARRAY scratch = (*cinfo->mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
        width * static_cast<JDIMENSION>(cinfo->output_components), 1);
    while (cinfo->output_scanline < height) {
      uint8_t* row = out->Row(height - 1 - cinfo->output_scanline);
      if (jpeg_read_scanlines(cinfo, scratch, 1) == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
      if (cmyk) {
        StoreCmykRow(scratch[0], row, width, cinfo->saw_Adobe_marker);
      } else {
        std::memset(row, 0xFF, static_cast<size_t>(width) * 3);
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

JpegHeader::Colours ColoursOf(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE: return JpegHeader::Colours::kGray;
    case JCS_RGB: return JpegHeader::Colours::kRgb;
    case JCS_YCbCr: return JpegHeader::Colours::kYcc;
    case JCS_CMYK: return JpegHeader::Colours::kCmyk;
    case JCS_YCCK: return JpegHeader::Colours::kYcck;
    default: return JpegHeader::Colours::kOther;
  }
}

// Runs a decode job; the decompressor is always destroyed here.
bool Decode(DecodeJob* job, std::string* error, JpegHeader* header = nullptr) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager errors;
  jpeg_progress_mgr progress;
  std::memset(&progress, 0, sizeof progress);
  cinfo.err = InitErrors(&errors);
  const bool ok = RunDecode(&cinfo, &errors, &progress, job);
  if (ok && header) {
    header->width = cinfo.image_width;
    header->height = cinfo.image_height;
    header->components = cinfo.num_components;
    header->colours = ColoursOf(cinfo.jpeg_color_space);
    header->adobe = cinfo.saw_Adobe_marker;
    header->densityUnit = cinfo.saw_JFIF_marker ? cinfo.density_unit : 0;
    header->xDensity = cinfo.X_density;
    header->yDensity = cinfo.Y_density;
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) {
    if (job->out) job->out->Reset();
    if (error) *error = job->outOfMemory ? kJpegOutOfMemory : errors.message;
  }
  return ok;
}

struct EncodeJob {
  const Bitmap* image = nullptr;
  int quality = kJpegPageQuality;
  FILE* file = nullptr;                  // destination: a file ...
  MemoryDestination* memory = nullptr;  // ... or memory
};

bool RunEncode(j_compress_ptr cinfo, ErrorManager* errors, EncodeJob* job) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_compress(cinfo);
  if (job->file) {
    jpeg_stdio_dest(cinfo, job->file);
  } else {
    job->memory->pub.init_destination = InitMemoryDestination;
    job->memory->pub.empty_output_buffer = EmptyMemoryDestination;
    job->memory->pub.term_destination = TermMemoryDestination;
    cinfo->dest = &job->memory->pub;
  }
  const Bitmap& image = *job->image;
  cinfo->image_width = image.width;
  cinfo->image_height = image.height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_EXT_BGR;  // our pixel order, no copy per row
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, std::clamp(job->quality, 0, 100), TRUE);
  jpeg_start_compress(cinfo, TRUE);
  JSAMPROW rows[kRowsPerCall];
  while (cinfo->next_scanline < image.height) {
    const uint32_t first = cinfo->next_scanline;
    const uint32_t count = std::min<uint32_t>(kRowsPerCall, image.height - first);
    for (uint32_t i = 0; i < count; ++i)
      rows[i] = const_cast<JSAMPROW>(image.Row(image.height - 1 - (first + i)));
    jpeg_write_scanlines(cinfo, rows, count);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

bool Encode(EncodeJob* job, std::string* error) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager errors;
  cinfo.err = InitErrors(&errors);
  const bool ok = RunEncode(&cinfo, &errors, job);
  jpeg_destroy_compress(&cinfo);
  if (!ok && error) *error = errors.message;
  return ok;
}

bool Encodable(const Bitmap& image) {
  return image.bitsPerPixel == 24 && image.width != 0 && image.height != 0 &&
         image.bits.size() >= image.Stride() * image.height;
}

}  // namespace

std::string FormatPathMessage(const char* format, const std::string& path) {
  std::string text = format;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, path);
  return text;
}

bool ReadJpegFile(const std::string& path, Bitmap* out, std::string* error,
                  const DecodeLimits& limits) {
  out->Reset();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    if (error) *error = FormatPathMessage(kJpegReadCantOpen, path);
    return false;
  }
  DecodeJob job;
  job.file = file;
  // Only a regular file's length is known beforehand.
  struct stat info {};
  const bool regular = ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  job.size = regular ? static_cast<size_t>(info.st_size) : SIZE_MAX / 16;
  job.maxPixels = limits.maxPixels;
  job.out = out;
  const bool ok = Decode(&job, error);
  std::fclose(file);
  return ok;
}

bool ReadJpegMemory(const uint8_t* data, size_t size, Bitmap* out, std::string* error,
                    const DecodeLimits& limits) {
  DecodeJob job;
  job.data = data;
  job.size = size;
  job.maxPixels = limits.maxPixels;
  job.out = out;
  return Decode(&job, error);
}

bool ReadJpegMemoryScaled(const uint8_t* data, size_t size, uint32_t minWidth, Bitmap* out,
                          std::string* error, const DecodeLimits& limits) {
  DecodeJob job;
  job.data = data;
  job.size = size;
  job.maxPixels = limits.maxPixels;
  job.minWidth = std::max<uint32_t>(minWidth, 1);
  job.out = out;
  return Decode(&job, error);
}

bool ReadJpegSize(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  JpegHeader header;
  if (!ReadJpegHeader(data, size, &header)) return false;
  *width = header.width;
  *height = header.height;
  return true;
}

bool ReadJpegHeader(const uint8_t* data, size_t size, JpegHeader* header) {
  DecodeJob job;
  job.data = data;
  job.size = size;
  job.headerOnly = true;
  return Decode(&job, nullptr, header);
}

bool WriteJpegFile(const std::string& path, const Bitmap& image, int quality,
                   std::string* error) {
  if (!Encodable(image)) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    if (error) *error = FormatPathMessage(kJpegWriteCantOpen, path);
    return false;
  }
  EncodeJob job;
  job.image = &image;
  job.quality = quality;
  job.file = file;
  bool ok = Encode(&job, error);
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    if (error) *error = FormatPathMessage(kJpegWriteCantOpen, path);
  }
  if (!ok) std::remove(path.c_str());
  return ok;
}

bool EncodeJpeg(const Bitmap& image, int quality, std::vector<uint8_t>* out,
                std::string* error) {
  out->clear();
  if (!Encodable(image)) return false;
  MemoryDestination memory;
  std::memset(&memory, 0, sizeof memory);
  // A page at quality 75 usually needs a tenth of its raw size or less.
  memory.initialCapacity = std::max<size_t>(64 * 1024, image.bits.size() / 8);
  EncodeJob job;
  job.image = &image;
  job.quality = quality;
  job.memory = &memory;
  const bool ok = Encode(&job, error);
  if (ok) out->assign(memory.buffer, memory.buffer + memory.length);
  std::free(memory.buffer);
  return ok;
}

}  // namespace imaging
