#include "package/AgeEncryption.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <stdexcept>
#include <unistd.h>

#include <openssl/crypto.h>

#include "core/ErrorText.h"
#include "core/Interruption.h"
#include "package/AgeCrypto.h"

namespace wk {

namespace fs = std::filesystem;
using agecrypto::Bytes;
using agecrypto::ChaChaPoly;
using agecrypto::Secret;

// The age v1 format in short: a text header, a 16-byte nonce, then the payload.
//
//   age-encryption.org/v1
//   -> X25519 <ephemeral share>          one stanza per recipient (or one scrypt stanza alone),
//   <wrapped file key, base64>           its body wrapped at 64 columns, ending with a short line
//   --- <header MAC, base64>
//
// A random 16-byte file key is wrapped for each recipient; the header MAC (HMAC-SHA-256 under a
// key derived from the file key) covers the header up to "---", so a changed stanza or line is
// caught once any stanza opens. The payload key is derived from the file key and the nonce; the
// payload is cut into 64 KiB chunks, each sealed with ChaCha20-Poly1305 under a nonce made of the
// chunk's number and a flag that marks the final chunk, which is what detects a cut-off file.
namespace {

constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kFormatPrefix = "age-encryption.org/";
constexpr std::string_view kArmorLine = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kX25519Info = "age-encryption.org/v1/X25519";
constexpr std::string_view kScryptSaltPrefix = "age-encryption.org/v1/scrypt";
constexpr std::size_t kFileKeySize = 16;
constexpr std::size_t kStreamNonceSize = 16;
constexpr std::size_t kScryptSaltSize = 16;
constexpr std::size_t kWrappedKeySize = kFileKeySize + agecrypto::kTagSize;
constexpr std::size_t kColumns = 64;
constexpr std::size_t kChunkSize = std::size_t{64} << 10;
constexpr std::size_t kSealedChunkSize = kChunkSize + agecrypto::kTagSize;
// A header is a few hundred bytes per recipient; anything near this is not a file to open.
constexpr std::size_t kMaxHeaderSize = 1 << 20;
constexpr int kHighestWorkFactor = 30;

using FileKey = Secret<kFileKeySize>;
using Key = Secret<agecrypto::kKeySize>;

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 without padding, as the header writes every binary value.
std::string base64(Bytes data) {
    std::string out;
    out.reserve((data.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    if (data.size() - i == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
    } else if (data.size() - i == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
    }
    return out;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

bool isBase64Text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return base64Value(c) >= 0; });
}

// Decodes strictly: no padding, no other characters, and unused low bits zero, so that every
// value has exactly one spelling (the header MAC is over the text, not the values).
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = base64Value(c);
        if (v < 0) {
            return std::nullopt;
        }
        accumulator = ((accumulator << 6) | static_cast<std::uint32_t>(v)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xff));
        }
    }
    if ((accumulator & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

Bytes bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string join(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) {
            out += separator;
        }
        out += part;
    }
    return out;
}

[[noreturn]] void fail(AgeFailure failure, std::string message) {
    throw AgeError(failure, std::move(message));
}

[[noreturn]] void badHeader() {
    fail(AgeFailure::badHeader, "Die verschlüsselte Datei ist beschädigt: Ihr Kopf ist ungültig.");
}

[[noreturn]] void headerCutOff() {
    fail(AgeFailure::badHeader, "Die verschlüsselte Datei ist abgeschnitten.");
}

// ---- Reading ------------------------------------------------------------------------------------

// Buffered reading of the header line by line, then of the payload in blocks.
class Input {
  public:
    explicit Input(const ByteSource& source) : source_(source), buffer_(kChunkSize) {}

