// Guarded memory for the vault's secrets: libsodium's guarded allocation (guard pages around
// it, kept out of swap, filled with zeros when it is freed), owned by a scope.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <type_traits>

namespace vault {

// The buffer's memory is unusable (a null data()) when libsodium cannot start or allocate.
class GuardedBytes {
  public:
    explicit GuardedBytes(size_t size)
        : size_(size),
          data_(sodium_init() < 0 ? nullptr : static_cast<unsigned char *>(sodium_malloc(size))) {
        if (data_ != nullptr) {
            sodium_memzero(data_, size_);
        }
    }
    ~GuardedBytes() { sodium_free(data_); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    unsigned char *data() { return data_; }
    size_t size() const { return size_; }

    // No more writes until the memory is freed (a stray write then faults).
    bool ReadOnly() { return sodium_mprotect_readonly(data_) == 0; }

  private:
    size_t size_;
    unsigned char *data_;
};

// A structure in guarded memory. The allocator places the block right before a guard page, so
// it is aligned as the structure needs because its size is a multiple of its alignment.
template <class T>
class Guarded {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % alignof(T) == 0);

  public:
    Guarded() : bytes_(sizeof(T)) {}
    explicit operator bool() const { return static_cast<bool>(bytes_); }
    T *get() { return reinterpret_cast<T *>(bytes_.data()); }
    T *operator->() { return get(); }
    bool ReadOnly() { return bytes_.ReadOnly(); }

  private:
    GuardedBytes bytes_;
};

// A key with its nonce, as every seal and unseal needs them.
struct Secret {
    unsigned char key[crypto_secretbox_KEYBYTES];
    unsigned char nonce[crypto_secretbox_NONCEBYTES];
};

}  // namespace vault
