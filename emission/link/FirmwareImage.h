// The VCI firmware image file: a header {magic 'Vorn', format version 3, one
// unused word}, a directory of up to 20 entries {tag, offset, size} ended by
// the tag 0xFFFFFFFF, and the entries' data. All words little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Four-character constants, first letter in the most significant byte.
inline constexpr std::uint32_t kFirmwareMagic = 0x566F726Eu;  // 'Vorn'
inline constexpr std::uint32_t kFirmwareFormatVersion = 3;
inline constexpr std::uint32_t kFirmwareDirectoryOffset = 12;
inline constexpr std::uint32_t kFirmwareDirectoryEntries = 20;
inline constexpr std::uint32_t kFirmwareDirectoryEnd = 0xFFFFFFFFu;

inline constexpr std::uint32_t kTagVersion = 0x4E585076u;    // 'NXPv'
inline constexpr std::uint32_t kTagInit = 0x4E585069u;       // 'NXPi'
inline constexpr std::uint32_t kTagBootBlock = 0x4E585062u;  // 'NXPb'
inline constexpr std::uint32_t kTagFirmware = 0x4E585066u;   // 'NXPf'

// Largest NXPi entry: it goes out behind its command byte in 500 bytes.
inline constexpr std::uint32_t kMaxInitEntrySize = 499;

// Reads the first 8 bytes from the start; true when they are the magic and
// format version 3.
bool CheckFirmwareHeader(std::FILE* file);

// Positions the file at the data of the entry with that tag and returns its
// size; 0 when the file cannot be repositioned, the magic differs, the tag
// is not found before the end marker or within 20 entries, or a directory
// entry cannot be read.
std::uint32_t UploadFirmwareFindEntry(std::FILE* file, std::uint32_t tag);

// The whole data of the entry. False when the entry is missing or empty,
// larger than maxSize, or its data does not lie within the file.
bool ReadFirmwareEntry(std::FILE* file, std::uint32_t tag, std::vector<std::uint8_t>& data,
                       std::uint32_t maxSize = 0xFFFFFFFFu);
