/*
 * Builds the operating system's display name from an OsVersionRecord. FormatOSDisplayName
 * dispatches on platformId, either to a Linux formatter or, for NT above major version 4, to a
 * Windows formatter. The Windows formatter picks a product name by version, then appends edition
 * text from lookup tables, the build and the bitness. On Linux, ReadRunningSystemVersion fills the
 * record from uname and an os-release file parsed by DistributionName, and GetOSDisplayName chains
 * the two. CSystemInfo computes the name once, at construction.
 */
#include "CSystemInfo.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

// A number as "%lu" writes it.
std::string Decimal(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lu", value);
    return text;
}

std::string UnknownEdition(std::uint32_t productType) {
    char text[32];
    // Used for a product type the tables lack: 5 gives "Edition 0x0005".
    std::snprintf(text, sizeof text, "Edition 0x%04X", static_cast<unsigned int>(productType));
    return text;
}

struct Edition {
    std::uint32_t productType;
    const char* text;
};

// Windows 6.x (Vista to 8.1 and the servers of that time).
constexpr Edition kEditions6[] = {
    {1, "Ultimate Edition"},
    {2, "Home Basic Edition"},
    {3, "Home Premium Edition"},
    {4, "Enterprise Edition"},
    {6, "Business Edition"},
    {7, "Standard Edition"},
    {8, "Datacenter Edition"},
    {9, "Small Business Server"},
    {10, "Enterprise Edition"},
    {11, "Starter Edition"},
    {12, "Datacenter Edition (core installation)"},
    {13, "Standard Edition (core installation)"},
    {14, "Enterprise Edition (core installation)"},
    {15, "Enterprise Edition for Itanium-based Systems"},
    {17, "Web Server Edition"},
    {18, "Cluster Server Edition"},
    {25, "Small Business Server Premium Edition"},
    {48, "Professional"},
    {98, "N"},
    {99, "China"},
    {100, "Single Language"},
    {101, ""},
};

// Windows 10 and 11.
constexpr Edition kEditions10[] = {
    {4, "Enterprise"},
    {27, "Enterprise N"},
    {48, "Pro"},
    {70, "Enterprise E"},
    {72, "Enterprise Evaluation"},
    {84, "Enterprise N Evaluation"},
    {98, "Home N"},
    {99, "Home China"},
    {100, "Home Single Language"},
    {101, "Home"},
    {121, "Education"},
    {122, "Education N"},
};

template <std::size_t N>
std::string EditionText(const Edition (&table)[N], std::uint32_t productType) {
    // Returns the first entry with that product type, or UnknownEdition's text when none matches.
    for (const Edition& edition : table) {
        if (edition.productType == productType) {
            return edition.text;
        }
    }
    return UnknownEdition(productType);
}

std::string Windows2003Text(const OsVersionRecord& v) {
    const bool workstation = v.productType == kProductWorkstation;
    std::string text;
    // A nonzero R2 metric wins over every suite bit. Storage and home server come next, then a
    // workstation on AMD64, and otherwise the plain server name.
    if (v.serverR2Metric != 0) {
        text = "Windows Server 2003 R2, ";
    } else if (v.suiteMask & kSuiteStorageServer) {
        text = "Windows Storage Server 2003";
    } else if (v.suiteMask & kSuiteHomeServer) {
        text = "Windows Home Server";
    } else if (workstation && v.processorArchitecture == kArchitectureAmd64) {
        text = "Windows XP Professional x64 Edition";
    } else {
        text = "Windows Server 2003, ";
    }
    // Workstations get no edition suffix; servers go on to the edition picked by architecture and
    // suite.
    if (workstation) {
        return text;
    }
    if (v.processorArchitecture == kArchitectureIa64) {
        // On IA64 with neither the datacenter nor the enterprise bit, nothing is appended.
        if (v.suiteMask & kSuiteDatacenter) {
            text += "Datacenter Edition for Itanium-based Systems";
        } else if (v.suiteMask & kSuiteEnterprise) {
            text += "Enterprise Edition for Itanium-based Systems";
        }
    } else if (v.processorArchitecture == kArchitectureAmd64) {
        if (v.suiteMask & kSuiteDatacenter) {
            text += "Datacenter x64 Edition";
        } else if (v.suiteMask & kSuiteEnterprise) {
            text += "Enterprise x64 Edition";
        } else {
            text += "Standard x64 Edition";
        }
    } else if (v.suiteMask & kSuiteComputeServer) {
        text += "Compute Cluster Edition";
    } else if (v.suiteMask & kSuiteDatacenter) {
        text += "Datacenter Edition";
    } else if (v.suiteMask & kSuiteEnterprise) {
        text += "Enterprise Edition";
    } else if (v.suiteMask & kSuiteBlade) {
        text += "Web Edition";
    } else {
        text += "Standard Edition";
    }
    return text;
}

