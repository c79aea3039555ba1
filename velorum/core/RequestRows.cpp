/*
 * Builds answer bytes for the requests that the OBD dispatcher and the simulator share: readiness
 * interpretation, DTC text and DTC type through the emission library, parsing of the DTC list
 * request, and packing of the DTC list and the ECU list. Each function reads packed request fields
 * with GetPacked and writes packed answer fields with PutPacked into the caller's answer area. It
 * returns a ZARVO error code, or 0 on success. HeapText and ECUInfoList own process-heap buffers
 * that the library fills and free them on destruction, so bytes must be copied into the answer
 * while these objects are alive.
 */
#include "core/RequestRows.h"

#include <cstring>

#include "core/AnswerPacking.h"
#include "core/CLogger.h"
#include "core/NSRTWrapper.h"
#include "vorn/heap.h"

using namespace NSRTWrapper;

namespace {
constexpr int kError = 2;

// Releases buffers that the library or the registry readers placed on the process heap. A null
// pointer means nothing was allocated, so it is skipped.
void FreeHeap(char* data) {
    if (data != nullptr) {
        vorn::HeapFree(vorn::GetProcessHeap(), 0, data);
    }
}
}  // namespace

HeapText::~HeapText() {
    FreeHeap(text.data);
}

std::size_t HeapText::Size() const {
    // A negative size counts as empty, so it can never turn into a huge size_t in a copy.
    return text.data == nullptr || text.size < 0 ? 0 : static_cast<std::size_t>(text.size);
}

// Every record starts with a null name, so the destructor can free each one whether or not the
// library filled it.
ECUInfoList::ECUInfoList(std::size_t count)
    : records(count, ECUInfoRecord{0, HeapString{nullptr, 0}, UNDEF_PROTOCOL}) {}

ECUInfoList::~ECUInfoList() {
    for (ECUInfoRecord& record : records) {
        FreeHeap(record.name.data);
    }
}

