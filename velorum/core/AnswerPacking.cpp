/*
 * Converts emission records and flag arrays into fixed-size little-endian byte forms and back.
 * Each Pack routine writes a caller's buffer and each Unpack routine reads the same layout. Both
 * return the byte count, so a caller can step past one part to the next. Numbers go byte by byte
 * through PutU32 and GetU32. Flag sets go through PackBits and UnpackBits, steered by a table of
 * bits per byte. The O2 configuration clamps its count to the sensor array before it touches any
 * element.
 */
#include "core/AnswerPacking.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Writes the low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Inverse of PutU32: byte 0 supplies the lowest eight bits, so 04 03 02 01 reads back as
// 0x01020304.
std::uint32_t GetU32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Flags into bytes, bitsPerByte flags to a byte.
std::uint32_t PackBits(const std::uint8_t* flags, int count, const int* bitsPerByte, int bytes,
                       std::uint8_t* out) {
    // flag runs on across the bytes. With table {6, 6} and count 12, flags 0–5 fill bits 0–5 of
    // byte 0 and flags 6–11 fill bits 0–5 of byte 1. The bits above each byte's table width stay
    // zero.
    int flag = 0;
    for (int b = 0; b < bytes; ++b) {
        std::uint8_t value = 0;
        // The flag < count guard stops taking flags once they run out; any remaining bytes are
        // still written, as zero.
        for (int bit = 0; bit < bitsPerByte[b] && flag < count; ++bit, ++flag) {
            if (flags[flag] != 0) {
                value = static_cast<std::uint8_t>(value | (1u << bit));
            }
        }
        out[b] = value;
    }
    // The result is the table's byte count, independent of how many flags were set.
    return static_cast<std::uint32_t>(bytes);
}

std::uint32_t UnpackBits(std::uint8_t* flags, int count, const int* bitsPerByte, int bytes,
                         const std::uint8_t* in) {
    int flag = 0;
    for (int b = 0; b < bytes; ++b) {
        // Each flag byte becomes exactly 0 or 1. Input bits above the table width for that byte
        // are ignored.
        for (int bit = 0; bit < bitsPerByte[b] && flag < count; ++bit, ++flag) {
            flags[flag] = (in[b] >> bit) & 1u;
        }
    }
    return static_cast<std::uint32_t>(bytes);
}

// Bits per byte for each flag set. Each table's entries add up to its flag count, e.g. 8 + 5 + 8 +
// 5 = 26.
constexpr int kBits6[] = {6};
constexpr int kBits16[] = {8, 8};
constexpr int kBits12[] = {6, 6};
constexpr int kBits26[] = {8, 5, 8, 5};

// Keeps a count within 0..kMaxO2Sensors so the loops never index past Sensors. For example, -3
// becomes 0. A packed 0xFFFFFFFF is widened to 4294967295 in 64 bits, not to -1, and so becomes
// kMaxO2Sensors.
std::uint32_t ClampedCount(std::int64_t count) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, kMaxO2Sensors));
}

}  // namespace

// Bank sits at offset 0, Sensor at 4 and Type at 8, four bytes each, followed by ECUAddress at 12
// and PID at 13. Signed values travel as their two's-complement bit pattern.
std::uint32_t PackO2Sensor(const O2Sensor& sensor, std::uint8_t* out) {
    PutU32(out, static_cast<std::uint32_t>(sensor.Bank));
    PutU32(out + 4, static_cast<std::uint32_t>(sensor.Sensor));
    PutU32(out + 8, static_cast<std::uint32_t>(sensor.Type));
    out[12] = sensor.ECUAddress;
    out[13] = sensor.PID;
    return kPackedO2SensorSize;
}

std::uint32_t UnpackO2Sensor(O2Sensor& sensor, const std::uint8_t* in) {
    // The cast from uint32 back to int32 restores negative Bank or Sensor values written by
    // PackO2Sensor.
    sensor.Bank = static_cast<std::int32_t>(GetU32(in));
    sensor.Sensor = static_cast<std::int32_t>(GetU32(in + 4));
    sensor.Type = static_cast<EOBD_O2_SENSOR_TYPE>(GetU32(in + 8));
    sensor.ECUAddress = in[12];
    sensor.PID = in[13];
    return kPackedO2SensorSize;
}

std::uint32_t PackedO2SensorSize() {
    return kPackedO2SensorSize;
}

