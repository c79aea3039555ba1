/*
 * Owns the library's single link object, g_pComPort, and the VCI identity held in the session.
 * InitVCI creates the link or revives an existing one, reads the VCI's serial number and firmware
 * text, and ends with the VCI configuration command. DeleteLink is shared by ReleaseVCI and the
 * destructor: it lets a queued command finish, ends a live vehicle session, then stops and frees
 * the link. The constructor creates the terminate event and reads the per-user registry settings.
 * WriteToLog goes through the link, so nothing is logged before InitVCI has created it.
 */
#include "session/Eobd.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "requests/Ecu_general.h"
#include "requests/ObdRequest.h"
#include "vorn/registry.h"
#include "vorn/sync.h"
#include "vorn/version.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

constexpr std::uint8_t kIdentityCommand = 0x01;
constexpr std::uint32_t kConfigureValue = 1;
constexpr std::uint32_t kConfigureExtraTimeoutMs = 500;
constexpr std::size_t kMaxFirmwareLength = 99;
// Added to the link's base timeout while waiting for a queued command to finish.
constexpr std::uint32_t kQueuedCommandGraceMs = 1000;

// Ends a running vehicle session, then stops and deletes the link object.
void DeleteLink() {
    // Without a link nothing happens, so ReleaseVCI followed by the destructor deletes only once.
    if (g_pComPort == nullptr) {
        return;
    }
    CComPort* port = g_pComPort;
    // A command still queued (the self-test's end command) is carried out
    // before the link stops, so the VCI is not left half-way.
    vorn::WaitForSingleObject(port->GetDoneEvent(), port->GetBaseTimeout() + kQueuedCommandGraceMs);
    // StopCommunication is skipped when the vehicle communication is already lost.
    if (!IsCommunicationLost(nullptr)) {
        StopCommunication();
    }
    port->Stop();
    // The global is cleared before the delete, so later calls find no link.
    g_pComPort = nullptr;
    delete port;
}

}  // namespace

EOBD_RESULT_CODE ReadVCIIdentity(std::uint32_t* serialNumber, char* firmware,
                                 std::size_t firmwareSize) {
    CComPortRaw* port = g_pComPort;
    if (port == nullptr || serialNumber == nullptr || firmware == nullptr || firmwareSize == 0) {
        return ZARVO::ERC_ERR;
    }
    const std::array<std::uint8_t, 1> request{kIdentityCommand};
    std::uint32_t length = 0;
    if (!obd::Exchange(*port, request, 0, &length)) {
        return ZARVO::ERC_ERR;
    }
    // Echo, status, serial number (4 bytes), then the text and its zero.
    std::array<std::uint8_t, 2 + 4 + kMaxFirmwareLength + 1> reply{};
    const std::uint32_t got = port->GetResponse(reply.data(), reply.size(), 0);
    // Fewer than two bytes or a wrong echo means the exchange failed. A correct echo with a
    // nonzero status means the VCI refused the command.
    if (got < 2 || reply[0] != kIdentityCommand) {
        return ZARVO::ERC_ERR;
    }
    if (reply[1] != 0) {
        return ZARVO::ERC_NOT_SUPPORTED;
    }
    // At least the echo, status, four serial bytes and one text byte are needed.
    if (got < 7) {
        return ZARVO::ERC_ERR;
    }
    const std::uint8_t* text = reply.data() + 6;
    // Only received bytes are searched. Example: got = 12 lets the terminator be found among 6
    // bytes.
    const std::size_t textRoom = got - 6;
    const void* end = std::memchr(text, 0, textRoom);
    if (end == nullptr) {
        // No terminator within 99 characters: not a firmware text.
        return ZARVO::ERC_ERR;
    }
    const std::size_t textLength = static_cast<const std::uint8_t*>(end) - text;
    *serialNumber = std::uint32_t{reply[2]} | (std::uint32_t{reply[3]} << 8) |
                    (std::uint32_t{reply[4]} << 16) | (std::uint32_t{reply[5]} << 24);
    // Truncated so the terminator fits. A firmwareSize of 1 gives the empty text.
    const std::size_t copy = std::min(textLength, firmwareSize - 1);
    std::memcpy(firmware, text, copy);
    firmware[copy] = '\0';
    return ZARVO::OK;
}

void FormatVCISerialText(std::uint32_t serialNumber, char* text, std::size_t size) {
    // Example: 12345 becomes "0123-45".
    std::snprintf(text, size, "%04lu-%02lu", static_cast<unsigned long>(serialNumber / 100),
                  static_cast<unsigned long>(serialNumber % 100));
}

CEobd::CEobd() {
    TerminateEvent = vorn::CreateEvent(1, 0);
    ReadSettings();
}

CEobd::~CEobd() {
    DeleteLink();
    if (TerminateEvent != nullptr) {
        vorn::CloseHandle(TerminateEvent);
        TerminateEvent = nullptr;
    }
    ClearECUList();
}

