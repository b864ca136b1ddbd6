// A small open-addressing hash map from a 64-bit key to a 32-bit value, for the reports'
// hot paths (one look-up per entry record). Keys are any value but ~0; memory is a flat
// array that doubles when it is half full. Not thread-safe.
#ifndef HOOKREPORT_FLAT_MAP_H_
#define HOOKREPORT_FLAT_MAP_H_

#include <cstdint>
#include <vector>

namespace hookreport {

class FlatMap {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  FlatMap() { Resize(64); }

  std::uint32_t Find(std::uint64_t key) const {
    for (std::size_t i = Hash(key);; i = (i + 1) & mask_) {
      if (keys_[i] == key) return values_[i];
      if (keys_[i] == kEmpty) return kNone;
    }
  }

  // Returns the value stored for key, storing `value` first when the key is new.
  std::uint32_t FindOrInsert(std::uint64_t key, std::uint32_t value) {
    std::size_t i = Hash(key);
    for (;; i = (i + 1) & mask_) {
      if (keys_[i] == key) return values_[i];
      if (keys_[i] == kEmpty) break;
    }
    keys_[i] = key;
    values_[i] = value;
    if (++size_ * 2 > keys_.size()) Resize(keys_.size() * 2);
    return value;
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  std::size_t Hash(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }

  void Resize(std::size_t capacity) {
    std::vector<std::uint64_t> keys(capacity, kEmpty);
    std::vector<std::uint32_t> values(capacity);
    keys.swap(keys_);
    values.swap(values_);
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (keys[j] == kEmpty) continue;
      std::size_t i = Hash(keys[j]);
      while (keys_[i] != kEmpty) i = (i + 1) & mask_;
      keys_[i] = keys[j];
      values_[i] = values[j];
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
};

}  // namespace hookreport

#endif  // HOOKREPORT_FLAT_MAP_H_
