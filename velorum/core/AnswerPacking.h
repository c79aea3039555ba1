// Packed byte forms of the emission library's records as they travel in the
// request block's request and answer bytes. Multi-byte values are
// little-endian. Each routine takes the record (or flag array) and the
// bytes, and returns the number of bytes it wrote or read, so that packed
// parts can follow each other. The byte buffers must hold the full size.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/EobdRecords.h"
#include "common/IEobdZARVOEmission.h"

static_assert(std::endian::native == std::endian::little,
              "packed numbers are copied as they lie in memory");

// One number at offset, copied as it lies in memory: little-endian.
template <typename T>
void PutPacked(std::uint8_t* out, std::size_t offset, T value) {
    std::memcpy(out + offset, &value, sizeof value);
}
template <typename T>
T GetPacked(const std::uint8_t* in, std::size_t offset) {
    T value{};
    std::memcpy(&value, in + offset, sizeof value);
    return value;
}

inline constexpr std::uint32_t kPackedO2SensorSize = 14;
inline constexpr std::uint32_t kPackedO2ConfigurationSize = 4 + kMaxO2Sensors * 14;  // 340
inline constexpr std::uint32_t kPackedReadinessRecordSize = 6;
inline constexpr std::uint32_t kPackedDPFDataSize = 9;

// Bank, Sensor, Type as u32, then ECUAddress and PID: 14 bytes.
std::uint32_t PackO2Sensor(const O2Sensor& sensor, std::uint8_t* out);
std::uint32_t UnpackO2Sensor(O2Sensor& sensor, const std::uint8_t* in);
std::uint32_t PackedO2SensorSize();

// Count as u32, then Count sensors; always 340 bytes, the unused tail zero.
// A count outside 0 to 24 is taken as the nearest of the two, both ways; the
// sensors past the count are zero after unpacking.
std::uint32_t PackO2Configuration(const O2Configuration& configuration, std::uint8_t* out);
std::uint32_t UnpackO2Configuration(O2Configuration& configuration, const std::uint8_t* in);

// The five readiness bytes, then the type as one byte: 6 bytes.
std::uint32_t PackReadinessRecord(const ReadinessRecord& record, std::uint8_t* out);
std::uint32_t UnpackReadinessRecord(ReadinessRecord& record, const std::uint8_t* in);
std::uint32_t PackedReadinessRecordSize();

// Flag sets, one bit per flag byte (a bit is set for a non-zero byte;
// unpacking writes 0 or 1): 6 flags in 1 byte, 16 in 2, 12 in 2 (6 per
// byte), 26 in 4 (8, 5, 8, 5 per byte); unused bits zero.
std::uint32_t PackFlags6(const std::uint8_t* flags, std::uint8_t* out);
std::uint32_t PackFlags16(const std::uint8_t* flags, std::uint8_t* out);
std::uint32_t PackFlags12(const std::uint8_t* flags, std::uint8_t* out);
std::uint32_t PackFlags26(const std::uint8_t* flags, std::uint8_t* out);
std::uint32_t UnpackFlags6(std::uint8_t* flags, const std::uint8_t* in);
std::uint32_t UnpackFlags16(std::uint8_t* flags, const std::uint8_t* in);
std::uint32_t UnpackFlags12(std::uint8_t* flags, const std::uint8_t* in);
std::uint32_t UnpackFlags26(std::uint8_t* flags, const std::uint8_t* in);

// Both signals as floats, then one byte: bit 0 the J1939 interpretation,
// bit 1 and bit 2 the support flags of banks 1 and 2: 9 bytes.
std::uint32_t PackDPFData(const DPFData& data, std::uint8_t* out);
std::uint32_t UnpackDPFData(DPFData& data, const std::uint8_t* in);
