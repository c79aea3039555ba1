// Builders for VCI replies to J1939 requests: the 16 00 header and answer
// records of length, source address, type and data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "requests/RequestFixture.h"

namespace j1939test {

using reqtest::Bytes;

constexpr std::uint8_t kData = 0x00;  // any type but 2 is a data answer
constexpr std::uint8_t kAck = 0x02;

struct Record {
    std::uint8_t source;
    std::uint8_t type;
    Bytes data;
};

inline Bytes RecordBytes(const Record& r) {
    Bytes out{static_cast<std::uint8_t>(r.data.size() + 2), r.source, r.type};
    out.insert(out.end(), r.data.begin(), r.data.end());
    return out;
}

// 16 00 and the records in order.
inline Bytes ReplyOf(std::initializer_list<Record> records) {
    Bytes out{0x16, 0x00};
    for (const Record& r : records) {
        const Bytes b = RecordBytes(r);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

inline Record DataFrom(std::uint8_t source, Bytes data) {
    return {source, kData, std::move(data)};
}

inline Record AckFrom(std::uint8_t source, std::uint8_t control) {
    // Control byte, group function, two reserved bytes, address, PGN.
    return {source, kAck, {control, 0xFF, 0xFF, 0xFF, 0xF9, 0xEE, 0xFE, 0x00}};
}

// The eight command bytes of a J1939 request.
inline Bytes Command(std::uint8_t address, std::uint8_t mode, std::uint32_t pgn,
                     std::uint16_t timeoutMs) {
    return {0x16,
            address,
            mode,
            static_cast<std::uint8_t>(pgn >> 16),
            static_cast<std::uint8_t>(pgn >> 8),
            static_cast<std::uint8_t>(pgn),
            static_cast<std::uint8_t>(timeoutMs >> 8),
            static_cast<std::uint8_t>(timeoutMs)};
}

}  // namespace j1939test
