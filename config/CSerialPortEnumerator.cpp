#include "CSerialPortEnumerator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "vorn/serial_port.h"

namespace {

// Longest port name the device database keeps (100 bytes of UTF-16 with the
// terminator); a longer one counts as unreadable.
constexpr std::size_t kMaxPortNameLength = 49;

bool StartsWithComIgnoringCase(std::string_view name) {
    if (name.size() < 3) {
        return false;
    }
    return std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(name[2])) == 'M';
}

unsigned long NumberAfterCom(std::string_view name) {
    unsigned long n = 0;
    for (char c : name.substr(std::min<std::size_t>(3, name.size()))) {
        if (c < '0' || c > '9') {
            break;
        }
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n;
}

// The friendly text fits a buffer of that many bytes with its terminator,
// counted the way the device database counts them (UTF-16 code units).
bool FitsBuffer(const std::string& text, std::size_t bytes) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return (units + 1) * 2 <= bytes;
}

}  // namespace

std::unique_ptr<CSerialPortEnumerator> CSerialPortEnumerator::Open() {
    std::unique_ptr<CSerialPortEnumerator> enumerator(new CSerialPortEnumerator());
    for (auto& port : vorn::EnumerateSerialPorts()) {
        struct stat target {};
        if (::stat(port.device.c_str(), &target) != 0) {
            continue;  // a dangling entry: the device is gone
        }
        char resolved[4096];
        const ssize_t length = ::readlink(port.device.c_str(), resolved, sizeof resolved - 1);
        std::string instanceId =
            length > 0 ? std::string(resolved, static_cast<std::size_t>(length)) : port.device;
        enumerator->devices_.push_back(
            {std::move(port.name), std::move(port.friendlyName), std::move(instanceId)});
    }
    // Port number first; equal numbers (COM7 and com7) by name, so the list
    // comes out the same every time.
    std::stable_sort(enumerator->devices_.begin(), enumerator->devices_.end(),
                     [](const Device& a, const Device& b) {
                         const auto na = NumberAfterCom(a.portName);
                         const auto nb = NumberAfterCom(b.portName);
                         return na != nb ? na < nb : a.portName < b.portName;
                     });
    return enumerator;
}

bool CSerialPortEnumerator::Next(std::string& portName, std::string* friendlyName,
                                 std::size_t friendlyNameSize, std::string* instanceId) {
    while (nextIndex_ < devices_.size()) {
        const Device& device = devices_[nextIndex_++];
        if (device.portName.empty() || device.portName.size() > kMaxPortNameLength ||
            !StartsWithComIgnoringCase(device.portName)) {
            continue;
        }
        if (friendlyName != nullptr && friendlyNameSize > 0) {
            *friendlyName =
                FitsBuffer(device.friendlyName, friendlyNameSize) ? device.friendlyName : "";
        }
        if (instanceId != nullptr) {
            *instanceId = device.instanceId;
        }
        portName = device.portName;
        return true;
    }
    return false;
}
