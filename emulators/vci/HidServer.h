// The virtual HID bus: a Unix SOCK_SEQPACKET socket on which hosts enumerate
// the emulated HID devices, open one and exchange 65-byte reports with it.
// The wire protocol is described in README.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vciemu {

constexpr size_t kHidReportSize = 65;

struct HidDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t releaseNumber = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
};

class CHidServer {
public:
    // Called with every report a host writes to a device (1 to 65 bytes).
    using ReportHandler = std::function<void(int deviceId, const std::vector<uint8_t>& report)>;

    explicit CHidServer(std::string path);
    ~CHidServer();
    CHidServer(const CHidServer&) = delete;
    CHidServer& operator=(const CHidServer&) = delete;

    bool Listen();
    const std::string& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }
    void SetReportHandler(ReportHandler handler) { m_onReport = std::move(handler); }

    // A device arrives with a new id, which it keeps until it is removed.
    int Arrive(const HidDeviceInfo& info);
    // Removes the device; hosts that have it open see their connection close.
    void Remove(int deviceId);
    // Sends one input report (padded or cut to 65 bytes) to every host that has
    // the device open.
    void SendReport(int deviceId, const std::vector<uint8_t>& report);

    // For the event loop: the descriptors to poll for input, and the handling.
    std::vector<int> PollFds() const;
    void OnReadable(int fd);

private:
    struct Device {
        int id;
        HidDeviceInfo info;
    };
    struct Client {
        int fd;
        int openedDevice = -1;  // -1: control connection
        bool watching = false;
    };

    std::string Describe(const char* verb, const Device& device) const;
    void Accept();
    void HandleMessage(Client& client, const std::vector<uint8_t>& message);
    void CloseClient(int fd);
    bool SendTo(int fd, const void* data, size_t size);

    std::string m_path;
    std::string m_error;
    int m_listen = -1;
    int m_nextId = 1;
    std::vector<Device> m_devices;
    std::vector<Client> m_clients;
    ReportHandler m_onReport;
};

}  // namespace vciemu
