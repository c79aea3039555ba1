// The socket through which other programs drive the multiplexer: a Unix
// stream socket in the port directory; each request is a line with the
// command number in decimal, each answer a line with the result.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tethra {

class control_socket {
public:
    // handler turns a command number into its answer.
    control_socket(std::string path, std::function<int(int)> handler);
    ~control_socket();
    control_socket(const control_socket&) = delete;
    control_socket& operator=(const control_socket&) = delete;

    // Binds and starts serving; false with error() when it cannot.
    bool open();
    void close();
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // A client's side: sends one command and answers its result, or -1 when
    // the multiplexer cannot be reached.
    static int send_command(const std::string& path, int number, int timeout_ms = 3000);

private:
    void serve();
    void answer(int client);

    std::string path_;
    std::function<int(int)> handler_;
    std::string error_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread server_;
};

// The name of the socket and of the instance lock in the port directory.
std::string control_socket_path();
std::string instance_lock_path();

// Holds the machine's one instance; false when another instance holds it.
class instance_lock {
public:
    explicit instance_lock(const std::string& path);
    ~instance_lock();
    instance_lock(const instance_lock&) = delete;
    instance_lock& operator=(const instance_lock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace tethra
