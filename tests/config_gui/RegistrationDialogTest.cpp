/*
 * Tests the registration dialog, together with the QR-reading dialog and the settings form, with
 * the HTTP post replaced by a lambda. The fixture builds qr_, then registration_ (given qr_ and
 * the callback), then main_ (given registration_). The callback records each post in posts_ and
 * answers with transfer_, status_ and reply_, which a test changes per case. Dialogs run through
 * RecordingServices, so onModal lets a test act inside a "modal" dialog. Results are checked in
 * the ISTP registry values, the posted URL and JSON body, and the recorded messages.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "CSystemInfo.h"
#include "ConfigFixture.h"
#include "TfrmMainForm.h"
#include "TfrmQRReading.h"
#include "TfrmSCRegistration.h"

namespace configtest {
namespace {

// Registration with a scripted StationClient: what was posted, and one
// answer per request.
class RegistrationDialog : public ConfigTest {
protected:
    struct Post {
        std::string url;
        std::string body;
    };

    // Members are initialized in declaration order: qr_, registration_, main_, and only then
    // posts_ and the answer fields. The lambda captures `this` and reads those fields only when a
    // post happens, after construction has finished.
    RegistrationDialog()
        : qr_(services_),
          registration_(services_, qr_,
                        [this](const std::string& url, const std::string& body, long& status,
                               std::string& reply) {
                            posts_.push_back({url, body});
                            status = status_;
                            reply = reply_;
                            // The returned number is the transfer code. The cases test shows 0
                            // counting as transferred and 7 as failed.
                            return transfer_;
                        }),
          main_(services_, registration_) {}

    // The texts are set directly, with no key events, so no input handling of the edits is
    // exercised here.
    void Fill(const char* scheme, const char* host, const char* port, const QString& token) {
        registration_.edScheme->setText(scheme);
        registration_.edHost->setText(host);
        registration_.edPort->setText(port);
        registration_.edDeviceToken->setText(token);
    }

    QString LastMessage() const {
        // Returns an empty text when nothing was recorded, so a comparison fails instead of
        // reading past the vector.
        return services_.messages.empty() ? QString() : services_.messages.back().text;
    }

    TfrmQRReading qr_;
    TfrmSCRegistration registration_;
    TfrmMainForm main_;
    std::vector<Post> posts_;
    int transfer_ = 0;
    long status_ = 200;
    // Defaults to a successful answer, so tests that don't set the fields get the success path.
    std::string reply_ = R"({"result":{"isSuccess":true}})";
};

const QString kSuccess = QString::fromUtf8("Zařízení úspěšně registrováno v SC.");
const QString kFailure =
    QString::fromUtf8("Nepodařilo se registrovat zařízení v SC.\nOpakujte prosím později.");

TEST_F(RegistrationDialog, StoresTheValuesAndPostsTheBody) {
    registration_.show();
    Fill("https", "sc.local", "44005", "TOKEN-1");
    QTest::mouseClick(registration_.btnRegister, Qt::LeftButton);

    EXPECT_EQ(String(kIstp, "scheme"), "https");
    EXPECT_EQ(String(kIstp, "host"), "sc.local");
    EXPECT_EQ(String(kIstp, "port"), "44005");
    EXPECT_EQ(String(kIstp, "URL"), "https://sc.local:44005");
    EXPECT_EQ(String(kIstp, "deviceToken"), "TOKEN-1");
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(posts_[0].url, "https://sc.local:44005/api/device/registration");
    const auto body = nlohmann::json::parse(posts_[0].body);
    EXPECT_EQ(body["deviceToken"], "TOKEN-1");
    EXPECT_EQ(body["versionOS"], CSystemInfo().GetOSName());
    ASSERT_EQ(services_.messages.size(), 1u);
    EXPECT_EQ(services_.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(services_.messages[0].caption, "Inforemace");
    EXPECT_EQ(services_.messages[0].text, kSuccess);
    // Registering shows a message but doesn't close the dialog.
    EXPECT_TRUE(registration_.isVisible()) << "the dialog stays open";

    // A second registration sends another request id.
    QTest::mouseClick(registration_.btnRegister, Qt::LeftButton);
    ASSERT_EQ(posts_.size(), 2u);
    // Each registration builds a fresh body, and its requestID must differ from the previous one.
    EXPECT_NE(nlohmann::json::parse(posts_[1].body)["requestID"], body["requestID"]);
}

// The table shows that only the transfer code and a JSON boolean result.isSuccess decide the
// outcome. Status 500 with isSuccess true still succeeds. The string "true", an empty reply and an
// HTML page all fail.
TEST_F(RegistrationDialog, OnlyTransferResultAndIsSuccessDecide) {
    Fill("http", "127.0.0.1", "8080", "t");
    const struct {
        const char* what;
        int transfer;
        long status;
        const char* reply;
        bool success;
    } cases[] = {
        {"success", 0, 200, R"({"result":{"isSuccess":true}})", true},
        {"success with status 500", 0, 500, R"({"result":{"isSuccess":true}})", true},
        {"refused", 0, 200, R"({"result":{"isSuccess":false}})", false},
        {"isSuccess as a string", 0, 200, R"({"result":{"isSuccess":"true"}})", false},
        {"empty reply", 0, 200, "", false},
        {"HTML error page", 0, 502, "<html><body>Bad Gateway</body></html>", false},
        {"transfer failed", 7, 0, R"({"result":{"isSuccess":true}})", false},
    };
    for (const auto& c : cases) {
        services_.messages.clear();
        transfer_ = c.transfer;
        status_ = c.status;
        reply_ = c.reply;
        // The slot is called directly, without a click, so the dialog need not be shown.
        registration_.btnRegisterClick();
        ASSERT_EQ(services_.messages.size(), 1u) << c.what;
        EXPECT_EQ(services_.messages[0].text, c.success ? kSuccess : kFailure) << c.what;
        EXPECT_EQ(services_.messages[0].icon,
                  c.success ? QMessageBox::Information : QMessageBox::Warning)
            << c.what;
        if (!c.success) {
            EXPECT_EQ(services_.messages[0].caption, QString::fromUtf8("Upozornění"));
        }
    }
}

TEST_F(RegistrationDialog, AllFieldsEmpty) {
    // Every field stays empty, so the stored URL is the bare separators "://:". The post still
    // goes out to "://:/api/device/registration", and the nonzero transfer code leads to the
    // failure message.
    transfer_ = 3;  // libcurl cannot even parse the address
    registration_.btnRegisterClick();
    EXPECT_EQ(String(kIstp, "scheme"), "");
    EXPECT_EQ(String(kIstp, "deviceToken"), "");
    EXPECT_EQ(String(kIstp, "URL"), "://:");
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(posts_[0].url, "://:/api/device/registration");
    EXPECT_EQ(LastMessage(), kFailure);

    // The settings dialog shows the stored text instead of "not registered".
    services_.onModal = [](QDialog&) {};
    main_.show();
    QTest::mouseClick(main_.btnSCRegistration, Qt::LeftButton);
    EXPECT_EQ(main_.edSCURL->text(), "://:");
}

// Installed as the before-rename hook, it refuses every path, so each hive write fails.
bool RefuseWrite(const char*) {
    return false;
}

TEST_F(RegistrationDialog, ARefusedWriteSendsNothing) {
    Fill("https", "sc.local", "44005", "TOKEN-1");
    vorn::registry::test::SetBeforeRenameHook(&RefuseWrite);
    registration_.btnRegisterClick();
    // Cleared at once, so the reads below and any later write run without the hook.
    vorn::registry::test::SetBeforeRenameHook(nullptr);
    EXPECT_TRUE(posts_.empty());
    ASSERT_EQ(services_.messages.size(), 1u);
    EXPECT_EQ(services_.messages[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(LastMessage().contains(QString::fromUtf8("nebylo registrováno")));
    // The warning carries a fixed text and doesn't include the typed token.
    EXPECT_FALSE(LastMessage().contains("TOKEN-1"));
    // Nothing was stored and nothing posted, which shows the write happens before the request and
    // a failed write stops it.
    EXPECT_EQ(String(kIstp, "URL"), "<missing>");
}

TEST_F(RegistrationDialog, SettingsDialogShowsTheUrlAfterRegistering) {
    main_.show();
    EXPECT_EQ(main_.edSCURL->text(), QString::fromUtf8("Neregistrováno v SC"));
    // The lambda runs inside RunModal on the very registration_ object that main_ was given. The
    // URL it stores must appear in edSCURL once the modal call returns.
    services_.onModal = [this](QDialog& dialog) {
        EXPECT_EQ(&dialog, &registration_);
        Fill("http", "10.0.0.5", "5000", "abc");
        registration_.btnRegisterClick();
    };
    QTest::mouseClick(main_.btnSCRegistration, Qt::LeftButton);
    EXPECT_EQ(services_.modalRuns, 1);
    EXPECT_EQ(main_.edSCURL->text(), "http://10.0.0.5:5000");
    EXPECT_TRUE(main_.btnSCRegistration->isEnabled());
}

TEST_F(RegistrationDialog, QRButtonCopiesTheFourTexts) {
    // The QR dialog shown modally: the scanner types into the memo, OK reads it.
    QString scanned;
    // Button3 runs qr_ through RunModal. The lambda stands in for the scanner by setting the memo
    // text, then presses Button1.
    services_.onModal = [&](QDialog& dialog) {
        EXPECT_EQ(&dialog, &qr_);
        qr_.show();
        qr_.memoQR->setPlainText(scanned);
        QTest::mouseClick(qr_.Button1, Qt::LeftButton);
    };
    Fill("typed", "typed", "typed", "typed");

    // Only host is in the code, yet all four fields are replaced: the keys that are absent empty
    // the texts typed by Fill.
    scanned = R"({"host":"sc.local"})";
    QTest::mouseClick(registration_.Button3, Qt::LeftButton);
    EXPECT_FALSE(qr_.isVisible());
    EXPECT_EQ(registration_.edScheme->text(), "");
    EXPECT_EQ(registration_.edHost->text(), "sc.local");
    EXPECT_EQ(registration_.edPort->text(), "");
    EXPECT_EQ(registration_.edDeviceToken->text(), "");

    // The token has JSON escapes for a quote and a backslash, plus non-ASCII letters. The port
    // comes as a JSON number and must show as the text "44005".
    scanned = QString::fromUtf8(
        "{\"scheme\":\"https\",\"host\":\"sc.stanice.cz\",\"port\":44005,\n"
        "\"deviceToken\":\"a\\\"b\\\\c-Žluťoučký\"}");
    QTest::mouseClick(registration_.Button3, Qt::LeftButton);
    EXPECT_EQ(registration_.edScheme->text(), "https");
    EXPECT_EQ(registration_.edHost->text(), "sc.stanice.cz");
    EXPECT_EQ(registration_.edPort->text(), "44005");
    EXPECT_EQ(registration_.edDeviceToken->text(), QString::fromUtf8("a\"b\\c-Žluťoučký"));

    // The token read from the code arrives in the body intact.
    registration_.btnRegisterClick();
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(posts_[0].body)["deviceToken"],
              "a\"b\\c-\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD");

    // Not JSON: nothing taken, the dialog closes silently.
    scanned = "https://sc.local";
    services_.messages.clear();
    QTest::mouseClick(registration_.Button3, Qt::LeftButton);
    EXPECT_TRUE(services_.messages.empty());
    EXPECT_FALSE(qr_.isVisible());
    EXPECT_EQ(registration_.edHost->text(), "sc.stanice.cz");
    EXPECT_EQ(qr_.memoQR->toPlainText(), "https://sc.local") << "the memo keeps its text";
}

TEST_F(RegistrationDialog, QRPortThatIsNoWholeNumberKeepsTheDialogOpen) {
    // Here qr_ is shown on its own, with no RunModal. A port of 44005.5 is not a whole number, so
    // OK gives a Critical message and leaves the dialog open. Host() already reports "h", while
    // DeviceToken() stays empty.
    qr_.show();
    qr_.memoQR->setPlainText(R"({"deviceToken":"new","port":44005.5,"host":"h"})");
    QTest::mouseClick(qr_.Button1, Qt::LeftButton);
    ASSERT_EQ(services_.messages.size(), 1u);
    EXPECT_EQ(services_.messages[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(qr_.isVisible());
    EXPECT_EQ(qr_.Host(), "h");
    EXPECT_EQ(qr_.DeviceToken(), "");
}

// Checks only that both images are produced and saved.
TEST_F(RegistrationDialog, Screenshots) {
    registration_.show();
    Fill("https", "sc.stanice.cz", "44005", "5f1c2a9e-7b3d-4c1e-9a2f-0d8e6b4c3a21");
    Screenshot(registration_, "registration");
    qr_.show();
    qr_.memoQR->setPlainText(
        R"({"scheme":"https","host":"sc.stanice.cz","port":44005,"deviceToken":"5f1c2a9e-7b3d-4c1e-9a2f-0d8e6b4c3a21"})");
    Screenshot(qr_, "qr_reading");
}

}  // namespace
}  // namespace configtest
