// A port directory of the test's own, set as $VORN_PORTS_DIR while it lives,
// and a pty whose slave it publishes as COMn (the test holds the master).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tethratest {

// While alive, points VORN_PORTS_DIR at a fresh temporary folder; the destructor restores the
// earlier value, or unsets the variable if there was none, and removes the folder with its
// contents.
class TempPorts {
public:
    TempPorts() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tethra-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            dir_ = pattern;
        }
        // Copied before setenv overwrites the variable, since getenv's pointer need not stay valid
        // afterwards.
        const char* old = std::getenv("VORN_PORTS_DIR");
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        setenv("VORN_PORTS_DIR", dir_.c_str(), 1);
    }
    ~TempPorts() {
        if (had_) {
            setenv("VORN_PORTS_DIR", old_.c_str(), 1);
        } else {
            unsetenv("VORN_PORTS_DIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempPorts(const TempPorts&) = delete;
    TempPorts& operator=(const TempPorts&) = delete;

    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
    std::string old_;
    bool had_ = false;
};

// A raw pty whose slave is linked as dir/name; the test talks on the master.
class FakeDevice {
public:
    FakeDevice(const std::string& dir, const std::string& name) {
        // Non-blocking, so a read after poll never hangs and a write to a full buffer returns at
        // once instead of waiting.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char slave[128] = {};
        // grantpt and unlockpt must succeed before the slave can be opened; on any failure the
        // object stays without descriptors or link.
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, slave, sizeof slave) != 0) {
            return;
        }
        // Held open so that the master never sees a hang-up.
        hold_ = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        tcgetattr(hold_, &tio);
        // Raw mode lets bytes pass both ways unchanged, without echo, line editing or newline
        // translation.
        cfmakeraw(&tio);
        tcsetattr(hold_, TCSANOW, &tio);
        link_ = dir + "/" + name;
        // The link dir/name points at the slave's /dev/pts path, so code that opens the port by
        // name reaches this pty.
        symlink(slave, link_.c_str());
    }
    ~FakeDevice() { HangUp(); }
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // Removes the link first, then closes both ends; the descriptors are reset to -1, so a second
    // call, as from the destructor, closes nothing again.
    void HangUp() {
        if (!link_.empty()) {
            unlink(link_.c_str());
        }
        if (hold_ >= 0) {
            close(hold_);
            hold_ = -1;
        }
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

    bool Write(const std::vector<std::uint8_t>& bytes) {
        // True only when the whole buffer went out in one write.
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Whatever arrives within the time.
    std::vector<std::uint8_t> Read(int ms, std::size_t want = 4096) {
        std::vector<std::uint8_t> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // want is checked only between reads of up to 512 bytes, so with want 10 a single read of
        // 30 bytes returns all 30.
        while (out.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                break;
            }
            pollfd p{master_, POLLIN, 0};
            // Ends early on time-out, a poll error, end of file or a read error, returning what
            // came so far.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            std::uint8_t buffer[512];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

private:
    int master_ = -1;
    int hold_ = -1;
    std::string link_;
};

}  // namespace tethratest
