// The VCI as a USB HID device on the virtual bus: messages travel in 65-byte
// reports framed by their control byte (README.md), frames are ciphered as
// on the serial link, an empty message is the ping. The application answers
// through the command table; after 20 01 the device leaves the bus and comes
// back as its boot loader, and after the boot loader's 09 as the application.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Bootloader.h"
#include "CommandTable.h"
#include "HidServer.h"
#include "LinkCipher.h"
#include "RequestLog.h"
#include "Scenario.h"

namespace vciemu {

constexpr uint16_t kVciVendorId = 0xA600;
constexpr uint16_t kVciProductApplication = 0xE200;
constexpr uint16_t kVciProductBootLoader = 0xE201;
constexpr uint16_t kVciVersionApplication = 0x0010;
constexpr uint16_t kVciVersionBootLoader = 0xFFFF;
// Status bit of the application firmware (clear in the boot loader).
constexpr uint8_t kStatusApplication = 0x01;
// The reply to a restart request goes out before the device leaves the bus.
constexpr double kLeaveDelayMs = 100;

class CHidVci {
public:
    CHidVci(const Scenario& scenario, CRequestLog& log, CHidServer& bus, CCommandTable& commands,
            uint32_t seed);

    // Arrives on the bus (as the application, or as the boot loader when
    // the last restart asked for it). Plug when present does nothing.
    void Plug(double now);
    // Leaves the bus; a pending restart is dropped.
    void Unplug();
    bool Present() const { return m_deviceId >= 0; }
    int DeviceId() const { return m_deviceId; }
    bool InBootLoader() const { return m_bootLoader; }

    void OnReport(const std::vector<uint8_t>& report, double now);
    std::optional<double> NextDeadline() const;
    void Tick(double now);

    const CBootLoader& BootLoader() const { return m_boot; }
    // Called after every accepted block write (to store the flash).
    void SetFlashWritten(std::function<void(const CBootLoader&)> onWrite) {
        m_onFlash = std::move(onWrite);
    }

private:
    void Arrive(double now);
    void HandleMessage(const std::vector<uint8_t>& message, double now);
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& payload, double now,
                                std::string& event);
    void SendMessage(const std::vector<uint8_t>& message);
    void ScheduleRestart(double now, bool intoBootLoader, bool comeBack);
    void ResetAssembly() {
        m_message.clear();
        m_expected = 0;
    }

    const Scenario& m_scenario;
    CRequestLog& m_log;
    CHidServer& m_bus;
    CCommandTable& m_commands;
    CLinkCipher m_cipher;
    CBootLoader m_boot;
    std::mt19937 m_random;
    std::function<void(const CBootLoader&)> m_onFlash;

    int m_deviceId = -1;
    bool m_bootLoader = false;
    std::vector<uint8_t> m_message;  // a long message being joined
    size_t m_expected = 0;           // its announced length; 0: none started

    // A restart under way: leave at m_leaveAt, come back at m_arriveAt.
    std::optional<double> m_leaveAt;
    std::optional<double> m_arriveAt;
    bool m_nextBootLoader = false;
};

}  // namespace vciemu
