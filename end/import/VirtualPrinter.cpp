#include "import/VirtualPrinter.h"

#include <cups/cups.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/System.h"
#include "platform/Trace.h"
#include "spool/DriverSettings.h"
#include "spool/JobFolders.h"

namespace import {

namespace {

// The highest job id this process has sent or claimed: CUPS counts job ids up, so
// a job of ours found later is a newer one.
std::atomic<int> lastJobTaken{0};

// A folder of `job` made before the job itself is a leftover of an earlier job
// with that id: gone before the job's pages are looked for.
void RemoveLeftoverOf(int job, const std::string& userFolder) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, spool::kVirtualPrinter, 1, CUPS_WHICHJOBS_ALL);
  time_t created = 0;
  for (int i = 0; i < count; ++i)
    if (jobs[i].id == job) created = jobs[i].creation_time;
  if (count > 0) cupsFreeJobs(count, jobs);
  const std::string folder = spool::JobFolder(userFolder, job);
  struct stat info {};
  if (created != 0 && ::lstat(folder.c_str(), &info) == 0 && info.st_ctime < created) spool::RemoveJobFolder(folder);
}

void Taken(int job) {
  int last = lastJobTaken.load();
  while (job > last && !lastJobTaken.compare_exchange_weak(last, job)) {
  }
}

// Sets the user's default among the destinations, as lpoptions -d does; an empty
// name clears it.
bool WriteUserDefault(const std::string& name) {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  bool found = name.empty();
  for (int i = 0; i < count; ++i) {
    const bool chosen = !name.empty() && name == dests[i].name && dests[i].instance == nullptr;
    dests[i].is_default = chosen ? 1 : 0;
    found = found || chosen;
  }
  const bool written = found && cupsSetDests2(CUPS_HTTP_DEFAULT, count, dests) == 0;
  cupsFreeDests(count, dests);
  return written;
}

// The PPD as a file, for the add request.
std::string WritePpdFile() {
  std::string path = platform::PrivateTempPath() + "vellum-XXXXXX.ppd";
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) return {};
  const std::string ppd = VirtualPrinterPpd();
  const bool ok = ::write(fd, ppd.data(), ppd.size()) == static_cast<ssize_t>(ppd.size());
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

}  // namespace

bool VirtualPrinter::PrepareVirtualPrinter() {
  savedDefault_ = GetDefaultPrinterName();
  restoreToNone_ = savedDefault_.empty();
  if (savedDefault_ == spool::kVirtualPrinter) {
    savedDefault_.clear();
    restoreToNone_ = false;
  }
  return SetDefaultPrinter(spool::kVirtualPrinter, true);
}

std::string VirtualPrinter::GetDefaultPrinterName() {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!dest) return {};
  std::string name = dest->name;
  cupsFreeDests(1, dest);
  return name;
}

bool VirtualPrinter::PrinterExists(const std::string& name) {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  if (!dest) return false;
  cupsFreeDests(1, dest);
  return true;
}

bool VirtualPrinter::SetDefaultPrinter(const std::string& name, bool install) {
  if (!PrinterExists(name)) {
    if (!install || name != spool::kVirtualPrinter || !InstallVirtualPrinter() || !PrinterExists(name)) return false;
  }
  return WriteUserDefault(name);
}

bool VirtualPrinter::InstallVirtualPrinter() {
  const std::string driverFolder = spool::DriverFolder();
  if (::access((driverFolder + spool::kIniName).c_str(), R_OK) != 0) {
    platform::Trace("driver not installed:%s\n", driverFolder.c_str());
    return false;
  }
  ShowStatusLine(kInstallingText);
  const std::string ppd = WritePpdFile();
  if (ppd.empty()) {
    ShowStatusLine(kAddDriverFailedText);
    return false;
  }
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   spool::kVirtualPrinter);
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, spool::DeviceUri(driverFolder).c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, spool::kPrinterInfo);
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  ippDelete(cupsDoFileRequest(CUPS_HTTP_DEFAULT, request, "/admin/", ppd.c_str()));
  ::unlink(ppd.c_str());
  if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    platform::Trace("add printer:%s\n", cupsLastErrorString());
    ShowStatusLine(kAddPrinterFailedText);
    return false;
  }
  return true;
}

