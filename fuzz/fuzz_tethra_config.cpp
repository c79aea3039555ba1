// The multiplexer's configuration file on any bytes: the hubs and ports it
// builds and its numbers. Ports go to a port folder of this process. The log
// element is left out: its sink opens whatever path the file names for
// writing, which a fuzzer must not do.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bt_mux.h"
#include "config_file.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fuzz-tethra-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        setenv("VORN_PORTS_DIR", pattern.c_str(), 1);
        return pattern;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = Folder() + "/tethra.xml";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const std::string text(reinterpret_cast<const char*>(data), size);
        tethra::parse_decimal(text.c_str());
    } catch (const tethra::config_error&) {
    }
    {
        tethra::bt_mux mux(path);
        mux.configure();
    }
    return 0;
}
