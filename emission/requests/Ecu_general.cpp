/*
 * Drives the VCI through g_pComPort: ending the session, checking whether it still lives, reading
 * the 12 V and error states, configuring, and starting each vehicle protocol. Every protocol start
 * goes through StartProtocol, which sends the select and start commands, parses the start reply
 * and appends the ECUs found to the caller's list. The auto-detect functions walk a fixed table of
 * starters until one returns OK, polling a terminate event between tries. The K-line pause is the
 * one piece of shared state: an atomic that any thread may read or set.
 */
#include "requests/Ecu_general.h"

#include <array>
#include <atomic>
#include <span>
#include <vector>

#include "requests/ObdRequest.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// VCI command bytes; each reply starts with an echo of the command byte.
constexpr std::uint8_t kSessionEnd = 0x14;
constexpr std::uint8_t kSessionStatus = 0x10;
constexpr std::uint8_t kVciStatus = 0x00;
constexpr std::uint8_t kVciErrorState = 0x13;
constexpr std::uint8_t kVciConfiguration = 0x0F;
constexpr std::uint8_t kProtocolSelect = 0x11;
constexpr std::uint8_t kProtocolStart = 0x12;

// Bits of the status byte that the 0x00 command returns.
constexpr std::uint8_t kStatusNoVehicle = 0x20;
constexpr std::uint8_t kStatus12V = 0x08;

// Protocol byte of the select command.
constexpr std::uint8_t kSelectKLineSlow = 0x01;
// Protocol bytes of the select command, one per start function below.
constexpr std::uint8_t kSelectKwpFast = 0x02;
constexpr std::uint8_t kSelectJ1850Pwm = 0x03;
constexpr std::uint8_t kSelectJ1850Vpw = 0x04;
constexpr std::uint8_t kSelectCan = 0x05;
constexpr std::uint8_t kSelectJ1939 = 0x06;
constexpr std::uint8_t kSelectWwhObd = 0x07;

// On J1939 these two addresses always head the list.
constexpr std::uint8_t kJ1939FixedAddresses[] = {0x00, 0x3D};

// The pause is atomic so it can be set from another thread while a start sleeps; each attempt
// reads it anew. Default 5000 ms.
std::atomic<std::uint32_t> g_kLineSlowInitPauseMs{5000};

// Reports only whether the exchange worked; the reply stays on the port for GetResponse to read.
bool Send(CComPortRaw& port, std::initializer_list<std::uint8_t> request,
          std::uint32_t extraTimeout = 0) {
    const std::vector<std::uint8_t> bytes(request);
    return obd::Exchange(port, bytes, extraTimeout);
}

// The status byte of the start reply. 0 and 7 are success; any code not listed becomes ERC_ERR.
EOBD_RESULT_CODE StartStatusResult(std::uint8_t status) {
    switch (status) {
        case 0:
        case 7:
            return ZARVO::OK;
        case 2:
            return ZARVO::ERC_NOT_SUPPORTED;
        case 9:
            return ZARVO::ERC_SHORT_KL_TO_BAT;
        case 10:
            return ZARVO::ERC_INITCMD_RELAY;
        case 11:
            return ZARVO::ERC_INITCMD_NOVEH;
        case 12:
            return ZARVO::ERC_SHORT_K_TO_BAT;
        case 13:
            return ZARVO::ERC_SHORT_L_TO_BAT;
        default:
            return ZARVO::ERC_ERR;
    }
}

// Unlike the start status, 1 and 6 here mean the init is not set, and 2 and 3 mean a communication
// problem.
EOBD_RESULT_CODE VciErrorResult(std::uint8_t code) {
    switch (code) {
        case 0:
        case 7:
            return ZARVO::OK;
        case 1:
        case 6:
            return ZARVO::ERC_INITCMD_NOT_SET;
        case 2:
        case 3:
            return ZARVO::ERC_ERR_COM_PROBLEM;
        case 9:
            return ZARVO::ERC_SHORT_KL_TO_BAT;
        case 10:
            return ZARVO::ERC_INITCMD_RELAY;
        case 11:
            return ZARVO::ERC_INITCMD_NOVEH;
        case 12:
            return ZARVO::ERC_SHORT_K_TO_BAT;
        case 13:
            return ZARVO::ERC_SHORT_L_TO_BAT;
        default:  // 4, 5, 8 and 14 onward
            return ZARVO::ERC_ERR;
    }
}

