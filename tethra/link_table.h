// Which module link carries which device, and in what state; shared by the
// controller, the routing threads and the status display.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tethra {

enum link_state : std::int32_t { idle = 0, connecting = 1, connected = 2 };

struct link_entry {
    std::int32_t link = -1;
    link_state state = idle;
    std::string text;
};

class link_table {
public:
    link_table();

    // Registers a device; UID 0 (no device) is never registered.
    void add(std::uint64_t uid);
    std::vector<std::uint64_t> uids() const;
    std::uint64_t uid_of(std::uint32_t link) const;
    // The link while connected, else -1.
    std::int32_t link_of(std::uint64_t uid) const;
    std::string text_of(std::uint64_t uid) const;
    // The entry as it stands (link -1, idle, empty when there is none);
    // false when the UID has no entry.
    bool entry_of(std::uint64_t uid, link_entry& out) const;
    bool has(std::uint64_t uid) const;

    void set_connecting(std::uint32_t link, std::uint64_t uid);
    void set_connected(std::uint32_t link);
    void open_command_link();
    // The UID whose link dropped, or 0 (the command link never drops).
    std::uint64_t set_dropped(std::uint32_t link, const std::string& reason);
    bool any_connecting() const;
    void reset();

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, link_entry> by_uid_;
    std::map<std::uint32_t, std::uint64_t> by_link_;
};

}  // namespace tethra
