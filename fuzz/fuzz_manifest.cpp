// Manifests come from packages made on other machines: decoding must either give a manifest or a
// ManifestDecodeError, and a manifest it accepts must survive being written and read again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "package/Manifest.h"

namespace {

bool sameManifest(const wk::Manifest& a, const wk::Manifest& b) {
    return a.format == b.format && a.version == b.version && a.createdAt == b.createdAt &&
           a.createdBy == b.createdBy && a.sourceOS == b.sourceOS && a.sourceHome == b.sourceHome &&
           a.sessions == b.sessions && a.memories == b.memories && a.folders == b.folders;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    wk::Manifest first;
    try {
        first = wk::decodeManifest(bytes);
    } catch (const wk::ManifestDecodeError&) {
        return 0;
    } catch (...) {
        wk::fuzz::unexpected("decodeManifest");
    }
    std::string encoded;
    try {
        encoded = wk::encodeManifest(first);
    } catch (...) {
        wk::fuzz::unexpected("encodeManifest of a decoded manifest");
    }
    try {
        if (!sameManifest(first, wk::decodeManifest(encoded))) {
            wk::fuzz::violated("a decoded manifest reads back differently after encoding");
        }
    } catch (const wk::ManifestDecodeError& e) {
        wk::fuzz::violated(std::string("an encoded manifest is refused: ") + e.what());
    }
    return 0;
}
