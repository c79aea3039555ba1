/*
 * Tests the OS-name formatting behind CSystemInfo. FormatOSDisplayName turns an OsVersionRecord
 * into one display line, built either from Windows version numbers, product type, edition code,
 * suite mask and service pack, or from a Linux distribution name, kernel release and machine text.
 * Nt builds a queried Windows record, so each table row states only the values that select a
 * branch. DistributionName reads an os-release text, and ReadRunningSystemVersion joins such a
 * file with uname data. The last test checks that chain and GetOSName on the running system.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "CSystemInfo.h"

namespace {

// The defaults leave the edition code, suite mask, service pack and R2 metric at zero or empty, so
// most rows pass only numbers, type and architecture.
OsVersionRecord Nt(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                   std::uint8_t productType, std::uint16_t architecture,
                   std::uint32_t productInfo = 0, std::uint16_t suite = 0,
                   std::string servicePack = "", int r2 = 0) {
    OsVersionRecord v;
    // Marks the query as successful; the failure case further down clears this flag to get "---".
    v.queried = true;
    v.platformId = kPlatformWin32Nt;
    v.majorVersion = major;
    v.minorVersion = minor;
    v.buildNumber = build;
    v.productType = productType;
    v.processorArchitecture = architecture;
    v.productInfoType = productInfo;
    v.suiteMask = suite;
    v.servicePack = std::move(servicePack);
    v.serverR2Metric = r2;
    return v;
}

constexpr std::uint8_t kWs = kProductWorkstation;
constexpr std::uint8_t kServer = 3;

struct WindowsCase {
    const char* what;
    OsVersionRecord version;
    const char* expected;
};

TEST(SystemInfo, WindowsDisplayNames) {
    // For major version 10 the build number alone decides between 10.0 and 11.0: 22000 is the
    // first build shown as 11.0 and 21999 is still 10.0. Edition codes missing from the table
    // print as Edition and the code in hex. The 64-bit or 32-bit suffix comes only with the AMD64
    // or x86 architecture and never with ARM64.
    const WindowsCase cases[] = {
        {"10 Pro", Nt(10, 0, 19045, kWs, kArchitectureAmd64, 48),
         "Microsoft Windows 10.0 Pro (build 19045), 64-bit"},
        {"11 Home", Nt(10, 0, 22631, kWs, kArchitectureAmd64, 101),
         "Microsoft Windows 11.0 Home (build 22631), 64-bit"},
        {"build 22000 is 11", Nt(10, 0, 22000, kWs, kArchitectureAmd64, 48),
         "Microsoft Windows 11.0 Pro (build 22000), 64-bit"},
        {"build 21999 is 10", Nt(10, 0, 21999, kWs, kArchitectureAmd64, 48),
         "Microsoft Windows 10.0 Pro (build 21999), 64-bit"},
        {"7 Professional SP1 x86", Nt(6, 1, 7601, kWs, kArchitectureX86, 48, 0, "Service Pack 1"),
         "Microsoft Windows 7 Professional Service Pack 1 (build 7601), 32-bit"},
        {"8 core edition", Nt(6, 2, 9200, kWs, kArchitectureAmd64, 101),
         "Microsoft Windows 8  (build 9200), 64-bit"},
        {"10 server, edition not in the table", Nt(10, 0, 17763, kServer, kArchitectureAmd64, 7),
         "Microsoft Windows 10.0 Server Edition 0x0007 (build 17763), 64-bit"},
        {"ARM64 has no bitness", Nt(10, 0, 22631, kWs, kArchitectureArm64, 48),
         "Microsoft Windows 11.0 Pro (build 22631)"},
        {"Vista unknown 6.x edition", Nt(6, 0, 6002, kWs, kArchitectureX86, 0x1234),
         "Microsoft Windows Vista Edition 0x1234 (build 6002), 32-bit"},
        {"Server 2012 R2 datacenter", Nt(6, 3, 9600, kServer, kArchitectureAmd64, 8),
         "Microsoft Windows Server 2012 R2 Datacenter Edition (build 9600), 64-bit"},
        {"6.4 falls back to the number", Nt(6, 4, 9841, kWs, kArchitectureAmd64, 48),
         "Microsoft 6.4 workstation Professional (build 9841), 64-bit"},
        {"2000 Professional", Nt(5, 0, 2195, kWs, kArchitectureX86),
         "Microsoft Windows 2000 Professional (build 2195)"},
        {"2000 Datacenter", Nt(5, 0, 2195, kServer, kArchitectureX86, 0, kSuiteDatacenter),
         "Microsoft Windows 2000 Datacenter Server (build 2195)"},
        {"2000 Advanced", Nt(5, 0, 2195, kServer, kArchitectureX86, 0, kSuiteEnterprise),
         "Microsoft Windows 2000 Advanced Server (build 2195)"},
        {"2000 Server", Nt(5, 0, 2195, kServer, kArchitectureX86),
         "Microsoft Windows 2000 Server (build 2195)"},
        {"XP Home SP3", Nt(5, 1, 2600, kWs, kArchitectureX86, 0, kSuitePersonal, "Service Pack 3"),
         "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
        {"XP Professional", Nt(5, 1, 2600, kWs, kArchitectureX86),
         "Microsoft Windows XP Professional (build 2600)"},
        {"XP x64", Nt(5, 2, 3790, kWs, kArchitectureAmd64),
         "Microsoft Windows XP Professional x64 Edition (build 3790)"},
        {"2003 R2 enterprise x64",
         Nt(5, 2, 3790, kServer, kArchitectureAmd64, 0, kSuiteEnterprise, "", 1),
         "Microsoft Windows Server 2003 R2, Enterprise x64 Edition (build 3790)"},
        {"2003 Itanium plain", Nt(5, 2, 3790, kServer, kArchitectureIa64),
         "Microsoft Windows Server 2003,  (build 3790)"},
        {"2003 Itanium datacenter", Nt(5, 2, 3790, kServer, kArchitectureIa64, 0, kSuiteDatacenter),
         "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build "
         "3790)"},
        {"2003 web", Nt(5, 2, 3790, kServer, kArchitectureX86, 0, kSuiteBlade),
         "Microsoft Windows Server 2003, Web Edition (build 3790)"},
        {"2003 compute cluster before datacenter",
         Nt(5, 2, 3790, kServer, kArchitectureX86, 0, kSuiteComputeServer | kSuiteDatacenter),
         "Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)"},
        {"2003 standard x86", Nt(5, 2, 3790, kServer, kArchitectureX86),
         "Microsoft Windows Server 2003, Standard Edition (build 3790)"},
        {"Storage Server", Nt(5, 2, 3790, kServer, kArchitectureX86, 0, kSuiteStorageServer),
         "Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
        {"Home Server", Nt(5, 2, 3790, kServer, kArchitectureX86, 0, kSuiteHomeServer),
         "Microsoft Windows Home ServerStandard Edition (build 3790)"},
        {"5.3 falls back", Nt(5, 3, 1, kServer, kArchitectureX86),
         "Microsoft 5.3 server  (build 1)"},
        {"unknown major", Nt(12, 1, 30000, kWs, kArchitectureAmd64),
         "Microsoft 12.1 workstation  (build 30000), 64-bit"},
        {"NT 4", Nt(4, 0, 1381, kWs, kArchitectureX86), "4.0"},
    };
    // For 5.x the edition comes from suite-mask bits and the architecture instead of an edition
    // code, and no bitness suffix is added. Where several bits are set, compute cluster is tested
    // ahead of datacenter. Version pairs outside the handled ones fall back to major.minor plus
    // workstation or server, and NT 4 prints just 4.0.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatOSDisplayName(c.version), c.expected) << c.what;
    }

    OsVersionRecord failed = Nt(10, 0, 19045, kWs, kArchitectureAmd64, 48);
    failed.queried = false;
    // With the query marked as failed, the result is "---" whatever the numbers say.
    EXPECT_EQ(FormatOSDisplayName(failed), "---");
    OsVersionRecord windows98 = Nt(4, 10, 2222, kWs, kArchitectureX86);
    // Platform id 1 instead of kPlatformWin32Nt gets only the major.minor text, here 4.10.
    windows98.platformId = 1;
    EXPECT_EQ(FormatOSDisplayName(windows98), "4.10");
    // This is the fallback text: major.minor, then workstation or server by product type, with a
    // trailing space left before the edition.
    EXPECT_EQ(GetOSVersionNumberText(Nt(6, 4, 1, kWs, 0)), "6.4 workstation ");
    EXPECT_EQ(GetOSVersionNumberText(Nt(6, 4, 1, kServer, 0)), "6.4 server ");
}

TEST(SystemInfo, WindowsEditionTables) {
    const struct {
        std::uint32_t type;
        const char* six;
        const char* ten;
    } cases[] = {
        {1, "Ultimate Edition", "Edition 0x0001"},
        {2, "Home Basic Edition", "Edition 0x0002"},
        {3, "Home Premium Edition", "Edition 0x0003"},
        {4, "Enterprise Edition", "Enterprise"},
        {6, "Business Edition", "Edition 0x0006"},
        {7, "Standard Edition", "Edition 0x0007"},
        {8, "Datacenter Edition", "Edition 0x0008"},
        {9, "Small Business Server", "Edition 0x0009"},
        {10, "Enterprise Edition", "Edition 0x000A"},
        {11, "Starter Edition", "Edition 0x000B"},
        {12, "Datacenter Edition (core installation)", "Edition 0x000C"},
        {13, "Standard Edition (core installation)", "Edition 0x000D"},
        {14, "Enterprise Edition (core installation)", "Edition 0x000E"},
        {15, "Enterprise Edition for Itanium-based Systems", "Edition 0x000F"},
        {17, "Web Server Edition", "Edition 0x0011"},
        {18, "Cluster Server Edition", "Edition 0x0012"},
        {25, "Small Business Server Premium Edition", "Edition 0x0019"},
        {27, "Edition 0x001B", "Enterprise N"},
        {48, "Professional", "Pro"},
        {70, "Edition 0x0046", "Enterprise E"},
        {72, "Edition 0x0048", "Enterprise Evaluation"},
        {84, "Edition 0x0054", "Enterprise N Evaluation"},
        {98, "N", "Home N"},
        {99, "China", "Home China"},
        {100, "Single Language", "Home Single Language"},
        {101, "", "Home"},
        {121, "Edition 0x0079", "Education"},
        {122, "Edition 0x007A", "Education N"},
        {0x12345, "Edition 0x12345", "Edition 0x12345"},
    };
    // Each edition code is formatted twice because 6.1 and 10.0 use separate tables. Code 48 reads
    // Professional under 6.1 but Pro under 10.0, and a code known to only one table shows as
    // Edition plus hex in the other. The hex has at least four digits: 7 gives 0x0007, while
    // 0x12345 keeps its five. Architecture 5 gets no bitness suffix, as the expected texts show.
    for (const auto& c : cases) {
        const std::string six = FormatOSDisplayName(Nt(6, 1, 7601, kWs, 5, c.type));
        EXPECT_EQ(six, std::string("Microsoft Windows 7 ") + c.six + " (build 7601)") << c.type;
        const std::string ten = FormatOSDisplayName(Nt(10, 0, 19045, kWs, 5, c.type));
        EXPECT_EQ(ten, std::string("Microsoft Windows 10.0 ") + c.ten + " (build 19045)") << c.type;
    }
}

TEST(SystemInfo, LinuxDisplayNames) {
    const struct {
        const char* distribution;
        const char* release;
        const char* machine;
        const char* expected;
    } cases[] = {
        {"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "x86_64",
         "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64, 64-bit"},
        {"Ubuntu 22.04.4 LTS", "5.15.0-1-generic", "i686",
         "Ubuntu 22.04.4 LTS, kernel 5.15.0-1-generic, 32-bit"},
        {"Debian GNU/Linux 12 (bookworm)", "6.1.0-rpi7", "aarch64",
         "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-rpi7, 64-bit"},
        {"Raspbian 11", "5.10.103-v7l+", "armv7l", "Raspbian 11, kernel 5.10.103-v7l+, 32-bit"},
        {"", "6.1.0", "x86_64", "Linux, kernel 6.1.0, 64-bit"},
        {"Exotic", "1.0", "vax", "Exotic, kernel 1.0"},
    };
    // The suffix follows the machine text: x86_64 and aarch64 give 64-bit, i686 and armv7l give
    // 32-bit, and an unknown one such as vax gives none. An empty distribution name becomes Linux.
    for (const auto& c : cases) {
        OsVersionRecord v;
        v.queried = true;
        v.platformId = kPlatformLinux;
        v.distribution = c.distribution;
        v.kernelRelease = c.release;
        v.machine = c.machine;
        EXPECT_EQ(FormatOSDisplayName(v), c.expected) << c.machine;
    }
}

TEST(SystemInfo, DistributionNameFromOsRelease) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION_ID=39\n", "Fedora 39"},
        {"NAME='Arch Linux'\n", "Arch Linux"},
        {"PRETTY_NAME=\"\"\nNAME=\"Alpine Linux\"\nVERSION_ID=3.19.1\n", "Alpine Linux 3.19.1"},
        {"# comment\nPRETTY_NAME=\"Say \\\"hi\\\" \\\\ OS\"\n", "Say \"hi\" \\ OS"},
        {"PRETTY_NAME=\"Windows-style\"\r\n", "Windows-style"},
        {"", ""},
        {"garbage without equals\n", ""},
    };
    // A non-empty PRETTY_NAME wins; otherwise NAME and VERSION_ID are joined by a space. Double or
    // single quotes are stripped and backslash escapes inside double quotes are undone. Comment
    // lines and a trailing carriage return are ignored, and a text with no usable line gives an
    // empty name.
    for (const auto& c : cases) {
        EXPECT_EQ(DistributionName(c.text), c.expected) << c.text;
    }
}

TEST(SystemInfo, RunningSystemFeedsTheFormatter) {
    char path[] = "/tmp/vorn-os-release-XXXXXX";
    // mkstemp creates the file and rewrites the X characters in path. The descriptor is closed
    // because the content is written through an ofstream.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "PRETTY_NAME=\"Test OS 1\"\n";
    utsname names{};
    // uname supplies the kernel release the record must carry, so the expected text can be built
    // without parsing anything.
    ASSERT_EQ(uname(&names), 0);

    // The path argument lets the test supply its own os-release text, while the kernel fields
    // still come from the running system.
    const OsVersionRecord v = ReadRunningSystemVersion(path);
    std::remove(path);
    EXPECT_TRUE(v.queried);
    EXPECT_EQ(v.kernelRelease, names.release);
    const std::string text = FormatOSDisplayName(v);
    // rfind starting at 0 matches only at the beginning, so this checks that the text starts with
    // the distribution and kernel. The bitness tail depends on the machine and is left unchecked.
    EXPECT_EQ(text.rfind(std::string("Test OS 1, kernel ") + names.release, 0), 0u) << text;

    // The real system's name is never the failure text and begins with its
    // distribution (or "Linux").
    CSystemInfo info;
    EXPECT_NE(info.GetOSName(), "---");
    // CSystemInfo reads the real os-release, so only the kernel part, which uname fixes, is
    // compared.
    EXPECT_NE(info.GetOSName().find(std::string(", kernel ") + names.release), std::string::npos);
}

}  // namespace
