// A node's COM port: a pseudo-terminal whose slave is published as COMn in
// the port directory for a client program to open. The multiplexer keeps
// the slave open itself, so the master never sees a hang-up, and serves the
// control socket named in COMn.info on which the client's modem-line changes
// arrive (the module's link carries no modem lines; they are only logged).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tethra {

class node_pty {
public:
    node_pty(std::string ports_dir, std::string name);
    ~node_pty();
    node_pty(const node_pty&) = delete;
    node_pty& operator=(const node_pty&) = delete;

    // Creates the pty and publishes COMn, COMn.info and COMn.ctl; false with
    // error() on failure, nothing left behind. A live COMn is not replaced.
    bool publish();
    // Removes the published files and closes everything.
    void unpublish();
    bool published() const { return master_ >= 0; }

    // Bytes kept for a client that is not reading; beyond them the newest
    // bytes are dropped, so a stalled client never holds up the sender.
    static constexpr std::size_t backlog_limit = 64 * 1024;

    // Waits up to wait for bytes from the client and reads what is there (at
    // most data.size()); meanwhile the backlog goes out as the client takes
    // it and datagrams on the control socket go to on_control. -1 on a
    // failure of the pty.
    std::ptrdiff_t read_some(std::span<std::uint8_t> data, std::chrono::nanoseconds wait,
                             const std::function<void(const std::string&)>& on_control);
    // Writes what the client takes now and keeps the rest in the backlog;
    // never waits. The count of bytes dropped because the backlog was full,
    // -1 on a failure of the pty.
    std::ptrdiff_t write(std::span<const std::uint8_t> data);
    std::size_t backlog() const;

    const std::string& slave_path() const { return slave_path_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what);
    // Writes the backlog until the pty takes no more; false on a failure.
    // Called with backlog_mutex_ held.
    bool flush_backlog();

    std::string ports_dir_;
    std::string name_;
    std::string link_path_;
    std::string info_path_;
    std::string control_path_;
    std::string slave_path_;
    std::string error_;
    int master_ = -1;
    int slave_ = -1;
    int control_ = -1;
    // Guards the backlog and the writes on the master: the delivering
    // thread writes, the port's own thread flushes while it reads.
    mutable std::mutex backlog_mutex_;
    std::vector<std::uint8_t> backlog_;
    std::size_t backlog_head_ = 0;
};

}  // namespace tethra
