/*
 * Runs one cycle of a set of ports. configure fills the list through add_port; run then marks the
 * list built, starts a thread per port tracked by a shared counter, and polls every 250 ms until
 * stop is set. After that it waits for the counter, joins, and lets each port and the hub finish
 * before clear_ports deletes them. The port list and the built flag share one mutex, so a visitor
 * sees either the full built list or none. Logging goes through an optional shared logger and is
 * skipped when none is set.
 */
#include "hub.h"

#include <chrono>
#include <thread>
#include <vector>

namespace tethra {

hub::hub(std::shared_ptr<logger_func> logger) : logger_(std::move(logger)) {
    log(object_id(this), "Port container: construction", log_extended);
}

hub::~hub() {
    log(object_id(this), "Port container: destruction", log_extended);
    // The logger is dropped before the ports are joined and deleted, so any hub::log call made
    // during clear_ports finds no logger and writes nothing.
    logger_.reset();
    clear_ports();
}

void hub::log(std::uint32_t source, const std::string& text, int level) const {
    if (logger_) {
        logger_->log(source, text, level);
    }
}

void hub::add_port(std::unique_ptr<port> p) {
    std::lock_guard<std::mutex> hold(ports_lock_);
    ports_.push_back(std::move(p));
}

void hub::visit_ports(const std::function<void(port&)>& visit) const {
    std::lock_guard<std::mutex> hold(ports_lock_);
    for (const auto& p : ports_) {
        visit(*p);
    }
}

bool hub::visit_built_ports(const std::function<void(port&)>& visit) const {
    std::lock_guard<std::mutex> hold(ports_lock_);
    if (!built_) {
        return false;
    }
    for (const auto& p : ports_) {
        visit(*p);
    }
    return true;
}

std::size_t hub::port_count() const {
    std::lock_guard<std::mutex> hold(ports_lock_);
    return ports_.size();
}

void hub::clear_ports() {
    // Ports are moved out under the lock but joined outside it, so the lock is not held while join
    // waits, and visitors meanwhile see an empty list.
    std::list<std::unique_ptr<port>> doomed;
    {
        std::lock_guard<std::mutex> hold(ports_lock_);
        // Cleared in the same locked step as the swap, so visit_built_ports returns false from
        // here on.
        built_ = false;
        doomed.swap(ports_);
    }
    for (auto& p : doomed) {
        p->join();
    }
    doomed.clear();
}

void hub::run(std::atomic<bool>& stop) {
    const std::uint32_t self = object_id(this);
    log(self, "Info: " + description, log_basic);
    log(self, "Port container: starting operation", log_extended);
    bool configured = configure();
    if (!configured) {
        log(self, "Port container: configuration failed", log_basic);
    }
    // The list changes only on this thread, so a copy of the pointers is
    // the run's view of it.
    std::vector<port*> run_ports;
    visit_ports([&run_ports](port& p) { run_ports.push_back(&p); });
    // A failed or empty configure still reaches clear_ports below, so ports added before the
    // failure are deleted.
    if (configured && !run_ports.empty()) {
        {
            std::lock_guard<std::mutex> hold(ports_lock_);
            built_ = true;
        }
        on_start();
        for (port* p : run_ports) {
            p->on_prepare();
        }
        // Counted up once before each start, and waited on to reach zero before any join.
        counter running;
        for (port* p : run_ports) {
            running.add();
            p->start(stop, running);
        }
        while (!stop) {
            on_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        running.wait_zero();
        for (port* p : run_ports) {
            p->join();
        }
        // on_finished runs only after every port has been joined, so no port thread is still
        // running when any port finishes.
        for (port* p : run_ports) {
            p->on_finished();
        }
        on_stop();
    }
    clear_ports();
    log(self, "Port container: operation finished", log_extended);
}

}  // namespace tethra
