#include "control_port.h"

#include <chrono>
#include <thread>

#include "logger_func.h"

namespace tethra {

control_port::control_port(hub& owner, packet_queue* source, packet_queue* sink)
    : single_port(owner, nullptr), source_(source), sink_(sink) {
    title = "control port";
}

bool control_port::receive(packet& data) {
    data = source_->pop();
    if (data.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool control_port::send(packet& data) {
    // An empty frame from the module carries no line; the controller would
    // only have to settle it.
    if (data.empty()) {
        log("Empty frame on the command link ignored", log_extended);
        return true;
    }
    sink_->push(data);
    return true;
}

}  // namespace tethra
