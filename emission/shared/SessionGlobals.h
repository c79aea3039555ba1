// The state the session code owns and the request functions use: the
// library's one link object, the ECU list and the handle type of the
// terminate event. It lies below both layers (link <- shared <- requests <-
// session), so no request function reaches up into the session code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Utils.h"
#include "link/ComPort.h"
#include "vorn/sync.h"

// The library's link object; null while no VCI is initialised. Created,
// restarted and deleted by the session code only.
extern CComPort* g_pComPort;

// The session object's manual-reset event that stops a running detection;
// the request functions only test it.
using TerminateEventHandle = vorn::HANDLE;

// One ECU that answered a protocol start. The entry owns its name buffer on
// the process heap: a copy gets a buffer of its own, destruction frees it.
struct ECUInfo {
    std::uint8_t address = 0;
    HeapString name{nullptr, 0};
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;

    ECUInfo() = default;
    ECUInfo(std::uint8_t addr, EOBD_PROTOCOL proto) : address(addr), protocol(proto) {}
    ECUInfo(const ECUInfo& other);
    ECUInfo(ECUInfo&& other) noexcept;
    ECUInfo& operator=(const ECUInfo& other);
    ECUInfo& operator=(ECUInfo&& other) noexcept;
    ~ECUInfo();

    // Replaces the name by a copy of text (a buffer of its length + 1).
    // Throws std::bad_alloc when the heap refuses.
    void SetName(const char* text);
    // The name as text, never read past its buffer; empty for no buffer or
    // a size without data.
    std::string NameText() const;

private:
    void FreeName() noexcept;
};

// The session object's ECU list; the start functions only append to it.
using ECUList = std::vector<ECUInfo>;
