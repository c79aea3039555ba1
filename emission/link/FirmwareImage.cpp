/*
 * Reads the firmware image format from a stdio stream. CheckFirmwareHeader checks the first two
 * words. UploadFirmwareFindEntry walks the directory and leaves the stream at the data of the
 * wanted entry, returning its size. ReadFirmwareEntry builds on it and copies the data out after
 * checking that it lies inside the file. Each function seeks absolutely from the start, so they
 * can be called in any order on one stream.
 */
#include "link/FirmwareImage.h"

namespace {

bool ReadWord(std::FILE* file, std::uint32_t& value) {
    std::uint8_t bytes[4];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
        return false;
    }
    // Little-endian assembly: the bytes 01 02 03 04 give 0x04030201.
    value = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
            (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
    return true;
}

// Size of the file in bytes; -1 when it cannot be found out.
long FileSize(std::FILE* file) {
    // The current position is saved and restored, so ReadFirmwareEntry stays at the entry data
    // after asking for the size.
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const long size = std::ftell(file);
    if (std::fseek(file, here, SEEK_SET) != 0) {
        return -1;
    }
    return size;
}

}  // namespace

bool CheckFirmwareHeader(std::FILE* file) {
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    return file != nullptr && std::fseek(file, 0, SEEK_SET) == 0 && ReadWord(file, magic) &&
           ReadWord(file, version) && magic == kFirmwareMagic && version == kFirmwareFormatVersion;
}

std::uint32_t UploadFirmwareFindEntry(std::FILE* file, std::uint32_t tag) {
    std::uint32_t magic = 0;
    // Only the magic is checked here, not the version. The directory starts at byte 12, right
    // after the three header words.
    if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0 || !ReadWord(file, magic) ||
        magic != kFirmwareMagic || std::fseek(file, kFirmwareDirectoryOffset, SEEK_SET) != 0) {
        return 0;
    }
    // Each entry is three words, so at most 20 × 12 = 240 directory bytes are read.
    for (std::uint32_t i = 0; i < kFirmwareDirectoryEntries; ++i) {
        std::uint32_t entryTag = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        if (!ReadWord(file, entryTag) || entryTag == kFirmwareDirectoryEnd ||
            !ReadWord(file, offset) || !ReadWord(file, size)) {
            return 0;
        }
        if (entryTag == tag) {
            // A failed seek returns 0, the same as a missing tag, so callers cannot tell the two
            // apart.
            return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 ? size : 0;
        }
    }
    return 0;
}

bool ReadFirmwareEntry(std::FILE* file, std::uint32_t tag, std::vector<std::uint8_t>& data,
                       std::uint32_t maxSize) {
    data.clear();
    const std::uint32_t size = UploadFirmwareFindEntry(file, tag);
    if (size == 0 || size > maxSize) {
        return false;
    }
    // The size is the file's word: check it against the file before
    // reserving memory for it.
    const long offset = std::ftell(file);
    const long fileSize = FileSize(file);
    // Example: a 1000-byte file with data at offset 900 allows sizes up to 100. A size of 101 is
    // refused before any memory is reserved.
    if (offset < 0 || fileSize < offset || static_cast<unsigned long>(fileSize - offset) < size) {
        return false;
    }
    data.resize(size);
    if (std::fread(data.data(), 1, size, file) != size) {
        data.clear();
        return false;
    }
    return true;
}
