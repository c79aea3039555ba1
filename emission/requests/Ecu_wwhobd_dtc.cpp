/*
 * Reads and clears one ECU's emission-group trouble codes through WWHOBD_Request. The public
 * readers only choose the confirmed or pending status mask. ReadDtcCount and ReadDtcList build the
 * request with DtcRequest. Their take steps split the answer into 5-byte records after a 6-byte
 * header with DtcRecords and pack each record with PackDtc. All outputs are written inside the
 * take steps.
 */
#include "requests/Ecu_wwhobd_dtc.h"

#include <cstddef>
#include <span>

#include "requests/WwhObdRequest.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

using Data = std::span<const std::uint8_t>;

constexpr std::uint8_t kReadDtcInformation = 0x19;
constexpr std::uint8_t kWwhObdDtcByMask = 0x42;
constexpr std::uint8_t kEmissionGroup = 0x33;
constexpr std::size_t kDtcHeader = 6;
constexpr std::size_t kDtcRecord = 5;
constexpr std::uint8_t kFormatJ1939 = 0x02;
constexpr std::uint8_t kFormat3Byte = 0x04;

wwhobd::RequestSpec DtcRequest(std::uint8_t statusMask, std::uint8_t groupMask,
                               wwhobd::Retry retry) {
    // The request bytes, then the echo the answer must start with, then kDtcHeader as the least
    // answer length; DtcRecords reads answer[5] on that footing.
    return {{kReadDtcInformation, kWwhObdDtcByMask, kEmissionGroup, statusMask, groupMask},
            {kReadDtcInformation + wwhobd::kPositiveOffset, kWwhObdDtcByMask, kEmissionGroup},
            kDtcHeader,
            retry};
}

// The number of records of a checked answer; ERC_ERR for an unknown format or
// a record part that is not whole records.
std::size_t DtcRecords(Data answer) {
    // Example: a 16-byte answer holds (16 - 6) / 5 = 2 records, while one of 15 bytes throws
    // ERC_ERR.
    const std::uint8_t format = answer[5];
    if ((format != kFormatJ1939 && format != kFormat3Byte) ||
        (answer.size() - kDtcHeader) % kDtcRecord != 0) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    return (answer.size() - kDtcHeader) / kDtcRecord;
}

std::uint32_t PackDtc(std::uint8_t format, Data record) {
    // Byte 0 of each record is not packed.
    const std::uint32_t b1 = record[1];
    const std::uint32_t b2 = record[2];
    const std::uint32_t b3 = record[3];
    const std::uint32_t status = record[4];
    if (format == kFormat3Byte) {
        return (b1 << 24) | (b2 << 16) | (b3 << 8) | status;
    }
    // J1939 form: a 19-bit SPN from b1 (low), b2 and the top three bits of b3, and the FMI from
    // the low five bits of b3. Example: b1 0x64, b2 0x00, b3 0x23 and status 0x08 give SPN
    // 0x10064, FMI 3 and 0x200C8308.
    const std::uint32_t spn = b1 | (b2 << 8) | ((b3 >> 5) << 16);
    return (spn << 13) | ((b3 & 0x1F) << 8) | status;
}

EOBD_RESULT_CODE ReadDtcCount(std::uint8_t ecu, std::uint8_t statusMask, std::uint8_t groupMask,
                              int* count) {
    if (count == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return WWHOBD_Request(ecu, DtcRequest(statusMask, groupMask, wwhobd::Retry::AnyFailure),
                          [count](Data answer) { *count = static_cast<int>(DtcRecords(answer)); });
}

EOBD_RESULT_CODE ReadDtcList(std::uint8_t ecu, std::uint8_t statusMask, std::uint8_t groupMask,
                             int* count, std::uint32_t* codes, int* format) {
    // *count is read as the capacity before any request; codes may be null only when that capacity
    // is zero or less.
    if (count == nullptr || format == nullptr || (codes == nullptr && *count > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return WWHOBD_Request(
        ecu, DtcRequest(statusMask, groupMask, wwhobd::Retry::NotSmallBuffer),
        [count, codes, format](Data answer) {
            const std::size_t records = DtcRecords(answer);
            const int n = static_cast<int>(records);
            // With no records the count becomes 0, and neither the array nor *format is written.
            if (records == 0) {
                *count = 0;
                return;
            }
            // *count is overwritten with the needed number before the throw, so after this failure
            // it no longer holds the caller's capacity.
            if (*count < n) {
                *count = n;
                throw EobdError{ZARVO::ERC_SMALL_BUFFER};
            }
            const std::uint8_t dtcFormat = answer[5];
            for (std::size_t i = 0; i < records; ++i) {
                codes[i] = PackDtc(dtcFormat, answer.subspan(kDtcHeader + i * kDtcRecord));
            }
            *count = n;
            *format = dtcFormat == kFormat3Byte ? wwhobd::kDtcFormat3Byte : wwhobd::kDtcFormatJ1939;
        });
}

}  // namespace

EOBD_RESULT_CODE WWHOBD_GetDTCCount(std::uint8_t ecu, std::uint8_t groupMask, int* count) {
    return ReadDtcCount(ecu, wwhobd::kStatusConfirmed, groupMask, count);
}

EOBD_RESULT_CODE WWHOBD_GetPendingDTCCount(std::uint8_t ecu, std::uint8_t groupMask, int* count) {
    return ReadDtcCount(ecu, wwhobd::kStatusPending, groupMask, count);
}

EOBD_RESULT_CODE WWHOBD_GetDTC(std::uint8_t ecu, std::uint8_t groupMask, int* count,
                               std::uint32_t* codes, int* format) {
    return ReadDtcList(ecu, wwhobd::kStatusConfirmed, groupMask, count, codes, format);
}

EOBD_RESULT_CODE WWHOBD_GetPendingDTC(std::uint8_t ecu, std::uint8_t groupMask, int* count,
                                      std::uint32_t* codes, int* format) {
    return ReadDtcList(ecu, wwhobd::kStatusPending, groupMask, count, codes, format);
}

EOBD_RESULT_CODE WWHOBD_ClearAllDTCs(std::uint8_t ecu) {
    constexpr std::uint8_t kClearDiagnosticInformation = 0x14;
    // FF FF with group 33 is the whole emission group. The positive echo alone (least length 1) is
    // enough, and the take step reads nothing.
    const wwhobd::RequestSpec spec{{kClearDiagnosticInformation, 0xFF, 0xFF, kEmissionGroup},
                                   {kClearDiagnosticInformation + wwhobd::kPositiveOffset},
                                   1};
    return WWHOBD_Request(ecu, spec, [](Data) {});
}
