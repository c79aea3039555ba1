/*
 * Gives access to real HID devices through hidapi. The enumerator lists hidapi's devices and opens
 * one by path, and each opened device closes its hid_device when destroyed. A read shifts the
 * report one byte right to put a zero report id in front, while a write passes its buffer
 * unchanged. A string read first checks that the device node still names the same device. hidapi
 * is initialised on the first CreateHidapiEnumerator call.
 */
#include <hidapi/hidapi.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "hid_backends.h"

namespace vorn::hid {
namespace {

// Encodes each wchar_t value (a code point on Linux) as UTF-8, and drops values of 0x110000 and
// above. Example: U+00E9 gives 0xC3 0xA9.
std::string ToUtf8(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) {
        const auto c = static_cast<std::uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// hidraw devices used here have no numbered reports: hidraw hands over the
// report without an id, so byte 0 is added on reading.
class HidapiDevice final : public Device {
public:
    HidapiDevice(hid_device* dev, std::string path) : dev_(dev), path_(std::move(path)) {
        // Keeps the node's device number so that GetIndexedString can tell whether the same device
        // is still there. It stays 0 when stat fails.
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) {
            rdev_ = st.st_rdev;
        }
    }
    ~HidapiDevice() override { hid_close(dev_); }

    std::ptrdiff_t Read(std::span<std::uint8_t> data, std::uint32_t timeoutMs) override {
        // The buffer needs room for the added id byte plus at least one report byte.
        if (data.size() < 2) {
            return -1;
        }
        const int ms = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
        // Reading into data+1 with one byte less leaves room for the id. For example, a 64-byte
        // report in a 65-byte buffer returns 65.
        const int n = hid_read_timeout(dev_, data.data() + 1, data.size() - 1, ms);
        if (n < 0) {
            return -1;
        }
        // On a timeout nothing is written, not even the id byte.
        if (n == 0) {
            return 0;
        }
        data[0] = 0;
        return n + 1;
    }

    std::ptrdiff_t Write(std::span<const std::uint8_t> data, std::uint32_t) override {
        if (data.empty()) {
            return -1;
        }
        // The first byte goes to hid_write as the report id. The timeout is not used here.
        const int n = hid_write(dev_, data.data(), data.size());
        return n < 0 ? -1 : n;
    }

    bool GetIndexedString(int index, std::string& text) override {
        // hidraw answers strings from what it read at open; the device node
        // tells whether the device is still there.
        struct stat st {};
        // Fails when the node is gone or now belongs to a different device (another st_rdev).
        if (::stat(path_.c_str(), &st) != 0 || st.st_rdev != rdev_) {
            return false;
        }
        // Passing 255 for a 256-element buffer keeps a terminating zero at the end. Indexes 1 to 3
        // use hidapi's manufacturer, product and serial calls.
        wchar_t buffer[256] = {};
        int r;
        switch (index) {
            case 1:
                r = hid_get_manufacturer_string(dev_, buffer, 255);
                break;
            case 2:
                r = hid_get_product_string(dev_, buffer, 255);
                break;
            case 3:
                r = hid_get_serial_number_string(dev_, buffer, 255);
                break;
            default:
                r = hid_get_indexed_string(dev_, index, buffer, 255);
                break;
        }
        if (r != 0) {
            return false;
        }
        text = ToUtf8(buffer);
        return true;
    }

private:
    hid_device* dev_;
    std::string path_;
    dev_t rdev_ = 0;
};

class HidapiEnumerator final : public Enumerator {
public:
    std::vector<DeviceInfo> Devices() override {
        std::vector<DeviceInfo> list;
        // hid_enumerate(0, 0) lists every device. A null path becomes empty, and the list is freed
        // after it has been copied.
        hid_device_info* all = hid_enumerate(0, 0);
        for (const hid_device_info* d = all; d != nullptr; d = d->next) {
            list.push_back({d->path != nullptr ? d->path : "", d->vendor_id, d->product_id,
                            d->release_number});
        }
        hid_free_enumeration(all);
        return list;
    }

    std::unique_ptr<Device> Open(const std::string& path) override {
        hid_device* dev = hid_open_path(path.c_str());
        if (dev == nullptr) {
            return nullptr;
        }
        return std::make_unique<HidapiDevice>(dev, path);
    }
};

}  // namespace

std::unique_ptr<Enumerator> CreateHidapiEnumerator() {
    // A function-local static, so hid_init runs once. A failure is remembered, and every later
    // call returns null.
    static const int initialised = hid_init();
    if (initialised != 0) {
        return nullptr;
    }
    return std::make_unique<HidapiEnumerator>();
}

}  // namespace vorn::hid
