#pragma once

// A map from name to value that takes a new stamp at every change that may
// go through it: assignment, insertion, erasure and every access that
// could write (the non-const ones). What keeps an index or a draw made from
// the map compares the stamp to know whether it still holds.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

namespace mirvane {

namespace detail {
inline std::uint64_t next_stamp() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}
}  // namespace detail

template <class T>
class StampedMap {
public:
    using Map = std::unordered_map<std::string, T>;
    using key_type = std::string;
    using mapped_type = T;
    using value_type = typename Map::value_type;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    StampedMap() = default;
    StampedMap(std::initializer_list<value_type> values) : map_(values) {}
    StampedMap(const StampedMap& other) : map_(other.map_) {}
    // The values move with their places in memory, and the stamp with them.
    StampedMap(StampedMap&& other) noexcept : map_(std::move(other.map_)), stamp_(other.stamp_) {
        other.touch();
    }
    StampedMap& operator=(const StampedMap& other) {
        map_ = other.map_;
        touch();
        return *this;
    }
    StampedMap& operator=(StampedMap&& other) noexcept {
        map_ = std::move(other.map_);
        stamp_ = other.stamp_;
        other.touch();
        return *this;
    }

    // The stamp of the map's present state: no two states share one.
    std::uint64_t stamp() const { return stamp_; }

    // Reading.
    const_iterator find(const std::string& k) const { return map_.find(k); }
    const T& at(const std::string& k) const { return map_.at(k); }
    std::size_t count(const std::string& k) const { return map_.count(k); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    bool operator==(const StampedMap& other) const { return map_ == other.map_; }
    bool operator!=(const StampedMap& other) const { return map_ != other.map_; }

    // What may write: each takes a new stamp.
    iterator find(const std::string& k) {
        touch();
        return map_.find(k);
    }
    T& at(const std::string& k) {
        touch();
        return map_.at(k);
    }
    T& operator[](const std::string& k) {
        touch();
        return map_[k];
    }
    iterator begin() {
        touch();
        return map_.begin();
    }
    iterator end() {
        touch();
        return map_.end();
    }
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        touch();
        return map_.emplace(std::forward<Args>(args)...);
    }
    std::size_t erase(const std::string& k) {
        touch();
        return map_.erase(k);
    }
    void clear() {
        touch();
        map_.clear();
    }
    void reserve(std::size_t n) {
        touch();
        map_.reserve(n);
    }

private:
    void touch() { stamp_ = detail::next_stamp(); }

    Map map_;
    std::uint64_t stamp_ = detail::next_stamp();
};

}  // namespace mirvane
