// The .elog2 reader on any file.
#include <cstdint>
#include <vector>

#include "Elog2Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    elog2::Decode(file);
    return 0;
}
