// HID report joining on any reports the VCI may send: the input is cut into
// 64-byte reports (control byte first) queued on a test HID bus, and the
// transport reads one message from them.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "link/Frame.h"
#include "link/transport/Hid.h"
#include "link_hid/FakeHidBus.h"

namespace {

struct Rig {
    Rig() {
        device = bus.Add(nsTransportLayer::CHid::kVendorId, nsTransportLayer::CHid::kProductId,
                         nsTransportLayer::CHid::kVersionApplication);
        if (!hid.Open(false, false)) {
            std::abort();
        }
    }
    hidtest::FakeBus bus;
    std::shared_ptr<hidtest::FakeDevice> device;
    nsTransportLayer::CHid hid{1234567};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kData = 64;
    if (size > kData * 80) {
        return -1;
    }
    static Rig rig;
    for (std::size_t at = 0; at < size; at += kData) {
        hidtest::Report report(65, 0);
        const std::size_t n = std::min(kData, size - at);
        std::copy_n(data + at, n, report.begin() + 1);
        rig.bus.Queue(rig.device, report);
    }
    const std::uint32_t length = rig.hid.ReadLength(0);
    // The link refuses a length beyond a frame before reading on, as here.
    if (length != 0 && length <= kMaxFrameLength) {
        std::vector<std::uint8_t> message(length + 16, 0xEE);
        const std::uint32_t got = rig.hid.Read(message.data(), length, 0);
        if (got > length) {
            std::abort();
        }
        for (std::size_t i = length; i < message.size(); ++i) {
            if (message[i] != 0xEE) {
                std::abort();  // written past the message
            }
        }
    }
    std::lock_guard lock(rig.bus.mutex);
    rig.device->input.clear();
    return 0;
}
