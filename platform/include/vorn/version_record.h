// The layout of the fixed version record that the build embeds in every
// executable and shared library (cmake/VornVersion.cmake) and that
// GetFileVersionInfo finds again in the file. Header only: a program embeds
// its record without linking the platform library.
//
// Layout, little-endian: marker (16 bytes), layout version (u16), record
// size (u16), file version (4 x u16: major, minor, release, build), product
// version (4 x u16), product name (64 bytes), file description (128 bytes),
// target name (64 bytes), each text zero-terminated and zero-padded, then a
// 32-bit FNV-1a sum of everything before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::version_record {

inline constexpr std::array<unsigned char, 16> kMarker = {
    'V', 'O', 'R', 'N', '-', 'V', 'E', 'R', 'S', 'I', 'O', 'N', 0xD7, 0x3A, 0x91, 0x5C};
inline constexpr std::uint16_t kLayoutVersion = 1;

inline constexpr std::size_t kLayoutOffset = 16;
inline constexpr std::size_t kSizeOffset = 18;
inline constexpr std::size_t kFileVersionOffset = 20;
inline constexpr std::size_t kProductVersionOffset = 28;
inline constexpr std::size_t kProductNameOffset = 36;
inline constexpr std::size_t kProductNameSize = 64;
inline constexpr std::size_t kDescriptionOffset = kProductNameOffset + kProductNameSize;
inline constexpr std::size_t kDescriptionSize = 128;
inline constexpr std::size_t kTargetOffset = kDescriptionOffset + kDescriptionSize;
inline constexpr std::size_t kTargetSize = 64;
inline constexpr std::size_t kChecksumOffset = kTargetOffset + kTargetSize;
inline constexpr std::size_t kRecordSize = kChecksumOffset + 4;

using Record = std::array<unsigned char, kRecordSize>;

constexpr std::uint32_t Checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        sum = (sum ^ data[i]) * 16777619u;
    }
    return sum;
}

constexpr void PutU16(Record& record, std::size_t offset, std::uint16_t value) {
    record[offset] = static_cast<unsigned char>(value & 0xFF);
    record[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// Copies text into its field, cut (never inside a UTF-8 character) so that
// at least one terminating zero remains.
constexpr void PutText(Record& record, std::size_t offset, std::size_t fieldSize,
                       const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    if (length > fieldSize - 1) {
        length = fieldSize - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    for (std::size_t i = 0; i < length; ++i) {
        record[offset + i] = static_cast<unsigned char>(text[i]);
    }
}

constexpr Record Make(const std::array<std::uint16_t, 4>& fileVersion,
                      const std::array<std::uint16_t, 4>& productVersion, const char* productName,
                      const char* description, const char* targetName) {
    Record record{};
    for (std::size_t i = 0; i < kMarker.size(); ++i) {
        record[i] = kMarker[i];
    }
    PutU16(record, kLayoutOffset, kLayoutVersion);
    PutU16(record, kSizeOffset, static_cast<std::uint16_t>(kRecordSize));
    for (std::size_t i = 0; i < 4; ++i) {
        PutU16(record, kFileVersionOffset + 2 * i, fileVersion[i]);
        PutU16(record, kProductVersionOffset + 2 * i, productVersion[i]);
    }
    PutText(record, kProductNameOffset, kProductNameSize, productName);
    PutText(record, kDescriptionOffset, kDescriptionSize, description);
    PutText(record, kTargetOffset, kTargetSize, targetName);
    const std::uint32_t sum = Checksum(record.data(), kChecksumOffset);
    for (std::size_t i = 0; i < 4; ++i) {
        record[kChecksumOffset + i] = static_cast<unsigned char>(sum >> (8 * i));
    }
    return record;
}

}  // namespace vorn::version_record
