// Readers of the simulator's values under HKEY_CURRENT_USER
// Software\Vorn\VornEmission\OBD\Simulator, one value per call (the key is
// opened and closed each time). Results: 0 read, 1 the key cannot be opened,
// 3 the value is missing, of another kind, or a text longer than its buffer,
// 15 a binary value longer than its record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/Utils.h"

inline constexpr const char* kSimulatorKey = "Software\\Vorn\\VornEmission\\OBD\\Simulator";
inline constexpr int kSimulatorRead = 0;
inline constexpr int kSimulatorNoKey = 1;
inline constexpr int kSimulatorNoValue = 3;
inline constexpr int kSimulatorTooLong = 15;

// REG_DWORD or a 4-byte REG_BINARY.
int ReadSimulatorDWORD(const char* name, std::uint32_t* value);
// The value an offset DWORD stands for: the stored one minus 100000.
inline std::int32_t SimulatorOffsetValue(std::uint32_t stored) {
    return static_cast<std::int32_t>(stored - 100000u);
}
// A DWORD holding the value plus 100000.
int ReadSimulatorOffsetDWORD(const char* name, std::int32_t* value);
// A DWORD holding the bits of an IEEE-754 single.
int ReadSimulatorSingle(const char* name, float* value);
// REG_QWORD or an 8-byte REG_BINARY.
int ReadSimulatorQWORD(const char* name, std::uint64_t* value);
// A QWORD holding the bits of an IEEE-754 double.
int ReadSimulatorDouble(const char* name, double* value);
// A REG_SZ into buffer (size bytes with the terminator); 3 when it does not fit.
int ReadSimulatorText(const char* name, char* buffer, std::size_t size);
// A REG_SZ into a process-heap buffer of the stored size plus one, zero-filled
// (grown when text already holds one); text->size is the buffer's size.
int ReadSimulatorHeapString(const char* name, HeapString* text);
// A REG_BINARY of at most capacity bytes into buffer; *length gets its size.
int ReadSimulatorBinary(const char* name, std::uint8_t* buffer, std::size_t capacity,
                        std::size_t* length);

// A DWORD that the simulator's loop asks for in every cycle: the key is read
// again only when the user hive has changed since, so a cycle costs one
// look at the file instead of opening the key. Same results as
// ReadSimulatorDWORD.
class PolledSimulatorDWORD {
public:
    explicit PolledSimulatorDWORD(const char* name) : name(name) {}
    int Read(std::uint32_t* value);

private:
    const char* name;
    std::uint64_t version = 0;  // of the hive at the last read; 0 before it
    int result = kSimulatorNoKey;
    std::uint32_t stored = 0;
};