    enum class Line { ok, ended, tooLong };
    // The next line without its "\n". `ended` when the input ends first; `tooLong` when no "\n"
    // comes within `limit` bytes.
    Line readLine(std::string& line, std::size_t limit) {
        line.clear();
        for (;;) {
            if (pos_ == end_ && !refill()) {
                return Line::ended;
            }
            const char* start = buffer_.data() + pos_;
            const std::size_t available = end_ - pos_;
            const void* newline = std::memchr(start, '\n', available);
            const std::size_t take =
                newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) : available;
            if (line.size() + take > limit) {
                return Line::tooLong;
            }
            line.append(start, take);
            pos_ += take;
            if (newline) {
                ++pos_;
                return Line::ok;
            }
        }
    }

    // Reads `size` bytes, fewer only at the end of the input.
    std::size_t read(std::uint8_t* out, std::size_t size) {
        std::size_t filled = 0;
        const std::size_t buffered = std::min(size, end_ - pos_);
        std::memcpy(out, buffer_.data() + pos_, buffered);
        pos_ += buffered;
        filled += buffered;
        while (filled < size && !ended_) {
            const std::size_t n = source_(reinterpret_cast<char*>(out) + filled, size - filled);
            if (n == 0) {
                ended_ = true;
            }
            filled += n;
        }
        return filled;
    }

  private:
    bool refill() {
        if (ended_) {
            return false;
        }
        pos_ = 0;
        end_ = source_(buffer_.data(), buffer_.size());
        if (end_ == 0) {
            ended_ = true;
        }
        return end_ > 0;
    }

    const ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

struct Stanza {
    std::vector<std::string> arguments; // the first is the type
    std::vector<std::uint8_t> body;
    const std::string& type() const { return arguments.front(); }
};

struct Header {
    std::vector<Stanza> stanzas;
    std::string macInput; // the header's bytes up to and including "---"
    std::array<std::uint8_t, 32> mac{};
    // The passphrase stanza's values, when it is one.
    std::vector<std::uint8_t> scryptSalt;
    int workFactor = 0;
    bool isPassphrase() const { return !stanzas.empty() && stanzas.front().type() == "scrypt"; }
};

