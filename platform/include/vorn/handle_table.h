// Process-wide tables of numbered objects. Code translated from Windows keeps
// handles as 32-bit numbers (in records, in messages, across the library
// interface), so an object is named by an id from a table, never by a
// pointer that would be truncated on a 64-bit system.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vorn {

using HANDLE = void*;

// A HANDLE carries its id as its value; it never holds an address.
inline HANDLE HandleFromId(std::uint32_t id) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
}
// The id a HANDLE carries; 0 when the value cannot be an id (null, or
// INVALID_HANDLE_VALUE and other values beyond 32 bits).
inline std::uint32_t IdFromHandle(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return value > std::numeric_limits<std::uint32_t>::max() ? 0
                                                             : static_cast<std::uint32_t>(value);
}

// A thread-safe id -> object table. Lookups hand out shared ownership, so an
// object removed while another thread still uses it lives until that thread
// lets it go. Ids count up through [firstId, lastId] and wrap, skipping ids
// in use, so a closed id is not handed out again until the range has been
// gone through: a stale id finds nothing instead of a stranger's object.
template <typename T>
class HandleTable {
public:
    explicit HandleTable(std::uint32_t firstId = 1, std::uint32_t lastId = 0x7FFFFFFFu)
        : firstId_(firstId == 0 ? 1 : firstId),
          lastId_(lastId < firstId_ ? firstId_ : lastId),
          nextId_(firstId_) {}

    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Adds the object and returns its id; 0 for a null object or a full table.
    std::uint32_t Insert(std::shared_ptr<T> object) {
        if (!object) {
            return 0;
        }
        std::lock_guard lock(mutex_);
        const std::uint64_t rangeSize = std::uint64_t{lastId_} - firstId_ + 1;
        if (objects_.size() >= rangeSize) {
            return 0;
        }
        for (;;) {
            const std::uint32_t id = nextId_;
            nextId_ = id == lastId_ ? firstId_ : id + 1;
            if (objects_.find(id) == objects_.end()) {
                objects_.emplace(id, std::move(object));
                return id;
            }
        }
    }

    // The object of that id; null for an unknown or removed id.
    std::shared_ptr<T> Find(std::uint32_t id) const {
        std::lock_guard lock(mutex_);
        const auto it = objects_.find(id);
        return it == objects_.end() ? nullptr : it->second;
    }

    // Removes the id and returns its object (null when the id was unknown).
    // The object itself goes when its last user lets it go.
    std::shared_ptr<T> Remove(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        const auto it = objects_.find(id);
        if (it == objects_.end()) {
            return nullptr;
        }
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

    std::size_t Size() const {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }

private:
    const std::uint32_t firstId_;
    const std::uint32_t lastId_;
    mutable std::mutex mutex_;
    std::uint32_t nextId_;
    std::unordered_map<std::uint32_t, std::shared_ptr<T>> objects_;
};

}  // namespace vorn
