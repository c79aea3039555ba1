// elog2-cat: prints .elog2 communication logs as plain lines.
//
// Usage: elog2-cat FILE...
// Exit status: 0 when every file decoded whole, 1 when a file is damaged
// (what could be read is printed first), 2 when a file cannot be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "Elog2Reader.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: elog2-cat FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "elog2-cat: %s: cannot open\n", argv[i]);
            status = 2;
            continue;
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        const elog2::DecodeResult result = elog2::Decode(bytes);
        std::fwrite(result.text.data(), 1, result.text.size(), stdout);
        if (!result.error.empty()) {
            std::fprintf(stderr, "elog2-cat: %s: %s\n", argv[i], result.error.c_str());
            if (status == 0) {
                status = 1;
            }
        }
    }
    std::fflush(stdout);
    return status;
}
