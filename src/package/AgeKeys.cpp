/*
 * Converts 32-byte age keys to and from their Bech32 text and reads lists of them from text or a
 * key file. Formatting goes through bech32Encode. Parsing goes through bech32Decode, which reports
 * a fault instead of throwing, so the parse functions can choose a message that fits the fault,
 * the prefix and the length. The list parsers share forEachKeyLine for trimming, comments and line
 * numbers, and refuse the whole input at the first bad line. Buffers that may hold a secret key
 * are wiped after use.
 */
#include "package/AgeKeys.h"

#include <algorithm>

#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "package/AgeCrypto.h"

namespace wk {

namespace {

constexpr std::string_view kRecipientPrefix = "age";
// Lower case without the separator: bech32Decode returns prefixes in lower case and cuts them
// before the "1", and the checksum is computed over this spelling.
constexpr std::string_view kIdentityPrefix = "age-secret-key-";
// A character's position is its 5-bit value: "q" is 0, "l" is 31. The digit "1" is absent, which
// is what lets it serve as the separator.
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t kChecksumLength = 6;
// "age1", 52 characters for the 32-byte key, 6 for the checksum.
constexpr std::size_t kRecipientLength = 62;
constexpr std::size_t kMaxIdentityFile = 1 << 20;

// Bech32 (BIP 173), the plain variant with checksum constant 1 that age uses.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
    // One constant for each of the five bits that leave the 30-bit checksum state when it is
    // shifted; polymod mixes in those whose bit was set.
    constexpr std::uint32_t generator[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    std::uint32_t check = 1;
    for (const std::uint8_t v : values) {
        const std::uint32_t top = check >> 25;
        check = ((check & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1) {
                check ^= generator[i];
            }
        }
    }
    return check;
}

// The form in which the prefix enters the checksum: the high bits of each character, a zero, then
// the low five bits. "age" becomes 3 3 3 0 1 7 5. Encoding and decoding must both use it, or no
// checksum would match.
std::vector<std::uint8_t> expandedPrefix(std::string_view prefix) {
    std::vector<std::uint8_t> out;
    for (const char c : prefix) {
        out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
    }
    out.push_back(0);
    for (const char c : prefix) {
        out.push_back(static_cast<std::uint8_t>(c & 31));
    }
    return out;
}

std::string bech32Encode(std::string_view prefix, agecrypto::Bytes data) {
    std::vector<std::uint8_t> groups;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const std::uint8_t byte : data) {
        accumulator = (accumulator << 8) | byte;
        bits += 8;
        // At most 4 bits are left over from the previous byte, so up to 12 are pending and one
        // byte yields one or two groups. Older bits stay above them in the accumulator; the mask
        // drops them.
        while (bits >= 5) {
            bits -= 5;
            groups.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 31));
        }
    }
    // Pads the last group with zero bits on the right. 32 bytes are 256 bits: 51 full groups and 1
    // bit, which becomes the top bit of group 52.
    if (bits > 0) {
        groups.push_back(static_cast<std::uint8_t>((accumulator << (5 - bits)) & 31));
    }
    accumulator = 0;

    std::vector<std::uint8_t> values = expandedPrefix(prefix);
    values.insert(values.end(), groups.begin(), groups.end());
    // Six zeros hold the place of the checksum while it is computed. XORing the result with 1
    // gives the value that makes polymod over the finished string return 1, which bech32Decode
    // tests.
    values.insert(values.end(), kChecksumLength, 0);
    const std::uint32_t checksum = polymod(values) ^ 1;
    for (std::size_t i = 0; i < kChecksumLength; ++i) {
        groups.push_back(static_cast<std::uint8_t>((checksum >> (5 * (5 - i))) & 31));
    }

    // Sized once: the text of an identity is a secret, and a growing string leaves old copies behind.
    std::string out;
    out.reserve(prefix.size() + 1 + groups.size());
    out += prefix;
    out += '1';
    for (const std::uint8_t g : groups) {
        out += kCharset[g];
    }
    agecrypto::wipe(groups.data(), groups.size());
    agecrypto::wipe(values.data(), values.size());
    return out;
}

enum class Bech32Fault { none, form, checksum };

// With a checksum fault, prefix and data are still filled in, so callers can tell a mistyped key
// from unrelated text. Data may have any length, even zero; callers must check for 32 bytes.
struct Decoded {
    Bech32Fault fault = Bech32Fault::none;
    std::string prefix; // lower case
    std::vector<std::uint8_t> data;
    ~Decoded() { agecrypto::wipe(data.data(), data.size()); }
};

