// Where the virtual printer's driver (tools/vellum-driver) and the document
// window's import meet: the queue's names, the driver's folder, its settings file
// VellumDriver.ini (section "KX", key "path": the spool folder in double quotes)
// and the spool folder the pages land in.
//
// The driver folder and its settings file belong to root and are written only at
// installation (the package, or scripts/print-system.sh for a private scheduler):
// /var/spool/vellum/ unless FOLIO_PRINT_DIR names another one. The spool folder
// (pages/, root's, 0755) holds a folder for each user who prints, which the driver
// makes for that user, and in it one folder per print job, named by its CUPS job
// id, which the user's window removes when it is done:
//
//   /var/spool/vellum/                          root 0755
//   /var/spool/vellum/VellumDriver.ini          root 0644
//   /var/spool/vellum/pages/                    root 0755
//   /var/spool/vellum/pages/<user>/             the user 0700
//   /var/spool/vellum/pages/<user>/<job id>/    the user 0700: vl983.<n> 0600
#pragma once

#include <string>

namespace spool {

// The queue. CUPS queue names take no blanks; the name people see is kPrinterInfo.
inline constexpr char kVirtualPrinter[] = "Vellum_Printer";
inline constexpr char kPrinterInfo[] = "Vellum Printer";

inline constexpr char kIniName[] = "VellumDriver.ini";
inline constexpr char kIniSection[] = "KX";
inline constexpr char kIniKey[] = "path";
inline constexpr char kDefaultDriverFolder[] = "/var/spool/vellum/";
// Used when the settings file names no spool folder.
inline constexpr char kDefaultSpoolFolder[] = "/var/spool/vellum/pages/";
inline constexpr char kSpoolBaseName[] = "vl983";
inline constexpr char kDeviceUriScheme[] = "vellum:";

// The driver folder of this process, with a trailing '/'.
std::string DriverFolder();
// The spool folder written into the settings file: DriverFolder() + "pages/".
std::string SpoolFolder();
// "vellum:<driver folder>": the device URI that tells the driver its folder.
std::string DeviceUri(const std::string& driverFolder);

// The spool base path "<spool folder>vl983" from the settings file in
// `driverFolder` (ending in a separator); a folder given without a trailing
// separator gets '/'.
std::string SpoolBaseFromIni(const std::string& driverFolder);

// The driver folder named by a device URI "vellum:<folder>" or
// "vellum://<folder>", with a trailing '/'; empty for any other URI or a
// relative folder.
std::string DriverFolderFromUri(const std::string& uri);

// The spool folder named by the settings file in `driverFolder`, with a trailing '/'.
std::string SpoolFolderFromIni(const std::string& driverFolder);

// "<spool folder><user>/": the folder of the jobs of one user.
std::string UserSpoolFolder(const std::string& spoolFolder, const std::string& user);
// "<user spool folder><job id>/": the folder of one print job.
std::string JobFolder(const std::string& userSpoolFolder, int jobId);
// "<job folder>vl983": the spool base path of one print job.
std::string JobSpoolBase(const std::string& userSpoolFolder, int jobId);
// The job id a folder name stands for ("17" is 17); 0 for any other name.
int JobIdOfFolderName(const std::string& name);

// Creates the driver and spool folders (0755) and writes the settings file, for
// tools and benchmarks that run the driver on folders of their own; the window
// never writes them. False when a folder cannot be made or the file cannot be
// written.
bool WriteDriverSettings(const std::string& driverFolder, const std::string& spoolFolder);

}  // namespace spool
