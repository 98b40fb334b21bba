// Small image files that claim huge images, for the tests of the readers and of
// pgx: a few bytes must not cost hundreds of megabytes.
#pragma once

#include <cstdlib>

#include <jpeglib.h>

#include "end/imaging/ImagingTestSupport.h"

namespace imaging_test {

// A GIF whose one image claims width x height pixels over `dataBytes` bytes of
// codes (all zero: every code is colour 0), without a colour table.
inline Bytes ClaimingGif(uint16_t width, uint16_t height, size_t dataBytes) {
  Bytes out = GifHeader("GIF89a", width, height, {});
  out.push_back(0x2C);
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, width);
  PutU16(out, height);
  out.push_back(0);
  out.push_back(2);  // minimum code size
  for (size_t left = dataBytes; left > 0;) {
    const size_t n = std::min<size_t>(left, 255);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), n, 0);
    left -= n;
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

// A progressive JPEG whose frame header claims width x height, cut two bytes
// into the data of its first scan: libjpeg would pad the rest.
inline Bytes CutProgressiveJpeg(uint16_t width, uint16_t height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 16;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_simple_progression(&cinfo);
  for (int i = 0; i < 3; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(16 * 3, 128);
  while (cinfo.next_scanline < 16) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  // Walk the segments: patch the frame header, cut after the first scan header.
  for (size_t at = 2; at + 4 <= file.size();) {
    const uint8_t marker = file[at + 1];
    const size_t length = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
    if (marker == 0xC2) {
      file[at + 5] = static_cast<uint8_t>(height >> 8);
      file[at + 6] = static_cast<uint8_t>(height);
      file[at + 7] = static_cast<uint8_t>(width >> 8);
      file[at + 8] = static_cast<uint8_t>(width);
    }
    if (marker == 0xDA) {
      file.resize(std::min(file.size(), at + 2 + length + 2));
      break;
    }
    at += 2 + length;
  }
  return file;
}

}  // namespace imaging_test
