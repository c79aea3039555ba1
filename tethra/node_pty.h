// A node's COM port: a pseudo-terminal whose slave is published as COMn in
// the port directory for a client program to open. The multiplexer keeps
// the slave open itself, so the master never sees a hang-up, and serves the
// control socket named in COMn.info on which the client's modem-line changes
// arrive (the module's link carries no modem lines; they are only logged).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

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

    // Waits up to wait_ms for bytes from the client and reads what is there
    // (at most data.size()); datagrams on the control socket go to
    // on_control meanwhile. -1 on a failure of the pty.
    std::ptrdiff_t read_some(std::span<std::uint8_t> data, std::uint32_t wait_ms,
                             const std::function<void(const std::string&)>& on_control);
    // Writes all of data within timeout_ms; the count written, -1 on failure.
    std::ptrdiff_t write(std::span<const std::uint8_t> data, std::uint32_t timeout_ms);

    const std::string& slave_path() const { return slave_path_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what);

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
};

}  // namespace tethra
