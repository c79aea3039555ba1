// A multiplexed port whose carrier also has a command channel, driven by a
// controller thread through two packet queues and the control port.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "link_table.h"
#include "mux_port.h"
#include "packet_queue.h"

namespace tethra {

class cmux_port : public mux_port {
public:
    cmux_port(hub& owner, const char* description);
    ~cmux_port() override;

    void on_thread_start() override;
    void on_thread_stop() override;
    virtual void controller_loop(std::atomic<bool>& stop) = 0;

    std::int32_t link_of(std::uint64_t uid) const { return links.link_of(uid); }
    std::string link_text(std::uint64_t uid) const { return links.text_of(uid); }

    link_table links;
    // The configured devices and whether the multiplexer calls them itself.
    // Filled before the run, read only while the threads run.
    std::map<std::uint64_t, bool> devices;
    packet_queue to_module;
    packet_queue from_module;

protected:
    // Derived destructors call this first: the controller runs their code.
    void stop_controller();

private:
    std::thread controller_;
    std::atomic<bool> controller_stop_{false};
};

}  // namespace tethra
