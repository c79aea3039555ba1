// A HID bus in the test process: devices with their identity and strings,
// a queue of input reports each, a log of the reports the host wrote, and an
// optional responder that answers each written report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/transport/HidApi.h"
#include "vorn/hid.h"

namespace hidtest {

using Report = std::vector<std::uint8_t>;

// One simulated device. Handles read and change its fields only while holding the bus mutex.
struct FakeDevice {
    vorn::hid::DeviceInfo info;
    std::map<int, std::string> strings;
    // Cleared by Remove; a handle that still holds the device then fails reads, writes and string
    // lookups.
    bool present = true;
    // Makes every write return -1 while the device stays listed and readable.
    bool failWrites = false;
    // Reports waiting for the host; Queue and responder answers pad each one to 65 bytes.
    std::deque<Report> input;
    // Every report the host wrote, in order and at the length written.
    std::vector<Report> written;
    // Called (bus lock held) with each report the host writes; returns the
    // reports to queue as input.
    std::function<std::vector<Report>(const Report&)> responder;
};

// Only one bus is reachable at a time. The constructor makes itself Current and installs the
// enumerator factory, and the destructor removes both. Handles keep a reference to the bus, so the
// bus must outlive every handle opened through it.
class FakeBus {
public:
    // A function-local static, because the factory is a plain function that has no other way to
    // reach the bus.
    static FakeBus*& Current() {
        static FakeBus* bus = nullptr;
        return bus;
    }

    FakeBus() {
        Current() = this;
        nsTransportLayer::SetHidEnumeratorFactory(&CreateEnumerator);
    }
    ~FakeBus() {
        nsTransportLayer::SetHidEnumeratorFactory(nullptr);
        Current() = nullptr;
    }

    std::shared_ptr<FakeDevice> Add(std::uint16_t vendor, std::uint16_t product,
                                    std::uint16_t version) {
        std::lock_guard lock(mutex);
        auto device = std::make_shared<FakeDevice>();
        // Paths count up from /fake/hid1 and are not reused within one bus.
        device->info.path = "/fake/hid" + std::to_string(nextId++);
        device->info.vendorId = vendor;
        device->info.productId = product;
        device->info.version = version;
        // String indexes 1 to 3 are filled by default, and a test can change them before a port
        // opens the device.
        device->strings = {{1, "Vorn"}, {2, "ZARVO VCI"}, {3, "SN-0001"}};
        devices.push_back(device);
        return device;
    }

    void Remove(const std::shared_ptr<FakeDevice>& device) {
        std::lock_guard lock(mutex);
        device->present = false;
        // A removed device drops out of enumeration. The notify wakes any handle blocked in Read,
        // so it returns -1 at once instead of at its timeout.
        std::erase(devices, device);
        changed.notify_all();
    }

    void Queue(const std::shared_ptr<FakeDevice>& device, Report report) {
        std::lock_guard lock(mutex);
        // resize pads a short report with zeros or cuts a long one to 65 bytes.
        report.resize(65);
        device->input.push_back(std::move(report));
        changed.notify_all();
    }

    std::vector<Report> Written(const std::shared_ptr<FakeDevice>& device) {
        std::lock_guard lock(mutex);
        // Returns a copy taken under the lock, so the caller can inspect it while the port keeps
        // writing.
        return device->written;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<FakeDevice>> devices;
    int nextId = 1;

private:
    class Handle final : public vorn::hid::Device {
    public:
        // Holds the device by shared_ptr, so it stays valid after Remove erases it from the bus.
        Handle(FakeBus& bus, std::shared_ptr<FakeDevice> device)
            : bus_(bus), device_(std::move(device)) {}

        std::ptrdiff_t Read(std::span<std::uint8_t> data, std::uint32_t timeoutMs) override {
            std::unique_lock lock(bus_.mutex);
            // Waits up to the timeout for input or removal. Removal is checked first, so a removed
            // device returns -1 even with input queued. A timeout returns 0, and a report longer
            // than the buffer is cut to the buffer's size.
            bus_.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return !device_->present || !device_->input.empty(); });
            if (!device_->present) {
                return -1;
            }
            if (device_->input.empty()) {
                return 0;
            }
            const Report report = std::move(device_->input.front());
            device_->input.pop_front();
            const std::size_t n = std::min(data.size(), report.size());
            std::copy_n(report.begin(), n, data.begin());
            return static_cast<std::ptrdiff_t>(n);
        }

