/*
 * Reads single simulator settings from the current user's registry. Each call opens the key
 * through a SimulatorKey, queries the value's type and size, checks them and reads the bytes; the
 * key is closed when the SimulatorKey goes out of scope. Numbers go through ReadNumber, and the
 * float, double and offset readers reinterpret or shift the integer that the DWORD and QWORD
 * readers return. Text readers convert the stored UTF-8 to windows-1250 in place.
 * PolledSimulatorDWORD keeps one DWORD result and reads it again only when the hive version
 * changes.
 */
#include "core/SimulatorRegistry.h"

#include "core/TextConvert.h"

#include <cstring>
#include <vector>

#include "vorn/heap.h"
#include "vorn/registry.h"

namespace {

// One open of the simulator key.
class SimulatorKey {
public:
    SimulatorKey() {
        // KEY_WOW64_32KEY selects the 32-bit registry view, so 32-bit and 64-bit builds see the
        // same values.
        opened =
            vorn::RegOpenKeyEx(vorn::HKEY_CURRENT_USER, kSimulatorKey, 0,
                               vorn::KEY_READ | vorn::KEY_WOW64_32KEY, &key) == vorn::ERROR_SUCCESS;
    }
    ~SimulatorKey() {
        if (opened) {
            vorn::RegCloseKey(key);
        }
    }
    SimulatorKey(const SimulatorKey&) = delete;
    SimulatorKey& operator=(const SimulatorKey&) = delete;

    bool Opened() const { return opened; }
    // Type and size of the value; false when it is missing.
    bool Query(const char* name, vorn::DWORD* type, vorn::DWORD* size) {
        *size = 0;
        // With a null data pointer, the call only reports the value's type and its stored size in
        // bytes.
        return vorn::RegQueryValueEx(key, name, nullptr, type, nullptr, size) ==
               vorn::ERROR_SUCCESS;
    }
    bool Read(const char* name, void* data, vorn::DWORD size) {
        vorn::DWORD type = 0;
        vorn::DWORD got = size;
        // The read succeeds only when exactly size bytes came back, so a value that has become
        // shorter since Query fails instead of reading partially.
        return vorn::RegQueryValueEx(key, name, nullptr, &type, static_cast<vorn::BYTE*>(data),
                                     &got) == vorn::ERROR_SUCCESS &&
               got == size;
    }

private:
    vorn::HKEY key = 0;
    bool opened = false;
};

// A number of exactly size bytes, stored as numberType or as a binary value.
int ReadNumber(const char* name, vorn::DWORD numberType, void* out, vorn::DWORD size) {
    SimulatorKey key;
    if (!key.Opened()) {
        return kSimulatorNoKey;
    }
    vorn::DWORD type = 0;
    vorn::DWORD stored = 0;
    // The stored size must equal the wanted size exactly. A 4-byte REG_BINARY passes as a DWORD,
    // while a 3-byte binary or a REG_SZ gives kSimulatorNoValue.
    if (!key.Query(name, &type, &stored) || stored != size ||
        (type != numberType && type != vorn::REG_BINARY)) {
        return kSimulatorNoValue;
    }
    return key.Read(name, out, size) ? kSimulatorRead : kSimulatorNoValue;
}

}  // namespace

int ReadSimulatorDWORD(const char* name, std::uint32_t* value) {
    std::uint32_t read = 0;
    // The value is read into a local, so *value is left untouched on any failure.
    const int result = ReadNumber(name, vorn::REG_DWORD, &read, sizeof read);
    if (result == kSimulatorRead) {
        *value = read;
    }
    return result;
}

int ReadSimulatorOffsetDWORD(const char* name, std::int32_t* value) {
    std::uint32_t read = 0;
    // For example, a stored 100250 yields 250, and a stored 99990 yields -10 because the unsigned
    // subtraction wraps before the signed cast.
    const int result = ReadSimulatorDWORD(name, &read);
    if (result == kSimulatorRead) {
        *value = SimulatorOffsetValue(read);
    }
    return result;
}

int PolledSimulatorDWORD::Read(std::uint32_t* value) {
    // The version is taken before the read: a change in between is read now
    // and once more in the next cycle, never missed.
    const std::uint64_t now = vorn::registry::HiveVersion(vorn::HKEY_CURRENT_USER);
    // A zero version means no read has happened yet, so the first call always reads.
    if (version == 0 || now != version) {
        result = ReadSimulatorDWORD(name, &stored);
        // result and stored persist across calls, so while the hive is unchanged each cycle
        // repeats the last outcome, failures included.
        version = now;
    }
    if (result == kSimulatorRead) {
        *value = stored;
    }
    return result;
}

