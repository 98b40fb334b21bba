// Where the virtual printer's driver (tools/vellum-driver) and the document
// window's import meet: the queue's names, the driver's folder, its settings file
// VellumDriver.ini (section "KX", key "path": the spool folder in double quotes)
// and the spool folder the pages land in.
//
// The driver folder is a shared data folder, writable by the user and readable by
// the print system's own user: /var/spool/vellum/ unless FOLIO_PRINT_DIR names
// another one (tests and benchmarks use private ones). The spool folder is its
// subfolder pages/, writable by everyone (sticky), since CUPS runs the driver
// under its own user.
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

// Creates the driver and spool folders and writes the settings file. False when a
// folder cannot be made or the file cannot be written.
bool WriteDriverSettings(const std::string& driverFolder, const std::string& spoolFolder);

}  // namespace spool
