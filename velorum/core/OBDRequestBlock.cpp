/*
 * Creates and frees the shared request block on the process heap and runs the hand-off between the
 * requesting thread and the OBD worker. A sender writes the request under the OBD section, calls
 * PostOBDRequest, then WaitForOBDAnswer. The worker loops in WaitForOBDWork, reads the request
 * with TakeOBDRequest and finishes with AnswerOBDRequest or CompleteOBDRequest. The flags
 * RequestPending, StopRequested and AnswerReady, read under the section, decide every outcome. The
 * two events only cut the waits short, and each wait falls back to sleeping when its event is null
 * or the wait fails.
 */
#include "core/OBDRequestBlock.h"

#include <new>

#include "vorn/heap.h"
#include "vorn/thread.h"

OBDRequestBlock* CreateOBDRequestBlock(std::uint32_t commPort, std::uint32_t commType,
                                       std::uint32_t serialNumber) {
    void* memory =
        vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, sizeof(OBDRequestBlock));
    if (memory == nullptr) {
        return nullptr;
    }
    // Placement new over the zeroed heap memory is what constructs the two std::string members;
    // for the same reason FreeOBDRequestBlock must run the destructor before handing the memory
    // back.
    auto* block = new (memory) OBDRequestBlock{};
    block->TempPollRounds = 30;
    block->CommPort = commPort;
    block->CommType = commType;
    block->SerialNumber = serialNumber;
    // A null event is not treated as a failure here: every user of either event checks for null
    // and sleeps or skips instead.
    block->RequestEvent = vorn::CreateEvent(0, 0);
    block->AnswerEvent = vorn::CreateEvent(0, 0);
    return block;
}

void FreeOBDRequestBlock(OBDRequestBlock* block) {
    if (block == nullptr) {
        return;
    }
    for (vorn::HANDLE event : {block->RequestEvent, block->AnswerEvent}) {
        if (event != nullptr) {
            vorn::CloseHandle(event);
        }
    }
    // The destructor runs first so the strings release their own storage before the raw block goes
    // back to the heap.
    block->~OBDRequestBlock();
    vorn::HeapFree(vorn::GetProcessHeap(), 0, block);
}

void PostOBDRequest(OBDRequestBlock& block) {
    // AnswerReady is cleared before RequestPending is set, so a sender that starts waiting cannot
    // see the previous request's answer as this one's.
    block.AnswerReady = 0;
    block.RequestPending = 1;
    // A completion left over from an earlier request must not end the wait.
    if (block.AnswerEvent != nullptr) {
        vorn::ResetEvent(block.AnswerEvent);
    }
    WakeOBDWorker(block);
}

void TakeOBDRequest(OBDRequestBlock& block, vorn::CRITICAL_SECTION& section, std::uint8_t* id,
                    std::int32_t* length) {
    vorn::CriticalSectionLock lock(section);
    *id = block.RequestId;
    *length = block.RequestLength;
    // Marking the answer empty when the request is taken means a request that the worker completes
    // without writing an answer reads back as length 0 and not valid.
    block.AnswerValid = 0;
    block.AnswerLength = 0;
}

void AnswerOBDRequest(OBDRequestBlock& block, vorn::CRITICAL_SECTION& section, std::int32_t length,
                      bool valid, std::int32_t result) {
    vorn::CriticalSectionLock lock(section);
    block.AnswerLength = length;
    block.AnswerValid = valid ? 1 : 0;
    // CompleteOBDRequest runs while the section is still held, as it requires, so the answer
    // fields and AnswerReady become visible together.
    CompleteOBDRequest(block, result);
}

void CompleteOBDRequest(OBDRequestBlock& block, std::int32_t result) {
    block.ResultCode = result;
    block.RequestPending = 0;
    block.AnswerReady = 1;
    if (block.AnswerEvent != nullptr) {
        vorn::SetEvent(block.AnswerEvent);
    }
}

void WakeOBDWorker(OBDRequestBlock& block) {
    if (block.RequestEvent != nullptr) {
        vorn::SetEvent(block.RequestEvent);
    }
}

void WaitForOBDWork(OBDRequestBlock& block, vorn::CRITICAL_SECTION& section, vorn::DWORD ms) {
    vorn::HANDLE event = nullptr;
    {
        vorn::CriticalSectionLock lock(section);
        // Either flag already set means there is work now, so waiting on the event would only add
        // delay.
        if (block.RequestPending != 0 || block.StopRequested != 0) {
            return;
        }
        // Both flags are clear under the section, so a signal left from work
        // already taken is stale; a post after this point signals anew.
        event = block.RequestEvent;
        if (event != nullptr) {
            vorn::ResetEvent(event);
        }
    }
    // A missing event or a failed wait still sleeps the full ms, so the worker's loop keeps its
    // pace; a time-out simply returns.
    if (event == nullptr || vorn::WaitForSingleObject(event, ms) == vorn::WAIT_FAILED) {
        vorn::Sleep(ms);
    }
}

void WaitForOBDAnswer(OBDRequestBlock& block, vorn::CRITICAL_SECTION& section) {
    for (;;) {
        {
            vorn::CriticalSectionLock lock(section);
            // AnswerReady under the section is the only exit; a wake from the event without it
            // just loops, and without an event this becomes a 1 ms poll.
            if (block.AnswerReady != 0) {
                return;
            }
        }
        if (block.AnswerEvent == nullptr ||
            vorn::WaitForSingleObject(block.AnswerEvent, vorn::INFINITE) == vorn::WAIT_FAILED) {
            vorn::Sleep(1);
        }
    }
}