// The common start: protocol select, protocol start, the start reply's
// status and ECU addresses. kLineKind is set only for the K-line slow start.
EOBD_RESULT_CODE StartProtocol(std::uint8_t selectByte, EOBD_PROTOCOL protocol,
                               EOBD_PROTOCOL* kLineKind, ECUList* list) {
    // A non-null kLineKind marks the K-line start. It is set to UNDEF first, so an early failure
    // leaves it undefined.
    const bool kLine = kLineKind != nullptr;
    if (kLine) {
        *kLineKind = UNDEF_PROTOCOL;
    }
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // A select or start whose reply the link lost or could not read (not a
    // refusal by the VCI) is tried once more; a lost connection ends it.
    constexpr int kStartAttempts = 2;
    bool started = false;
    // At most two tries. A try whose select or start exchange fails while the link still works is
    // repeated; an unusable link ends with ERC_ERR at once.
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        // The sleep is inside the loop, so with the default a second try waits again, up to 10 s
        // in all.
        if (kLine) {
            // The ECUs must have seen the bus quiet before a 5-baud initialisation.
            vorn::Sleep(g_kLineSlowInitPauseMs.load());
        }
        if (!Send(*port, {kProtocolSelect, 0x01, selectByte, 0x01})) {
            if (!obd::LinkUsable(*port)) {
                return ZARVO::ERC_ERR;
            }
            continue;
        }
        std::array<std::uint8_t, 4> select{};
        // The select reply must be 4 bytes with bytes 1 to 3 zero. Anything else is a refusal and
        // is not tried again.
        if (port->GetResponse(select.data(), 4, 0) != 4 || select[1] != 0 || select[2] != 0 ||
            select[3] != 0) {
            return ZARVO::ERC_ERR;
        }
        const std::array<std::uint8_t, 4> start{kProtocolStart, 0x00, 0x00, 0x33};
        // The start command is a fixed 12 00 00 33.
        started = obd::Exchange(*port, start, 0);
        if (!started && !obd::LinkUsable(*port)) {
            return ZARVO::ERC_ERR;
        }
    }
    if (!started) {
        return ZARVO::ERC_ERR;
    }
    // The K-line reply has a fixed head: echo, status, n, three info bytes
    // (the last one the kind found), the ECU count.
    std::array<std::uint8_t, 7> head{};
    // Other protocols give echo, status and n first, then n info bytes, the count at offset 3+n
    // and the addresses from 4+n: with n = 2 the count is byte 5 and the addresses start at byte
    // 6.
    const std::uint32_t headLength = kLine ? 7 : 3;
    if (port->GetResponse(head.data(), headLength, 0) < headLength) {
        return ZARVO::ERC_ERR;
    }
    const EOBD_RESULT_CODE status = StartStatusResult(head[1]);
    if (status != ZARVO::OK) {
        return status;
    }

    std::uint8_t count = 0;
    std::uint32_t addressOffset = 0;
    if (kLine) {
        // The last info byte picks the kind: 0 is ISO 9141-2, 1 is KWP2000 slow, and any other
        // value fails. It replaces the UNDEF protocol the caller passed.
        if (head[5] == 0) {
            protocol = ISO_9141_2_CARB;
        } else if (head[5] == 1) {
            protocol = ISO_14230_KWP2000_SLOW;
        } else {
            return ZARVO::ERC_ERR;
        }
        *kLineKind = protocol;
        count = head[6];
        addressOffset = 7;
    } else {
        const std::uint32_t infoLength = head[2];
        if (port->GetResponse(&count, 1, 3 + infoLength) != 1) {
            return ZARVO::ERC_ERR;
        }
        addressOffset = 4 + infoLength;
    }
    // A count of 0 still returns OK, just with no ECUs added.
    std::vector<std::uint8_t> addresses(count);
    if (count > 0 && port->GetResponse(addresses.data(), count, addressOffset) != count) {
        return ZARVO::ERC_ERR;
    }

    std::vector<std::uint8_t> appended;
    // J1939 example: reply addresses {0x3D, 0x17} give {0x00, 0x3D, 0x17}. Only copies of the two
    // fixed addresses are removed; other duplicates stay.
    if (selectByte == kSelectJ1939) {
        appended.assign(std::begin(kJ1939FixedAddresses), std::end(kJ1939FixedAddresses));
        for (std::uint8_t a : addresses) {
            if (a != kJ1939FixedAddresses[0] && a != kJ1939FixedAddresses[1]) {
                appended.push_back(a);
            }
        }
    } else {
        appended = std::move(addresses);
    }
    // Entries are appended and the list is never cleared, so earlier entries stay.
    list->reserve(list->size() + appended.size());
    for (std::uint8_t a : appended) {
        AddECU(list, ECUInfo(a, protocol));
    }
    return ZARVO::OK;
}

}  // namespace

