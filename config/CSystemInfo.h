// The operating system's display name, as the device registration reports
// it in versionOS.
//
// The text is made by one formatter from a version record. On Windows the
// record carries what the version, product and system information calls
// report; on Linux the running system fills the Linux fields of the same
// record (distribution, kernel release, machine type as a processor
// architecture), and the formatter gives
// "<distribution>, kernel <release>, 64-bit".
#pragma once

#include <cstdint>
#include <string>

// What the version and system information queries report.
struct OsVersionRecord {
    bool queried = false;          // false: the version query failed
    std::uint32_t platformId = 0;  // 2 NT; kPlatformLinux for Linux
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 0;
    std::string servicePack;  // empty when none
    std::uint16_t suiteMask = 0;
    std::uint8_t productType = 0;       // 1 workstation
    std::uint32_t productInfoType = 0;  // the product-information query's answer
    int serverR2Metric = 0;             // the system metric of the R2 release
    std::uint16_t processorArchitecture = 0;
    std::string distribution;   // Linux: the os-release name
    std::string kernelRelease;  // Linux: uname's release
    std::string machine;        // Linux: uname's machine type
};

inline constexpr std::uint32_t kPlatformWin32Nt = 2;
inline constexpr std::uint32_t kPlatformLinux = 0x100;

inline constexpr std::uint8_t kProductWorkstation = 1;

inline constexpr std::uint16_t kSuiteEnterprise = 0x0002;
inline constexpr std::uint16_t kSuiteDatacenter = 0x0080;
inline constexpr std::uint16_t kSuitePersonal = 0x0200;
inline constexpr std::uint16_t kSuiteBlade = 0x0400;
inline constexpr std::uint16_t kSuiteStorageServer = 0x2000;
inline constexpr std::uint16_t kSuiteComputeServer = 0x4000;
inline constexpr std::uint16_t kSuiteHomeServer = 0x8000;

inline constexpr std::uint16_t kArchitectureX86 = 0;
inline constexpr std::uint16_t kArchitectureIa64 = 6;
inline constexpr std::uint16_t kArchitectureAmd64 = 9;
inline constexpr std::uint16_t kArchitectureArm64 = 12;
inline constexpr std::uint16_t kArchitectureUnknown = 0xFFFF;

// "<major>.<minor> workstation " or "<major>.<minor> server ".
std::string GetOSVersionNumberText(const OsVersionRecord& version);

// The display name made from a version record; "---" when the query failed.
std::string FormatOSDisplayName(const OsVersionRecord& version);

// The record of the running system: the distribution from the os-release
// file (PRETTY_NAME, else NAME and VERSION_ID, else "Linux"), the kernel
// release and machine type from uname. queried is false when uname fails.
OsVersionRecord ReadRunningSystemVersion(const std::string& osReleasePath = "/etc/os-release");

// The distribution's name from the text of an os-release file; empty when
// it names none.
std::string DistributionName(const std::string& osReleaseText);

// The word width of a uname machine type: 64, 32, or 0 when unknown.
int BitsOfMachine(const std::string& machine);

// The display name of the running system.
std::string GetOSDisplayName();

class CSystemInfo {
public:
    CSystemInfo();

    // The OS display name, owned by this object.
    const std::string& GetOSName() const { return OSDisplayName; }

private:
    std::string OSDisplayName;
};
