// The status window: its lines as a person sees them, with a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <filesystem>

#include "TfrmTethraStatus.h"
#include "address.h"

namespace {

// One QApplication serves every test in the suite and is created only if none exists; argc and
// argv are static because Qt requires them to stay valid for the application's lifetime.
class StatusWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_tethra_gui";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) {
            app = new QApplication(argc, argv);
        }
    }

    // Three lines are built: the multiplexer with byte counts, a node with an address, channel 0
    // and counts, and a node with an address, no channel and an error text. The tests show the
    // first node drawn as connected and the second as not.
    static std::vector<tethra::status_line> TwoNodesOneConnected() {
        tethra::status_line module;
        module.is_multiplexer = true;
        module.description = "Bluegiga module, lane 1";
        module.port_text = "COM3 (115200 bps)";
        module.received = 18234;
        module.sent = 9120;
        tethra::status_line first;
        first.description = "VCI stání 1 (emisní linka)";
        first.port_text = "COM11 (115200 bps)";
        first.address = tethra::parse_address("00:11:22:33:44:55");
        first.channel = 0;
        first.received = 9120;
        first.sent = 18100;
        tethra::status_line second;
        second.description = "VCI stání 2";
        second.port_text = "COM12 (115200 bps)";
        second.address = tethra::parse_address("00:aa:bb:cc:dd:ee");
        second.state_text = "error 408 LINK_LOSS";
        return {module, first, second};
    }

    // Pixels of a colour inside a rectangle of the image.
    static int Count(const QImage& image, const QRect& area, const QColor& colour) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                n += image.pixelColor(x, y) == colour ? 1 : 0;
            }
        }
        return n;
    }

    // Events are processed after show so the window is laid out and painted before grab.
    // Converting to RGB32 makes pixelColor comparisons exact, and the image is saved two
    // directories above the executable, found through /proc/self/exe.
    static QImage Grab(TfrmTethraStatus& window, const std::string& name) {
        window.show();
        QApplication::processEvents();
        QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto dir =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
            "screenshots" / "tethra_gui";
        std::filesystem::create_directories(dir);
        image.save(QString::fromStdString((dir / name).string()));
        return image;
    }

    static QApplication* app;
};

QApplication* StatusWindowTest::app = nullptr;

TEST_F(StatusWindowTest, LongDescriptionsAreCut) {
    // A 31-character text becomes 28 characters plus "...", so 30 is the longest text shown whole.
    EXPECT_EQ(TfrmTethraStatus::shownDescription(std::string(30, 'a')), QString(30, 'a'));
    EXPECT_EQ(TfrmTethraStatus::shownDescription(std::string(31, 'a')),
              QString(28, 'a') + QStringLiteral("..."));
    // Characters, not bytes: 30 Czech letters fit.
    std::string czech;
    for (int i = 0; i < 30; ++i) {
        // "ř" takes two bytes in UTF-8, so these 30 letters are 60 bytes, and QString::size still
        // counts 30.
        czech += "ř";
    }
    EXPECT_EQ(TfrmTethraStatus::shownDescription(czech).size(), 30);
}

TEST_F(StatusWindowTest, TwoNodesOneConnected) {
    TfrmTethraStatus window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vorn Tethra"));
    window.setStatus(TwoNodesOneConnected(), true);
    EXPECT_EQ(window.scrollMaximum(), 48);  // 3 lines × 15 + 3
    const QImage image = Grab(window, "status_two_nodes.png");
    // The rectangles below assume this width; lines are 15 pixels apart, starting at y 3, 18 and
    // 33.
    ASSERT_EQ(image.width(), 710);
    // The module's port in dark green; the connected node's address in blue,
    // the other one's in grey; nothing red.
    EXPECT_GT(Count(image, QRect(180, 3, 150, 15), QColor(0, 102, 0)), 10);
    EXPECT_GT(Count(image, QRect(340, 18, 200, 15), QColor(0, 0, 255)), 10);
    EXPECT_EQ(Count(image, QRect(340, 18, 200, 15), QColor(160, 160, 160)), 0);
    EXPECT_GT(Count(image, QRect(340, 33, 300, 15), QColor(160, 160, 160)), 10);
    EXPECT_EQ(Count(image, QRect(0, 0, 690, 250), QColor(255, 0, 0)), 0);
    // Byte counts for the module and the connected node only.
    EXPECT_GT(Count(image, QRect(560, 3, 110, 30), QColor(0, 0, 0)), 10);
    EXPECT_EQ(Count(image, QRect(560, 33, 110, 15), QColor(0, 0, 0)), 0);
}

TEST_F(StatusWindowTest, StoppedAndEmptyAreSaidInRed) {
    TfrmTethraStatus window;
    // The false flag draws the stopped state; an empty list with the true flag draws the empty
    // state, also in red at the top line.
    window.setStatus({}, false);
    QImage image = Grab(window, "status_stopped.png");
    EXPECT_GT(Count(image, QRect(5, 3, 200, 15), QColor(255, 0, 0)), 10);
    window.setStatus({}, true);
    image = Grab(window, "status_empty.png");
    EXPECT_GT(Count(image, QRect(5, 3, 220, 15), QColor(255, 0, 0)), 10);
    // A failed module: its port text in red, no counts.
    auto lines = TwoNodesOneConnected();
    // Only the module line is kept and marked failed, so the red port text and the missing counts
    // belong to it alone.
    lines.resize(1);
    lines[0].failed = true;
    window.setStatus(lines, true);
    image = Grab(window, "status_failed.png");
    EXPECT_GT(Count(image, QRect(180, 3, 150, 15), QColor(255, 0, 0)), 10);
    EXPECT_EQ(Count(image, QRect(560, 3, 110, 15), QColor(0, 0, 0)), 0);
}

}  // namespace

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer reads this hook at start-up; each line of the returned text is one
    // suppression, here matching leaks reported inside the fontconfig library.
    return "leak:libfontconfig.so\n";
}
