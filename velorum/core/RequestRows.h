// Rows that the OBD thread's dispatcher and the simulator's answer alike:
// the readiness interpretation, DTC texts and DTC types (computed by the
// library in both), the DTC list's request and answer, and the ECU list's
// answer. Each writes into the block's answer bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/IEobdZARVOEmission.h"

class CLogger;

// Frees a text buffer of the process heap (made by the library or read from
// the registry) once its bytes were copied.
struct HeapText {
    HeapText() = default;
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    ~HeapText();
    // The text's size; 0 without a buffer or for a negative size.
    std::size_t Size() const;

    HeapString text{nullptr, 0};
};

// ECU records as the library fills them; the names are freed with the list.
struct ECUInfoList {
    explicit ECUInfoList(std::size_t count);
    ECUInfoList(const ECUInfoList&) = delete;
    ECUInfoList& operator=(const ECUInfoList&) = delete;
    ~ECUInfoList();

    std::vector<ECUInfoRecord> records;
};

// Requests 11 to 13: the request is a packed readiness record whose type
// must be the form asked for. ERC_BAD_PARAM, or 0 with the two flag sets
// packed into answer and their size in *bytes.
int AnswerReadinessInterpretation(IEobdZARVOEmission& emission, std::uint8_t id,
                                  const std::uint8_t* request, std::size_t size,
                                  std::uint8_t* answer, std::int32_t* bytes);

// Request 16: request = u32 code, format; answer = u32 size, text.
// ERC_BAD_PARAM on a short request, ERC_SMALL_BUFFER when the text does not
// fit, else 0 with the answer's size in *bytes.
int AnswerDTCText(IEobdZARVOEmission& emission, const std::uint8_t* request, std::size_t size,
                  std::uint8_t* answer, std::int32_t* bytes);

// Request 65: request = type, u32 code, format; answer = the truth byte.
// ERC_BAD_PARAM on a short request, else 0.
int AnswerDTCType(IEobdZARVOEmission& emission, const std::uint8_t* request, std::size_t size,
                  std::uint8_t* answer);

// Requests 15 and 31: the capacity (1 to MAX_DTC_CAPACITY) and the group
// mask (2 when the request has none); false for a short request or a
// capacity outside.
bool ReadDTCListRequest(const std::uint8_t* request, std::size_t size, std::uint32_t* capacity,
                        std::uint8_t* mask);
// Their answer: u32 count, the codes, the format byte; returns its size.
std::int32_t PackDTCList(std::uint8_t* answer, const std::uint32_t* codes, std::uint32_t count,
                         std::uint8_t format);

// Request 49's answer: u32 count, then per ECU address, protocol, u32 name
// size and the name (up to its first zero byte when toFirstZero).
// ERC_SMALL_BUFFER, logged as function's error, when the answer area cannot
// hold the next ECU; *used is the size written either way.
int PackECUList(std::span<const ECUInfoRecord> ecus, bool toFirstZero, std::uint8_t* answer,
                std::size_t* used, CLogger& logger, const char* function);
