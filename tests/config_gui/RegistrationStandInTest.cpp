#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "ConfigFixture.h"
#include "TfrmMainForm.h"
#include "TfrmQRReading.h"
#include "TfrmSCRegistration.h"
#include "core/HttpPost.h"
#include "support/stationclient_process.h"

namespace configtest {
namespace {

// Adapts HttpPost to the callback the registration dialog takes, passing status and reply as
// pointers. HttpPost's result becomes the transfer code.
int Post(const std::string& url, const std::string& body, long& status, std::string& reply) {
    return HttpPost(url.c_str(), body, &status, &reply);
}

using RegistrationWithStandIn = ConfigTest;

// The whole road: QR text into the memo, the QR button, Registrovat, the
// StationClient stand-in's answer, the message and the URL in the settings.
TEST_F(RegistrationWithStandIn, FromQRCodeToTheStationClient) {
    vcitest::StationClientProcess stationClient;
    ASSERT_TRUE(stationClient.Ready()) << stationClient.Error();
    const std::string url = stationClient.HttpUrl();
    const std::string host = url.substr(7, url.rfind(':') - 7);
    const int port = stationClient.HttpPort();

    TfrmQRReading qr(services_);
    TfrmSCRegistration registration(services_, qr, &Post);
    TfrmMainForm main(services_, registration);
    services_.onModal = [&](QDialog& dialog) {
        // The QR branch is reached from inside the registration branch, when Button3 calls
        // RunModal again. It returns before the remaining clicks of the outer call run.
        if (&dialog == &qr) {
            qr.show();
            qr.memoQR->setPlainText(QString::fromStdString(R"({"scheme":"http","host":")" + host +
                                                           R"(","port":)" + std::to_string(port) +
                                                           R"(,"deviceToken":"q\"uote\\back"})"));
            QTest::mouseClick(qr.Button1, Qt::LeftButton);
            return;
        }
        registration.show();
        QTest::mouseClick(registration.Button3, Qt::LeftButton);
        QTest::mouseClick(registration.btnRegister, Qt::LeftButton);
        QTest::mouseClick(registration.btnOK, Qt::LeftButton);
    };
    main.show();
    QTest::mouseClick(main.btnSCRegistration, Qt::LeftButton);

    ASSERT_EQ(services_.messages.size(), 1u);
    EXPECT_EQ(services_.messages[0].text, QString::fromUtf8("Zařízení úspěšně registrováno v SC."));
    EXPECT_EQ(main.edSCURL->text(), QString::fromStdString(url));
    const auto lines = stationClient.WaitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["path"], "/api/device/registration");
    // Each line's body is itself JSON text, so it is parsed a second time to read the token.
    EXPECT_EQ(nlohmann::json::parse(lines[0]["body"].get<std::string>())["deviceToken"],
              "q\"uote\\back");
}

}  // namespace
}  // namespace configtest
