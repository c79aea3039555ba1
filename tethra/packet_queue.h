// A first-in first-out queue of packets with its own lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "packet.h"

namespace tethra {

class packet_queue {
public:
    void push(const packet& data);
    // The front packet, or an empty one when the queue is empty.
    packet pop();
    void clear();

    // For a consumer that acts on each packet and whose effects others must
    // see before they go on: take waits at most `wait` for the front packet
    // (nothing when none came) and holds it as in hand until done, which
    // every packet taken needs, an empty one too.
    std::optional<packet> take(std::chrono::milliseconds wait);
    void done();
    // Waits at most `limit` until every packet pushed so far has been taken
    // and done (or cleared); false when the limit passed first.
    bool wait_settled(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<packet> queue_;
    bool in_hand_ = false;
};

}  // namespace tethra