int AnswerReadinessInterpretation(IEobdZARVOEmission& emission, std::uint8_t id,
                                  const std::uint8_t* request, std::size_t size,
                                  std::uint8_t* answer, std::int32_t* bytes) {
    if (size < kPackedReadinessRecordSize) {
        return ZARVO::ERC_BAD_PARAM;
    }
    ReadinessRecord record{};
    UnpackReadinessRecord(record, request);
    // The record's type must equal the request's offset from INTERPRET_READINESS_SPARK. For
    // example, the spark request wants type 0.
    if (static_cast<std::uint32_t>(record.type) !=
        static_cast<std::uint32_t>(id - INTERPRET_READINESS_SPARK)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    ContinuousMonitorFlags continuous{};
    std::uint32_t packed = 0;
    if (id == INTERPRET_READINESS_SPARK) {
        SparkIgnitionMonitorFlags flags{};
        emission.InterpretReadinessCode(record, &continuous, &flags);
        // The continuous flags always come first. The form-specific flags follow at the offset
        // that the first packing returned, and the answer's size is the sum of both packings.
        packed = PackFlags6(continuous, answer);
        packed += PackFlags16(flags, answer + packed);
    } else if (id == INTERPRET_READINESS_COMPRESSION) {
        CompressionIgnitionMonitorFlags flags{};
        emission.InterpretReadinessCode(record, &continuous, &flags);
        packed = PackFlags6(continuous, answer);
        packed += PackFlags12(flags, answer + packed);
    } else {
        J1939MonitorFlags flags{};
        emission.InterpretReadinessCode(record, &continuous, &flags);
        packed = PackFlags6(continuous, answer);
        packed += PackFlags26(flags, answer + packed);
    }
    *bytes = static_cast<std::int32_t>(packed);
    return 0;
}

int AnswerDTCText(IEobdZARVOEmission& emission, const std::uint8_t* request, std::size_t size,
                  std::uint8_t* answer, std::int32_t* bytes) {
    // The request holds a 4-byte code at offset 0 and the format byte at offset 4.
    if (size < 5) {
        return ZARVO::ERC_BAD_PARAM;
    }
    HeapText text;
    emission.DTC2Text(GetPacked<std::uint32_t>(request, 0), &text.text,
                      static_cast<EOBD_DTC_FORMAT>(request[4]));
    const std::size_t textSize = text.Size();
    // The 4-byte size prefix leaves at most ANSWER_CAPACITY - 4 bytes for the text.
    if (textSize > ANSWER_CAPACITY - 4) {
        return ZARVO::ERC_SMALL_BUFFER;
    }
    PutPacked(answer, 0, static_cast<std::uint32_t>(textSize));
    if (textSize > 0) {
        std::memcpy(answer + 4, text.text.data, textSize);
    }
    *bytes = static_cast<std::int32_t>(4 + textSize);
    return 0;
}

int AnswerDTCType(IEobdZARVOEmission& emission, const std::uint8_t* request, std::size_t size,
                  std::uint8_t* answer) {
    // The request holds the type byte at 0, a 4-byte code at 1 to 4, and the format byte at 5.
    if (size < 6) {
        return ZARVO::ERC_BAD_PARAM;
    }
    const bool isType = emission.CheckForDTCType(static_cast<EOBD_DTC_TYPE>(request[0]),
                                                 GetPacked<std::uint32_t>(request, 1),
                                                 static_cast<EOBD_DTC_FORMAT>(request[5]));
    answer[0] = isType ? 1 : 0;
    return 0;
}

bool ReadDTCListRequest(const std::uint8_t* request, std::size_t size, std::uint32_t* capacity,
                        std::uint8_t* mask) {
    if (size < 4) {
        return false;
    }
    *capacity = GetPacked<std::uint32_t>(request, 0);
    if (*capacity < 1 || *capacity > MAX_DTC_CAPACITY) {
        return false;
    }
    *mask = size < 5 ? 2 : request[4];
    return true;
}

std::int32_t PackDTCList(std::uint8_t* answer, const std::uint32_t* codes, std::uint32_t count,
                         std::uint8_t format) {
    PutPacked(answer, 0, count);
    // The codes are copied in memory order after the count, followed by the format byte. For a
    // count of 3, the answer is 4 + 12 + 1 = 17 bytes.
    std::memcpy(answer + 4, codes, 4 * std::size_t{count});
    answer[4 + 4 * std::size_t{count}] = format;
    return static_cast<std::int32_t>(4 * count + 5);
}

int PackECUList(std::span<const ECUInfoRecord> ecus, bool toFirstZero, std::uint8_t* answer,
                std::size_t* used, CLogger& logger, const char* function) {
    PutPacked(answer, 0, static_cast<std::uint32_t>(ecus.size()));
    *used = 4;
    for (const ECUInfoRecord& entry : ecus) {
        std::size_t nameSize = 0;
        if (toFirstZero) {
            // strnlen stops at the first zero byte but never reads past the stored size. A null
            // name counts as empty.
            nameSize = entry.name.data == nullptr ? 0 : strnlen(entry.name.data, entry.name.size);
        } else if (entry.name.data != nullptr && entry.name.size >= 0) {
            nameSize = static_cast<std::size_t>(entry.name.size);
        }
        // Each ECU takes 6 fixed bytes (address, protocol and a 4-byte name size) plus its name.
        // The check runs before anything is written, so on overflow *used still ends at the last
        // whole entry.
        const std::size_t next = *used + 6 + nameSize;
        if (next > ANSWER_CAPACITY) {
            logger.LogInt(kError, function,
                          "data too big for cmd NSRTWrapper::GET_ECU_LIST; length is:",
                          static_cast<int>(next));
            return ZARVO::ERC_SMALL_BUFFER;
        }
        answer[*used] = entry.address;
        // Only the protocol's low byte is sent.
        answer[*used + 1] = static_cast<std::uint8_t>(entry.protocol & 0xFF);
        PutPacked(answer, *used + 2, static_cast<std::uint32_t>(nameSize));
        if (nameSize > 0) {
            std::memcpy(answer + *used + 6, entry.name.data, nameSize);
        }
        *used = next;
    }
    return 0;
}
