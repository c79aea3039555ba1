// The machine hive shared with the station's group: written by root, read by
// an unprivileged member of the registry folder's group and refused to any
// other account. The reading side is this program again, run through the
// project's unprivileged rerun.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "test_registry_fixture.h"

namespace vorn::regtest {
namespace {

constexpr const char* kIstp = "Software\\Vorn\\Velorum\\ISTP";
constexpr const char* kToken = "station-secret";
// A group the unprivileged account is not in unless the rerun adds it.
constexpr gid_t kStationGroup = 64123;
constexpr const char* kReaderEnv = "VORN_TEST_GROUP_READER";

std::string OwnProgram() {
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Runs the reader below as the unprivileged account with the given
// supplementary groups; its output and exit status.
std::pair<std::string, int> ReadAsUnprivileged(const std::string& groups, const char* expect) {
    ::setenv("VORN_UNPRIVILEGED_GROUPS", groups.c_str(), 1);
    ::setenv(kReaderEnv, expect, 1);
    const std::string command = std::string(VORN_TEST_RUN_UNPRIVILEGED) + " '" + OwnProgram() +
                                "' --gtest_filter=RegistryGroupReader.* 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {"popen failed", -1};
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    ::unsetenv("VORN_UNPRIVILEGED_GROUPS");
    ::unsetenv(kReaderEnv);
    return {output, status};
}

TEST_F(RegistryTest, MachineHiveWrittenByRootIsReadByTheFolderGroupOnly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the hive is written as root and read as another account";
    }
    // The folder as a station gives it to its group, open to pass through so
    // that only the files' own access decides.
    ASSERT_EQ(::chown(root_.c_str(), static_cast<uid_t>(-1), kStationGroup), 0);
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(
        Put(HKEY_LOCAL_MACHINE, kIstp, "deviceToken", REG_SZ, Bytes(std::string(kToken) + '\0')),
        ERROR_SUCCESS);
    // A second write leaves the backup beside the hive.
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, kIstp, "Mode", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    for (const std::string& file :
         {MachineFile(), MachineFile() + ".bak", MachineFile() + ".lock"}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
        EXPECT_EQ(st.st_uid, 0u) << file;
        EXPECT_EQ(st.st_gid, kStationGroup) << file;
    }

    const auto member = ReadAsUnprivileged(std::to_string(kStationGroup), "member");
    EXPECT_EQ(member.second, 0) << member.first;
    EXPECT_NE(member.first.find("[  PASSED  ] 1 test."), std::string::npos) << member.first;

    const auto other = ReadAsUnprivileged("", "other");
    EXPECT_EQ(other.second, 0) << other.first;
    EXPECT_NE(other.first.find("[  PASSED  ] 1 test."), std::string::npos) << other.first;
}

// The unprivileged side of the test above; skipped when run on its own.
TEST(RegistryGroupReader, ReadsTheTokenOnlyAsAMember) {
    const char* expect = std::getenv(kReaderEnv);
    if (expect == nullptr) {
        GTEST_SKIP() << "run by MachineHiveWrittenByRootIsReadByTheFolderGroupOnly";
    }
    ASSERT_NE(::geteuid(), 0u);
    const Fetched token = Get(HKEY_LOCAL_MACHINE, kIstp, "deviceToken");
    if (std::string(expect) == "member") {
        EXPECT_EQ(token.result, ERROR_SUCCESS);
        EXPECT_EQ(token.data, Bytes(std::string(kToken) + '\0'));
    } else {
        EXPECT_NE(token.result, ERROR_SUCCESS);
        EXPECT_TRUE(token.data.empty());
    }
}

}  // namespace
}  // namespace vorn::regtest
