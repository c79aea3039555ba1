// The controller's schedule of iWRAP commands, earliest due first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tethra {

class handler_base;

// Times of the schedule: 100-ns units of a clock that only counts forward.
std::int64_t schedule_now();
inline constexpr std::int64_t units_per_ms = 10'000;

struct command {
    std::string text;
    std::unique_ptr<handler_base> handler;  // null: no reply is awaited
    std::int64_t due = 0;
};

class command_queue {
public:
    command_queue();
    ~command_queue();

    void schedule(command c);
    // The earliest command; the queue must not be empty.
    command pop();
    void clear();

    bool empty() const { return heap_.empty(); }
    std::int64_t earliest_due() const { return heap_.front().due; }
    std::int64_t latest_due() const { return latest_due_; }
    std::size_t size() const { return heap_.size(); }
    // The texts in due order (for tests and the log).
    std::vector<std::pair<std::string, std::int64_t>> listing() const;

private:
    std::vector<command> heap_;
    std::int64_t latest_due_;
};

}  // namespace tethra
