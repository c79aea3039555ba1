// The one record through which the OBD service (user interface thread) and
// its worker thread exchange requests, answers and published state. It lives
// on the process heap from the service's Init until the worker has ended.
//
// Hand-off of one request: the service writes RequestId, RequestLength and
// RequestData, clears AnswerReady and sets RequestPending under the OBD
// section; the worker answers into AnswerData/AnswerLength/AnswerValid and,
// under the section, stores ResultCode, clears RequestPending and sets
// AnswerReady. Between those two points the byte areas belong to the worker.
//
// Neither side sleeps to find the other's step: posting a request (or the
// stop) signals RequestEvent, completing one signals AnswerEvent, and each
// side waits on its event, with the same longest wait as before.
#pragma once

#include <cstdint>
#include <string>

#include "core/NSRTWrapper.h"
#include "core/RPMHistory.h"
#include "vorn/handle_table.h"
#include "vorn/sync.h"
#include "vorn/window_messages.h"

struct OBDRequestBlock {
    std::uint8_t TempWanted[2] = {};
    std::uint8_t RPMWanted[2] = {};
    std::uint8_t RequestPending = 0;
    std::uint8_t StopRequested = 0;
    std::uint8_t ResetRPMMinMax = 0;
    std::uint8_t ResetTempMinMax = 0;
    vorn::HWND NotifyWindow = 0;
    std::int32_t TempPollRounds = 0;
    std::int32_t RequestLength = 0;
    std::uint8_t RequestData[NSRTWrapper::REQUEST_CAPACITY] = {};
    std::uint32_t CommPort = 0;
    std::uint32_t CommType = 0;
    std::uint32_t SerialNumber = 0;
    std::uint8_t RequestId = 0;
    std::uint8_t OBDLocked = 0;
    std::uint8_t LockAcknowledged = 0;
    std::int32_t Temperature = 0;
    // Calendar time in seconds; 0 while there is no reading.
    std::int64_t TemperatureTime = 0;
    RPMHistory History = {};
    std::uint8_t AnswerData[NSRTWrapper::ANSWER_CAPACITY] = {};
    std::int32_t AnswerLength = 0;
    std::uint8_t ThreadFailed = 0;
    std::uint8_t ThreadStarted = 0;
    std::int32_t RPMMin = 0;
    std::int32_t RPMMax = 0;
    std::int32_t TempMin = 0;
    std::int32_t TempMax = 0;
    std::int32_t OBDState = 0;
    std::int32_t StateIndex = 0;
    std::int32_t TempResult = 0;
    std::int32_t RPMResult = 0;
    std::uint8_t RPMSupported = 0;
    std::uint8_t TempSupported = 0;
    // The library's terminate event: a platform handle id, never a pointer.
    vorn::HANDLE TerminateEvent = nullptr;
    std::uint8_t AnswerReady = 0;
    std::uint8_t AnswerValid = 0;
    std::int32_t ResultCode = 0;
    std::uint32_t VCISerialNumber = 0;
    std::string VCISerialText;
    std::string VCIFirmwareText;
    // Auto-reset events owned by the block (null when none could be made:
    // the waits below then sleep instead).
    vorn::HANDLE RequestEvent = nullptr;
    vorn::HANDLE AnswerEvent = nullptr;
};

// A zero block on the process heap with TempPollRounds 30 and the VCI values
// given; null when the heap refuses.
OBDRequestBlock* CreateOBDRequestBlock(std::uint32_t commPort, std::uint32_t commType,
                                       std::uint32_t serialNumber);
// Releases a block made by CreateOBDRequestBlock with its texts; null is accepted.
void FreeOBDRequestBlock(OBDRequestBlock* block);

// Sender: posts the request already written into the block (call under the
// section) and wakes the worker.
void PostOBDRequest(OBDRequestBlock& block);
// Worker: the pending request's number and length, read under the section;
// the answer bytes are marked empty for it.
void TakeOBDRequest(OBDRequestBlock& block, vorn::CRITICAL_SECTION& section, std::uint8_t* id,
                    std::int32_t* length);
// Worker: stores the result, clears RequestPending, sets AnswerReady and
// wakes the sender (call under the section).
void CompleteOBDRequest(OBDRequestBlock& block, std::int32_t result);
// Worker: stores the answer's length and validity, then completes the
// request with result (takes the section).
void AnswerOBDRequest(OBDRequestBlock& block, vorn::CRITICAL_SECTION& section, std::int32_t length,
                      bool valid, std::int32_t result);
// Wakes the worker without a request, e.g. after StopRequested was set.
void WakeOBDWorker(OBDRequestBlock& block);
// Worker: waits up to ms for new work; returns at once when a request is
// pending or the stop is requested, and as soon as either comes.
void WaitForOBDWork(OBDRequestBlock& block, vorn::CRITICAL_SECTION& section, vorn::DWORD ms);
// Sender: waits, without a limit, until the worker has set AnswerReady.
void WaitForOBDAnswer(OBDRequestBlock& block, vorn::CRITICAL_SECTION& section);

// The two-byte temperature and engine-speed answers: high byte first.
inline void PutTwoBytes(std::uint8_t* out, std::int32_t value) {
    out[0] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    out[1] = static_cast<std::uint8_t>(value & 0xFF);
}
inline std::int32_t SignedFromTwoBytes(const std::uint8_t* in) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((in[0] << 8) | in[1]));
}
inline std::int32_t UnsignedFromTwoBytes(const std::uint8_t* in) {
    return static_cast<std::int32_t>((in[0] << 8) | in[1]);
}
