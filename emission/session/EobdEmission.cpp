// The interface object: the factory, the forwarders to the session and the
// operations that later work fills in.
#include "session/EobdEmission.h"

#include <new>

#include <cstddef>

// Clients pass arrays of the plain record as the library's entries.
static_assert(sizeof(ECUInfo) == sizeof(ECUInfoRecord));
// These asserts compare the total size and the address, name and protocol offsets of the two
// structs, so a change to either layout fails the build instead of letting callers' arrays be read
// with shifted fields.
static_assert(offsetof(ECUInfo, address) == offsetof(ECUInfoRecord, address));
static_assert(offsetof(ECUInfo, name) == offsetof(ECUInfoRecord, name));
static_assert(offsetof(ECUInfo, protocol) == offsetof(ECUInfoRecord, protocol));

CEobdEmission* g_pEobdEmission = nullptr;

using ZARVO::EOBD_RESULT_CODE;

// Every call after the first hands out the same object, so all clients share one session. A failed
// allocation is caught here because no exception may cross the interface.
int GetIEobdEmission(IEobdZARVOEmission** out) {
    if (out == nullptr) {
        return 2;
    }
    if (g_pEobdEmission != nullptr) {
        *out = g_pEobdEmission;
        return 1;
    }
    try {
        g_pEobdEmission = new CEobdEmission();
    } catch (...) {
        return 2;
    }
    *out = g_pEobdEmission;
    return 0;
}

CEobdEmission::~CEobdEmission() {
    didConfig.clear();
    infoTypeConfig.clear();
    pidConfig.clear();
    if (g_pEobdEmission == this) {
        g_pEobdEmission = nullptr;
    }
}

// Each forwarder below wraps its CEobd call in catch-all: those returning a code report ERC_ERR,
// and the void ones swallow the exception.
EOBD_RESULT_CODE CEobdEmission::InitVCI(VCIConnection connection, const char* logPath,
                                        std::uint32_t baseTimeout) {
    try {
        return CEobd::InitVCI(connection, logPath, baseTimeout);
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

void CEobdEmission::ReleaseVCI() {
    try {
        CEobd::ReleaseVCI();
    } catch (...) {
    }
}

void CEobdEmission::StopCommWithECU() {
    try {
        CEobd::StopCommWithECU();
    } catch (...) {
    }
}

EOBD_RESULT_CODE CEobdEmission::ReconnectECU() {
    try {
        return CEobd::ReconnectECU();
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

// On an exception the code is written only when the caller gave a pointer, and the link is
// reported as not alive.
bool CEobdEmission::IsCommunicationAlive(EOBD_RESULT_CODE* result) {
    try {
        return CEobd::IsCommunicationAlive(result);
    } catch (...) {
        if (result != nullptr) {
            *result = ZARVO::ERC_ERR;
        }
        return false;
    }
}

EOBD_RESULT_CODE CEobdEmission::Is12VConnected(bool* present) {
    try {
        return CEobd::Is12VConnected(present);
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

void CEobdEmission::WriteToLog(const char* text) {
    try {
        CEobd::WriteToLog(text, LOG_INFO);
    } catch (...) {
    }
}

// After an exception the count is forced to 0, so the caller reads no entries even if some were
// written before the throw.
void CEobdEmission::GetECUList(ECUInfo* list, int* count) {
    try {
        CEobd::GetECUList(list, count);
    } catch (...) {
        if (count != nullptr) {
            *count = 0;
        }
    }
}
