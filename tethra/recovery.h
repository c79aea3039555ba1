// The recovery of a port on a COM port: after an I/O error the port is
// closed and opened again every 3 seconds until that succeeds or the
// multiplexer stops. The descriptor is replaced only while the port's
// delivery lock is held, so no sender writes to a descriptor being reused.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "logger_func.h"
#include "port.h"
#include "serial.h"

namespace tethra {

template <typename Acquire, typename Release>
bool reopen_until_stopped(const port& owner, serial& com, std::atomic<bool>& stop, Acquire acquire,
                          Release release) {
    using namespace std::chrono;
    auto seconds_now = [] {
        return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
    };
    owner.log("I/O error: detected, trying to recover", log_basic);
    auto next = seconds_now() + 3;
    for (;;) {
        if (stop) {
            return false;
        }
        if (seconds_now() > next) {
            while (!acquire(milliseconds(250))) {
                if (stop) {
                    return false;
                }
            }
            com.close();
            com.reset();
            const bool opened = com.open();
            release();
            if (opened) {
                break;
            }
            next = seconds_now() + 3;
        }
        std::this_thread::sleep_for(milliseconds(250));
    }
    owner.log("I/O error: recovery succeeded", log_basic);
    return true;
}

}  // namespace tethra
