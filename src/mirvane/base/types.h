#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mirvane {

using Real = double;
using RealVector = std::vector<Real>;

// A map from substance name to a value that keeps the order of `substances`;
// a name listed twice is kept once, at its first place.
template <class T>
class SubstanceMap {
public:
    using Entry = std::pair<std::string, T>;

    // Stores `value` under `name`; a name already present keeps its place
    // and takes the new value.
    void set(const std::string& name, T value) {
        auto [it, fresh] = index_.emplace(name, entries_.size());
        if (fresh)
            entries_.emplace_back(name, std::move(value));
        else
            entries_[it->second].second = std::move(value);
    }

    // Throws std::out_of_range for a name that is not there.
    const T& at(const std::string& name) const {
        auto it = index_.find(name);
        if (it == index_.end()) throw std::out_of_range("no entry for substance '" + name + "'");
        return entries_[it->second].second;
    }

    bool contains(const std::string& name) const { return index_.count(name) != 0; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    const Entry& operator[](std::size_t i) const { return entries_[i]; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace mirvane
