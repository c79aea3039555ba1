// COM ports on Linux.
//
// A name "COMn" maps to a device through the port directory
// ($VORN_PORTS_DIR, default /dev/vorn): the symlink COMn points at the tty,
// and an optional COMn.info holds key=value lines: manufacturer= and
// friendly= (what the device manager would show) and control= (the Unix
// datagram socket that receives the modem-line changes of an emulated port,
// which has no lines of its own; a relative path is taken from the port
// directory).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/io_device.h"

namespace vorn {

struct SerialPortInfo {
    std::string name;          // "COM3"
    std::string device;        // path of the COMn entry in the port directory
    std::string friendlyName;  // empty when the .info file has none
    std::string manufacturer;  // empty when the .info file has none
    std::string control;       // absolute socket path, empty for a real tty
};

// The port directory in use.
std::string SerialPortDirectory();

// The ports present in the port directory, ordered by port number.
std::vector<SerialPortInfo> EnumerateSerialPorts();

// The port of that name (compared ignoring case), if it is present.
std::optional<SerialPortInfo> FindSerialPort(std::string_view name);

enum class SerialOpenError {
    None,
    CannotOpen,     // missing, not a terminal, or held by another open
    ReadSettings,   // the line settings could not be read
    WriteSettings,  // the line settings (e.g. the baud rate) were refused
};

class SerialPort final : public IoDevice {
public:
    // Opens the port exclusively as raw 8N1 at the baud rate with DTR and RTS
    // low. Returns null with the reason in *error on failure.
    static std::unique_ptr<SerialPort> Open(std::string_view name, std::uint32_t baudRate,
                                            SerialOpenError* error);
    ~SerialPort() override;

    // Read fills data completely or stops at the deadline; -1 on a device
    // error or a hang-up before anything was read.
    std::ptrdiff_t Read(std::span<std::uint8_t> data, std::uint32_t timeoutMs) override;
    std::ptrdiff_t Write(std::span<const std::uint8_t> data, std::uint32_t timeoutMs) override;

    // Discards what is queued in both directions.
    bool Purge();

    // Modem lines and break; false when the change could not be made (or, on
    // an emulated port, its datagram could not be sent). SetBreak also fails
    // once the device has hung up.
    bool SetDtr(bool on);
    bool SetRts(bool on);
    bool SetBreak(bool on);

    const SerialPortInfo& Info() const { return info_; }

private:
    SerialPort(int fd, SerialPortInfo info);
    bool SetLine(int bit, const char* name, bool on);
    bool SendControl(const std::string& text);
    bool HungUp() const;

    int fd_;
    int controlFd_ = -1;
    SerialPortInfo info_;
};

}  // namespace vorn