bool isArgumentText(std::string_view argument) {
    return !argument.empty() &&
           std::all_of(argument.begin(), argument.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

std::vector<std::string> splitArguments(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const std::size_t space = text.find(' ');
        const std::string_view argument = text.substr(0, space);
        if (!isArgumentText(argument)) {
            badHeader();
        }
        out.emplace_back(argument);
        if (space == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(space + 1);
    }
}

// The work factor as the header writes it: decimal digits, no sign, no leading zero.
int parseWorkFactor(std::string_view text, int maxWorkFactor) {
    if (text.empty() || text.front() == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        badHeader();
    }
    const int logN = text.size() > 2 ? 100 : std::stoi(std::string(text));
    if (logN > maxWorkFactor) {
        fail(AgeFailure::workFactorTooHigh,
             "Das Passwort dieser Datei verlangt zu viel Rechenaufwand (scrypt-Faktor " + std::string(text) +
                 ", höchstens " + std::to_string(maxWorkFactor) +
                 " wird angenommen). Die Datei wird nicht geöffnet.");
    }
    return logN;
}

// The checks a stanza of a known type must pass whatever keys are offered: a malformed one makes
// the whole header invalid rather than merely not matching.
void checkKnownStanza(const Stanza& stanza, Header& header, int maxWorkFactor) {
    if (stanza.type() == "X25519") {
        if (stanza.arguments.size() != 2 || stanza.body.size() != kWrappedKeySize) {
            badHeader();
        }
        const auto share = decodeBase64(stanza.arguments[1]);
        if (!share || share->size() != 32) {
            badHeader();
        }
    } else if (stanza.type() == "scrypt") {
        if (stanza.arguments.size() != 3 || stanza.body.size() != kWrappedKeySize) {
            badHeader();
        }
        auto salt = decodeBase64(stanza.arguments[1]);
        if (!salt || salt->size() != kScryptSaltSize) {
            badHeader();
        }
        header.workFactor = parseWorkFactor(stanza.arguments[2], maxWorkFactor);
        header.scryptSalt = std::move(*salt);
    }
}

// Reads and checks the header, through the "---" line, strictly as the format writes it.
Header readHeader(Input& in, int maxWorkFactor) {
    Header header;
    std::string line;
    // Reads the next line of at most `limit` bytes; the whole header stays within kMaxHeaderSize.
    const auto take = [&](std::size_t limit) {
        const std::size_t room = kMaxHeaderSize - std::min(kMaxHeaderSize, header.macInput.size());
        const Input::Line result = in.readLine(line, std::min(limit, room));
        if (result == Input::Line::ended) {
            headerCutOff();
        }
        if (result == Input::Line::tooLong) {
            badHeader();
        }
        header.macInput += line;
    };

    const Input::Line first = in.readLine(line, 128);
    if (first != Input::Line::ok || line != kVersionLine) {
        // Cut off within the first line; a text of a letter or two is no age file at all.
        if (first == Input::Line::ended && line.size() >= 4 && kVersionLine.starts_with(line)) {
            headerCutOff();
        }
        if (line.starts_with(kArmorLine)) {
            fail(AgeFailure::badHeader,
                 "Die Datei ist im Textformat von age verschlüsselt (age -a); es wird nur "
                 "das gewöhnliche Binärformat unterstützt.");
        }
        if (line.starts_with(kFormatPrefix)) {
            fail(AgeFailure::badHeader,
                 "Die Datei ist mit einer unbekannten Version des age-Formats verschlüsselt.");
        }
        fail(AgeFailure::notAgeFile, "Die Datei ist keine mit age verschlüsselte Datei.");
    }
    header.macInput = line + '\n';

    for (;;) {
        take(kMaxHeaderSize);
        if (line.starts_with("---")) {
            header.macInput.resize(header.macInput.size() - line.size() + 3);
            if (!line.starts_with("--- ")) {
                badHeader();
            }
            const auto mac = decodeBase64(std::string_view(line).substr(4));
            if (!mac || mac->size() != header.mac.size()) {
                badHeader();
            }
            std::copy(mac->begin(), mac->end(), header.mac.begin());
            break;
        }
        if (!line.starts_with("-> ")) {
            badHeader();
        }
        header.macInput += '\n';
        Stanza stanza;
        stanza.arguments = splitArguments(std::string_view(line).substr(3));
        // The body: full lines of 64 characters, then one shorter line (possibly empty).
        std::string body;
        for (;;) {
            take(kColumns);
            header.macInput += '\n';
            if (!isBase64Text(line)) {
                badHeader();
            }
            body += line;
            if (line.size() < kColumns) {
                break;
            }
        }
        auto decoded = decodeBase64(body);
        if (!decoded) {
            badHeader();
        }
        stanza.body = std::move(*decoded);
        header.stanzas.push_back(std::move(stanza));
    }
    if (header.stanzas.empty()) {
        badHeader();
    }
    for (const Stanza& stanza : header.stanzas) {
        checkKnownStanza(stanza, header, maxWorkFactor);
    }
    // A passphrase file is for the passphrase alone: a recipient stanza beside it would let anyone
    // who holds that key read a file its author believed to be protected by the passphrase only.
    const bool hasScrypt = std::any_of(header.stanzas.begin(), header.stanzas.end(),
                                       [](const Stanza& s) { return s.type() == "scrypt"; });
    if (hasScrypt && header.stanzas.size() != 1) {
        badHeader();
    }
    return header;
}

// ---- Wrapping the file key ----------------------------------------------------------------------

constexpr std::array<std::uint8_t, agecrypto::kNonceSize> kZeroNonce{};

Key scryptKey(std::string_view passphrase, Bytes salt, int logN) {
    std::vector<std::uint8_t> fullSalt(kScryptSaltPrefix.begin(), kScryptSaltPrefix.end());
    fullSalt.insert(fullSalt.end(), salt.begin(), salt.end());
    Key key;
    agecrypto::scrypt(passphrase, fullSalt, logN, key.bytes);
    return key;
}

// The key that wraps the file key for one recipient, from the X25519 secret shared between the
// sender's ephemeral key and the recipient's key.
Key x25519WrapKey(Bytes shared, Bytes share, Bytes recipient) {
    std::vector<std::uint8_t> salt(share.begin(), share.end());
    salt.insert(salt.end(), recipient.begin(), recipient.end());
    Key key;
    agecrypto::hkdfSha256(shared, salt, kX25519Info, key.bytes);
    return key;
}

std::vector<std::uint8_t> wrapFileKey(const Key& key, const FileKey& fileKey) {
    std::vector<std::uint8_t> body(kWrappedKeySize);
    ChaChaPoly(key).seal(kZeroNonce, fileKey, body.data());
    return body;
}

bool unwrapFileKey(const Key& key, Bytes body, FileKey& fileKey) {
    return ChaChaPoly(key).open(kZeroNonce, body, fileKey.data());
}

std::vector<std::uint8_t> decodedShare(const Stanza& stanza) {
    return *decodeBase64(stanza.arguments[1]); // checked in readHeader
}

// The file key, from the stanza the offered passphrase or identities open.
FileKey findFileKey(const Header& header, const AgeDecryptWith& with) {
    FileKey fileKey;
    if (header.isPassphrase()) {
        if (with.passphrase.empty()) {
            fail(AgeFailure::noMatch, "Diese Datei ist mit einem Passwort verschlüsselt; zum Öffnen wird das "
                                      "Passwort gebraucht, kein Schlüssel.");
        }
        const Key key = scryptKey(with.passphrase, header.scryptSalt, header.workFactor);
        if (!unwrapFileKey(key, header.stanzas.front().body, fileKey)) {
            fail(AgeFailure::noMatch, "Falsches Passwort oder die Datei ist beschädigt.");
        }
        return fileKey;
    }

    std::vector<std::array<std::uint8_t, 32>> recipients;
    for (const AgeIdentity& identity : with.identities) {
        recipients.push_back(ageRecipientOf(identity).publicKey);
    }
    std::set<std::string> otherTypes;
    bool anyX25519 = false;
    for (const Stanza& stanza : header.stanzas) {
        if (stanza.type() != "X25519") {
            otherTypes.insert(stanza.type().substr(0, 40));
            continue;
        }
        anyX25519 = true;
        const std::vector<std::uint8_t> share = decodedShare(stanza);
        for (std::size_t i = 0; i < with.identities.size(); ++i) {
            const AgeIdentity& identity = with.identities[i];
            Secret<32> shared;
            // A share that gives no shared secret (a low-order point) is no stanza anyone wrote in
            // good faith: it makes the header invalid rather than merely not ours.
            if (!agecrypto::x25519SharedSecret(identity.secretKey, share, shared.bytes)) {
                badHeader();
            }
            const Key key = x25519WrapKey(shared, share, recipients[i]);
            if (unwrapFileKey(key, stanza.body, fileKey)) {
                return fileKey;
            }
        }
    }
    if (with.identities.empty()) {
        fail(AgeFailure::noMatch,
             with.passphrase.empty()
                 ? "Diese Datei ist für Schlüssel verschlüsselt; zum Öffnen wird eine Schlüsseldatei "
                   "gebraucht."
                 : "Diese Datei ist für Schlüssel verschlüsselt, nicht mit einem Passwort; zum Öffnen wird "
                   "eine Schlüsseldatei gebraucht.");
    }
    if (!anyX25519) {
        std::vector<std::string> names;
        names.reserve(otherTypes.size());
        for (const std::string& type : otherTypes) {
            names.push_back(quoted(type));
        }
        fail(AgeFailure::noMatch,
             "Diese Datei ist für eine Schlüsselart verschlüsselt, die nicht unterstützt "
             "wird (" +
                 join(names, ',') + ").");
    }
    fail(AgeFailure::noMatch, "Kein passender Schlüssel für diese Datei.");
}

Key headerMacKey(const FileKey& fileKey) {
    Key key;
    agecrypto::hkdfSha256(fileKey, {}, "header", key.bytes);
    return key;
}

Key payloadKey(const FileKey& fileKey, Bytes nonce) {
    Key key;
    agecrypto::hkdfSha256(fileKey, nonce, "payload", key.bytes);
    return key;
}

// ---- The payload --------------------------------------------------------------------------------

// A chunk's nonce: its number as 11 bytes big-endian, then 1 for the final chunk, else 0.
std::array<std::uint8_t, agecrypto::kNonceSize> chunkNonce(std::uint64_t counter, bool final) {
    std::array<std::uint8_t, agecrypto::kNonceSize> nonce{};
    for (int i = 10; i >= 3; --i) {
        nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xff);
        counter >>= 8;
    }
    nonce[11] = final ? 1 : 0;
    return nonce;
}

void emit(const ByteSink& out, const std::vector<std::uint8_t>& bytes, std::size_t size) {
    out(std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
}

void decryptPayload(Input& in, ChaChaPoly& cipher, const ByteSink& out) {
    std::vector<std::uint8_t> chunk(kSealedChunkSize);
    std::vector<std::uint8_t> next(kSealedChunkSize);
    std::vector<std::uint8_t> plain(kChunkSize);
    std::size_t size = in.read(chunk.data(), chunk.size());
    if (size == 0) {
        fail(AgeFailure::truncated, "Die verschlüsselte Datei ist abgeschnitten.");
    }
    for (std::uint64_t counter = 0;; ++counter) {
        // Only what comes after a full chunk tells whether it was the final one.
        const std::size_t nextSize = size == kSealedChunkSize ? in.read(next.data(), next.size()) : 0;
        const Bytes sealed(chunk.data(), size);
        const std::size_t plainSize = size < agecrypto::kTagSize ? 0 : size - agecrypto::kTagSize;
        if (nextSize == 0) {
            if (cipher.open(chunkNonce(counter, true), sealed, plain.data())) {
                // An empty final chunk only stands for an empty payload.
                if (plainSize == 0 && counter > 0) {
                    fail(AgeFailure::badPayload, "Die verschlüsselte Datei ist beschädigt.");
                }
                emit(out, plain, plainSize);
                return;
            }
            if (size == kSealedChunkSize && cipher.open(chunkNonce(counter, false), sealed, plain.data())) {
                emit(out, plain, plainSize);
                fail(AgeFailure::truncated, "Die verschlüsselte Datei ist abgeschnitten.");
            }
            fail(AgeFailure::badPayload, size == kSealedChunkSize
                                             ? "Die verschlüsselte Datei ist beschädigt."
                                             : "Die verschlüsselte Datei ist beschädigt oder abgeschnitten.");
        }
        if (!cipher.open(chunkNonce(counter, false), sealed, plain.data())) {
            if (cipher.open(chunkNonce(counter, true), sealed, plain.data())) {
                emit(out, plain, plainSize);
                fail(AgeFailure::trailingData,
                     "Die verschlüsselte Datei hat nach ihrem Ende noch weitere Daten; "
                     "sie ist beschädigt.");
            }
            fail(AgeFailure::badPayload, "Die verschlüsselte Datei ist beschädigt.");
        }
        emit(out, plain, plainSize);
        chunk.swap(next);
        size = nextSize;
    }
}

std::string stanzaText(const std::vector<std::string>& arguments, Bytes body) {
    std::string text = "-> " + join(arguments, ' ') + '\n';
    const std::string encoded = base64(body);
    std::size_t at = 0;
    // Full lines of 64 characters, and always a last shorter one, even an empty one.
    for (;;) {
        const std::size_t n = std::min(kColumns, encoded.size() - at);
        text.append(encoded, at, n);
        text += '\n';
        at += n;
        if (n < kColumns) {
            return text;
        }
    }
}

} // namespace

AgeEncryptTo::~AgeEncryptTo() {
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
}

AgeDecryptWith::~AgeDecryptWith() {
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
}

ByteSource fileSource(int fd, fs::path name) {
    return [fd, name = std::move(name)](char* buffer, std::size_t size) {
        return readSome(fd, buffer, size, name);
    };
}

ByteSink fileSink(int fd, fs::path name) {
    return [fd, name = std::move(name)](std::string_view bytes) { writeAll(fd, bytes, name); };
}

namespace {

// The header for `to`, up to and including the payload nonce, and the payload cipher it sets up.
std::string encryptionHeader(const AgeEncryptTo& to, std::optional<ChaChaPoly>& cipher) {
    if (to.passphrase.empty() && to.recipients.empty()) {
        throw TransferError("Zum Verschlüsseln fehlt ein Passwort oder ein Empfänger.");
    }
    if (!to.passphrase.empty() && !to.recipients.empty()) {
        throw TransferError("Eine Datei wird entweder mit einem Passwort oder für Empfänger verschlüsselt, "
                            "nicht mit beidem.");
    }
    FileKey fileKey;
    agecrypto::randomBytes(fileKey.bytes);

    std::string header = std::string(kVersionLine) + '\n';
    if (!to.passphrase.empty()) {
        if (to.workFactor < 1 || to.workFactor > kHighestWorkFactor) {
            throw TransferError("Der scrypt-Faktor " + std::to_string(to.workFactor) + " ist ungültig.");
        }
        std::array<std::uint8_t, kScryptSaltSize> salt{};
        agecrypto::randomBytes(salt);
        const Key key = scryptKey(to.passphrase, salt, to.workFactor);
        header +=
            stanzaText({"scrypt", base64(salt), std::to_string(to.workFactor)}, wrapFileKey(key, fileKey));
    }
    for (const AgeRecipient& recipient : to.recipients) {
        AgeIdentity ephemeral = generateAgeIdentity();
        const std::array<std::uint8_t, 32> share = ageRecipientOf(ephemeral).publicKey;
        Secret<32> shared;
        if (!agecrypto::x25519SharedSecret(ephemeral.secretKey, recipient.publicKey, shared.bytes)) {
            throw TransferError("Der Empfänger " + quoted(formatAgeRecipient(recipient)) +
                                " ist kein brauchbarer Schlüssel.");
        }
        const Key key = x25519WrapKey(shared, share, recipient.publicKey);
        header += stanzaText({"X25519", base64(share)}, wrapFileKey(key, fileKey));
    }
    header += "---";
    const auto mac = agecrypto::hmacSha256(headerMacKey(fileKey), bytesOf(header));
    header += ' ' + base64(mac) + '\n';

    std::array<std::uint8_t, kStreamNonceSize> nonce{};
    agecrypto::randomBytes(nonce);
    header.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    cipher.emplace(payloadKey(fileKey, nonce));
    return header;
}

} // namespace

struct AgeEncryptingSink::State {
    ByteSink out;
    std::optional<ChaChaPoly> cipher;
    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> sealed;
    std::size_t size = 0; // bytes in `chunk`
    std::uint64_t counter = 0;
    bool finished = false;

    void seal(bool final) {
        cipher->seal(chunkNonce(counter++, final), Bytes(chunk.data(), size), sealed.data());
        emit(out, sealed, size + agecrypto::kTagSize);
        size = 0;
    }
};

AgeEncryptingSink::AgeEncryptingSink(ByteSink out, const AgeEncryptTo& to)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.out = std::move(out);
    const std::string header = encryptionHeader(to, s.cipher);
    s.chunk.resize(kChunkSize);
    s.sealed.resize(kSealedChunkSize);
    s.out(header);
}

