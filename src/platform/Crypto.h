#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/Bytes.h"

// Curve25519 agreement, HKDF-SHA256, AES-256-GCM, SHA-256 and secure random
// bytes over OpenSSL's libcrypto. Failures are values; nothing throws.
namespace tw::crypto {

inline constexpr std::size_t keySize = 32;
inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t tagSize = 16;

using Key32 = std::array<std::uint8_t, keySize>;
using Nonce = std::array<std::uint8_t, nonceSize>;

// An X25519 private key as its raw 32 bytes.
struct PrivateKey {
    Key32 raw{};
    bool operator==(const PrivateKey&) const = default;
};

// A new random private key.
PrivateKey generatePrivateKey();

// A private key from its raw representation; nullopt unless exactly 32 bytes.
std::optional<PrivateKey> privateKeyFromRaw(std::span<const std::uint8_t> raw);

// The raw 32-byte public key of a private key.
Key32 publicKey(const PrivateKey& key);

// X25519 shared secret; nullopt when the peer key is not 32 bytes or the
// result is all zero (a low-order peer key).
std::optional<Key32> agree(const PrivateKey& key, std::span<const std::uint8_t> peerPublic);

// HKDF-SHA256 (extract and expand) with any output length up to 255 * 32.
std::optional<Bytes> hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> info, std::size_t length);

// AES-256-GCM without associated data under one key, for a stream of
// messages: the key schedule is made once, and each message is sealed or
// opened where it lies. A cipher made for sealing only seals.
class Gcm {
public:
    enum class Direction { seal, open };
    Gcm(const Key32& key, Direction direction);
    ~Gcm();
    Gcm(Gcm&&) noexcept;
    Gcm& operator=(Gcm&&) noexcept;

    // Encrypts `data` in place and writes its tag; false on an error.
    bool seal(const Nonce& nonce, std::span<std::uint8_t> data, std::span<std::uint8_t, tagSize> tag);
    // Decrypts `data` in place; false when it is not authentic (the bytes are then garbage).
    bool open(const Nonce& nonce, std::span<std::uint8_t> data, std::span<const std::uint8_t, tagSize> tag);

private:
    struct Context;
    std::unique_ptr<Context> context;
    Direction direction;
};

// The same, one message at a time. The sealed form is the ciphertext (as long
// as the plaintext) followed by the 16-byte tag.
std::optional<Bytes> seal(const Key32& key, const Nonce& nonce, std::span<const std::uint8_t> plain);

// Opens a sealed form; nullopt when shorter than a tag or not authentic.
std::optional<Bytes> open(const Key32& key, const Nonce& nonce, std::span<const std::uint8_t> sealed);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// SHA-256 of bytes handed over piece by piece, never held whole.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::span<const std::uint8_t> data);
    std::array<std::uint8_t, 32> digest();

private:
    struct Context;
    std::unique_ptr<Context> context;
};

// Secure random bytes; a failing system generator aborts the process.
Bytes randomBytes(std::size_t count);

}  // namespace tw::crypto
