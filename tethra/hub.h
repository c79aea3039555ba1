// The owner of the ports of one run: builds them, runs a thread per port,
// routes every received packet, and deletes them when the run ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "logger_func.h"
#include "port.h"

namespace tethra {

class hub {
public:
    explicit hub(std::shared_ptr<logger_func> logger);
    virtual ~hub();
    hub(const hub&) = delete;
    hub& operator=(const hub&) = delete;

    // The port into which data goes next, or null to drop it.
    virtual port* route(port& from, packet& data) = 0;
    // Fills the ports for one run; false when the configuration is unusable.
    virtual bool configure() = 0;
    virtual void on_poll() {}
    virtual void on_start() {}
    virtual void on_stop() {}

    // One run: returns once stop has been seen and every port thread ended,
    // or at once when configure fails or builds nothing.
    void run(std::atomic<bool>& stop);

    // Takes ownership of a port for this run.
    void add_port(std::unique_ptr<port> p);
    // Walks the ports under the list's lock: the status display may do this
    // while the worker builds or deletes them.
    void visit_ports(const std::function<void(port&)>& visit) const;
    std::size_t port_count() const;
    // Walks the ports only while a run has them fully built (after configure,
    // before they are deleted); false when there are none to walk.
    bool visit_built_ports(const std::function<void(port&)>& visit) const;

    void set_logger(std::shared_ptr<logger_func> logger) { logger_ = std::move(logger); }
    const std::shared_ptr<logger_func>& logger() const { return logger_; }
    int log_level() const { return logger_ ? logger_->level() : 0; }
    void log(std::uint32_t source, const std::string& text, int level) const;

    std::string description = "hub of ports";

private:
    void clear_ports();

    mutable std::mutex ports_lock_;
    std::list<std::unique_ptr<port>> ports_;
    bool built_ = false;  // under ports_lock_
    std::shared_ptr<logger_func> logger_;
};

}  // namespace tethra
