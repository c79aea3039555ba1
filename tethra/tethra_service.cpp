/*
 * Runs the relay on a worker thread that owns a bt_mux built from the configuration file and runs
 * it while pause_ is clear; run and stop toggle pause_ and running_ together, and collect reads
 * the hub through published_, which the worker sets and clears under published_lock_.
 */
#include "tethra_service.h"

#include <chrono>

#include "bt_mux.h"

namespace tethra {

using namespace std::chrono_literals;

tethra_service::tethra_service(std::string config_path, std::function<void()> on_exit)
    : config_path_(std::move(config_path)), on_exit_(std::move(on_exit)) {}

tethra_service::~tethra_service() {
    shutdown();
}

void tethra_service::start() {
    if (worker_.joinable()) {
        return;
    }
    // Running before the worker looks: a worker that found itself paused
    // would wait out a pause before its run (and its log) began.
    pause_ = false;
    running_ = true;
    worker_ = std::thread([this] { worker(); });
}

// stop_ breaks both of the worker's wait loops; pause_ is also the flag handed to mux.run.
void tethra_service::shutdown() {
    running_ = false;
    stop_ = true;
    pause_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
}

int tethra_service::command(int number) {
    switch (number) {
        case cmd_run:
            if (running_) {
                return 0;
            }
            pause_ = false;
            running_ = true;
            return 1;
        case cmd_stop:
            if (!running_) {
                return 0;
            }
            pause_ = true;
            running_ = false;
            return 1;
        case cmd_exit:
            // Exit clears running_ but leaves pause_ as it is; ending the worker is left to
            // shutdown.
            running_ = false;
            if (on_exit_) {
                on_exit_();
            }
            return 1;
        case cmd_query:
            return running_ ? 1 : 0;
        default:
            return 0;
    }
}

std::vector<status_line> tethra_service::collect() {
    std::lock_guard<std::mutex> hold(published_lock_);
    return published_ != nullptr ? collect_status(*published_) : std::vector<status_line>{};
}

void tethra_service::worker() {
    bt_mux mux(config_path_);
    {
        std::lock_guard<std::mutex> hold(published_lock_);
        published_ = &mux;
    }
    for (;;) {
        while (pause_ && !stop_) {
            std::this_thread::sleep_for(250ms);
        }
        if (stop_) {
            break;
        }
        // The logger is loaded afresh for each run and detached once pause_ or stop_ is set.
        mux.load_logger();
        mux.run(pause_);
        // A run that returns on its own is not started again until stop and then run set and clear
        // pause_.
        while (!pause_ && !stop_) {
            std::this_thread::sleep_for(250ms);
        }
        mux.set_logger(nullptr);
    }
    // hold is destroyed before mux, so published_ is null before the hub goes and collect never
    // reads a destroyed one.
    std::lock_guard<std::mutex> hold(published_lock_);
    published_ = nullptr;
}

}  // namespace tethra