int ReadSimulatorSingle(const char* name, float* value) {
    std::uint32_t bits = 0;
    const int result = ReadSimulatorDWORD(name, &bits);
    if (result == kSimulatorRead) {
        // The DWORD's bits are copied, not converted: 0x3F800000 gives 1.0f.
        std::memcpy(value, &bits, sizeof bits);
    }
    return result;
}

int ReadSimulatorQWORD(const char* name, std::uint64_t* value) {
    std::uint64_t read = 0;
    const int result = ReadNumber(name, vorn::REG_QWORD, &read, sizeof read);
    if (result == kSimulatorRead) {
        *value = read;
    }
    return result;
}

int ReadSimulatorDouble(const char* name, double* value) {
    std::uint64_t bits = 0;
    const int result = ReadSimulatorQWORD(name, &bits);
    if (result == kSimulatorRead) {
        // The bits are copied as well: 0x3FF0000000000000 gives 1.0.
        std::memcpy(value, &bits, sizeof bits);
    }
    return result;
}

int ReadSimulatorText(const char* name, char* buffer, std::size_t size) {
    SimulatorKey key;
    if (!key.Opened()) {
        return kSimulatorNoKey;
    }
    vorn::DWORD type = 0;
    vorn::DWORD stored = 0;
    // The stored size counts the terminator when the value has one, so a buffer of size bytes
    // takes a text of up to size - 1 characters. A zero-size buffer is refused before anything is
    // written.
    if (!key.Query(name, &type, &stored) || type != vorn::REG_SZ || stored > size || size == 0) {
        return kSimulatorNoValue;
    }
    // Zero-filling first means that a stored text without a terminator still ends in zeros. The
    // last byte is also forced to zero.
    std::memset(buffer, 0, size);
    if (stored > 0 && !key.Read(name, buffer, stored)) {
        return kSimulatorNoValue;
    }
    buffer[size - 1] = 0;
    // The settings hold UTF-8; the library's texts are windows-1250, which is
    // never longer.
    const std::string text = TextConvert::Utf8ToCp1250(buffer);
    // The buffer is cleared again, so no bytes of the longer UTF-8 text remain past the end of the
    // converted text.
    std::memset(buffer, 0, size);
    std::memcpy(buffer, text.data(), text.size());
    return kSimulatorRead;
}

int ReadSimulatorHeapString(const char* name, HeapString* text) {
    SimulatorKey key;
    if (!key.Opened()) {
        return kSimulatorNoKey;
    }
    vorn::DWORD type = 0;
    vorn::DWORD stored = 0;
    if (!key.Query(name, &type, &stored) || type != vorn::REG_SZ) {
        return kSimulatorNoValue;
    }
    // The extra byte keeps a terminator even when the stored text has none.
    const std::size_t size = std::size_t{stored} + 1;
    // A buffer that text already holds is resized with HeapReAlloc rather than replaced by a
    // second allocation.
    void* buffer =
        text->data == nullptr
            ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, size)
            : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, text->data, size);
    if (buffer == nullptr) {
        return kSimulatorNoValue;
    }
    // text takes the buffer before the read, so after a later failure the caller still owns the
    // buffer and must free it.
    text->data = static_cast<char*>(buffer);
    text->size = static_cast<std::int32_t>(size);
    std::memset(text->data, 0, size);
    if (stored > 0 && !key.Read(name, text->data, stored)) {
        return kSimulatorNoValue;
    }
    // As windows-1250, as the library answers; the text only gets shorter.
    const std::string utf8(text->data, strnlen(text->data, size));
    const std::string converted = TextConvert::Utf8ToCp1250(utf8);
    std::memset(text->data, 0, size);
    std::memcpy(text->data, converted.data(), converted.size());
    // size shrinks by the bytes the conversion saved. For example, a stored 6 bytes give a 7-byte
    // buffer, and a 5-byte UTF-8 text that converts to 3 bytes leaves size at 5.
    text->size = static_cast<std::int32_t>(size - (utf8.size() - converted.size()));
    return kSimulatorRead;
}

int ReadSimulatorBinary(const char* name, std::uint8_t* buffer, std::size_t capacity,
                        std::size_t* length) {
    SimulatorKey key;
    if (!key.Opened()) {
        return kSimulatorNoKey;
    }
    vorn::DWORD type = 0;
    vorn::DWORD stored = 0;
    if (!key.Query(name, &type, &stored) || type != vorn::REG_BINARY) {
        return kSimulatorNoValue;
    }
    // kSimulatorTooLong lets a caller tell an oversized record apart from a missing one.
    if (stored > capacity) {
        return kSimulatorTooLong;
    }
    if (stored > 0 && !key.Read(name, buffer, stored)) {
        return kSimulatorNoValue;
    }
    // A caller that needs no length may pass null.
    if (length != nullptr) {
        *length = stored;
    }
    return kSimulatorRead;
}
