// A registry root and a port directory of the test's own, a QApplication on
// the offscreen platform, and dialog services that record instead of asking.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CDialogServices.h"
#include "vorn/registry.h"

namespace configtest {

// One ShowMessage call as recorded, with icon, caption and text kept so a test can compare each of
// them exactly.
struct Message {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
};

// Replaces the dialog services for the forms under test. Each call is appended to the public
// members in call order, so a test checks counts, order and the last entry. It also answers with
// values the test sets beforehand.
class RecordingServices : public CDialogServices {
public:
    void ShowMessage(QWidget*, QMessageBox::Icon icon, const QString& caption,
                     const QString& text) override {
        messages.push_back({icon, caption, text});
    }
    // Prompt and start folder are pushed at the same index for each call. The answer is whatever
    // nextFolder holds when the chooser button is clicked.
    QString ChooseFolder(QWidget*, const QString& prompt, const QString& startFolder) override {
        folderPrompts.push_back(prompt);
        folderStarts.push_back(startFolder);
        return nextFolder;
    }
    // Nothing blocks here. The run is counted and onModal is called synchronously with the dialog,
    // so the test fills in the dialog and clicks its buttons before the form's code continues past
    // RunModal. When onModal is unset, the dialog counts as run and nothing else happens.
    void RunModal(QDialog& dialog) override {
        ++modalRuns;
        if (onModal) {
            onModal(dialog);
        }
    }

    std::vector<Message> messages;
    QStringList folderPrompts;
    QStringList folderStarts;
    QString nextFolder;
    int modalRuns = 0;
    std::function<void(QDialog&)> onModal;
};

// Key paths under HKEY_LOCAL_MACHINE used with the helpers below. kVci and kIstp lie beneath
// kVelorum.
inline constexpr const char* kVci = "Software\\Vorn\\Velorum\\VCI";
inline constexpr const char* kVelorum = "Software\\Vorn\\Velorum";
inline constexpr const char* kIstp = "Software\\Vorn\\Velorum\\ISTP";

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array rather
        // than a pointer to a literal.
        char pattern[] = "/tmp/vorn-config-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ / "registry");
        std::filesystem::create_directories(root_ / "ports");
        ::setenv("VORN_REGISTRY_ROOT", (root_ / "registry").c_str(), 1);
        ::setenv("VORN_PORTS_DIR", (root_ / "ports").c_str(), 1);
        // Called after both variables point at the new root. TearDown calls it again, so each test
        // starts and ends with no cached hive.
        vorn::registry::test::ForgetCachedHives();
    }
    void TearDown() override {
        // The hook is cleared here too. A test whose assertion returns between setting and
        // clearing the hook would otherwise leave writes refused for the next test.
        vorn::registry::test::SetBeforeRenameHook(nullptr);
        vorn::registry::test::ForgetCachedHives();
        ::unsetenv("VORN_REGISTRY_ROOT");
        ::unsetenv("VORN_PORTS_DIR");
        // The error_code overload reports failures through `ignored` instead of throwing from
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // A COMn entry pointing at a device file that exists.
    void AddPort(const std::string& name, const std::string& friendly = "") {
        // The device file tty-<name> sits in root_, and the port entry is a symlink to it, so the
        // link always resolves. For example, AddPort("COM3", "USB Serial Port (COM3)") gives
        // ports/COM3 pointing at tty-COM3, plus ports/COM3.info holding "friendly=USB Serial Port
        // (COM3)".
        const auto device = root_ / ("tty-" + name);
        // The temporary stream writes one newline and closes at the end of the statement, before
        // the symlink is made.
        std::ofstream(device).put('\n');
        std::filesystem::create_symlink(device, root_ / "ports" / name);
        if (!friendly.empty()) {
            std::ofstream(root_ / "ports" / (name + ".info")) << "friendly=" << friendly << "\n";
        }
    }

    // ASSERT_EQ inside a helper returns only from the helper, and the calling test goes on
    // running. The same holds for PutString.
    static void PutDword(const char* key, const char* name, vorn::DWORD value) {
        ASSERT_EQ(vorn::registry::SetDword(vorn::HKEY_LOCAL_MACHINE, key, name, value), 0);
    }
    static void PutString(const char* key, const char* name, const std::string& value) {
        ASSERT_EQ(vorn::registry::SetString(vorn::HKEY_LOCAL_MACHINE, key, name, value), 0);
    }
    // If the key can't be opened, nothing is deleted and nothing is reported. RegDeleteValue's
    // result is not checked either.
    static void Delete(const char* key, const char* name) {
        vorn::HKEY k = 0;
        if (vorn::RegOpenKeyEx(vorn::HKEY_LOCAL_MACHINE, key, 0, vorn::KEY_WRITE, &k) == 0) {
            vorn::RegDeleteValue(k, name);
            vorn::RegCloseKey(k);
        }
    }
    // The stored DWORD, or -1 when missing or of another type.
    static long long Dword(const char* key, const char* name) {
        // -1 can't collide with a stored value, because every DWORD fits in long long as a
        // positive number. For example, 0xFFFFFFFF comes back as 4294967295.
        vorn::DWORD v = 0;
        return vorn::registry::GetDword(vorn::HKEY_LOCAL_MACHINE, key, name, &v) == 0
                   ? static_cast<long long>(v)
                   : -1;
    }
    // The stored text, or "<missing>".
    static std::string String(const char* key, const char* name) {
        std::string v;
        // Any nonzero result gives the marker, so a stored empty text ("") stays distinguishable
        // from an absent value.
        return vorn::registry::GetString(vorn::HKEY_LOCAL_MACHINE, key, name, &v) == 0
                   ? v
                   : "<missing>";
    }
    // Reads the machine hive file whole. Tests compare the bytes before and after an OK click to
    // prove that a rejected save wrote nothing.
    static std::string HiveBytes() {
        std::ifstream in(vorn::registry::MachineHivePath(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Saves what the widget shows as a PNG for a person to look at.
    static void Screenshot(QWidget& widget, const char* name) {
        QDir().mkpath(VORN_SCREENSHOT_DIR);
        // A null image means grab() produced nothing, which fails the assertion before an empty
        // file could be saved.
        const QImage image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(QString(VORN_SCREENSHOT_DIR) + "/" + name + ".png"));
    }

    // root_ is the per-test temporary directory. services_ is shared by every form a test builds,
    // so messages from all of them land in one list.
    std::filesystem::path root_;
    RecordingServices services_;
};

}  // namespace configtest
