/*
 * Picks the HID backend from VORN_HID. Unset, empty or "hidapi" gives hidapi, "socket:<path>"
 * gives the virtual bus at that path, and anything else, including a bare "socket:", gives null.
 */
#include <cstdlib>
#include <string_view>

#include "hid_backends.h"
#include "vorn/hid.h"

namespace vorn::hid {

std::unique_ptr<Enumerator> CreateEnumerator() {
    const char* choice = std::getenv("VORN_HID");
    if (choice == nullptr || *choice == '\0') {
        return CreateHidapiEnumerator();
    }
    const std::string_view text(choice);
    if (text.starts_with("socket:") && text.size() > 7) {
        return CreateSocketEnumerator(std::string(text.substr(7)));
    }
    if (text == "hidapi") {
        return CreateHidapiEnumerator();
    }
    return nullptr;
}

}  // namespace vorn::hid
