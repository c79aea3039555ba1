/*
 * Finds a version record embedded in a binary file by searching for its marker, and accepts the
 * first candidate whose layout version, size and checksum match and whose text fields are
 * zero-terminated. Numbers are read little-endian. The stream is read in 1 MiB chunks, keeping the
 * unsearched tail so that a record split across two chunks is still found. GetModuleVersionInfo
 * resolves a module to its file path, and GetOwnVersionInfo passes it a null module.
 */
#include "vorn/version.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "vorn/version_record.h"

namespace vorn {
namespace {

namespace vr = version_record;

std::uint16_t U16(std::span<const unsigned char> bytes, std::size_t offset) {
    // Little-endian: bytes 0x34 then 0x12 give 0x1234; the caller keeps offset + 1 inside the
    // span.
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::optional<std::string> Text(std::span<const unsigned char> bytes, std::size_t offset,
                                std::size_t size) {
    const auto field = bytes.subspan(offset, size);
    const auto end = std::find(field.begin(), field.end(), 0);
    if (end == field.end()) {
        return std::nullopt;  // unterminated: not one of ours
    }
    return std::string(field.begin(), end);
}

// The record starting at bytes[0] (which holds the marker), if it is intact.
std::optional<VersionInfo> Parse(std::span<const unsigned char> bytes) {
    if (U16(bytes, vr::kLayoutOffset) != vr::kLayoutVersion ||
        U16(bytes, vr::kSizeOffset) != vr::kRecordSize) {
        return std::nullopt;
    }
    std::uint32_t stored = 0;
    // The stored checksum is four little-endian bytes and covers every record byte before it.
    for (std::size_t i = 0; i < 4; ++i) {
        stored |= std::uint32_t{bytes[vr::kChecksumOffset + i]} << (8 * i);
    }
    if (stored != vr::Checksum(bytes.data(), vr::kChecksumOffset)) {
        return std::nullopt;
    }
    VersionInfo info;
    for (std::size_t i = 0; i < 4; ++i) {
        info.fileVersion[i] = U16(bytes, vr::kFileVersionOffset + 2 * i);
        info.productVersion[i] = U16(bytes, vr::kProductVersionOffset + 2 * i);
    }
    auto product = Text(bytes, vr::kProductNameOffset, vr::kProductNameSize);
    auto description = Text(bytes, vr::kDescriptionOffset, vr::kDescriptionSize);
    auto target = Text(bytes, vr::kTargetOffset, vr::kTargetSize);
    if (!product || !description || !target) {
        return std::nullopt;
    }
    info.productName = std::move(*product);
    info.fileDescription = std::move(*description);
    info.targetName = std::move(*target);
    return info;
}

// Scans the stream in chunks for the first intact record; a record may
// straddle two chunks.
std::optional<VersionInfo> Scan(std::istream& in) {
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<unsigned char> buffer;
    bool atEnd = false;
    while (!atEnd) {
        const std::size_t kept = buffer.size();
        buffer.resize(kept + kChunk);
        in.read(reinterpret_cast<char*>(buffer.data() + kept), kChunk);
        buffer.resize(kept + static_cast<std::size_t>(in.gcount()));
        // A short read sets the stream's fail state, so this chunk is the last; a record still
        // incomplete at that point is never parsed.
        atEnd = !in;
        std::size_t next = 0;  // first position not yet ruled out
        for (auto it = buffer.begin();; ++it) {
            it = std::search(it, buffer.end(), vr::kMarker.begin(), vr::kMarker.end());
            const auto position = static_cast<std::size_t>(it - buffer.begin());
            if (it == buffer.end()) {
                // A marker may begin in the last few bytes.
                next = buffer.size() > vr::kMarker.size() - 1
                           ? buffer.size() - (vr::kMarker.size() - 1)
                           : 0;
                break;
            }
            if (buffer.size() - position < vr::kRecordSize) {
                next = position;  // the rest comes with the next chunk
                break;
            }
            // A failed parse counts as a false match; the loop goes on searching from the byte
            // after this marker.
            if (auto info = Parse(std::span(buffer).subspan(position, vr::kRecordSize))) {
                return info;
            }
        }
        // Drops everything before next, so the buffer holds only bytes that could still start a
        // record.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(next));
    }
    return std::nullopt;
}

}  // namespace

bool GetFileVersionInfo(const std::string& path, VersionInfo& info) {
    // Cleared first, so every false return leaves info at its defaults.
    info = VersionInfo{};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    auto found = Scan(file);
    if (!found) {
        return false;
    }
    info = std::move(*found);
    return true;
}

bool GetModuleVersionInfo(HMODULE module, VersionInfo& info) {
    const std::string path = GetModuleFileName(module);
    if (path.empty()) {
        info = VersionInfo{};
        return false;
    }
    return GetFileVersionInfo(path, info);
}

bool GetOwnVersionInfo(VersionInfo& info) {
    return GetModuleVersionInfo(nullptr, info);
}

}  // namespace vorn
