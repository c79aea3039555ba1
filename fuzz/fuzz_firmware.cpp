// The firmware image reader on any file.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "link/FirmwareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // libFuzzer keeps an input that returns -1 out of the corpus.
    if (size == 0) {
        return -1;
    }
    std::vector<std::uint8_t> copy(data, data + size);
    // fmemopen takes a non-const buffer, hence the copy.
    std::FILE* file = fmemopen(copy.data(), copy.size(), "rb");
    if (file == nullptr) {
        return -1;
    }
    CheckFirmwareHeader(file);
    for (std::uint32_t tag : {kTagVersion, kTagInit, kTagBootBlock, kTagFirmware}) {
        std::vector<std::uint8_t> entry;
        // Each entry is capped at 1 MiB (1u << 20).
        if (ReadFirmwareEntry(file, tag, entry, 1u << 20) && entry.size() > size) {
            std::abort();  // more data than the file holds
        }
        UploadFirmwareFindEntry(file, tag);
    }
    std::fclose(file);
    return 0;
}
