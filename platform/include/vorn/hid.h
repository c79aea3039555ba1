// HID devices: enumeration of the present interfaces, their attributes and
// string descriptors, and report I/O.
//
// Two backends: hidapi (hidraw) for real devices, and, when the environment
// holds VORN_HID=socket:PATH, a virtual bus served over the Unix
// SOCK_SEQPACKET socket PATH (the VCI emulator), whose devices come and go as
// the server announces them.
//
// Reports are seen with their report id in byte 0, as on Windows: a device
// without numbered reports reads and writes 0x00 there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorn/io_device.h"

namespace vorn::hid {

struct DeviceInfo {
    std::string path;  // opens the interface with Enumerator::Open
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t version = 0;  // bcdDevice
};

class Device : public IoDevice {
public:
    // Read: one input report within the time-out, report id in byte 0; 0 when
    // none came. Write: one output report, report id in byte 0.

    // The USB string descriptor of that index as UTF-8; false when the device
    // cannot give it (also when it has gone away).
    virtual bool GetIndexedString(int index, std::string& text) = 0;
};

class Enumerator {
public:
    virtual ~Enumerator() = default;

    // The interfaces present now.
    virtual std::vector<DeviceInfo> Devices() = 0;

    // Opens an interface for reading and writing; null when it cannot be
    // opened (gone, or no access).
    virtual std::unique_ptr<Device> Open(const std::string& path) = 0;
};

// The enumerator of the backend chosen by VORN_HID; null when that backend
// cannot start (an unknown VORN_HID value, or the HID library failing).
std::unique_ptr<Enumerator> CreateEnumerator();

}  // namespace vorn::hid