std::string WindowsNtText(const OsVersionRecord& v) {
    const bool workstation = v.productType == kProductWorkstation;
    std::string text = "Microsoft ";
    if (v.majorVersion == 5 && v.minorVersion == 0) {
        text += "Windows 2000 ";
        if (workstation) {
            text += "Professional";
        } else if (v.suiteMask & kSuiteDatacenter) {
            text += "Datacenter Server";
        } else if (v.suiteMask & kSuiteEnterprise) {
            text += "Advanced Server";
        } else {
            text += "Server";
        }
    } else if (v.majorVersion == 5 && v.minorVersion == 1) {
        text += "Windows XP ";
        text += (v.suiteMask & kSuitePersonal) ? "Home Edition" : "Professional";
    } else if (v.majorVersion == 5 && v.minorVersion == 2) {
        text += Windows2003Text(v);
    } else if (v.majorVersion == 6) {
        static const char* const kWorkstations[] = {"Windows Vista ", "Windows 7 ", "Windows 8 ",
                                                    "Windows 8.1 "};
        static const char* const kServers[] = {"Windows Server 2008 ", "Windows Server 2008 R2 ",
                                               "Windows Server 2012 ", "Windows Server 2012 R2 "};
        // The arrays are indexed by minorVersion, so only 0 to 3 index them. A higher minor
        // version falls back to the numeric text, e.g. "6.4 server ".
        if (v.minorVersion < 4) {
            text += workstation ? kWorkstations[v.minorVersion] : kServers[v.minorVersion];
        } else {
            text += GetOSVersionNumberText(v);
        }
        text += EditionText(kEditions6, v.productInfoType);
    } else if (v.majorVersion == 10) {
        // Only the build number separates the two names: builds from 22000 on are labelled 11. The
        // minor version follows the dot.
        text += v.buildNumber < 22000 ? "Windows 10." : "Windows 11.";
        text += Decimal(v.minorVersion);
        text += workstation ? " " : " Server ";
        text += EditionText(kEditions10, v.productInfoType);
    } else {
        text += GetOSVersionNumberText(v);
    }
    if (!v.servicePack.empty()) {
        text += " " + v.servicePack;
    }
    // For major 10, minor 0, build 19045, a workstation with productInfoType 48 on AMD64, the
    // pieces give "Microsoft Windows 10.0 Pro (build 19045), 64-bit".
    text += " (build " + Decimal(v.buildNumber) + ")";
    // Bitness is added only above major version 5; an architecture other than x86 or AMD64 adds
    // nothing.
    if (v.majorVersion > 5) {
        if (v.processorArchitecture == kArchitectureX86) {
            text += ", 32-bit";
        } else if (v.processorArchitecture == kArchitectureAmd64) {
            text += ", 64-bit";
        }
    }
    return text;
}

std::string LinuxText(const OsVersionRecord& v) {
    // An empty distribution, as when no os-release text could be read, falls back to "Linux".
    std::string text = v.distribution.empty() ? "Linux" : v.distribution;
    if (!v.kernelRelease.empty()) {
        text += ", kernel " + v.kernelRelease;
    }
    switch (BitsOfMachine(v.machine)) {
        case 64:
            text += ", 64-bit";
            break;
        case 32:
            text += ", 32-bit";
            break;
        default:
            break;
    }
    return text;
}

