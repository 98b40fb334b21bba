/*
 * Checks PageCodec on page-like bit buffers. Round trips must be exact from 0 bytes up to 273,624
 * bytes, and incompressible noise must fit WorstCase. Decompress must return -1 for too small an
 * output, cut-short, extended, garbage or empty input.
 */
#include <gtest/gtest.h>

#include "end/imaging/ImagingTestSupport.h"
#include "imaging/PageCodec.h"

namespace {

using imaging::PageCodec;
using imaging_test::Bytes;

Bytes PageBits(size_t size) {
  // Mostly white with runs of black, like a printed text page.
  Bytes bits(size, 0xFF);
  // Every 37th byte takes the low byte of i * 7; for example, i = 37 gives 3.
  for (size_t i = 0; i < size; i += 37) bits[i] = static_cast<uint8_t>(i * 7);
  return bits;
}

Bytes Compress(const Bytes& raw) {
  PageCodec codec;
  // The buffer is sized by WorstCase, then shrunk to the length Compress returns.
  Bytes out(PageCodec::WorstCase(raw.size()));
  out.resize(codec.Compress(raw.data(), raw.size(), out.data()));
  return out;
}

TEST(PageCodec, RoundTripsExactly) {
  for (size_t size : {size_t(0), size_t(1), size_t(4), size_t(12 * 100), size_t(156 * 1754)}) {
    const Bytes raw = PageBits(size);
    const Bytes packed = Compress(raw);
    ASSERT_FALSE(packed.empty());
    Bytes back(size);
    PageCodec codec;
    EXPECT_EQ(codec.Decompress(packed.data(), packed.size(), back.data(), back.size()), long(size));
    EXPECT_EQ(back, raw);
  }
}

TEST(PageCodec, IncompressibleDataFitsTheWorstCase) {
  Bytes noise(5000);
  uint32_t state = 7;
  // A fixed linear congruential sequence whose top byte is kept, so the noise is the same on every
  // run.
  for (auto& b : noise) b = static_cast<uint8_t>((state = state * 1664525 + 1013904223) >> 24);
  const Bytes packed = Compress(noise);
  EXPECT_LE(packed.size(), PageCodec::WorstCase(noise.size()));
  Bytes back(noise.size());
  PageCodec codec;
  EXPECT_EQ(codec.Decompress(packed.data(), packed.size(), back.data(), back.size()), 5000);
  EXPECT_EQ(back, noise);
}

TEST(PageCodec, DecompressRefusesWhatDoesNotFitOrIsDamaged) {
  const Bytes raw = PageBits(4096);
  const Bytes packed = Compress(raw);
  PageCodec codec;
  Bytes out(raw.size() + 64, 0xAB);
  // One byte too few: refused, and nothing written past the stated capacity.
  EXPECT_EQ(codec.Decompress(packed.data(), packed.size(), out.data(), raw.size() - 1), -1);
  // The refusal must not write past the stated capacity, so every byte from there on keeps its
  // 0xAB fill.
  for (size_t i = raw.size() - 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << i;
  // Cut short, trailing bytes, garbage, nothing.
  EXPECT_EQ(codec.Decompress(packed.data(), packed.size() - 1, out.data(), out.size()), -1);
  Bytes longer = packed;
  longer.push_back(0);
  EXPECT_EQ(codec.Decompress(longer.data(), longer.size(), out.data(), out.size()), -1);
  const Bytes garbage(100, 0xFF);
  EXPECT_EQ(codec.Decompress(garbage.data(), garbage.size(), out.data(), out.size()), -1);
  EXPECT_EQ(codec.Decompress(packed.data(), 0, out.data(), out.size()), -1);
}

}  // namespace
