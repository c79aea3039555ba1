// Pauses and time-outs that only wait for a device. The fuzz build
// (VORN_FUZZ) waits them out at a thousandth, so that an input that runs into
// one does not hold the fuzzer up; every other build keeps them exactly.
#pragma once

#include <cstdint>

constexpr std::uint32_t Paced(std::uint32_t ms) {
#ifdef VORN_FUZZ
    return ms / 1000;
#else
    return ms;
#endif
}