std::uint32_t PackO2Configuration(const O2Configuration& configuration, std::uint8_t* out) {
    // The whole form is written, so no stale bytes of an earlier answer
    // travel behind the sensors.
    std::memset(out, 0, kPackedO2ConfigurationSize);
    // Only the clamped count is written and used, so a record holding Count 30 packs 24 sensors
    // and states 24.
    const std::uint32_t count = ClampedCount(configuration.Count);
    PutU32(out, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Sensor i starts at 4 + 14 * i; the 24th ends exactly at byte 340.
        PackO2Sensor(configuration.Sensors[i], out + 4 + i * kPackedO2SensorSize);
    }
    return kPackedO2ConfigurationSize;
}

std::uint32_t UnpackO2Configuration(O2Configuration& configuration, const std::uint8_t* in) {
    const std::uint32_t count = ClampedCount(GetU32(in));
    // The reset comes first, so sensors past the count come out zero instead of keeping the
    // caller's earlier values.
    configuration = O2Configuration{};
    configuration.Count = static_cast<std::int32_t>(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        UnpackO2Sensor(configuration.Sensors[i], in + 4 + i * kPackedO2SensorSize);
    }
    return kPackedO2ConfigurationSize;
}

std::uint32_t PackReadinessRecord(const ReadinessRecord& record, std::uint8_t* out) {
    // The five readiness bytes are copied unchanged. Only the low eight bits of the type are
    // stored.
    std::memcpy(out, record.bytes, 5);
    out[5] = static_cast<std::uint8_t>(record.type);
    return kPackedReadinessRecordSize;
}

std::uint32_t UnpackReadinessRecord(ReadinessRecord& record, const std::uint8_t* in) {
    std::memcpy(record.bytes, in, 5);
    record.type = static_cast<EOBD_READINESS_CODE_TYPE>(in[5]);
    return kPackedReadinessRecordSize;
}

std::uint32_t PackedReadinessRecordSize() {
    return kPackedReadinessRecordSize;
}

// Each wrapper pairs a flag count with its bits table and byte count. The three must change
// together, or the packed form changes.
std::uint32_t PackFlags6(const std::uint8_t* flags, std::uint8_t* out) {
    return PackBits(flags, 6, kBits6, 1, out);
}
std::uint32_t PackFlags16(const std::uint8_t* flags, std::uint8_t* out) {
    return PackBits(flags, 16, kBits16, 2, out);
}
std::uint32_t PackFlags12(const std::uint8_t* flags, std::uint8_t* out) {
    return PackBits(flags, 12, kBits12, 2, out);
}
std::uint32_t PackFlags26(const std::uint8_t* flags, std::uint8_t* out) {
    return PackBits(flags, 26, kBits26, 4, out);
}
std::uint32_t UnpackFlags6(std::uint8_t* flags, const std::uint8_t* in) {
    return UnpackBits(flags, 6, kBits6, 1, in);
}
std::uint32_t UnpackFlags16(std::uint8_t* flags, const std::uint8_t* in) {
    return UnpackBits(flags, 16, kBits16, 2, in);
}
std::uint32_t UnpackFlags12(std::uint8_t* flags, const std::uint8_t* in) {
    return UnpackBits(flags, 12, kBits12, 2, in);
}
std::uint32_t UnpackFlags26(std::uint8_t* flags, const std::uint8_t* in) {
    return UnpackBits(flags, 26, kBits26, 4, in);
}

std::uint32_t PackDPFData(const DPFData& data, std::uint8_t* out) {
    PutU32(out, std::bit_cast<std::uint32_t>(data.fSensorSignal_Bank1));
    PutU32(out + 4, std::bit_cast<std::uint32_t>(data.fSensorSignal_Bank2));
    // Any non-zero flag counts as set. Flags 1, 0, 5 pack to bits 0 and 2, which is the byte 5.
    out[8] = static_cast<std::uint8_t>((data.bJ1939Interpretation != 0 ? 1 : 0) |
                                       (data.bSensorSignalSupported_Bank1 != 0 ? 2 : 0) |
                                       (data.bSensorSignalSupported_Bank2 != 0 ? 4 : 0));
    return kPackedDPFDataSize;
}

std::uint32_t UnpackDPFData(DPFData& data, const std::uint8_t* in) {
    data.fSensorSignal_Bank1 = std::bit_cast<float>(GetU32(in));
    data.fSensorSignal_Bank2 = std::bit_cast<float>(GetU32(in + 4));
    // Each flag comes back as 0 or 1; bits 3 to 7 of byte 8 are ignored.
    data.bJ1939Interpretation = in[8] & 1u;
    data.bSensorSignalSupported_Bank1 = (in[8] >> 1) & 1u;
    data.bSensorSignalSupported_Bank2 = (in[8] >> 2) & 1u;
    return kPackedDPFDataSize;
}