AgeEncryptingSink::~AgeEncryptingSink() {
    if (state_) {
        OPENSSL_cleanse(state_->chunk.data(), state_->chunk.size());
    }
}

void AgeEncryptingSink::write(std::string_view bytes) {
    State& s = *state_;
    if (s.finished) {
        throw std::logic_error("AgeEncryptingSink::write after finish");
    }
    while (!bytes.empty()) {
        // A full chunk is sealed only once more follows: the last one, full or not, is the final one.
        if (s.size == kChunkSize) {
            s.seal(false);
        }
        const std::size_t n = std::min(bytes.size(), kChunkSize - s.size);
        std::memcpy(s.chunk.data() + s.size, bytes.data(), n);
        s.size += n;
        bytes.remove_prefix(n);
    }
}

void AgeEncryptingSink::finish() {
    State& s = *state_;
    if (s.finished) {
        return;
    }
    s.seal(true); // an empty payload is one empty final chunk
    s.finished = true;
}

void ageEncrypt(const ByteSource& plaintext, const ByteSink& out, const AgeEncryptTo& to) {
    AgeEncryptingSink sink(out, to);
    std::vector<char> buffer(kChunkSize);
    while (const std::size_t n = plaintext(buffer.data(), buffer.size())) {
        sink.write(std::string_view(buffer.data(), n));
    }
    sink.finish();
}

