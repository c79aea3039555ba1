// A first-in first-out queue of packets with its own lock.
#pragma once

#include <deque>
#include <mutex>

#include "packet.h"

namespace tethra {

class packet_queue {
public:
    void push(const packet& data);
    // The front packet, or an empty one when the queue is empty.
    packet pop();
    void clear();

private:
    std::mutex mutex_;
    std::deque<packet> queue_;
};

}  // namespace tethra
