// The ISTP client: hands one OBFCM data set of one inspection to the ISTP
// StationClient and says whether it was accepted.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Results of CIstpClient::SendOBFCM.
inline constexpr int ISTP_ACCEPTED = 0;  // isSuccess true
inline constexpr int ISTP_NOT_SENT = 1;  // the transfer failed, or the reply could not be read
inline constexpr int ISTP_REJECTED = 2;  // isSuccess false; the messages are the result text

// Sent in place of a file when the vehicle could not be read.
inline constexpr const char* kIstpTechnicalFailureDataSet =
    "<OBFCM>\n\t<AbsenceReason>TechnicalFailure</AbsenceReason>\n</OBFCM>";
inline constexpr const char* kIstpMeasurementPath = "/api/inspection/measurement";
inline constexpr const char* kIstpSendFailedText =
    "Nepodařilo se odeslat požadavek do ISTP SC.\nOpakujte prosím později.";
inline constexpr const char* kIstpUnreadableReplyText =
    "OBFCM data ne nepodařilo odeslat do ISTP StationClient.\nOpakujte prosím později.";
inline constexpr const char* kIstpWarningCaption = "Upozornění";

// Where a send goes: the StationClient's base URL (as stored, no trailing
// path) and the device token it issued to this station.
struct IstpStation {
    std::string url;
    std::string deviceToken;
};

// Shows the client's warning box (text, caption) modally and returns when the
// user has closed it. The GUI installs one; without one the warning goes to
// standard error. Returns the one it replaces.
using IstpWarningPresenter = std::function<void(const std::string&, const std::string&)>;
IstpWarningPresenter SetIstpWarningPresenter(IstpWarningPresenter presenter);

class CIstpClient {
public:
    // Sends where the program configuration says (URL and deviceToken, read
    // at each send).
    CIstpClient();
    // Sends to this station.
    explicit CIstpClient(IstpStation station);

    // Stores the inspection number and the technician number (UTF-8) as
    // given; nothing is checked.
    void SetCodes(const std::string& inspectionCode, const std::string& userCode);

    // Posts one measurement request with the file's bytes, or with the
    // technical-failure data set for an empty path, and reads the reply.
    // Returns ISTP_ACCEPTED, ISTP_NOT_SENT or ISTP_REJECTED; an unreadable
    // reply shows the warning box first. Throws std::runtime_error, before
    // anything is sent and with the result text unchanged, when the file
    // cannot be read ("Nelze otevřít soubor: <path>") or no request
    // identifier can be made, and nlohmann::json::exception when a text is not
    // UTF-8.
    int SendOBFCM(const std::string& filePath);
    // The same with a data set already in hand (the bytes of a file).
    int SendDataSet(const std::string& dataSet);

    std::string GetResultText() const { return ResultText; }

private:
    std::string InspectionCode;
    std::string UserCode;
    std::string ResultText;
    std::optional<IstpStation> m_station;
};
