// The running port threads of one hub run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tethra {

class counter {
public:
    void add();
    void release();
    void wait_zero();

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    std::int32_t count_ = 0;
};

}  // namespace tethra
