/*
 * Keeps commands in a heap ordered by due time, so the earliest is at the front. It also tracks
 * latest_due, the largest due time scheduled, which falls back to the current time whenever the
 * queue empties or is cleared.
 */
#include "command_queue.h"

#include <algorithm>
#include <chrono>

#include "iwrap_handlers.h"

namespace tethra {
namespace {

bool later(const command& a, const command& b) {
    // Greater-than makes the std heap functions keep the smallest due time at the front.
    return a.due > b.due;
}

}  // namespace

std::int64_t schedule_now() {
    using namespace std::chrono;
    // Steady-clock time in 100-ns ticks; for example, 1.5 ms after the clock's epoch reads 15000.
    return duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(
               steady_clock::now().time_since_epoch())
        .count();
}

command_queue::command_queue() : latest_due_(schedule_now()) {}

command_queue::~command_queue() = default;

void command_queue::schedule(command c) {
    if (latest_due_ < c.due) {
        latest_due_ = c.due;
    }
    heap_.push_back(std::move(c));
    std::push_heap(heap_.begin(), heap_.end(), later);
}

command command_queue::pop() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    command c = std::move(heap_.back());
    heap_.pop_back();
    // Once the queue is empty, an old future due time no longer counts as the latest.
    if (heap_.empty()) {
        latest_due_ = schedule_now();
    }
    return c;
}

void command_queue::clear() {
    heap_.clear();
    latest_due_ = schedule_now();
}

std::vector<std::pair<std::string, std::int64_t>> command_queue::listing() const {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& c : heap_) {
        out.emplace_back(c.text, c.due);
    }
    // Heap storage order is not due order, so the copy is sorted.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

}  // namespace tethra
