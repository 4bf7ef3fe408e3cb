// An array that grows in place and says when memory runs out, instead of
// throwing: the listings of a directory grow with the number of its names,
// and under a memory limit (ulimit -v) a search that cannot hold them must
// fail as a search, not end the program.
#pragma once

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace host {

template <typename T>
class Grown {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Grown() = default;
  Grown(const Grown&) = delete;
  Grown& operator=(const Grown&) = delete;
  ~Grown() { std::free(items_); }

  // Appends `count` items; false, with nothing appended, when there is no
  // memory for them.
  bool Append(const T* items, size_t count) {
    if (count > room_ - size_) {
      size_t room = room_ < 64 ? 64 : room_;
      while (room - size_ < count) {
        if (room > SIZE_MAX / 2 / sizeof(T)) return false;
        room *= 2;
      }
      void* moved = std::realloc(items_, room * sizeof(T));
      if (moved == nullptr) return false;
      items_ = static_cast<T*>(moved);
      room_ = room;
    }
    std::memcpy(items_ + size_, items, count * sizeof(T));
    size_ += count;
    return true;
  }
  bool Append(T item) { return Append(&item, 1); }

  // Empties it; `release` also gives its memory back.
  void Clear(bool release = false) {
    size_ = 0;
    if (!release) return;
    std::free(items_);
    items_ = nullptr;
    room_ = 0;
  }

  T* data() { return items_; }
  const T* data() const { return items_; }
  size_t size() const { return size_; }
  T& operator[](size_t index) { return items_[index]; }
  const T& operator[](size_t index) const { return items_[index]; }

 private:
  T* items_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

}  // namespace host
