// A hub port: anything that receives and sends packets, run on a thread of
// its own; other ports' threads deliver into it one sender at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "counter.h"
#include "packet.h"

namespace tethra {

class hub;

class port {
public:
    port(hub& owner, const char* description);
    virtual ~port();
    port(const port&) = delete;
    port& operator=(const port&) = delete;

    // Fills data with the next packet or leaves it empty; false on failure.
    virtual bool receive(packet& data) = 0;
    // Writes data out of the port; false on failure.
    virtual bool send(packet& data) = 0;
    virtual void on_prepare() {}
    virtual void on_finished() {}
    virtual void on_thread_start() {}
    virtual void on_thread_stop() {}
    // Makes a failed port usable again; false ends the port's thread.
    virtual bool recover(std::atomic<bool>& stop);

    // Starts the thread unless one is held; the caller has counted it.
    void start(std::atomic<bool>& stop, counter& running);
    // Waits for the thread to end (the hub does this before deleting ports).
    void join();
    // Sends data into this port on the caller's thread, senders one at a time.
    void deliver(packet& data, std::atomic<bool>& stop);

    std::uint32_t id() const;
    hub& owner() const { return owner_; }
    void log(const std::string& text, int level) const;

    std::string title;
    const std::string description;
    std::atomic<bool> failed{false};
    std::atomic<std::uint32_t> received{0};
    std::atomic<std::uint32_t> sent{0};

protected:
    // The delivery lock: held by one sender at a time, and by a recovery
    // while it replaces the port's descriptor. acquire waits at most the
    // given time.
    bool acquire(std::chrono::milliseconds wait);
    void release();

private:
    void run(std::atomic<bool>& stop, counter& running);

    hub& owner_;
    std::thread worker_;
    std::mutex lock_;
    std::condition_variable free_signal_;
    std::int32_t busy_ = 0;
};

}  // namespace tethra
