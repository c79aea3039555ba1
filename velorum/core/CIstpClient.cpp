/*
 * Sends an OBFCM data set to the ISTP station and turns the reply into a result code. SendDataSet
 * builds a measurement request with the data Base64-encoded and a fresh identifier, posts it, and
 * lets the parsed reply decide. ResultText keeps the text of the last outcome. Warnings go through
 * a presenter that the GUI can swap in under a mutex, or to stderr when there is none.
 */
#include "CIstpClient.h"

#include <cstdio>
#include <mutex>

#include "CProgramConfig.h"
#include "HttpPost.h"
#include "Istp.h"

namespace {

std::mutex g_presenterMutex;
IstpWarningPresenter g_presenter;

void ShowWarning(const std::string& text, const std::string& caption) {
    // The presenter is copied under the lock and called outside it. A presenter that blocks while
    // its box is open therefore does not hold the mutex, and a concurrent SetIstpWarningPresenter
    // cannot destroy it mid-call.
    IstpWarningPresenter presenter;
    {
        std::lock_guard<std::mutex> lock(g_presenterMutex);
        presenter = g_presenter;
    }
    if (presenter) {
        presenter(text, caption);
    } else {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
}

// The station of the program configuration.
IstpStation ProgramStation() {
    // Read at every send, so a changed URL or token takes effect for clients built without a
    // station.
    const CProgramConfig* config = CProgramConfig::GetInstance();
    return IstpStation{config->URL, config->deviceToken};
}

}  // namespace

IstpWarningPresenter SetIstpWarningPresenter(IstpWarningPresenter presenter) {
    std::lock_guard<std::mutex> lock(g_presenterMutex);
    // The swap hands the previous presenter back, so a caller can restore it later.
    std::swap(g_presenter, presenter);
    return presenter;
}

CIstpClient::CIstpClient() = default;

CIstpClient::CIstpClient(IstpStation station) : m_station(std::move(station)) {}

void CIstpClient::SetCodes(const std::string& inspectionCode, const std::string& userCode) {
    InspectionCode = inspectionCode;
    UserCode = userCode;
}

int CIstpClient::SendOBFCM(const std::string& filePath) {
    // An empty path sends the fixed technical-failure data set instead of reading a file.
    return SendDataSet(filePath.empty() ? std::string(kIstpTechnicalFailureDataSet)
                                        : ReadFileToString(filePath));
}

int CIstpClient::SendDataSet(const std::string& dataSet) {
    // A client given its own station never consults the program configuration.
    const IstpStation station = m_station ? *m_station : ProgramStation();
    const std::string request = BuildMeasurementRequest(
        InspectionCode, UserCode, Base64Encode(dataSet), NewGuidString(), station.deviceToken);
    // Plain concatenation: the stored URL is used as the StationClient gave it.
    const std::string url = station.url + kIstpMeasurementPath;

    long httpStatus = 0;
    std::string reply;
    // Any non-zero HttpPost result counts as not sent. ResultText gets the send-failure text, and
    // no warning box is shown.
    if (HttpPost(url.c_str(), request, &httpStatus, &reply) != 0) {
        ResultText = kIstpSendFailedText;
        return ISTP_NOT_SENT;
    }
    // The HTTP status is not consulted: the reply's own result decides.
    switch (ParseMeasurementReply(reply, ResultText)) {
        case IstpReply::Accepted:
            return ISTP_ACCEPTED;
        case IstpReply::Rejected:
            return ISTP_REJECTED;
        case IstpReply::Unreadable:
            break;
    }
    // Only an unreadable reply reaches this point. ResultText is left as ParseMeasurementReply set
    // it.
    ShowWarning(kIstpUnreadableReplyText, kIstpWarningCaption);
    return ISTP_NOT_SENT;
}
