// The relay as the program drives it: the worker thread that owns the hub
// and runs it from the configuration file, and the run, stop, exit and query
// commands. The commands come from one thread (the user interface's).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "status.h"

namespace tethra {

class bt_mux;

enum tethra_command : int { cmd_run = 1, cmd_stop = 2, cmd_exit = 3, cmd_query = 4 };

class tethra_service {
public:
    // on_exit is called (on the commanding thread) by the exit command.
    tethra_service(std::string config_path, std::function<void()> on_exit);
    ~tethra_service();
    tethra_service(const tethra_service&) = delete;
    tethra_service& operator=(const tethra_service&) = delete;

    // Starts the worker and lets the relay run.
    void start();
    // The command's answer: run 1 when it started the relay, 0 when it ran;
    // stop 1 when it stopped it, 0 when it was stopped; exit 1; query 1
    // while running; anything else 0.
    int command(int number);
    bool running() const { return running_; }
    // The status lines of the hub's ports now (empty between runs).
    std::vector<status_line> collect();
    // Stops the relay and ends the worker (the program's end).
    void shutdown();

private:
    void worker();

    std::string config_path_;
    std::function<void()> on_exit_;
    std::atomic<bool> pause_{true};
    std::atomic<bool> stop_{false};
    bool running_ = false;
    std::mutex published_lock_;
    bt_mux* published_ = nullptr;
    std::thread worker_;
};

}  // namespace tethra
