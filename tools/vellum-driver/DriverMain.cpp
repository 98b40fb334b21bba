// vellum-driver: the CUPS backend of the queue "Vellum Printer". CUPS hands it
// each job as PDF (the queue's PPD accepts PDF without a filter, and CUPS's own
// filters turn text, PostScript and images into PDF); the driver renders every
// page into the job's own folder "<spool folder><user>/<job id>/" of the spool
// folder named by VellumDriver.ini in the folder of its device URI
// ("vellum:/folder/"). Installed owned by root with mode 0700, CUPS runs it as
// root: it makes the user's folder and writes the job as that user (JobAccess.h).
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
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JobAccess.h"
#include "PageRaster.h"
#include "spool/DriverSettings.h"
#include "spool/JobFolders.h"

#ifndef FOLIO_VERSION
#define FOLIO_VERSION "0"
#endif

namespace {

// Exit codes of a CUPS backend. A job that cannot be written is cancelled: the
// queue itself stays ready for everyone else's jobs.
constexpr int kBackendOk = 0;
constexpr int kBackendFailed = 1;
constexpr int kBackendCancelJob = 5;

// Job folders that nothing has touched for this long belong to jobs whose
// windows are gone.
constexpr time_t kStaleJobFolderSeconds = 60 * 60;

bool ReadAll(std::istream& in, std::vector<char>* bytes) {
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int RenderInto(const std::string& base, const std::vector<char>& bytes) {
  const vellum::RenderResult result = vellum::RenderPdfToSpool(bytes, base, vellum::kDotsPerInch, [](int page) {
    // CUPS shows this as the job's progress.
    std::fprintf(stderr, "PAGE: %d 1\n", page);
    std::fflush(stderr);
  });
  if (!result.ok) {
    std::fprintf(stderr, "ERROR: %s\n", result.error.c_str());
    return kBackendCancelJob;
  }
  std::fprintf(stderr, "INFO: %d pages (%d black and white) in %s\n", result.pages, result.oneBitPages,
               base.c_str());
  return kBackendOk;
}

int Render(const std::string& folder, std::istream& in) {
  std::vector<char> bytes;
  if (!ReadAll(in, &bytes)) {
    std::fprintf(stderr, "ERROR: cannot read the job\n");
    return kBackendFailed;
  }
  return RenderInto(spool::SpoolBaseFromIni(folder), bytes);
}

// A job from CUPS: the job is read while the driver may still be root (CUPS's job
// file is not the user's to read), its folder made for the user, and the PDF
// parsed and written only under the user's ids.
int PrintJob(const std::string& jobArgument, const std::string& userName, const std::string& driverFolder,
             std::istream& in) {
  const int job = vellum::ParseJobId(jobArgument);
  if (job == 0) {
    std::fprintf(stderr, "ERROR: not a job id: %s\n", jobArgument.c_str());
    return kBackendCancelJob;
  }
  std::string error;
  const std::optional<vellum::JobUser> user = vellum::ResolveJobUser(userName, &error);
  if (!user) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return kBackendCancelJob;
  }
  // Root writes only where no user can redirect it: the settings file and the
  // spool folder, and every folder above them, are root's (or, unprivileged, the
  // driver's own user's).
  const uid_t trusted = geteuid();
  const std::string ini = driverFolder + spool::kIniName;
  if (!vellum::IsTrustedFolder(driverFolder, trusted, &error) ||
      (::access(ini.c_str(), F_OK) == 0 && !vellum::IsTrustedFile(ini, trusted, &error))) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return kBackendFailed;
  }
  const std::string spoolFolder = spool::SpoolFolderFromIni(driverFolder);
  if (!vellum::IsTrustedFolder(spoolFolder, trusted, &error)) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return kBackendFailed;
  }
  std::vector<char> bytes;
  if (!ReadAll(in, &bytes)) {
    std::fprintf(stderr, "ERROR: cannot read the job\n");
    return kBackendFailed;
  }
  // The queue prints one job at a time: other jobs' folders that nobody has
  // touched for an hour are left over from windows that are gone.
  spool::RemoveStaleJobFolders(spoolFolder, job, std::time(nullptr) - kStaleJobFolderSeconds);
  const std::string userFolder = vellum::MakeUserFolder(spoolFolder, *user, &error);
  if (userFolder.empty() || !vellum::DropToUser(*user, &error)) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return kBackendCancelJob;
  }
  umask(077);
  const std::string folder = vellum::MakeJobFolder(userFolder, job, &error);
  if (folder.empty()) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return kBackendCancelJob;
  }
  return RenderInto(folder + spool::kSpoolBaseName, bytes);
}

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: vellum-driver                         (list the device)\n"
               "       vellum-driver job user title copies options [file]\n"
               "       vellum-driver --render FOLDER FILE.pdf\n"
               "The CUPS backend of the queue \"Vellum Printer\": writes every printed page\n"
               "as a spool page file into the job's folder of the spool folder that\n"
               "FOLDER/VellumDriver.ini names, for the job's user alone. CUPS runs it as\n"
               "root when it is owned by root with mode 0700; --render writes into that\n"
               "spool folder itself.\n");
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
    return PrintJob(argv[1], argv[2], folder, in);
  }
  return PrintJob(argv[1], argv[2], folder, std::cin);
}
