// The addresses of the controls in a window's tree. An open-addressed table
// of pointers with linear probing: a look-up reads one or two cache lines
// however many controls the lists hold, and a control costs a slot of 8 bytes
// (the table is kept between a quarter and a half full), not a node of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uikit {

class control_set {
public:
    bool contains(const void* p) const {
        if (!p || slots_.empty()) return false;
        for (std::size_t i = home(p);; i = next(i)) {
            if (slots_[i] == p) return true;
            if (!slots_[i]) return false;
        }
    }

    // False when p was there already.
    bool insert(const void* p) {
        if (!p) return false;
        if ((count_ + 1) * 2 > slots_.size()) resize(slots_.empty() ? 64 : slots_.size() * 2);
        std::size_t i = home(p);
        for (; slots_[i]; i = next(i))
            if (slots_[i] == p) return false;
        slots_[i] = p;
        ++count_;
        return true;
    }

    // False when p was not there.
    bool erase(const void* p) {
        if (!p || slots_.empty()) return false;
        std::size_t hole = home(p);
        for (; slots_[hole] != p; hole = next(hole))
            if (!slots_[hole]) return false;
        // Entries after the hole that would no longer be reached move into it.
        for (std::size_t i = next(hole); slots_[i]; i = next(i)) {
            const std::size_t want = home(slots_[i]);
            if (((i - want) & mask()) >= ((i - hole) & mask())) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole] = nullptr;
        --count_;
        if (slots_.size() > 64 && count_ * 8 < slots_.size()) resize(slots_.size() / 2);
        return true;
    }

    std::size_t size() const { return count_; }

    template <class F>
    void for_each(F f) const {
        for (const void* p : slots_)
            if (p) f(p);
    }

private:
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t next(std::size_t i) const { return (i + 1) & mask(); }
    // Fibonacci hashing: the high bits of the product spread aligned addresses.
    std::size_t home(const void* p) const {
        const auto product =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(product >> (64 - shift_));
    }
    void resize(std::size_t size) {
        std::vector<const void*> old(size, nullptr);
        old.swap(slots_);
        shift_ = 0;
        while ((std::size_t{1} << shift_) < size) ++shift_;
        count_ = 0;
        for (const void* p : old)
            if (p) insert(p);
    }

    std::vector<const void*> slots_;
    std::size_t count_ = 0;
    unsigned shift_ = 0;
};

}  // namespace uikit
