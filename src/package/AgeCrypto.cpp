#include "package/AgeCrypto.h"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "core/TransferError.h"

namespace wk::agecrypto {

namespace {

// A failure here is the library's, not the file's (no memory, a provider missing): nothing the
// user could fix by another passphrase or file.
[[noreturn]] void libraryFailure() {
    throw TransferError("Verschlüsselung fehlgeschlagen: Die Kryptobibliothek OpenSSL meldet einen Fehler.");
}

void check(int ok) {
    if (ok != 1) {
        libraryFailure();
    }
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey privateKey(Bytes secret) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    if (!key) {
        libraryFailure();
    }
    return key;
}

// OpenSSL's parameter arrays take non-const pointers even for inputs.
void* mutableData(Bytes b) {
    return const_cast<std::uint8_t*>(b.data());
}
char* mutableText(std::string_view s) {
    return const_cast<char*>(s.data());
}

} // namespace

void wipe(void* data, std::size_t size) {
    OPENSSL_cleanse(data, size);
}

void randomBytes(std::span<std::uint8_t> out) {
    check(RAND_bytes(out.data(), static_cast<int>(out.size())));
}

std::array<std::uint8_t, 32> x25519PublicKey(Bytes secret) {
    const Pkey key = privateKey(secret);
    std::array<std::uint8_t, 32> out{};
    std::size_t size = out.size();
    check(EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size));
    if (size != out.size()) {
        libraryFailure();
    }
    return out;
}

bool x25519SharedSecret(Bytes secret, Bytes peer, std::span<std::uint8_t, 32> out) {
    const Pkey key = privateKey(secret);
    const Pkey peerKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!peerKey) {
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx) {
        libraryFailure();
    }
    check(EVP_PKEY_derive_init(ctx.get()));
    // The library refuses an all-zero result itself; the check below holds whatever it does.
    if (EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1) {
        return false;
    }
    std::size_t size = out.size();
    if (EVP_PKEY_derive(ctx.get(), out.data(), &size) != 1 || size != out.size()) {
        return false;
    }
    std::uint8_t any = 0;
    for (const std::uint8_t b : out) {
        any |= b;
    }
    return any != 0;
}

void hkdfSha256(Bytes key, Bytes salt, std::string_view info, std::span<std::uint8_t> out) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) {
        libraryFailure();
    }
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) {
        libraryFailure();
    }
    // An empty salt stands for the hash length of zeros, as HKDF defines it; OpenSSL does the same
    // when no salt is given, so an empty one is simply left out.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(key), key.size());
    if (!salt.empty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size());
    }
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableText(info), info.size());
    params[n] = OSSL_PARAM_construct_end();
    check(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params));
}

std::array<std::uint8_t, 32> hmacSha256(Bytes key, Bytes data) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) {
        libraryFailure();
    }
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) {
        libraryFailure();
    }
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end()};
    check(EVP_MAC_init(ctx.get(), key.data(), key.size(), params));
    check(EVP_MAC_update(ctx.get(), data.data(), data.size()));
    std::array<std::uint8_t, 32> out{};
    std::size_t size = 0;
    check(EVP_MAC_final(ctx.get(), out.data(), &size, out.size()));
    if (size != out.size()) {
        libraryFailure();
    }
    return out;
}

void scrypt(std::string_view passphrase, Bytes salt, int logN, std::span<std::uint8_t> out) {
    constexpr std::uint64_t r = 8;
    const std::uint64_t n = std::uint64_t{1} << logN;
    // The library's own memory cap (32 MiB unless told) would refuse the usual work factors; the
    // caller has already bounded logN, so the cap is what this N needs, with room to spare.
    const std::uint64_t memory = 128 * r * (n + 2) + 128 * r + (1u << 20);
    check(EVP_PBE_scrypt(passphrase.data(), passphrase.size(), salt.data(), salt.size(), n, r, 1, memory,
                         out.data(), out.size()));
}

ChaChaPoly::ChaChaPoly(Bytes key) : ctx_(EVP_CIPHER_CTX_new()) {
    if (!ctx_) {
        libraryFailure();
    }
    if (EVP_CipherInit_ex2(ctx_, EVP_chacha20_poly1305(), key.data(), nullptr, 1, nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx_);
        libraryFailure();
    }
}

ChaChaPoly::~ChaChaPoly() {
    EVP_CIPHER_CTX_free(ctx_); // wipes the key schedule
}

void ChaChaPoly::seal(Bytes nonce, Bytes plain, std::uint8_t* out) {
    check(EVP_CipherInit_ex2(ctx_, nullptr, nullptr, nonce.data(), 1, nullptr));
    int length = 0;
    if (!plain.empty()) {
        check(EVP_CipherUpdate(ctx_, out, &length, plain.data(), static_cast<int>(plain.size())));
    }
    int tail = 0;
    check(EVP_CipherFinal_ex(ctx_, out + length, &tail));
    check(EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plain.size()));
}

bool ChaChaPoly::open(Bytes nonce, Bytes sealed, std::uint8_t* out) {
    if (sealed.size() < kTagSize) {
        return false;
    }
    const std::size_t size = sealed.size() - kTagSize;
    check(EVP_CipherInit_ex2(ctx_, nullptr, nullptr, nonce.data(), 0, nullptr));
    check(EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize, mutableData(sealed.subspan(size))));
    int length = 0;
    if (size > 0) {
        check(EVP_CipherUpdate(ctx_, out, &length, sealed.data(), static_cast<int>(size)));
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx_, out + length, &tail) != 1) {
        wipe(out, size);
        return false;
    }
    return true;
}

} // namespace wk::agecrypto
