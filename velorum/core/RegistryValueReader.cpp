/*
 * Reads typed values from one open registry key into fields the caller owns. Text, Int and Bool
 * all go through Query, which fetches the raw type and bytes; each reader then checks the type and
 * converts the bytes. A type mismatch is reported through Problem, and a read error other than a
 * missing value is reported by Query, both as lines appended to the shared problems list. A field
 * is written only after every check passes, so a failed read leaves the caller's default in place.
 */
#include "core/RegistryValueReader.h"

#include "core/TextConvert.h"

using namespace vorn;

namespace {

// Any type outside the six listed, including REG_NONE itself, is named REG_NONE in the problem
// text.
const char* TypeName(DWORD type) {
    switch (type) {
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            return "REG_NONE";
    }
}

}  // namespace

bool RegistryValueReader::Text(const char* name, std::u16string& field) {
    std::string text;
    if (!TextBytes(name, text)) {
        return false;
    }
    // The conversion is lossy, so ill-formed UTF-8 still sets the field, and the call reports
    // success.
    field = TextConvert::Utf8ToUtf16Lossy(text);
    return true;
}

bool RegistryValueReader::Text(const char* name, std::string& field) {
    return TextBytes(name, field);
}

bool RegistryValueReader::TextBytes(const char* name, std::string& text) {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
    if (!Query(name, type, bytes)) {
        return false;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        Problem(name, type, "text");
        return false;
    }
    std::size_t length = 0;
    // A stored string may or may not end in its terminator, so the scan stops at the first NUL or
    // at the end. For example, bytes 61 62 00 give length 2.
    while (length < bytes.size() && bytes[length] != 0) {
        ++length;
    }
    text.assign(reinterpret_cast<const char*>(bytes.data()), length);
    return true;
}

bool RegistryValueReader::Int(const char* name, std::int32_t& field) {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
    if (!Query(name, type, bytes)) {
        return false;
    }
    if (type != REG_DWORD || bytes.size() != 4) {
        Problem(name, type, "number");
        return false;
    }
    // The bytes are assembled little-endian: 01 00 00 80 gives 0x80000001, which the cast turns
    // into a negative int32. The top byte is widened to unsigned before the 24-bit shift.
    const std::uint32_t v = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                            (static_cast<std::uint32_t>(bytes[3]) << 24);
    field = static_cast<std::int32_t>(v);
    return true;
}

bool RegistryValueReader::Bool(const char* name, bool& field) {
    std::int32_t v = 0;
    if (!Int(name, v)) {
        return false;
    }
    field = v != 0;
    return true;
}

bool RegistryValueReader::Query(const char* name, DWORD& type, std::vector<BYTE>& bytes) {
    DWORD size = 0;
    // This first call passes no buffer and only learns the size. The loop then reads into a buffer
    // of that size. If the value grew in between, ERROR_MORE_DATA leaves the new size in size, and
    // the loop resizes and tries again.
    LONG r = RegQueryValueEx(key_, name, nullptr, &type, nullptr, &size);
    while (r == ERROR_SUCCESS) {
        bytes.resize(size);
        r = RegQueryValueEx(key_, name, nullptr, &type, bytes.data(), &size);
        if (r != ERROR_MORE_DATA) {
            break;
        }
        r = ERROR_SUCCESS;
    }
    if (r == ERROR_SUCCESS) {
        // After a successful read, size holds the bytes actually written, which can be fewer than
        // the buffer held.
        bytes.resize(size);
        return true;
    }
    // A missing value is not a problem, because the caller's default simply stays.
    if (r != ERROR_FILE_NOT_FOUND) {
        problems_.push_back(keyName_ + "\\" + name + ": not readable (error " + std::to_string(r) +
                            ")");
    }
    return false;
}

void RegistryValueReader::Problem(const char* name, DWORD type, const char* wanted) {
    problems_.push_back(keyName_ + "\\" + name + ": " + TypeName(type) + " where a " + wanted +
                        " belongs; the default stays");
}
