/*
 * Reads identification data identifiers through WWHOBD_Request and turns their payloads, from the
 * fourth answer byte on, into text in a caller's HeapString. The VIN is written in place into a
 * buffer grown beforehand. Calibration IDs and CVNs are split into fixed-width records by Records,
 * then turned into NUL-ended entries led by the ECU address, and written as one list by
 * WriteTextList. The ECU name is copied, and its buffer is resized to fit.
 */
#include "requests/Ecu_wwhobd_ident.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "requests/ObdAttempts.h"
#include "requests/WwhObdRequest.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

using Data = std::span<const std::uint8_t>;

constexpr std::size_t kVinLength = 17;
constexpr std::size_t kCalIdLength = 16;
constexpr std::size_t kCvnLength = 4;

// Records of `width` bytes behind an optional count byte: the count byte is
// there when the data are one byte longer than whole records. ERC_ERR when
// neither form fits.
std::vector<Data> Records(Data data, std::size_t width) {
    std::size_t first = 0;
    std::size_t records = 0;
    // Example with width 16: 33 bytes have a count byte and room for two records, so min(data[0],
    // 2) records are taken. 32 bytes are two records without a count byte, and 20 bytes throw.
    // Empty data gives no records.
    if (!data.empty() && (data.size() - 1) % width == 0) {
        first = 1;
        records = std::min<std::size_t>(data[0], (data.size() - 1) / width);
    } else if (data.size() % width == 0) {
        records = data.size() / width;
    } else {
        throw EobdError{ZARVO::ERC_ERR};
    }
    std::vector<Data> out;
    for (std::size_t i = 0; i < records; ++i) {
        out.push_back(data.subspan(first + i * width, width));
    }
    return out;
}

// Writes a text list (entries with their NULs, then the closing NUL) from the
// buffer's first byte, growing the buffer to fit.
void WriteTextList(HeapString& target, const std::string& entries) {
    // Each entry carries its own NUL, so the list ends in two NULs, or in one when it is empty. A
    // buffer that is already larger keeps its old bytes after them.
    const auto needed = static_cast<std::int32_t>(entries.size() + 1);
    if (!obd::GrowHeapString(target, needed)) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    std::memcpy(target.data, entries.data(), entries.size());
    target.data[entries.size()] = 0;
}

std::string EcuPrefix(std::uint8_t ecu) {
    char prefix[3];
    obd::WriteEcuPrefix(prefix, ecu);
    return std::string(prefix, sizeof prefix);
}

}  // namespace

EOBD_RESULT_CODE WWHOBD_GetVIN(std::uint8_t ecu, HeapString* vin) {
    if (vin == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Grown before anything else: callers rely on room for the text even
    // when the read fails.
    if (!obd::GrowHeapString(*vin, kVinLength + 1)) {
        return ZARVO::ERC_ERR;
    }
    return WWHOBD_Request(ecu, wwhobd::DidRead(0xF802, 3), [vin](Data answer) {
        Data data = answer.subspan(3);
        // Either 17 characters, or 18 bytes whose first byte is 0x01; any other length fails the
        // attempt.
        if (data.size() == kVinLength + 1 && data[0] == 0x01) {
            data = data.subspan(1);
        } else if (data.size() != kVinLength) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        for (std::size_t i = 0; i < kVinLength; ++i) {
            vin->data[i] = obd::TextCharacter(data[i]);
        }
        vin->data[kVinLength] = 0;
    });
}

EOBD_RESULT_CODE WWHOBD_GetCalID(std::uint8_t ecu, HeapString* list) {
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return WWHOBD_Request(ecu, wwhobd::DidRead(0xF804, 4), [ecu, list](Data answer) {
        // Getting no records at all means no response, while records that are all unused still
        // give OK with an empty list.
        const std::vector<Data> records = Records(answer.subspan(3), kCalIdLength);
        if (records.empty()) {
            throw EobdError{ZARVO::ERC_NO_RESPONSE};
        }
        std::string entries;
        for (Data record : records) {
            // A record ends at its first NUL. Control bytes only become spaces later, so a record
            // of only 0x01 to 0x1F is not skipped; it trims to an empty text and leaves the prefix
            // alone.
            const auto end = std::find(record.begin(), record.end(), std::uint8_t{0});
            const Data taken(record.begin(), end);
            const bool blank =
                std::all_of(taken.begin(), taken.end(), [](std::uint8_t b) { return b == 0x20; });
            if (taken.empty() || blank) {
                continue;  // an unused calibration slot
            }
            std::string text;
            for (std::uint8_t byte : taken) {
                text.push_back(obd::TextCharacter(byte));
            }
            // Trailing spaces are cut: "ABC  " from ECU 0x1A gives the entry "1A,ABC" and its NUL.
            text.erase(text.find_last_not_of(' ') + 1);
            entries += EcuPrefix(ecu) + text;
            entries.push_back('\0');
        }
        WriteTextList(*list, entries);
    });
}

EOBD_RESULT_CODE WWHOBD_GetCVN(std::uint8_t ecu, HeapString* list) {
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return WWHOBD_Request(ecu, wwhobd::DidRead(0xF806, 3), [ecu, list](Data answer) {
        const std::vector<Data> records = Records(answer.subspan(3), kCvnLength);
        if (records.empty()) {
            throw EobdError{ZARVO::ERC_NO_RESPONSE};
        }
        std::string entries;
        for (Data record : records) {
            // An all-zero CVN is left out of the list.
            if (wwhobd::BigEndian(record, 0, kCvnLength) == 0) {
                continue;
            }
            char entry[obd::kCvnEntry];
            obd::WriteCvnEntry(entry, ecu, record.data());
            // sizeof entry is 12, so the entry's NUL goes into the list too.
            entries.append(entry, sizeof entry);
        }
        WriteTextList(*list, entries);
    });
}

EOBD_RESULT_CODE WWHOBD_GetECUName(std::uint8_t ecu, HeapString* name) {
    if (name == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    wwhobd::RequestSpec spec = wwhobd::DidRead(0xF80A, 3);
    // This reader replaces DidRead's retry rule with Retry::NotEcuRefusal.
    spec.retry = wwhobd::Retry::NotEcuRefusal;
    return WWHOBD_Request(ecu, spec, [name](Data answer) {
        std::string text;
        // Bytes are taken as they are, not through TextCharacter; only NULs are dropped, wherever
        // they stand.
        for (std::uint8_t byte : answer.subspan(3)) {
            if (byte != 0) {
                text.push_back(static_cast<char>(byte));
            }
        }
        // Resized, not merely grown, so the buffer holds exactly the text and its NUL.
        if (!wwhobd::ResizeHeapString(*name, static_cast<std::int32_t>(text.size() + 1))) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        std::memcpy(name->data, text.data(), text.size());
        name->data[text.size()] = 0;
    });
}