        std::ptrdiff_t Write(std::span<const std::uint8_t> data, std::uint32_t) override {
            std::lock_guard lock(bus_.mutex);
            if (!device_->present || device_->failWrites) {
                return -1;
            }
            Report report(data.begin(), data.end());
            device_->written.push_back(report);
            if (device_->responder) {
                // The responder runs with the bus mutex held, so it must not call bus methods that
                // lock it again. Each answer is padded to 65 bytes, and waiting readers are woken.
                for (auto& answer : device_->responder(report)) {
                    answer.resize(65);
                    device_->input.push_back(std::move(answer));
                }
                bus_.changed.notify_all();
            }
            // A successful write reports every byte as written.
            return static_cast<std::ptrdiff_t>(data.size());
        }

        bool GetIndexedString(int index, std::string& text) override {
            std::lock_guard lock(bus_.mutex);
            const auto it = device_->strings.find(index);
            // Fails for an unknown index or a removed device.
            if (!device_->present || it == device_->strings.end()) {
                return false;
            }
            text = it->second;
            return true;
        }

    private:
        FakeBus& bus_;
        std::shared_ptr<FakeDevice> device_;
    };

    class Enumerator final : public vorn::hid::Enumerator {
    public:
        // Returns a snapshot of the devices on the bus; with no bus installed the list is empty.
        std::vector<vorn::hid::DeviceInfo> Devices() override {
            FakeBus* bus = Current();
            std::vector<vorn::hid::DeviceInfo> list;
            if (bus != nullptr) {
                std::lock_guard lock(bus->mutex);
                for (const auto& d : bus->devices) {
                    list.push_back(d->info);
                }
            }
            return list;
        }
        // Opens a device by its exact path among those on the bus. Returns nullptr when there is
        // no bus or no match.
        std::unique_ptr<vorn::hid::Device> Open(const std::string& path) override {
            FakeBus* bus = Current();
            if (bus == nullptr) {
                return nullptr;
            }
            std::lock_guard lock(bus->mutex);
            for (const auto& d : bus->devices) {
                if (d->info.path == path) {
                    return std::make_unique<Handle>(*bus, d);
                }
            }
            return nullptr;
        }
    };

    static std::unique_ptr<vorn::hid::Enumerator> CreateEnumerator() {
        return std::make_unique<Enumerator>();
    }
};

// The reports of one message, built here independently of the transport.
inline std::vector<Report> SplitMessage(const std::vector<std::uint8_t>& message) {
    std::vector<Report> reports;
    const std::size_t n = message.size();
    // Up to 63 bytes fit one report: byte 1 holds the length, the data starts at byte 2, and byte
    // 0 stays zero.
    if (n <= 63) {
        Report r(65, 0);
        r[1] = static_cast<std::uint8_t>(n);
        std::copy(message.begin(), message.end(), r.begin() + 2);
        reports.push_back(r);
        return reports;
    }
    // A longer message starts with 0xC0 in byte 1, the length in bytes 2 and 3 high byte first,
    // and then the first 61 data bytes.
    Report first(65, 0);
    first[1] = 0xC0;
    first[2] = static_cast<std::uint8_t>(n >> 8);
    first[3] = static_cast<std::uint8_t>(n);
    std::copy_n(message.begin(), 61, first.begin() + 4);
    reports.push_back(first);
    std::size_t pos = 61;
    // Continuations carry 63 bytes each and count down to 0x80, which leaves 1 to 63 bytes for the
    // last report. For 200 bytes: 61 go in the first report, (200 - 62) / 63 = 2 continuations are
    // marked 0x81 and 0x80, and pos reaches 187.
    const std::size_t continuations = (n - 61 - 1) / 63;  // full reports before the last
    for (std::size_t i = 0; i < continuations; ++i) {
        Report r(65, 0);
        r[1] = static_cast<std::uint8_t>(0x80 + (continuations - 1 - i));
        std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(pos), 63, r.begin() + 2);
        reports.push_back(r);
        pos += 63;
    }
    Report last(65, 0);
    // The last report carries its byte count in byte 1 like a single-report message; in the
    // 200-byte case that count is 13.
    last[1] = static_cast<std::uint8_t>(n - pos);
    std::copy(message.begin() + static_cast<std::ptrdiff_t>(pos), message.end(), last.begin() + 2);
    reports.push_back(last);
    return reports;
}

}  // namespace hidtest