std::uint32_t KLineSlowInitPauseMs() {
    return g_kLineSlowInitPauseMs.load();
}

void SetKLineSlowInitPauseMs(std::uint32_t ms) {
    g_kLineSlowInitPauseMs.store(ms);
}

void StopCommunication() {
    CComPortRaw* port = g_pComPort;
    if (port != nullptr) {
        // The end command is sent without reading any reply, and its result is ignored.
        Send(*port, {kSessionEnd});
    }
}

// Returns false only for a session status reply of exactly {0x10, 0x01}. A null reason skips the
// VCI status query below; otherwise the reason is ERC_INITCMD_NOVEH when the VCI reports no
// vehicle, and ERC_ERR in every other lost case.
bool IsCommunicationLost(EOBD_RESULT_CODE* reason) {
    auto lost = [reason](EOBD_RESULT_CODE why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return true;
    };
    CComPortRaw* port = g_pComPort;
    if (port == nullptr || port->GetState() != LS_READY) {
        return lost(ZARVO::ERC_ERR);
    }
    if (!Send(*port, {kSessionStatus})) {
        return lost(ZARVO::ERC_ERR);
    }
    std::array<std::uint8_t, 2> reply{};
    const std::uint32_t copied = port->GetResponse(reply.data(), 2, 0);
    // Not even the echo came back.
    if (copied == 0) {
        return lost(ZARVO::ERC_ERR);
    }
    if (copied == 2 && reply[0] == kSessionStatus && reply[1] == 0x01) {
        if (reason != nullptr) {
            *reason = ZARVO::OK;
        }
        return false;
    }
    if (reason == nullptr) {
        return true;
    }
    std::array<std::uint8_t, 2> status{};
    if (Send(*port, {kVciStatus}) && port->GetResponse(status.data(), 2, 0) == 2 &&
        status[0] == kVciStatus) {
        return lost((status[1] & kStatusNoVehicle) != 0 ? ZARVO::ERC_INITCMD_NOVEH
                                                        : ZARVO::ERC_ERR);
    }
    return lost(ZARVO::ERC_ERR);
}