// Decodes a Bech32 string: one case throughout, the last "1" separating prefix and data, a valid
// checksum, and the data's padding bits zero (so that each key has exactly one spelling).
Decoded bech32Decode(std::string_view text) {
    Decoded result;
    // Set first so that each early return below reports malformed text; only the end of the
    // function changes it.
    result.fault = Bech32Fault::form;
    const bool hasLower = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    const bool hasUpper = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (hasLower && hasUpper) {
        return result;
    }
    // Also turns away bytes of non-ASCII UTF-8, whether char is signed (negative, below 33) or
    // unsigned (above 126).
    if (std::any_of(text.begin(), text.end(), [](char c) { return c < 33 || c > 126; })) {
        return result;
    }
    // A prefix may itself contain a "1" but the data cannot, so the last one is the separator.
    const std::size_t separator = text.rfind('1');
    // Requiring six characters after the separator also keeps the subtraction of kChecksumLength
    // in the loop below from reaching back into the prefix values.
    if (separator == std::string_view::npos || separator == 0 ||
        text.size() - separator - 1 < kChecksumLength) {
        return result;
    }
    for (std::size_t i = 0; i < separator; ++i) {
        const char c = text[i];
        result.prefix += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::vector<std::uint8_t> values = expandedPrefix(result.prefix);
    const std::size_t groupsStart = values.size();
    for (std::size_t i = separator + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        const std::size_t value = kCharset.find(c);
        if (value == std::string_view::npos) {
            agecrypto::wipe(values.data(), values.size());
            return result;
        }
        values.push_back(static_cast<std::uint8_t>(value));
    }
    const bool checksumOk = polymod(values) == 1;
    std::uint32_t accumulator = 0;
    int bits = 0;
    bool paddingOk = true;
    for (std::size_t i = groupsStart; i < values.size() - kChecksumLength; ++i) {
        // Twelve bits are enough: at most 7 are pending before 5 more arrive.
        accumulator = ((accumulator << 5) | values[i]) & 0xfff;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            result.data.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xff));
        }
    }
    // 52 groups carry 260 bits, so a 32-byte key leaves 4 padding bits that must be zero. Five or
    // more left over would mean a superfluous character.
    if (bits >= 5 || (accumulator & ((1u << bits) - 1)) != 0) {
        paddingOk = false;
    }
    accumulator = 0;
    agecrypto::wipe(values.data(), values.size());
    // A wrong checksum takes precedence over bad padding, since a typo can cause both. Bad padding
    // under a valid checksum stays a form fault.
    if (!checksumOk) {
        result.fault = Bech32Fault::checksum;
    } else if (paddingOk) {
        result.fault = Bech32Fault::none;
    }
    return result;
}

// Returns a view into the caller's text, so no copy of a secret line is made; the text must
// outlive it. Input of only spaces gives an empty view.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\r\n";
    while (!s.empty() && space.find(s.front()) != std::string_view::npos) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space.find(s.back()) != std::string_view::npos) {
        s.remove_suffix(1);
    }
    return s;
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case to match.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// Runs for every copy, so the elements a growing vector of identities leaves behind are wiped as
// well.
AgeIdentity::~AgeIdentity() {
    agecrypto::wipe(secretKey.data(), secretKey.size());
}

AgeIdentity generateAgeIdentity() {
    AgeIdentity identity;
    agecrypto::randomBytes(identity.secretKey);
    return identity;
}

AgeRecipient ageRecipientOf(const AgeIdentity& identity) {
    return AgeRecipient{agecrypto::x25519PublicKey(identity.secretKey)};
}

std::string formatAgeRecipient(const AgeRecipient& recipient) {
    return bech32Encode(kRecipientPrefix, recipient.publicKey);
}

std::string formatAgeIdentity(const AgeIdentity& identity) {
    std::string text = bech32Encode(kIdentityPrefix, identity.secretKey);
    // Upper case is applied after encoding, because the checksum covers the lower-case prefix, and
    // in place, so no second copy of the secret arises. The returned text is the secret key
    // itself; wiping it is up to the caller.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

AgeRecipient parseAgeRecipient(std::string_view text) {
    const std::string_view key = trimmed(text);
    if (key.starts_with("ssh-")) {
        throw TransferError("SSH-Schlüssel werden als Empfänger nicht unterstützt, nur age-Schlüssel "
                            "(„age1…“, mit age-keygen erzeugt).");
    }
    const Decoded decoded = bech32Decode(key);
    // Speaks of a typo only if prefix and length fit a recipient. If a character was lost, the
    // text has 61 instead of 62 and gets the general message below.
    if (decoded.fault == Bech32Fault::checksum && decoded.prefix == kRecipientPrefix &&
        key.size() == kRecipientLength) {
        throw TransferError("Der Empfänger " + quoted(key) +
                            " ist ungültig: Seine Prüfsumme stimmt nicht, wahrscheinlich ein Tippfehler.");
    }
    if (decoded.fault != Bech32Fault::none || decoded.prefix != kRecipientPrefix ||
        decoded.data.size() != 32) {
        throw TransferError(quoted(key) + " ist kein age-Empfänger (ein öffentlicher Schlüssel „age1…“).");
    }
    AgeRecipient recipient;
    std::copy(decoded.data.begin(), decoded.data.end(), recipient.publicKey.begin());
    return recipient;
}

namespace {

// Calls `each(line, number)` for every line of a key file that holds something: surrounding spaces
// (and a CR) trimmed, blank lines and "#" comments passed over, lines numbered from 1.
template <typename Each> void forEachKeyLine(std::string_view text, Each&& each) {
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        // Without a final newline `end` is npos, and substr and remove_prefix then take the whole
        // rest. A newline at the very end starts no further line.
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank lines and comments are skipped, so the number in an error matches
        // the one an editor shows.
        ++lineNumber;
        if (!line.empty() && line.front() != '#') {
            each(line, lineNumber);
        }
    }
}

} // namespace

