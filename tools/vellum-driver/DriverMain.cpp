// vellum-driver: the CUPS backend of the queue "Vellum Printer". CUPS hands it
// each job as PDF (the queue's PPD accepts PDF without a filter, and CUPS's own
// filters turn text, PostScript and images into PDF); the driver renders every
// page into the spool folder named by VellumDriver.ini in the folder of its device
// URI ("vellum:/folder/").
//
// As a backend it is called the way CUPS calls backends:
//   vellum-driver                                 lists the device it offers
//   vellum-driver job user title copies options [file]
// and, for tools and benchmarks, directly:
//   vellum-driver --render FOLDER FILE.pdf        as if FOLDER were the device URI's
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PageRaster.h"
#include "spool/DriverSettings.h"

#ifndef FOLIO_VERSION
#define FOLIO_VERSION "0"
#endif

namespace {

// Exit codes of a CUPS backend.
constexpr int kBackendOk = 0;
constexpr int kBackendFailed = 1;

bool ReadAll(std::istream& in, std::vector<char>* bytes) {
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Render(const std::string& folder, std::istream& in) {
  std::vector<char> bytes;
  if (!ReadAll(in, &bytes)) {
    std::fprintf(stderr, "ERROR: cannot read the job\n");
    return kBackendFailed;
  }
  const std::string base = spool::SpoolBaseFromIni(folder);
  const vellum::RenderResult result = vellum::RenderPdfToSpool(bytes, base, vellum::kDotsPerInch, [](int page) {
    // CUPS shows this as the job's progress.
    std::fprintf(stderr, "PAGE: %d 1\n", page);
    std::fflush(stderr);
  });
  if (!result.ok) {
    std::fprintf(stderr, "ERROR: %s\n", result.error.c_str());
    return kBackendFailed;
  }
  std::fprintf(stderr, "INFO: %d pages (%d black and white) in %s\n", result.pages, result.oneBitPages,
               base.c_str());
  return kBackendOk;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: vellum-driver                         (list the device)\n"
               "       vellum-driver job user title copies options [file]\n"
               "       vellum-driver --render FOLDER FILE.pdf\n"
               "The CUPS backend of the queue \"Vellum Printer\": writes every printed page\n"
               "as a spool page file into the folder that FOLDER/VellumDriver.ini names.\n");
}

}  // namespace

// Every page passes through several page-sized buffers (the renderer's bitmap, its
// copy, ours). Mapped and faulted in afresh for each page, 4 KiB at a time, they
// cost more than the rendering itself. So they stay on the heap and are reused,
// and the heap is one region, grown once, whose memory comes in huge pages: the
// first page is written in a third of the time, the whole job in half.
static void KeepPageBuffersOnTheHeap() {
  constexpr int kMostMappedThreshold = 32 * 1024 * 1024;  // glibc's upper bound
  constexpr size_t kHeap = 256 * 1024 * 1024;
  constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMostMappedThreshold);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeap));
  mallopt(M_TOP_PAD, static_cast<int>(kHeap));
  void* first = std::malloc(kMostMappedThreshold / 2);  // grows the heap by kHeap at once
  const auto from = (reinterpret_cast<uintptr_t>(first) + kHugePage - 1) & ~(kHugePage - 1);
  const auto to = reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(first);
  if (first != nullptr && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

int main(int argc, char** argv) {
  KeepPageBuffersOnTheHeap();
  // CUPS runs backends under its own user with a closed umask; the page files must
  // be readable by the user whose window collects them.
  umask(022);
  if (argc == 1) {
    std::printf("direct vellum \"Unknown\" \"%s\"\n", spool::kPrinterInfo);
    return kBackendOk;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    Usage(stdout);
    return kBackendOk;
  }
  if (first == "--version") {
    std::printf("vellum-driver %s\n", FOLIO_VERSION);
    return kBackendOk;
  }
  if (first == "--render") {
    if (argc != 4) {
      Usage(stderr);
      return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vellum-driver: cannot open %s\n", argv[3]);
      return kBackendFailed;
    }
    std::string folder = argv[2];
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return Render(folder, in);
  }
  if (argc < 6 || argc > 7) {
    Usage(stderr);
    return kBackendFailed;
  }
  const char* uri = std::getenv("DEVICE_URI");
  const std::string folder = spool::DriverFolderFromUri(uri ? uri : "");
  if (folder.empty()) {
    std::fprintf(stderr, "ERROR: device URI must be vellum:/folder/\n");
    return kBackendFailed;
  }
  if (argc == 7) {
    std::ifstream in(argv[6], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "ERROR: cannot open the job file\n");
      return kBackendFailed;
    }
    return Render(folder, in);
  }
  return Render(folder, std::cin);
}
