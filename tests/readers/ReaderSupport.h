// Helpers of the value reader tests: a reader call that reports its result,
// its value and whether it left its output alone, and the lines the readers
// wrote into the link's log.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/Utils.h"
#include "link_hid/Elog2Support.h"

namespace readertest {

struct Outcome {
    ZARVO::EOBD_RESULT_CODE code = ZARVO::ERC_ERR;
    std::vector<double> values;  // the output, element by element
    bool untouched = false;      // the output still holds its earlier bytes
    bool guardIntact = true;     // nothing written behind the output
};

using Call = std::function<Outcome(std::uint8_t ecu)>;

constexpr std::uint8_t kFill = 0x5A;

// A reader with one scalar or record output.
template <typename T>
Call Scalar(ZARVO::EOBD_RESULT_CODE (*reader)(std::uint8_t, T*)) {
    return [reader](std::uint8_t ecu) {
        struct {
            T value;
            std::array<std::uint8_t, 16> guard;
        } out;
        std::memset(&out, kFill, sizeof out);
        Outcome o;
        o.code = reader(ecu, &out.value);
        T before;
        std::memset(&before, kFill, sizeof before);
        o.untouched = std::memcmp(&out.value, &before, sizeof before) == 0;
        o.values = {static_cast<double>(out.value)};
        for (std::uint8_t g : out.guard) {
            o.guardIntact = o.guardIntact && g == kFill;
        }
        return o;
    };
}

// A reader that fills a block of N bytes.
template <std::size_t N>
Call Block(ZARVO::EOBD_RESULT_CODE (*reader)(std::uint8_t, std::uint8_t*)) {
    return [reader](std::uint8_t ecu) {
        std::array<std::uint8_t, N + 16> buffer;
        buffer.fill(kFill);
        Outcome o;
        o.code = reader(ecu, buffer.data());
        o.untouched = true;
        for (std::size_t i = 0; i < N; ++i) {
            o.values.push_back(buffer[i]);
            o.untouched = o.untouched && buffer[i] == kFill;
        }
        for (std::size_t i = N; i < buffer.size(); ++i) {
            o.guardIntact = o.guardIntact && buffer[i] == kFill;
        }
        return o;
    };
}

// The texts of the log's lines written at the level letter ('E', 'I' …).
inline std::vector<std::string> LogTexts(const std::string& path, char level) {
    const elog2test::DecodedLog log = elog2test::DecodeWithGzip(path);
    std::vector<std::string> out;
    for (const auto& line : log.lines) {
        const auto at = line.find(" >> ");
        if (line.size() > 1 && line[0] == '[' && line[1] == level && at != std::string::npos) {
            out.push_back(line.substr(at + 4));
        }
    }
    return out;
}

inline std::size_t CountLines(const std::string& path, char level, const std::string& text) {
    std::size_t n = 0;
    for (const auto& t : LogTexts(path, level)) {
        n += t == text ? 1 : 0;
    }
    return n;
}

}  // namespace readertest
