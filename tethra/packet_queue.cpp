/*
 * A deque behind a mutex, with one condition variable signalled by push, clear and done. take
 * marks the packet as in hand until done, so wait_settled returns only when the queue is empty and
 * nothing is in hand; pop takes a packet without marking it.
 */
#include "packet_queue.h"

namespace tethra {

void packet_queue::push(const packet& data) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(data);
    }
    // Notifying after the lock is released spares woken waiters from blocking on the mutex
    // straight away.
    changed_.notify_all();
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
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.clear();
    }
    changed_.notify_all();
}

std::optional<packet> packet_queue::take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(mutex_);
    // A look without a wait needs no trip into the kernel.
    const auto waiting = [this] { return !queue_.empty(); };
    // The predicate form of wait_for absorbs spurious wakeups and returns false only when the time
    // ran out with the queue still empty.
    if (wait.count() <= 0 ? !waiting() : !changed_.wait_for(hold, wait, waiting)) {
        return std::nullopt;
    }
    packet front = std::move(queue_.front());
    queue_.pop_front();
    // in_hand_ stays true until done, which keeps wait_settled waiting.
    in_hand_ = true;
    return front;
}

void packet_queue::done() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        in_hand_ = false;
    }
    changed_.notify_all();
}

bool packet_queue::wait_settled(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    // clear and done both notify, so a waiter here sees either change.
    return changed_.wait_for(hold, limit, [this] { return queue_.empty() && !in_hand_; });
}

}  // namespace tethra