EOBD_RESULT_CODE Read12VStatus(std::uint8_t* present) {
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (present == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // A port in LS_ERROR is cleared once before sending, and it fails unless Clear leaves it
    // ready.
    if (port->GetState() == LS_ERROR && port->Clear() != LS_READY) {
        return ZARVO::ERC_ERR;
    }
    std::array<std::uint8_t, 2> reply{};
    // The reply must be {0x00, status}; bit 0x08 of the status tells whether 12 V is present.
    if (!Send(*port, {kVciStatus}) || port->GetResponse(reply.data(), 2, 0) != 2 ||
        reply[0] != kVciStatus) {
        return ZARVO::ERC_ERR;
    }
    *present = (reply[1] & kStatus12V) != 0 ? 1 : 0;
    return ZARVO::OK;
}

EOBD_RESULT_CODE ReadVCIErrorState() {
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (port->GetState() == LS_ERROR && port->Clear() != LS_READY) {
        return ZARVO::ERC_ERR;
    }
    std::array<std::uint8_t, 2> reply{};
    // Only the length is checked here; the echo byte is not compared.
    if (!Send(*port, {kVciErrorState}) || port->GetResponse(reply.data(), 2, 0) != 2) {
        return ZARVO::ERC_ERR;
    }
    return VciErrorResult(reply[1]);
}

EOBD_RESULT_CODE ConfigureVCI(std::uint32_t value, std::uint32_t extraTimeout) {
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    // The value is sent little-endian: 0x12345678 goes as 0F 78 56 34 12.
    const std::array<std::uint8_t, 5> request{
        kVciConfiguration, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    std::array<std::uint8_t, 8> reply{};
    // Up to 8 reply bytes are read, and at least 2 are needed; byte 1 is the result.
    if (!obd::Exchange(*port, request, extraTimeout) ||
        port->GetResponse(reply.data(), static_cast<std::uint32_t>(reply.size()), 0) < 2) {
        return ZARVO::ERC_ERR;
    }
    switch (reply[1]) {
        case 0:
            return ZARVO::OK;
        case 1:
            return ZARVO::ERC_NOT_SUPPORTED;
        default:
            return ZARVO::ERC_ERR;
    }
}

// A null list is ignored without error.
void AddECU(ECUList* list, const ECUInfo& entry) {
    if (list != nullptr) {
        list->push_back(entry);
    }
}

EOBD_RESULT_CODE StartKLineSlowInit(EOBD_PROTOCOL* protocol, ECUList* list) {
    EOBD_PROTOCOL kind = UNDEF_PROTOCOL;
    // StartProtocol works out the kind from the reply. *protocol gets that kind, or UNDEF_PROTOCOL
    // when the reply did not get that far, also on failure.
    const EOBD_RESULT_CODE result = StartProtocol(kSelectKLineSlow, UNDEF_PROTOCOL, &kind, list);
    if (protocol != nullptr) {
        *protocol = kind;
    }
    return result;
}

EOBD_RESULT_CODE StartKWP2000FastInit(ECUList* list) {
    return StartProtocol(kSelectKwpFast, ISO_14230_KWP2000_FAST, nullptr, list);
}

EOBD_RESULT_CODE StartJ1850PWM(ECUList* list) {
    return StartProtocol(kSelectJ1850Pwm, SAE_J1850_PWM, nullptr, list);
}

EOBD_RESULT_CODE StartJ1850VPW(ECUList* list) {
    return StartProtocol(kSelectJ1850Vpw, SAE_J1850_VPW, nullptr, list);
}

EOBD_RESULT_CODE StartCAN(ECUList* list) {
    return StartProtocol(kSelectCan, ISO_15765_CAN, nullptr, list);
}

EOBD_RESULT_CODE StartJ1939(ECUList* list) {
    return StartProtocol(kSelectJ1939, SAE_J1939_TRUCK, nullptr, list);
}

EOBD_RESULT_CODE StartWWHOBD(ECUList* list) {
    return StartProtocol(kSelectWwhObd, ISO_27145_WWHOBD, nullptr, list);
}

// A live session is ended first, even when protocol is null. Both K-line kinds go through the slow
// start, which overwrites *protocol with the kind the VCI found, so it may differ from the one
// asked for.
EOBD_RESULT_CODE StartProtocolByIndex(EOBD_PROTOCOL* protocol, ECUList* list) {
    if (!IsCommunicationLost(nullptr)) {
        StopCommunication();
    }
    if (protocol == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    switch (*protocol) {
        case ISO_9141_2_CARB:
        case ISO_14230_KWP2000_SLOW:
            return StartKLineSlowInit(protocol, list);
        case ISO_14230_KWP2000_FAST:
            return StartKWP2000FastInit(list);
        case SAE_J1850_PWM:
            return StartJ1850PWM(list);
        case SAE_J1850_VPW:
            return StartJ1850VPW(list);
        case ISO_15765_CAN:
            return StartCAN(list);
        case SAE_J1939_TRUCK:
            return StartJ1939(list);
        case ISO_27145_WWHOBD:
            return StartWWHOBD(list);
        case UNDEF_PROTOCOL:
            // A protocol never chosen is reported as an init not set.
            return ZARVO::ERC_INITCMD_NOT_SET;
        default:
            return ZARVO::ERC_ERR;
    }
}

namespace {

struct DetectionTry {
    EOBD_RESULT_CODE (*start)(EOBD_PROTOCOL* protocol, ECUList* list);
    EOBD_PROTOCOL protocol;  // for the K-line start: the kind it writes itself
    // When true, ERC_INITCMD_NOVEH from this try ends detection.
    bool stopsOnNoVehicle;
};

// Adapts a start function to the table's signature by ignoring the protocol pointer.
template <EOBD_RESULT_CODE (*Start)(ECUList*)>
EOBD_RESULT_CODE StartOnly(EOBD_PROTOCOL*, ECUList* list) {
    return Start(list);
}

// A poll with zero timeout; a null event never counts as signalled.
bool Signalled(TerminateEventHandle event) {
    return event != nullptr && vorn::WaitForSingleObject(event, 0) == vorn::WAIT_OBJECT_0;
}

EOBD_RESULT_CODE Detect(std::span<const DetectionTry> order, EOBD_PROTOCOL* protocol, ECUList* list,
                        TerminateEventHandle terminate) {
    if (protocol == nullptr || list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    *protocol = UNDEF_PROTOCOL;
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The first try always runs. On a stop request the previous try's result is returned.
        if (i > 0 && Signalled(terminate)) {
            return result;
        }
        const DetectionTry& t = order[i];
        result = t.start(protocol, list);
        if (result == ZARVO::OK) {
            // The K-line start has already written the kind it found; every other start gets its
            // protocol from the table.
            if (t.start != StartKLineSlowInit) {
                *protocol = t.protocol;
            }
            return ZARVO::OK;
        }
        if (result == ZARVO::ERC_INITCMD_NOVEH && t.stopsOnNoVehicle) {
            return result;
        }
    }
    // When every try fails, the last one's result is returned.
    return result;
}

// CAN first. ERC_INITCMD_NOVEH from any of the first five tries ends detection; from J1939 or
// WWH-OBD it does not.
constexpr DetectionTry kDefaultOrder[] = {
    {StartOnly<StartCAN>, ISO_15765_CAN, true},
    {StartKLineSlowInit, ISO_9141_2_CARB, true},
    {StartOnly<StartKWP2000FastInit>, ISO_14230_KWP2000_FAST, true},
    {StartOnly<StartJ1850PWM>, SAE_J1850_PWM, true},
    {StartOnly<StartJ1850VPW>, SAE_J1850_VPW, true},
    {StartOnly<StartJ1939>, SAE_J1939_TRUCK, false},
    {StartOnly<StartWWHOBD>, ISO_27145_WWHOBD, false},
};

// The CAN family is tried first, and a missing vehicle does not stop it there; only the K-line and
// J1850 tries stop on ERC_INITCMD_NOVEH.
constexpr DetectionTry kCanFamilyFirstOrder[] = {
    {StartOnly<StartCAN>, ISO_15765_CAN, false},
    {StartOnly<StartWWHOBD>, ISO_27145_WWHOBD, false},
    {StartOnly<StartJ1939>, SAE_J1939_TRUCK, false},
    {StartKLineSlowInit, ISO_9141_2_CARB, true},
    {StartOnly<StartKWP2000FastInit>, ISO_14230_KWP2000_FAST, true},
    {StartOnly<StartJ1850PWM>, SAE_J1850_PWM, true},
    {StartOnly<StartJ1850VPW>, SAE_J1850_VPW, true},
};

}  // namespace

EOBD_RESULT_CODE AutoDetectProtocol(EOBD_PROTOCOL* protocol, ECUList* list,
                                    TerminateEventHandle terminate, bool alternativeOrder) {
    // alternativeOrder picks the CAN-family-first table.
    if (alternativeOrder) {
        return AutoDetectProtocolCANFamilyFirst(protocol, list, terminate);
    }
    return Detect(kDefaultOrder, protocol, list, terminate);
}

EOBD_RESULT_CODE AutoDetectProtocolCANFamilyFirst(EOBD_PROTOCOL* protocol, ECUList* list,
                                                  TerminateEventHandle terminate) {
    return Detect(kCanFamilyFirstOrder, protocol, list, terminate);
}
