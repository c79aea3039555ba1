// The link's own settings below HKLM Software\Vorn\Velorum\VCI.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the value `name` into data when it is there with the registry type
// `type` and exactly `size` bytes; false (data untouched) otherwise.
bool ReadVciSetting(const char* name, std::uint32_t type, void* data, std::size_t size);