// One os-release value: quotes removed and their backslash escapes undone.
std::string Unquote(std::string value) {
    // Trailing blanks and carriage returns are dropped first, so a quote at the real end is found.
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
        value.pop_back();
    }
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        std::string inner;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            // Inside double quotes a backslash is dropped and the next character kept, so the
            // quoted a\"b becomes a"b. Single-quoted text is taken as it stands.
            if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) {
                ++i;
            }
            inner += value[i];
        }
        return inner;
    }
    return value;
}

}  // namespace

std::string GetOSVersionNumberText(const OsVersionRecord& version) {
    return Decimal(version.majorVersion) + "." + Decimal(version.minorVersion) +
           (version.productType == kProductWorkstation ? " workstation " : " server ");
}

std::string FormatOSDisplayName(const OsVersionRecord& version) {
    if (!version.queried) {
        return "---";
    }
    if (version.platformId == kPlatformLinux) {
        return LinuxText(version);
    }
    if (version.platformId == kPlatformWin32Nt && version.majorVersion > 4) {
        return WindowsNtText(version);
    }
    // Any other record, such as NT 4.0, is shown as bare numbers: "4.0".
    return Decimal(version.majorVersion) + "." + Decimal(version.minorVersion);
}

std::string DistributionName(const std::string& osReleaseText) {
    std::map<std::string, std::string> fields;
    std::istringstream in(osReleaseText);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Blank lines, comments and lines without "=" are skipped; the key is taken as written,
        // without trimming.
        if (line.empty() || line.front() == '#' || eq == std::string::npos) {
            continue;
        }
        // emplace keeps the first value of a key that appears twice.
        fields.emplace(line.substr(0, eq), Unquote(line.substr(eq + 1)));
    }
    if (auto it = fields.find("PRETTY_NAME"); it != fields.end() && !it->second.empty()) {
        return it->second;
    }
    // Without a non-empty PRETTY_NAME, NAME and VERSION_ID are joined: "Example" and "12" give
    // "Example 12". NAME alone stays as it is, and VERSION_ID without NAME gives empty text.
    std::string name = fields.count("NAME") ? fields["NAME"] : "";
    const std::string versionId = fields.count("VERSION_ID") ? fields["VERSION_ID"] : "";
    if (!name.empty() && !versionId.empty()) {
        name += " " + versionId;
    }
    return name;
}

int BitsOfMachine(const std::string& machine) {
    if (machine.empty()) {
        return 0;
    }
    // Any "64" in the name counts, so "x86_64" and "aarch64" give 64.
    if (machine.find("64") != std::string::npos || machine == "s390x") {
        return 64;
    }
    // Matches four-letter i?86 names such as "i686", and any name starting with "arm", such as
    // "armv7l".
    if ((machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") ||
        machine.starts_with("arm") || machine == "mips" || machine == "mipsel" ||
        machine == "ppc" || machine == "s390" || machine == "riscv32") {
        return 32;
    }
    return 0;
}

OsVersionRecord ReadRunningSystemVersion(const std::string& osReleasePath) {
    OsVersionRecord version;
    // platformId is set before uname, so even a failed query gives a Linux record, which the
    // formatter turns into "---" because queried stays false.
    version.platformId = kPlatformLinux;
    utsname names{};
    if (::uname(&names) != 0) {
        return version;
    }
    version.queried = true;
    version.kernelRelease = names.release;
    version.machine = names.machine;
    std::ifstream in(osReleasePath);
    // The fallback applies only to the default path; a caller's own path that cannot be opened
    // leaves the text empty.
    if (!in && osReleasePath == "/etc/os-release") {
        in.open("/usr/lib/os-release");  // the fallback location the format names
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    version.distribution = DistributionName(text);
    return version;
}

std::string GetOSDisplayName() {
    return FormatOSDisplayName(ReadRunningSystemVersion());
}

// The name is computed once here; GetOSName returns this stored copy.
CSystemInfo::CSystemInfo() : OSDisplayName(GetOSDisplayName()) {}
