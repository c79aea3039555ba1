// A log sink that keeps its lines for the test to read.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "logger_func.h"

namespace tethratest {

// Keeps every line handed to write, in order; all access goes through mutex_, so log calls from
// other threads can run while a test reads.
class MemoryLog final : public tethra::logger_func {
public:
    explicit MemoryLog(int level = tethra::log_full) : logger_func(level) {}

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> hold(mutex_);
        // Returns a copy, so the caller may iterate while logging goes on.
        return lines_;
    }
    std::size_t Count(const std::string& text) const {
        std::lock_guard<std::mutex> hold(mutex_);
        // Counts whole lines equal to text, not lines that merely contain it.
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), text));
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }
    // Lines that begin with the prefix.
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_) {
            if (line.starts_with(prefix)) {
                out.push_back(line);
            }
        }
        return out;
    }

protected:
    void write(std::uint32_t /*source*/, const char* text, int /*level*/) override {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.emplace_back(text);
    }

private:
    // mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tethratest
