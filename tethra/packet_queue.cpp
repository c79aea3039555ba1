#include "packet_queue.h"

namespace tethra {

void packet_queue::push(const packet& data) {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(data);
}

packet packet_queue::pop() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (queue_.empty()) {
        return {};
    }
    packet front = std::move(queue_.front());
    queue_.pop_front();
    return front;
}

void packet_queue::clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.clear();
}

}  // namespace tethra
