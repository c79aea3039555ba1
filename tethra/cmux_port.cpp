/*
 * Starts and stops a carrier's controller thread around each run of the port's own thread,
 * clearing both queues and resetting the link table first.
 */
#include "cmux_port.h"

namespace tethra {

cmux_port::cmux_port(hub& owner, const char* description) : mux_port(owner, description) {
    title = "multiplexed port with controller";
}

cmux_port::~cmux_port() {
    stop_controller();
}

void cmux_port::stop_controller() {
    if (controller_.joinable()) {
        // The flag is set before the join so that controller_loop sees it and returns; joinable
        // makes repeated calls from on_thread_stop and the destructor harmless.
        controller_stop_ = true;
        controller_.join();
    }
}

void cmux_port::on_thread_start() {
    controller_stop_ = false;
    to_module.clear();
    from_module.clear();
    for (std::uint64_t uid : uids()) {
        links.add(uid);
    }
    links.reset();
    controller_ = std::thread([this] { controller_loop(controller_stop_); });
}

void cmux_port::on_thread_stop() {
    stop_controller();
}

}  // namespace tethra
