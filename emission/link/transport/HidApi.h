// The HID interface enumerator of the transports: walks the present HID
// interfaces one by one, opening each, as the bridge reset and the HID
// transport need it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorn/hid.h"

namespace nsTransportLayer {

// Where HidApi gets its enumerator; tests put a fake bus here. Null restores
// the platform's.
using HidEnumeratorFactory = std::unique_ptr<vorn::hid::Enumerator> (*)();
void SetHidEnumeratorFactory(HidEnumeratorFactory factory);

class HidApi {
public:
    // Takes a snapshot of the present interfaces; none when the HID backend
    // cannot start.
    HidApi();
    ~HidApi();
    HidApi(const HidApi&) = delete;
    HidApi& operator=(const HidApi&) = delete;

    // Clears *path (when given) and moves to the next interface. False at the
    // end of the enumeration. Otherwise true, with *path set and handle the
    // opened interface, or null when it could not be opened (go on walking).
    bool NextDevice(std::unique_ptr<vorn::hid::Device>& handle, std::string* path);

    // Vendor id, product id and version of the interface NextDevice opened
    // last; false when it could not be opened or there is none.
    bool GetAttributes(std::uint16_t* vendorId, std::uint16_t* productId,
                       std::uint16_t* version) const;

    // The USB string descriptor of that index, cut to size - 1 bytes and
    // terminated; false when the device cannot give it.
    static bool GetIndexedString(vorn::hid::Device* handle, int index, char* text,
                                 std::uint32_t size);

private:
    std::unique_ptr<vorn::hid::Enumerator> m_enumerator;
    std::vector<vorn::hid::DeviceInfo> m_devices;
    std::size_t m_index = 0;
    const vorn::hid::DeviceInfo* m_current = nullptr;
};

}  // namespace nsTransportLayer
