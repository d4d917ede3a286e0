// Encrypted packages come from other machines: opening one must either give its content or throw
// AgeError, never more than it authenticated; what opens must be what was sealed, so a decrypted
// file encrypted again opens to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "package/AgeEncryption.h"

namespace {

wk::ByteSource sourceOf(std::string_view bytes) {
    return [bytes, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
        const std::size_t n = std::min(size, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return n;
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const wk::AgeDecryptWith with = [] {
        wk::AgeDecryptWith w;
        w.passphrase = wk::fuzz::kAgePassphrase;
        w.identities = wk::parseAgeIdentities(wk::fuzz::kAgeIdentity);
        w.maxWorkFactor = wk::fuzz::kAgeWorkFactor;
        return w;
    }();
    std::string plain;
    try {
        wk::ageDecrypt(
            sourceOf(bytes), [&](std::string_view piece) { plain += piece; }, with);
    } catch (const wk::AgeError&) {
        return 0;
    } catch (...) {
        wk::fuzz::unexpected("ageDecrypt");
    }
    try {
        wk::AgeEncryptTo to;
        to.recipients = {wk::ageRecipientOf(with.identities.front())};
        std::string sealed;
        wk::ageEncrypt(
            sourceOf(plain), [&](std::string_view piece) { sealed += piece; }, to);
        std::string again;
        wk::ageDecrypt(
            sourceOf(sealed), [&](std::string_view piece) { again += piece; }, with);
        if (again != plain) {
            wk::fuzz::violated("opened content sealed again opens differently");
        }
    } catch (...) {
        wk::fuzz::unexpected("ageEncrypt of opened content");
    }
    return 0;
}