std::vector<AgeRecipient> parseAgeRecipients(std::string_view text) {
    std::vector<AgeRecipient> recipients;
    forEachKeyLine(text, [&](std::string_view line, std::size_t lineNumber) {
        // Adds the line number to the message of the single-key parser, which knows nothing of
        // files.
        try {
            recipients.push_back(parseAgeRecipient(line));
        } catch (const TransferError& e) {
            throw TransferError("Zeile " + std::to_string(lineNumber) + " der Empfängerdatei: " + e.message);
        }
    });
    if (recipients.empty()) {
        throw TransferError("Die Empfängerdatei enthält keinen Empfänger („age1…“).");
    }
    return recipients;
}

std::vector<AgeIdentity> parseAgeIdentities(std::string_view text) {
    if (text.starts_with("age-encryption.org/")) {
        throw TransferError("Die Schlüsseldatei ist selbst verschlüsselt; das wird nicht unterstützt. "
                            "Bitte die unverschlüsselte Schlüsseldatei angeben.");
    }
    std::vector<AgeIdentity> identities;
    forEachKeyLine(text, [&](std::string_view line, std::size_t lineNumber) {
        // Errors here name the line but do not quote it, unlike those for recipients, because the
        // line may be a secret key.
        const std::string where = "Zeile " + std::to_string(lineNumber) + " der Schlüsseldatei";
        if (line.starts_with("-----BEGIN") || line.starts_with("ssh-")) {
            throw TransferError("SSH-Schlüssel werden nicht unterstützt, nur age-Schlüssel "
                                "(„AGE-SECRET-KEY-1…“, mit age-keygen erzeugt).");
        }
        // Tested before decoding so that these kinds get their own message. An ordinary key has
        // "1" right after "age-secret-key-" and does not match.
        if (startsWithIgnoringCase(line, "age-plugin-") ||
            startsWithIgnoringCase(line, "age-secret-key-pq-")) {
            throw TransferError(where + " enthält eine Schlüsselart, die nicht unterstützt wird; nur "
                                        "„AGE-SECRET-KEY-1…“ wird verstanden.");
        }
        const Decoded decoded = bech32Decode(line);
        if (decoded.fault == Bech32Fault::checksum && decoded.prefix == kIdentityPrefix) {
            throw TransferError(where + ": Die Prüfsumme des Schlüssels stimmt nicht.");
        }
        if (decoded.fault != Bech32Fault::none || decoded.prefix != kIdentityPrefix ||
            decoded.data.size() != 32) {
            throw TransferError(where + " ist kein age-Schlüssel („AGE-SECRET-KEY-1…“).");
        }
        // Created in the vector first and filled there, so no temporary identity holds the key.
        AgeIdentity& identity = identities.emplace_back();
        std::copy(decoded.data.begin(), decoded.data.end(), identity.secretKey.begin());
    });
    if (identities.empty()) {
        throw TransferError("Die Schlüsseldatei enthält keinen age-Schlüssel („AGE-SECRET-KEY-1…“).");
    }
    return identities;
}

std::vector<AgeIdentity> loadAgeIdentityFile(const std::filesystem::path& file) {
    const OpenedFile in = openRegularFile(file);
    if (in.size > kMaxIdentityFile) {
        throw TransferError("Die Schlüsseldatei " + quoted(file.string()) +
                            " ist zu groß für eine age-Schlüsseldatei.");
    }
    // One byte more than the size found on opening: for a file of exactly 1 MiB, a read that fills
    // the buffer shows that it has grown past the limit since.
    std::string text(static_cast<std::size_t>(in.size) + 1, '\0');
    const std::size_t filled = readFully(in.handle.get(), text.data(), text.size(), file);
    // Wipes the file's text on leaving the function, including when the size check or the parser
    // throws. Declared after `text`, it is destroyed before it.
    struct WipeText {
        std::string& text;
        ~WipeText() { agecrypto::wipe(text.data(), text.size()); }
    } wipeText{text};
    if (filled > kMaxIdentityFile) {
        throw TransferError("Die Schlüsseldatei " + quoted(file.string()) +
                            " ist zu groß für eine age-Schlüsseldatei.");
    }
    // Passes only the bytes read; the zero bytes after them would otherwise be parsed as part of a
    // key line.
    return parseAgeIdentities(std::string_view(text.data(), filled));
}

} // namespace wk
