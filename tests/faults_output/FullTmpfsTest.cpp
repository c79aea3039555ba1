// The report's files on a disk that is really full: a 64 KiB tmpfs filled to
// the last byte, mounted in a mount namespace of the test's own. Skipped where
// the test may not mount (no root, or a container that forbids it); the same
// faults are covered without mounting in ui_scan.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ui/ObfcmBlock.h"
#include "ui/OutputFileNames.h"
#include "ui/RtfWriter.h"
#include "ui_scan/FakeVehicle.h"
#include "ui_scan/ReportLines.h"

namespace {

class FullTmpfs : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-fulldisk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("vorn-full", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "); the full-disk cases run without mounting in ui_scan";
        }
        m_mounted = true;
        // Fill it: the last write fails with the disk full.
        std::ofstream fill(m_dir + "/fill", std::ios::binary);
        const std::string block(4096, 'f');
        while (fill.write(block.data(), block.size())) {
        }
    }
    void TearDown() override {
        if (m_mounted) {
            umount2(m_dir.c_str(), MNT_DETACH);
        }
        std::filesystem::remove_all(m_dir);
    }

    std::string m_dir;
    bool m_mounted = false;
};

TEST_F(FullTmpfs, TheObfcmFileIsShownInRedAndNotLeftBehind) {
    FakeVehicle vehicle;
    FakeHost host{vehicle};
    CReportModel report;
    TScanState state;
    state.OutputDir = m_dir;
    state.ScanVIN = "WVWZZZ1JZXW000001";
    state.LastActionTime = {2024, 3, 4, 7, 9, 5, 31, 0};
    const std::string path = CObfcmBlock::Run(vehicle, report, state, host);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir),
                            std::filesystem::directory_iterator()),
              1)
        << "only the filler is left";
    const auto lines = MarkedLines(report);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "[r]Nepodařilo se vytvořit výstupní soubor.");
    ASSERT_EQ(host.logLines.size(), 1u);
    EXPECT_NE(host.logLines[0].find("No space left on device"), std::string::npos)
        << host.logLines[0];
}

TEST_F(FullTmpfs, TheReportIsNotSavedAndNotLeftBehind) {
    std::string error;
    const std::vector<TReportRun> runs = {{"Vyčítání dat dokončeno\n", kReportBlue, 0}};
    EXPECT_FALSE(CRtfWriter::Save(m_dir + "/r.rtf", runs, &error));
    EXPECT_EQ(error, "No space left on device");
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/r.rtf"));
}

}  // namespace
