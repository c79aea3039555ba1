/*
 * Tracks, for each registered device UID, which module link carries it and whether that link is
 * idle, connecting or connected, along with a reverse map from link number to UID. One mutex
 * guards both maps, so each call sees and leaves them consistent. Devices are entered with add;
 * set_connecting then ties a link to one, set_connected promotes it, and set_dropped unties it and
 * reports the UID. The command UID is entered at construction and handled apart: open_command_link
 * puts it on link 255, the per-device state calls skip it, and reset keeps its mapping.
 */
#include "link_table.h"

#include "address.h"

namespace tethra {

link_table::link_table() {
    // The command entry exists from the start so open_command_link always finds it; until then it
    // is idle with link -1.
    by_uid_.emplace(command_uid, link_entry{});
}

void link_table::add(std::uint64_t uid) {
    if (uid == 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // try_emplace leaves an existing entry as it is, so adding a UID twice does not reset its link
    // or state.
    by_uid_.try_emplace(uid);
}

std::vector<std::uint64_t> link_table::uids() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::uint64_t> out;
    out.reserve(by_uid_.size());
    for (const auto& [uid, entry] : by_uid_) {
        out.push_back(uid);
    }
    return out;
}

std::uint64_t link_table::uid_of(std::uint32_t link) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = by_link_.find(link);
    // 0 doubles as "no device on this link", which works because add never registers UID 0.
    return it == by_link_.end() ? 0 : it->second;
}

std::int32_t link_table::link_of(std::uint64_t uid) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = by_uid_.find(uid);
    // An entry that is still connecting already holds a link number but reports -1 here, as does
    // an idle one.
    return it != by_uid_.end() && it->second.state == connected ? it->second.link : -1;
}

std::string link_table::text_of(std::uint64_t uid) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = by_uid_.find(uid);
    return it == by_uid_.end() ? std::string() : it->second.text;
}

bool link_table::entry_of(std::uint64_t uid, link_entry& out) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = by_uid_.find(uid);
    if (it == by_uid_.end()) {
        out = link_entry{};
        return false;
    }
    out = it->second;
    return true;
}

bool link_table::has(std::uint64_t uid) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return uid != 0 && by_uid_.count(uid) != 0;
}

void link_table::set_connecting(std::uint32_t link, std::uint64_t uid) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only UIDs entered with add get a link; unknown ones are ignored rather than created.
    if (uid == command_uid || uid == 0) {
        return;
    }
    const auto it = by_uid_.find(uid);
    if (it == by_uid_.end()) {
        return;
    }
    it->second = link_entry{static_cast<std::int32_t>(link), connecting, "connecting ..."};
    // try_emplace leaves any existing mapping for this link number in place.
    by_link_.try_emplace(link, uid);
}

void link_table::set_connected(std::uint32_t link) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = by_link_.find(link);
    // Unknown links and the command link are ignored, so the command entry keeps the state
    // open_command_link gave it.
    if (it == by_link_.end() || it->second == command_uid) {
        return;
    }
    const auto entry = by_uid_.find(it->second);
    if (entry != by_uid_.end()) {
        entry->second.state = connected;
        entry->second.text.clear();
    }
}

void link_table::open_command_link() {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = by_uid_.find(command_uid);
    if (it == by_uid_.end()) {
        return;
    }
    // The command link skips the connecting step and is connected at once.
    it->second = link_entry{255, connected, ""};
    by_link_[255] = command_uid;
}

std::uint64_t link_table::set_dropped(std::uint32_t link, const std::string& reason) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = by_link_.find(link);
    if (it == by_link_.end() || it->second == command_uid) {
        return 0;
    }
    const std::uint64_t uid = it->second;
    const auto entry = by_uid_.find(uid);
    if (entry != by_uid_.end()) {
        // The entry falls back to idle with no link and keeps the reason for the status display:
        // reason "timeout" gives text "error timeout".
        entry->second = link_entry{-1, idle, "error " + reason};
    }
    // Erasing the reverse mapping frees the link number for a later set_connecting.
    by_link_.erase(it);
    return uid;
}

bool link_table::any_connecting() const {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [uid, entry] : by_uid_) {
        if (entry.state == connecting) {
            return true;
        }
    }
    return false;
}

void link_table::reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    // by_link_ is rebuilt from scratch: only the command link is put back, while every other
    // device returns to idle, link -1 and empty text but stays registered.
    by_link_.clear();
    for (auto& [uid, entry] : by_uid_) {
        if (uid == command_uid) {
            if (entry.link >= 0) {
                by_link_[static_cast<std::uint32_t>(entry.link)] = command_uid;
            }
        } else {
            entry = link_entry{};
        }
    }
}

}  // namespace tethra