void ageEncryptFile(const fs::path& plaintext, const ByteSink& out, const AgeEncryptTo& to) {
    const OpenedFile in = openRegularFile(plaintext);
    ageEncrypt(fileSource(in.handle.get(), plaintext), out, to);
}

void ageDecrypt(const ByteSource& encrypted, const ByteSink& out, const AgeDecryptWith& with) {
    Input in(encrypted);
    const Header header = readHeader(in, with.maxWorkFactor);
    std::array<std::uint8_t, kStreamNonceSize> nonce{};
    if (in.read(nonce.data(), nonce.size()) != nonce.size()) {
        headerCutOff();
    }

    const FileKey fileKey = findFileKey(header, with);
    const auto mac = agecrypto::hmacSha256(headerMacKey(fileKey), bytesOf(header.macInput));
    if (CRYPTO_memcmp(mac.data(), header.mac.data(), mac.size()) != 0) {
        fail(AgeFailure::headerMac,
             "Die verschlüsselte Datei ist beschädigt: Ihr Kopf passt nicht zu seiner Prüfsumme.");
    }
    ChaChaPoly cipher(payloadKey(fileKey, nonce));
    decryptPayload(in, cipher, out);
}

void ageDecryptToNewFile(const fs::path& encrypted, const fs::path& destination, const AgeDecryptWith& with) {
    const OpenedFile in = openRegularFile(encrypted);
    interruption::CleanupGuard cleanup(destination);
    FileHandle out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throwFileError("open", destination, errno);
    }
    try {
        ageDecrypt(fileSource(in.handle.get(), encrypted), fileSink(out.get(), destination), with);
    } catch (...) {
        out = FileHandle();
        std::error_code ignored;
        fs::remove(destination, ignored);
        throw;
    }
}

bool startsWithAgeHeader(int fd) {
    const std::string expected = std::string(kVersionLine) + '\n';
    std::string head(expected.size(), '\0');
    std::size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return head == expected;
}

bool isAgeFile(const fs::path& file) {
    const FileHandle fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return fd.get() >= 0 && startsWithAgeHeader(fd.get());
}

bool ageNeedsPassphrase(const fs::path& file, int maxWorkFactor) {
    const OpenedFile opened = openRegularFile(file);
    const ByteSource source = fileSource(opened.handle.get(), file);
    Input in(source);
    return readHeader(in, maxWorkFactor).isPassphrase();
}

} // namespace wk