void VirtualPrinter::RestoreDefaultPrinter() {
  if (!savedDefault_.empty()) {
    SetDefaultPrinter(savedDefault_, false);
  } else if (restoreToNone_) {
    WriteUserDefault({});
  }
  savedDefault_.clear();
  restoreToNone_ = false;
}

int VirtualPrinter::SubmitJob(const std::string& queue, const std::string& file) {
  const size_t slash = file.find_last_of('/');
  const std::string title = slash == std::string::npos ? file : file.substr(slash + 1);
  // Create-Job, then Send-Document with the file (what cupsPrintFile does in
  // three requests). Until the document is sent the job cannot print: a folder
  // that already has its id is a leftover (job ids start again when a scheduler
  // loses its state) and is removed before the driver can make the job's own.
  const std::string resource = "/printers/" + queue;
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "%s", resource.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource.c_str());
  ipp_attribute_t* job = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
  const int id = cupsLastError() <= IPP_STATUS_OK_CONFLICTING && job ? ippGetInteger(job, 0) : 0;
  ippDelete(response);
  if (id <= 0) {
    platform::Trace("print job refused:%s\n", cupsLastErrorString());
    return 0;
  }
  Taken(id);
  spool::RemoveJobFolder(spool::JobFolder(UserSpoolFolder(), id));
  request = ippNewRequest(IPP_OP_SEND_DOCUMENT);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
  ippDelete(cupsDoFileRequest(CUPS_HTTP_DEFAULT, request, resource.c_str(), file.c_str()));
  if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    platform::Trace("print job refused:%s\n", cupsLastErrorString());
    CancelJob(id);
    return 0;
  }
  return id;
}

int VirtualPrinter::FindJob(const std::string& title, time_t since) {
  const int after = lastJobTaken.load();
  cups_job_t* jobs = nullptr;
  // Only this user's jobs (as CUPS names the user: cupsUser()).
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, spool::kVirtualPrinter, 1, CUPS_WHICHJOBS_ALL);
  std::vector<int> titled, recent;
  for (int i = 0; i < count; ++i) {
    const cups_job_t& job = jobs[i];
    if (job.id <= after || job.creation_time < since) continue;
    recent.push_back(job.id);
    if (job.title && title == job.title) titled.push_back(job.id);
  }
  if (count > 0) cupsFreeJobs(count, jobs);
  // A document with a title of its own may be printed under it: then the only
  // new job of ours.
  int found = !titled.empty() ? *std::min_element(titled.begin(), titled.end()) : recent.size() == 1 ? recent[0] : 0;
  if (found == 0 && recent.empty()) {
    // Finished and forgotten already: the driver wrote the job as the user.
    const struct passwd* user = getpwnam(cupsUser());
    std::vector<int> folders;
    if (user)
      for (int job : spool::JobFoldersOf(UserSpoolFolder(), user->pw_uid, since))
        if (job > after) folders.push_back(job);
    if (folders.size() == 1) found = folders[0];
  }
  if (found != 0) {
    Taken(found);
    RemoveLeftoverOf(found, UserSpoolFolder());
  }
  return found;
}

std::string VirtualPrinter::UserSpoolFolder() {
  const struct passwd* user = getpwnam(cupsUser());
  return spool::UserSpoolFolder(spool::SpoolFolderFromIni(spool::DriverFolder()), user ? user->pw_name : cupsUser());
}

void VirtualPrinter::CancelJob(int jobId) {
  if (jobId > 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, spool::kVirtualPrinter, jobId, 0);
}

bool VirtualPrinter::JobActive(int jobId) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, spool::kVirtualPrinter, 1, CUPS_WHICHJOBS_ACTIVE);
  bool active = false;
  for (int i = 0; i < count; ++i) active = active || jobId == 0 || jobs[i].id == jobId;
  if (count > 0) cupsFreeJobs(count, jobs);
  return active;
}

}  // namespace import
