// The HID backends behind vorn::hid::CreateEnumerator.
#pragma once

#include <memory>
#include <string>

#include "vorn/hid.h"

namespace vorn::hid {

// Real devices through hidapi (hidraw).
std::unique_ptr<Enumerator> CreateHidapiEnumerator();

// The virtual bus served on the SOCK_SEQPACKET socket at path.
std::unique_ptr<Enumerator> CreateSocketEnumerator(const std::string& path);

}  // namespace vorn::hid
