/*
 * Wraps a HID enumerator so transports can walk the present interfaces one at a time. The
 * constructor snapshots the device list once, NextDevice opens each entry in turn, and
 * GetAttributes answers for the last one opened. The enumerator comes from an installed factory
 * when there is one, otherwise from the platform.
 */
#include "link/transport/HidApi.h"

#include <atomic>

#include "link/transport/TransportLayer.h"

namespace nsTransportLayer {
namespace {

std::atomic<HidEnumeratorFactory> g_enumeratorFactory{nullptr};

}  // namespace

void SetHidEnumeratorFactory(HidEnumeratorFactory factory) {
    // Atomic, so a factory set on one thread is seen by HidApi objects built on others.
    g_enumeratorFactory = factory;
}

HidApi::HidApi() {
    const HidEnumeratorFactory factory = g_enumeratorFactory;
    m_enumerator = factory != nullptr ? factory() : vorn::hid::CreateEnumerator();
    if (m_enumerator != nullptr) {
        m_devices = m_enumerator->Devices();
    }
}

HidApi::~HidApi() = default;

bool HidApi::NextDevice(std::unique_ptr<vorn::hid::Device>& handle, std::string* path) {
    // Resetting the handle closes the previous interface before the next is opened.
    handle.reset();
    m_current = nullptr;
    if (path != nullptr) {
        path->clear();
    }
    if (m_enumerator == nullptr || m_index >= m_devices.size()) {
        return false;
    }
    const vorn::hid::DeviceInfo& info = m_devices[m_index++];
    if (path != nullptr) {
        *path = info.path;
    }
    handle = m_enumerator->Open(info.path);
    if (handle != nullptr) {
        // m_current is set only for an opened interface, so GetAttributes fails for one that could
        // not be opened.
        m_current = &info;
    }
    return true;
}

bool HidApi::GetAttributes(std::uint16_t* vendorId, std::uint16_t* productId,
                           std::uint16_t* version) const {
    if (m_current == nullptr) {
        return false;
    }
    if (vendorId != nullptr) {
        *vendorId = m_current->vendorId;
    }
    if (productId != nullptr) {
        *productId = m_current->productId;
    }
    if (version != nullptr) {
        *version = m_current->version;
    }
    return true;
}

bool HidApi::GetIndexedString(vorn::hid::Device* handle, int index, char* text,
                              std::uint32_t size) {
    std::string value;
    if (handle == nullptr || text == nullptr || size == 0 ||
        !handle->GetIndexedString(index, value)) {
        return false;
    }
    CopyTransportText(value, text, size);
    return true;
}

}  // namespace nsTransportLayer
