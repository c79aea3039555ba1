/*
 * The base port runs one worker thread that receives packets, asks its hub for a destination, and
 * delivers each packet through that port's send under the port's acquire and release exclusion. A
 * failed receive or send sets failed; the loop then calls recover, which by default declines, so
 * the thread ends. start resets the counters, and the thread signals running when it stops. Log
 * lines carry the port's object id.
 */
#include "port.h"

#include "hub.h"
#include "logger_func.h"

namespace tethra {

port::port(hub& owner, const char* description)
    : title("hub port"), description(description != nullptr ? description : ""), owner_(owner) {
    log("Port: construction", log_extended);
}

port::~port() {
    // Waits for the worker thread unless the destructor runs on that thread itself, where join
    // would deadlock.
    join();
    log("Port: destruction", log_extended);
}

bool port::recover(std::atomic<bool>& /*stop*/) {
    return false;
}

std::uint32_t port::id() const {
    return object_id(this);
}

void port::log(const std::string& text, int level) const {
    owner_.log(id(), text, level);
}

void port::start(std::atomic<bool>& stop, counter& running) {
    // A thread that finished but was never joined still counts, so start does nothing then.
    if (worker_.joinable()) {
        return;
    }
    failed = false;
    received = 0;
    sent = 0;
    // stop and running are captured by reference and must outlive the thread.
    worker_ = std::thread([this, &stop, &running] { run(stop, running); });
}

void port::join() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
        worker_.join();
    }
}

void port::run(std::atomic<bool>& stop, counter& running) {
    log("Info: " + title, log_basic);
    if (!description.empty()) {
        log("Description: " + description, log_basic);
    }
    log("Port: starting operation", log_extended);
    on_thread_start();
    // The log level is read once per run.
    const bool log_packets = owner_.log_level() >= log_full;
    packet data;
    while (!stop) {
        std::this_thread::yield();
        if (failed) {
            // A false recover ends the loop; the base version always declines.
            if (!recover(stop)) {
                break;
            }
            failed = false;
        }
        data.clear();
        // Only a failure changes the flag here: a sender that marked the
        // port failed during this pass must not be overwritten by a receive
        // that happened to succeed.
        if (!receive(data)) {
            failed = true;
            continue;
        }
        if (!data.empty()) {
            received += static_cast<std::uint32_t>(data.size());
            std::string line;
            if (log_packets) {
                // The text is taken before route, which can rewrite data in place, so the log
                // shows the bytes as received.
                line = "Packet: " + dump(data);
            }
            port* destination = owner_.route(*this, data);
            if (destination != nullptr) {
                destination->deliver(data, stop);
            }
            if (log_packets) {
                // A packet with no destination logs as "null".
                line += " => " + id_text(destination != nullptr ? destination->id() : 0);
                log(line, log_full);
            }
        }
    }
    on_thread_stop();
    // running is released only after on_thread_stop has finished.
    running.release();
    log("Port: operation finished", log_extended);
}

bool port::acquire(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(lock_);
    // busy_ is 0 while the port is free and -1 while a sender holds it.
    if (!free_signal_.wait_for(hold, wait, [this] { return busy_ == 0; })) {
        return false;
    }
    busy_ = -1;
    return true;
}

void port::release() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        busy_ = 0;
    }
    // Only one waiter is woken, as only one can take the port.
    free_signal_.notify_one();
}

void port::deliver(packet& data, std::atomic<bool>& stop) {
    for (;;) {
        // The packet is dropped when the destination has failed or the run is stopping; both are
        // checked every 250 ms while waiting.
        if (failed || stop) {
            return;
        }
        if (acquire(std::chrono::milliseconds(250))) {
            break;
        }
        std::this_thread::yield();
    }
    // The size is taken before send, which gets the packet by reference and may change it.
    const std::size_t size = data.size();
    const bool ok = send(data);
    release();
    if (ok) {
        sent += static_cast<std::uint32_t>(size);
    } else {
        // Marking the destination failed leaves its recovery to that port's own thread.
        failed = true;
    }
}

}  // namespace tethra
