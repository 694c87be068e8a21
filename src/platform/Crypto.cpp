/*
 * Wraps OpenSSL for X25519 key agreement, HKDF, AES-256-GCM, SHA-256 and random bytes. Keys made
 * or loaded here feed agree, whose shared secret can serve as input for hkdfSha256, and a 32-byte
 * key then drives Gcm or the one-shot seal and open. Failures that input can cause come back as
 * nullopt or false, whereas a failing digest, random source or public key derivation aborts the
 * process. OpenSSL objects are held in unique_ptr, so early returns free them.
 */
#include "platform/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tw::crypto {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct KdfFree {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey privatePkey(const PrivateKey& key) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.raw.data(), key.raw.size()));
}

// OpenSSL takes non-const pointers in OSSL_PARAM even for inputs.
unsigned char* mutableData(std::span<const std::uint8_t> data) {
    return const_cast<unsigned char*>(data.data());
}

}  // namespace

// Any 32 random bytes will do, because X25519 itself fixes the bits it needs when the key is used.
PrivateKey generatePrivateKey() {
    PrivateKey key;
    Bytes random = randomBytes(keySize);
    std::copy(random.begin(), random.end(), key.raw.begin());
    return key;
}

std::optional<PrivateKey> privateKeyFromRaw(std::span<const std::uint8_t> raw) {
    if (raw.size() != keySize) return std::nullopt;
    PrivateKey key;
    std::copy(raw.begin(), raw.end(), key.raw.begin());
    return key;
}

Key32 publicKey(const PrivateKey& key) {
    Key32 out{};
    Pkey pkey = privatePkey(key);
    std::size_t length = out.size();
    // X25519 accepts every 32-byte scalar, so this cannot fail for a valid key.
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &length) != 1) std::abort();
    return out;
}

// Both sides reach the same secret, each from its own private key and the other's public key. The
// result is raw curve output, better passed through hkdfSha256 than used directly as a key.
std::optional<Key32> agree(const PrivateKey& key, std::span<const std::uint8_t> peerPublic) {
    if (peerPublic.size() != keySize) return std::nullopt;
    Pkey mine = privatePkey(key);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
    if (!mine || !peer) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    Key32 secret{};
    std::size_t length = secret.size();
    // The order matters: the derivation is initialized, then given the peer, then run.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size())
        return std::nullopt;
    // Certain peer values give zero whatever our private key is, so such a secret would be known
    // to anyone.
    if (std::all_of(secret.begin(), secret.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return secret;
}

std::optional<Bytes> hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> info, std::size_t length) {
    // HKDF can yield at most 255 blocks of the 32-byte hash, which is 8160 bytes.
    if (length == 0 || length > 255 * 32) return std::nullopt;
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return std::nullopt;
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return std::nullopt;
    char digest[] = "SHA256";
    // An empty salt or info still needs a valid pointer for OpenSSL.
    static unsigned char empty = 0;
    // The parameters hold pointers, not copies, so the digest name and the inputs must stay alive
    // until EVP_KDF_derive returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.empty() ? &empty : mutableData(ikm),
                                          ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.empty() ? &empty : mutableData(salt),
                                          salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.empty() ? &empty : mutableData(info),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::nullopt;
    return out;
}

// `usable` stays false when the context cannot be allocated or the key setup fails; Gcm::seal and
// Gcm::open then return false, since the constructor reports nothing.
struct Gcm::Context {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher{EVP_CIPHER_CTX_new()};
    bool usable = false;
};

Gcm::Gcm(const Key32& key, Direction direction) : context(std::make_unique<Context>()), direction(direction) {
    EVP_CIPHER_CTX* ctx = context->cipher.get();
    // The key schedule is made here; each message then sets its nonce alone.
    context->usable = ctx && EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr,
                                               direction == Direction::seal ? 1 : 0) == 1;
}

// Destruction and moves are defined here because they need the complete Context. A moved-from Gcm
// has no context left and must not seal or open.
Gcm::~Gcm() = default;
Gcm::Gcm(Gcm&&) noexcept = default;
Gcm& Gcm::operator=(Gcm&&) noexcept = default;

