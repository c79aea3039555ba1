// The registry's hive file reader on any file; what it keeps must write
// out and read back the same.
#include <cstdlib>
#include <string_view>

#include "registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto kind : {vorn::reg::HiveKind::Machine, vorn::reg::HiveKind::User}) {
        vorn::reg::ParseReport report;
        const vorn::reg::RegKey root = vorn::reg::ParseHive(text, kind, report);
        const std::string written = vorn::reg::FormatHive(root, kind);
        vorn::reg::ParseReport again;
        const vorn::reg::RegKey reread = vorn::reg::ParseHive(written, kind, again);
        if (again.badLines != 0 || vorn::reg::FormatHive(reread, kind) != written) {
            std::abort();  // the written hive does not read back as it was
        }
    }
    return 0;
}