void CEobd::ReadSettings() {
    vorn::HKEY key = 0;
    // If the key cannot be opened, every setting keeps its default.
    if (vorn::RegOpenKeyEx(vorn::HKEY_CURRENT_USER, kSessionSettingsKey, 0, vorn::KEY_ALL_ACCESS,
                           &key) != vorn::ERROR_SUCCESS) {
        return;
    }
    std::uint32_t value = 0;
    vorn::DWORD size = sizeof value;
    // The forced protocol holds for one load only: it counts only once it
    // is gone from the registry.
    if (vorn::RegQueryValueEx(key, "ForcedProtocol", nullptr, nullptr,
                              reinterpret_cast<vorn::BYTE*>(&value),
                              &size) == vorn::ERROR_SUCCESS &&
        size == sizeof value &&
        vorn::RegDeleteValue(key, "ForcedProtocol") == vorn::ERROR_SUCCESS) {
        ForcedProtocolEnabled = true;
        ForcedProtocolValue = ProtocolFromNumber(value);
    }
    value = 0;
    size = sizeof value;
    if (vorn::RegQueryValueEx(key, "AlwaysConnectJ1939", nullptr, nullptr,
                              reinterpret_cast<vorn::BYTE*>(&value),
                              &size) == vorn::ERROR_SUCCESS &&
        size == sizeof value) {
        // Only a stored 1 enables the setting; any other 4-byte value disables it. A missing value
        // keeps false.
        AlwaysConnectJ1939Enabled = value == 1;
    }
    vorn::RegCloseKey(key);
}

EOBD_RESULT_CODE CEobd::InitVCI(VCIConnection connection, const char* logPath,
                                std::uint32_t baseTimeout) {
    try {
        if (g_pComPort != nullptr) {
            // An existing link is cleared after no-transport or an error and restarted when
            // stopped; any other state is used as it is. A revival that does not reach LS_READY
            // gives ERC_ERR.
            switch (g_pComPort->GetState()) {
                case LS_NO_TRANSPORT:
                case LS_ERROR:
                    if (g_pComPort->Clear() != LS_READY) {
                        throw ZARVO::EobdError{ZARVO::ERC_ERR};
                    }
                    break;
                case LS_STOPPED:
                    if (g_pComPort->Restart(false, false) != LS_READY) {
                        throw ZARVO::EobdError{ZARVO::ERC_ERR};
                    }
                    break;
                default:
                    break;
            }
        } else {
            g_pComPort = new CComPort(&connection, baseTimeout, logPath);
            // A link that does not start stays for the next call to restart.
            if (g_pComPort->Start(false, false) != LS_READY) {
                throw ZARVO::EobdError{ZARVO::ERC_ERR};
            }
            char version[256];
            // The library version is logged only when the link is new.
            if (GetDllVersionText(version, sizeof version) != nullptr) {
                WriteToLog(version, LOG_INFO);
            }
        }
        std::uint32_t serial = 0;
        char firmware[sizeof VCIFirmwareText] = {};
        const EOBD_RESULT_CODE identity = ReadVCIIdentity(&serial, firmware, sizeof firmware);
        if (identity != ZARVO::OK) {
            throw ZARVO::EobdError{identity};
        }
        // The session's identity fields change only after a successful read; on failure the
        // earlier values stay.
        VCISerialNumber = serial;
        std::memcpy(VCIFirmwareText, firmware, sizeof VCIFirmwareText);
        FormatVCISerialText(VCISerialNumber, VCISerialText, sizeof VCISerialText);
        return ConfigureVCI(kConfigureValue, kConfigureExtraTimeoutMs);
    } catch (const ZARVO::EobdError& e) {
        return e.code;
    }
}

void CEobd::ReleaseVCI() {
    DeleteLink();
}

void CEobd::WriteToLog(const char* text, int level) {
    if (g_pComPort != nullptr && text != nullptr) {
        g_pComPort->LogLine(text, level);
    }
}

char* CEobd::GetDllVersionText(char* buffer, std::size_t size) const {
    if (buffer == nullptr || size == 0 || g_hDllInstance == nullptr) {
        return nullptr;
    }
    vorn::VersionInfo info;
    if (!vorn::GetModuleVersionInfo(g_hDllInstance, info)) {
        return nullptr;
    }
    // Only the first two parts of the product version are written.
    std::snprintf(buffer, size, "Dll version: %u.%u", unsigned{info.productVersion[0]},
                  unsigned{info.productVersion[1]});
    return buffer;
}

bool CEobd::IsTerminateRequested() const {
    // A zero-timeout wait polls the event without blocking.
    return TerminateEvent != nullptr &&
           vorn::WaitForSingleObject(TerminateEvent, 0) == vorn::WAIT_OBJECT_0;
}

void CEobd::ClearECUList() {
    // The entries free their own names.
    ECUList.clear();
}