// Encrypts data in place and writes the tag separately. The caller must never repeat a nonce under
// the same key, as that breaks GCM's secrecy and its tags. After false, data may already be partly
// overwritten.
bool Gcm::seal(const Nonce& nonce, std::span<std::uint8_t> data, std::span<std::uint8_t, tagSize> tag) {
    if (!context->usable || direction != Direction::seal) return false;
    EVP_CIPHER_CTX* ctx = context->cipher.get();
    int written = 0;
    // Null for the cipher and key keeps those set in the constructor; only the nonce changes.
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
    if (!data.empty() &&
        (EVP_EncryptUpdate(ctx, data.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
         static_cast<std::size_t>(written) != data.size()))
        return false;
    // The tag exists only after the final step, which adds no bytes in GCM, so `written` must be
    // 0.
    return EVP_EncryptFinal_ex(ctx, data.data() + data.size(), &written) == 1 && written == 0 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) == 1;
}

// Decrypts in place before the tag is checked, so after false the contents of data are unverified
// and must be thrown away.
bool Gcm::open(const Nonce& nonce, std::span<std::uint8_t> data, std::span<const std::uint8_t, tagSize> tag) {
    if (!context->usable || direction != Direction::open) return false;
    EVP_CIPHER_CTX* ctx = context->cipher.get();
    int written = 0;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
    if (!data.empty() &&
        (EVP_DecryptUpdate(ctx, data.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
         static_cast<std::size_t>(written) != data.size()))
        return false;
    // The expected tag has to be set first, because the final step is what compares it and fails
    // on a mismatch.
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagSize, mutableData(tag)) == 1 &&
           EVP_DecryptFinal_ex(ctx, data.data() + data.size(), &written) == 1;
}

// The result is the ciphertext, as long as the plain text, followed by the tag. Each call sets the
// key up anew; a Gcm object avoids that for many messages under one key.
std::optional<Bytes> seal(const Key32& key, const Nonce& nonce, std::span<const std::uint8_t> plain) {
    Bytes out(plain.size() + tagSize);
    std::copy(plain.begin(), plain.end(), out.begin());
    const auto data = std::span(out).first(plain.size());
    if (!Gcm(key, Gcm::Direction::seal).seal(nonce, data, std::span(out).last<tagSize>()))
        return std::nullopt;
    return out;
}

std::optional<Bytes> open(const Key32& key, const Nonce& nonce, std::span<const std::uint8_t> sealed) {
    // Anything shorter than a tag cannot be a sealed message; exactly a tag's length opens to
    // empty bytes.
    if (sealed.size() < tagSize) return std::nullopt;
    // Works on a copy, so the caller's sealed bytes stay unchanged and unverified text is never
    // returned.
    Bytes plain(sealed.begin(), sealed.end() - tagSize);
    if (!Gcm(key, Gcm::Direction::open).open(nonce, plain, sealed.last<tagSize>())) return std::nullopt;
    return plain;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        std::abort();
    return digest;
}

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md{EVP_MD_CTX_new()};
};

// A failing digest is as fatal here as in sha256(): the library is broken.
Sha256::Sha256() : context(std::make_unique<Context>()) {
    if (!context->md || EVP_DigestInit_ex(context->md.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() = default;

// May be called repeatedly; the pieces hash as if they had been joined, so their boundaries do not
// matter.
void Sha256::add(std::span<const std::uint8_t> data) {
    if (EVP_DigestUpdate(context->md.get(), data.data(), data.size()) != 1) std::abort();
}

// Finishes the running hash, so nothing can be added afterwards; another text needs a new object.
std::array<std::uint8_t, 32> Sha256::digest() {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context->md.get(), out.data(), &length) != 1) std::abort();
    return out;
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // Aborts rather than return the zero-filled buffer as if it were random, since private keys
    // are made from it. A count of 0 gives an empty result.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) std::abort();
    return out;
}

}  // namespace tw::crypto
