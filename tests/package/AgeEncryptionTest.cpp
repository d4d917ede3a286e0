/*
 * Exercises encryption and decryption in the age format, from in-memory strings through files to
 * the published vectors and the installed age programs. Small helpers turn a string into a byte
 * source, build the key settings and collect the output, so that a test can cut, flip or swap
 * bytes at computed offsets in between. Decryption is judged by three things together: the kind of
 * failure, its message and the plaintext handed out before it. The layout behind the offsets is a
 * text header, a 16-byte nonce and then sealed chunks. Tests that need the age programs skip
 * themselves when these are not installed.
 */
#include "package/AgeEncryption.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <zlib.h>

#include "core/ChildProcess.h"
#include "core/FileUtil.h"
#include "support/Terminal.h"
#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::listTree;
using test::put;
using test::slurp;
using test::TempDir;
using test::transferMessage;
using ::testing::MatchesRegex;

constexpr std::size_t kChunk = 64 * 1024;
// Each chunk grows by its 16-byte authentication tag when sealed, so a full one takes 65,552 bytes
// in the file.
constexpr std::size_t kSealedChunk = kChunk + 16;

std::string randomText(std::size_t size, unsigned seed) {
    // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on
    // every run and a failure can be repeated.
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(generator());
    }
    return out;
}

// Hands `text` out in pieces of at most `piece` bytes, the way a pipe delivers it.
ByteSource sourceOf(std::string_view text, std::size_t piece = 4093) {
    // The position lives inside the lambda, so one source can be read through once. The text is
    // only viewed, not copied, and must outlive the source.
    return [text, piece, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
        // With the default piece of 4093 bytes, sixteen reads give 65,488 bytes, 48 short of a
        // chunk, so the reader has to join short reads. At the end the last term is 0, and a count
        // of 0 tells the reader that nothing follows.
        const std::size_t n = std::min({size, piece, text.size() - at});
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    };
}

// A work factor of 10 means 2^10 = 1024 scrypt rounds, which keeps the many passphrase cases
// quick.
AgeEncryptTo toPassphrase(std::string passphrase, int workFactor = 10) {
    AgeEncryptTo to;
    to.passphrase = std::move(passphrase);
    to.workFactor = workFactor;
    return to;
}

// The pointers must not be null. Only the public half of each identity goes into the result, so
// the identities are not needed after the call.
AgeEncryptTo toRecipients(const std::vector<const AgeIdentity*>& identities) {
    AgeEncryptTo to;
    for (const AgeIdentity* identity : identities) {
        to.recipients.push_back(ageRecipientOf(*identity));
    }
    return to;
}

AgeDecryptWith withPassphrase(std::string passphrase) {
    AgeDecryptWith with;
    with.passphrase = std::move(passphrase);
    return with;
}

AgeDecryptWith withIdentity(const AgeIdentity& identity) {
    AgeDecryptWith with;
    with.identities.push_back(identity);
    return with;
}

std::string encrypt(std::string_view plain, const AgeEncryptTo& to) {
    std::string out;
    ageEncrypt(
        sourceOf(plain), [&](std::string_view bytes) { out += bytes; }, to);
    return out;
}

// What a decryption wrote, and how it failed if it did.
struct Opened {
    std::string plain;
    std::optional<AgeFailure> failure;
    std::string message;
};

// Plaintext that arrived before a failure stays in the result, which lets tests see how much was
// given out. Exceptions other than AgeError are not caught here and fail the calling test.
Opened decrypt(std::string_view file, const AgeDecryptWith& with) {
    Opened result;
    try {
        ageDecrypt(
            sourceOf(file), [&](std::string_view bytes) { result.plain += bytes; }, with);
    } catch (const AgeError& e) {
        result.failure = e.failure;
        result.message = e.message;
    }
    return result;
}

// The length of the text header, through the MAC line.
std::size_t headerSize(std::string_view file) {
    // The search for the end of the line starts one past the match, because the match itself
    // begins with a newline. The result is also the offset of the first byte after the header; it
    // needs a file whose MAC line is complete.
    const std::size_t macLine = file.find("\n--- ");
    return file.find('\n', macLine + 1) + 1;
}

std::vector<std::string> headerLines(std::string_view file) {
    std::vector<std::string> lines;
    // The cut includes the final newline, but getline adds no empty line for it, so the last
    // element is the MAC line.
    std::istringstream in(std::string(file.substr(0, headerSize(file))));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // Two hex digits and the terminating zero. The digest bytes are unsigned, so a value such
        // as 0xff prints as "ff" and is not sign-extended.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// ---- Round trips ----------------------------------------------------------------------------------

TEST(AgeEncryptionTest, RoundTripsEverySizeAroundTheChunkWithPassphraseAndRecipients) {
    const AgeIdentity alice = generateAgeIdentity();
    const AgeIdentity bob = generateAgeIdentity();
    const AgeIdentity carol = generateAgeIdentity();
    // The sizes sit on both sides of a chunk border, where the choice of the final chunk could go
    // wrong. The last one, 3 MiB and 7 bytes, needs 48 full chunks and a short one.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk,
                                   std::size_t{3u << 20} + 7}) {
        SCOPED_TRACE(size);
        const std::string plain = randomText(size, static_cast<unsigned>(size));
        // One sealed chunk per started 64 KiB, and a single (empty) one for no content at all: a
        // full last chunk is final itself, not followed by an empty one.
        const std::size_t chunks = std::max<std::size_t>(1, (size + kChunk - 1) / kChunk);

        const std::string byPassphrase = encrypt(plain, toPassphrase("Grüße aus der Ölmühle"));
        // After the header come the 16-byte nonce, the content and a 16-byte tag per chunk. For
        // 65,537 bytes that is 16 + 65,537 + 32 = 65,585.
        EXPECT_EQ(byPassphrase.size() - headerSize(byPassphrase), 16 + size + 16 * chunks);
        const Opened opened = decrypt(byPassphrase, withPassphrase("Grüße aus der Ölmühle"));
        EXPECT_FALSE(opened.failure) << opened.message;
        EXPECT_EQ(opened.plain, plain);

        EXPECT_EQ(decrypt(encrypt(plain, toRecipients({&alice})), withIdentity(alice)).plain, plain);

        const std::string forTwo = encrypt(plain, toRecipients({&alice, &bob}));
        EXPECT_EQ(decrypt(forTwo, withIdentity(alice)).plain, plain);
        EXPECT_EQ(decrypt(forTwo, withIdentity(bob)).plain, plain);
        AgeDecryptWith several; // an identity file with more keys than the one that fits
        // The key that does not fit comes first, so decryption has to go on to the next identity
        // instead of giving up.
        several.identities = {carol, bob};
        EXPECT_EQ(decrypt(forTwo, several).plain, plain);
    }
}

TEST(AgeEncryptionTest, HeaderIsWrittenAsAgeWritesIt) {
    // The factor 12 differs from the helper's default, which shows that the stanza line carries
    // the requested value.
    const std::vector<std::string> passphrase = headerLines(encrypt("x", toPassphrase("pw", 12)));
    ASSERT_EQ(passphrase.size(), 4u);
    EXPECT_EQ(passphrase[0], "age-encryption.org/v1");
    // Base64 without padding: 22 characters hold the 16 bytes of the salt, and 43 characters in
    // the lines below hold 32 bytes.
    EXPECT_THAT(passphrase[1], MatchesRegex("-> scrypt [A-Za-z0-9+/]{22} 12"));
    EXPECT_THAT(passphrase[2], MatchesRegex("[A-Za-z0-9+/]{43}"));
    EXPECT_THAT(passphrase[3], MatchesRegex("--- [A-Za-z0-9+/]{43}"));

    const AgeIdentity a = generateAgeIdentity();
    const AgeIdentity b = generateAgeIdentity();
    const std::vector<std::string> recipients = headerLines(encrypt("x", toRecipients({&a, &b})));
    // The version line, two lines for each of the two recipients and the MAC line make six.
    ASSERT_EQ(recipients.size(), 6u);
    for (const std::size_t i : {1u, 3u}) {
        EXPECT_THAT(recipients[i], MatchesRegex("-> X25519 [A-Za-z0-9+/]{43}"));
        EXPECT_THAT(recipients[i + 1], MatchesRegex("[A-Za-z0-9+/]{43}"));
    }
    EXPECT_NE(recipients[1], recipients[3]); // a fresh ephemeral key per recipient
}

TEST(AgeEncryptionTest, WhatCannotBeEncryptedIsRefused) {
    const AgeIdentity a = generateAgeIdentity();
    AgeEncryptTo both = toPassphrase("pw");
    both.recipients.push_back(ageRecipientOf(a));
    AgeEncryptTo lowOrder; // the all-zero point gives every sender the same "shared" secret
    lowOrder.recipients.push_back(AgeRecipient{});
    const struct {
        AgeEncryptTo to;
        std::string message;
    } cases[] = {
        {AgeEncryptTo{}, "Zum Verschlüsseln fehlt ein Passwort oder ein Empfänger."},
        {both,
         "Eine Datei wird entweder mit einem Passwort oder für Empfänger verschlüsselt, nicht mit beidem."},
        {toPassphrase("pw", 0), "Der scrypt-Faktor 0 ist ungültig."},
        {lowOrder,
         "Der Empfänger „" + formatAgeRecipient(AgeRecipient{}) + "“ ist kein brauchbarer Schlüssel."},
    };
    for (const auto& c : cases) {
        std::string written;
        EXPECT_EQ(transferMessage([&] {
                      ageEncrypt(
                          sourceOf("inhalt"), [&](std::string_view b) { written += b; }, c.to);
                  }),
                  c.message);
        // The settings have to be checked before the first header byte goes out, otherwise a
        // refused call would leave the start of a file in the sink.
        EXPECT_EQ(written, "");
    }
}

// ---- Refusals ------------------------------------------------------------------------------------

std::string flipped(std::string file, std::size_t at) {
    // Flips the lowest bit, so the byte is sure to change. An offset past the end throws from at()
    // instead of writing outside the string.
    file.at(at) = static_cast<char>(file[at] ^ 0x01);
    return file;
}

// Replaces one base64 character by another, so the header stays well-formed and only its value changes.
std::string changedBase64(std::string file, std::size_t at) {
    // An A becomes B and anything else becomes A, so the character differs in every case. The
    // callers change the first character of a value, where all six bits count; the last one of an
    // unpadded value also has spare bits, and changing those would test something else.
    file.at(at) = file[at] == 'A' ? 'B' : 'A';
    return file;
}

TEST(AgeEncryptionTest, DamagedForeignAndMismatchedFilesAreRefusedWithNothingWritten) {
    const AgeIdentity alice = generateAgeIdentity();
    const AgeIdentity bob = generateAgeIdentity();
    // Three full chunks and a short one, so that the file can be cut at a chunk border, cut inside
    // a chunk or damaged in its final chunk.
    const std::string plain = randomText(3 * kChunk + 100, 7);
    const std::string byPassphrase = encrypt(plain, toPassphrase("richtig"));
    const std::string forAlice = encrypt(plain, toRecipients({&alice}));
    // Exactly one full chunk, which is therefore the final one. Bytes appended to it cannot be
    // taken for part of that chunk, unlike bytes appended to a short one.
    const std::string fullLastChunk = encrypt(plain.substr(0, kChunk), toPassphrase("richtig"));
    // The offsets step through the file: the nonce starts at header and the first sealed chunk 16
    // bytes later at payload. The numbers 10 and 5 are the lengths of the markers searched for, so
    // salt, body and mac each point at the first character of their value.
    const std::size_t header = headerSize(byPassphrase);
    const std::size_t payload = header + 16;
    const std::size_t salt = byPassphrase.find("-> scrypt ") + 10;
    const std::size_t body = byPassphrase.find('\n', salt) + 1;
    const std::size_t mac = byPassphrase.find("\n--- ") + 5;
    std::string unknownType = forAlice;
    // This also breaks the header's MAC, yet the expected failure is noMatch: without an identity
    // that unwraps the file key there is no key to check the MAC with.
    unknownType.replace(unknownType.find("-> X25519 "), 10, "-> ssh-ed25519 ");
    AgeDecryptWith lowLimit = withPassphrase("richtig");
    // One below the factor 10 that the file was written with, so the limit is exceeded by the
    // smallest step.
    lowLimit.maxWorkFactor = 9;

    const std::string cutOff = "Die verschlüsselte Datei ist abgeschnitten.";
    const std::string damaged = "Die verschlüsselte Datei ist beschädigt.";
    const std::string wrongPassphrase = "Falsches Passwort oder die Datei ist beschädigt.";
    // The cases follow the reading order: first line, header, key, MAC, nonce, chunks. A cut after
    // two sealed chunks falls on a border, so the missing final chunk is reported as truncated. A
    // cut inside a chunk leaves a short piece that fails authentication just as damage would,
    // hence badPayload and a message naming both causes. Extra bytes after the short last chunk
    // lengthen that chunk and fail the same way, while those after a full last chunk count as
    // trailing data.
    const struct {
        const char* what;
        std::string file;
        AgeDecryptWith with;
        AgeFailure failure;
        std::string message;
    } cases[] = {
        {"leere Datei", "", withPassphrase("richtig"), AgeFailure::notAgeFile,
         "Die Datei ist keine mit age verschlüsselte Datei."},
        {"ZIP", "PK\x03\x04 etwas", withPassphrase("richtig"), AgeFailure::notAgeFile,
         "Die Datei ist keine mit age verschlüsselte Datei."},
        {"Byte in der ersten Zeile", flipped(byPassphrase, 0), withPassphrase("richtig"),
         AgeFailure::notAgeFile, "Die Datei ist keine mit age verschlüsselte Datei."},
        {"neuere Version", "age-encryption.org/v2\n-> x\n\n--- AAAA\n", withPassphrase("richtig"),
         AgeFailure::badHeader, "Die Datei ist mit einer unbekannten Version des age-Formats verschlüsselt."},
        {"Textformat", "-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n", withPassphrase("richtig"),
         AgeFailure::badHeader,
         "Die Datei ist im Textformat von age verschlüsselt (age -a); es wird nur das gewöhnliche "
         "Binärformat "
         "unterstützt."},
        {"abgeschnitten in der ersten Zeile", byPassphrase.substr(0, 10), withPassphrase("richtig"),
         AgeFailure::badHeader, cutOff},
        {"abgeschnitten im Kopf", byPassphrase.substr(0, body + 5), withPassphrase("richtig"),
         AgeFailure::badHeader, cutOff},
        {"abgeschnitten in der Nonce", byPassphrase.substr(0, header + 8), withPassphrase("richtig"),
         AgeFailure::badHeader, cutOff},
        {"ohne Inhalt", byPassphrase.substr(0, payload), withPassphrase("richtig"), AgeFailure::truncated,
         cutOff},
        {"abgeschnitten nach einem Stück", byPassphrase.substr(0, payload + 2 * kSealedChunk),
         withPassphrase("richtig"), AgeFailure::truncated, cutOff},
        {"abgeschnitten mitten im Stück", byPassphrase.substr(0, payload + kSealedChunk + 1000),
         withPassphrase("richtig"), AgeFailure::badPayload,
         "Die verschlüsselte Datei ist beschädigt oder abgeschnitten."},
        {"Byte im Salz", changedBase64(byPassphrase, salt), withPassphrase("richtig"), AgeFailure::noMatch,
         wrongPassphrase},
        {"Byte im Stanza-Körper", changedBase64(byPassphrase, body), withPassphrase("richtig"),
         AgeFailure::noMatch, wrongPassphrase},
        {"Zeichen im Kopf, das kein Base64 ist",
         byPassphrase.substr(0, body) + "." + byPassphrase.substr(body + 1), withPassphrase("richtig"),
         AgeFailure::badHeader, "Die verschlüsselte Datei ist beschädigt: Ihr Kopf ist ungültig."},
        {"Byte in der MAC", changedBase64(byPassphrase, mac), withPassphrase("richtig"),
         AgeFailure::headerMac,
         "Die verschlüsselte Datei ist beschädigt: Ihr Kopf passt nicht zu seiner Prüfsumme."},
        {"Byte in der Nonce", flipped(byPassphrase, header + 3), withPassphrase("richtig"),
         AgeFailure::badPayload, damaged},
        {"Byte im ersten Stück", flipped(byPassphrase, payload + 5), withPassphrase("richtig"),
         AgeFailure::badPayload, damaged},
        {"Byte im Tag des letzten Stücks", flipped(byPassphrase, byPassphrase.size() - 1),
         withPassphrase("richtig"), AgeFailure::badPayload,
         "Die verschlüsselte Datei ist beschädigt oder abgeschnitten."},
        {"Daten nach dem letzten vollen Stück", fullLastChunk + "x", withPassphrase("richtig"),
         AgeFailure::trailingData,
         "Die verschlüsselte Datei hat nach ihrem Ende noch weitere Daten; sie ist beschädigt."},
        {"Daten nach dem letzten kurzen Stück", byPassphrase + "Müll", withPassphrase("richtig"),
         AgeFailure::badPayload, "Die verschlüsselte Datei ist beschädigt oder abgeschnitten."},
        {"falsches Passwort", byPassphrase, withPassphrase("falsch"), AgeFailure::noMatch, wrongPassphrase},
        {"Schlüssel statt Passwort", byPassphrase, withIdentity(alice), AgeFailure::noMatch,
         "Diese Datei ist mit einem Passwort verschlüsselt; zum Öffnen wird das Passwort gebraucht, kein "
         "Schlüssel."},
        {"scrypt-Faktor über der Grenze", byPassphrase, lowLimit, AgeFailure::workFactorTooHigh,
         "Das Passwort dieser Datei verlangt zu viel Rechenaufwand (scrypt-Faktor 10, höchstens 9 wird "
         "angenommen). Die Datei wird nicht geöffnet."},
        {"falscher Schlüssel", forAlice, withIdentity(bob), AgeFailure::noMatch,
         "Kein passender Schlüssel für diese Datei."},
        {"Passwort statt Schlüssel", forAlice, withPassphrase("richtig"), AgeFailure::noMatch,
         "Diese Datei ist für Schlüssel verschlüsselt, nicht mit einem Passwort; zum Öffnen wird eine "
         "Schlüsseldatei gebraucht."},
        {"nur eine unbekannte Empfängerart", unknownType, withIdentity(alice), AgeFailure::noMatch,
         "Diese Datei ist für eine Schlüsselart verschlüsselt, die nicht unterstützt wird („ssh-ed25519“)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        put(tmp / "paket.age", c.file);
        // Declared inside the loop, so a case that throws no AgeError is compared as empty and not
        // with the kind left by the case before.
        std::optional<AgeFailure> failure;
        const std::string message = transferMessage([&] {
            try {
                ageDecryptToNewFile(tmp / "paket.age", tmp / "paket.zip", c.with);
            } catch (const AgeError& e) {
                failure = e.failure;
                // The kind is noted here and the exception passed on, because transferMessage
                // needs it to deliver the text.
                throw;
            }
        });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(failure, c.failure);
        // The target must be missing even when the fault lies in a late chunk, after earlier
        // plaintext had already been authenticated.
        EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"paket.age"});
    }
}

TEST(AgeEncryptionTest, EachChunkIsAuthenticatedBeforeItIsWritten) {
    const AgeIdentity alice = generateAgeIdentity();
    const std::string plain = randomText(3 * kChunk + 100, 3);
    const std::string file = encrypt(plain, toRecipients({&alice}));
    // Skips the header, the nonce and two sealed chunks, which gives the first byte of the third.
    const std::size_t thirdChunk = headerSize(file) + 16 + 2 * kSealedChunk;

    const Opened opened = decrypt(flipped(file, thirdChunk + 100), withIdentity(alice));
    EXPECT_EQ(opened.failure, AgeFailure::badPayload);
    // The two chunks before the damaged one are given out in full, and not a byte of the third.
    EXPECT_EQ(opened.plain, plain.substr(0, 2 * kChunk));

    // Chunks swapped in place: each is authentic on its own, but not at that position.
    std::string swapped = file;
    // Both copies read from the untouched file, so the second one does not pick up what the first
    // has just overwritten.
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(thirdChunk - kSealedChunk), kSealedChunk,
                swapped.begin() + static_cast<std::ptrdiff_t>(thirdChunk));
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(thirdChunk), kSealedChunk,
                swapped.begin() + static_cast<std::ptrdiff_t>(thirdChunk - kSealedChunk));
    // The second position now holds the third chunk. The chunk's number is part of its nonce, so
    // authentication fails there and only the first chunk comes out.
    EXPECT_EQ(decrypt(swapped, withIdentity(alice)).plain, plain.substr(0, kChunk));
}

// ---- Files ---------------------------------------------------------------------------------------

TEST(AgeEncryptionTest, FileHelpersEncryptIntoAnAtomicWriteAndDecryptIntoAPrivateNewFile) {
    TempDir tmp;
    const std::string plain = randomText(kChunk * 2 + 17, 11);
    put(tmp / "export.zip", plain);
    // The encryption writes straight into the sink of the atomic write, so the finished name
    // appears only when the whole package has been written.
    writeFileAtomicallyStreamed(tmp / "Paket.zip", [&](const ByteSink& sink) {
        ageEncryptFile(tmp / "export.zip", sink, toPassphrase("pw"));
    });
    EXPECT_TRUE(isAgeFile(tmp / "Paket.zip")); // whatever the name says

    ageDecryptToNewFile(tmp / "Paket.zip", tmp / "entpackt.zip", withPassphrase("pw"));
    EXPECT_EQ(slurp(tmp / "entpackt.zip"), plain);
    // The decrypted package must be readable and writable by its owner alone, that is mode 0600.
    EXPECT_EQ(fs::status(tmp / "entpackt.zip").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Never into a file that is already there.
    EXPECT_THROW(ageDecryptToNewFile(tmp / "Paket.zip", tmp / "entpackt.zip", withPassphrase("pw")),
                 fs::filesystem_error);
    // The refused second attempt must not have emptied or changed the file either.
    EXPECT_EQ(slurp(tmp / "entpackt.zip"), plain);
}

TEST(AgeEncryptionTest, RecognisesAgeFilesByTheirFirstLineAlone) {
    TempDir tmp;
    const AgeIdentity alice = generateAgeIdentity();
    put(tmp / "passwort.zip", encrypt("inhalt", toPassphrase("pw")));
    put(tmp / "schluessel", encrypt("", toRecipients({&alice})));
    put(tmp / "zip.age", "PK\x03\x04");
    put(tmp / "leer", "");
    // The newline belongs to the first line, so the bare version text is not enough. In the same
    // way "v10" must not pass just because it begins with "v1".
    put(tmp / "ohne Zeilenende", "age-encryption.org/v1");
    put(tmp / "andere Version", "age-encryption.org/v10\n");
    fs::create_directory(tmp / "ordner");
    EXPECT_TRUE(isAgeFile(tmp / "passwort.zip"));
    EXPECT_TRUE(isAgeFile(tmp / "schluessel"));
    // A folder and a missing file also give false instead of an exception, so callers may ask
    // about any path.
    for (const char* name : {"zip.age", "leer", "ohne Zeilenende", "andere Version", "ordner", "fehlt"}) {
        EXPECT_FALSE(isAgeFile(tmp / name)) << name;
    }

    // Asking leaves the file position where it was.
    const FileHandle fd(::open((tmp / "passwort.zip").c_str(), O_RDONLY));
    EXPECT_TRUE(startsWithAgeHeader(fd.get()));
    char first[3];
    // Reading "age" here proves that the check did not use up the descriptor's first bytes.
    ASSERT_EQ(::read(fd.get(), first, 3), 3);
    EXPECT_EQ(std::string_view(first, 3), "age");

    EXPECT_TRUE(ageNeedsPassphrase(tmp / "passwort.zip"));
    EXPECT_FALSE(ageNeedsPassphrase(tmp / "schluessel"));
    // Here a foreign file is an error, where isAgeFile just answers false: without an age header
    // there is no stanza to tell a passphrase from a key.
    EXPECT_EQ(transferMessage([&] { ageNeedsPassphrase(tmp / "zip.age"); }),
              "Die Datei ist keine mit age verschlüsselte Datei.");
}

// ---- The published test vectors -----------------------------------------------------------------

const fs::path kTestkit = fs::path(WK_FIXTURE_DIR) / "age-testkit";

std::vector<std::string> testkitNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kTestkit)) {
        const std::string name = entry.path().filename().string();
        // Leaves out hidden files and the licence text, which are not vectors. Whatever else lies
        // in the folder becomes a test.
        if (name.front() != '.' && name != "LICENSE") {
            names.push_back(name);
        }
    }
    // A directory is listed in no particular order, so sorting keeps the order of the tests the
    // same between machines.
    std::sort(names.begin(), names.end());
    return names;
}

std::string inflated(std::string_view compressed) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    // zlib declares its input pointer without const by default, although inflate does not write
    // through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[1 << 16];
    int status = Z_OK;
    // Z_OK means there is more to do. The end of the stream leaves the loop with Z_STREAM_END, and
    // damaged or cut input leaves it with an error code, so it cannot run for ever.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        // The unused rest of the buffer is subtracted, so only what this round produced is
        // appended.
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// A vector: "key: value" lines, a blank line, then the (perhaps zlib-compressed) age file.
struct Vector {
    // A key may occur several times, for instance one identity line per key, so a plain map would
    // lose entries.
    std::multimap<std::string, std::string> fields;
    std::string file;
    // Meant for keys that occur once, since find may return any of several equal ones. A missing
    // key reads as empty, so the comparisons in the test need no separate check for presence.
    std::string field(const std::string& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? "" : it->second;
    }
};

Vector readVector(const std::string& name) {
    const std::string text = slurp(kTestkit / name);
    // The first blank line ends the fields. Later ones may belong to the age file, which is binary
    // and can contain any bytes.
    const std::size_t end = text.find("\n\n");
    Vector vector;
    std::istringstream lines(text.substr(0, end));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(": ");
        // For "expect: success" the colon is at 6, so the key is the first 6 characters and the
        // value starts at 8. Each field line needs a colon followed by a space.
        vector.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    vector.file = text.substr(end + 2);
    // Decompression comes last, because only the part after the blank line is compressed.
    if (vector.field("compressed") == "zlib") {
        vector.file = inflated(vector.file);
    }
    return vector;
}

class AgeTestkit : public ::testing::TestWithParam<std::string> {};

// Each vector decrypts, or fails at the stage it names, with exactly the plaintext before the fault
// given out. Skipped are only the kinds this program does not read: the armored text form (a
// package is a binary file) and post-quantum hybrid keys (ML-KEM is not in OpenSSL 3.0).
TEST_P(AgeTestkit, OutcomeAsPublished) {
    const Vector vector = readVector(GetParam());
    if (vector.field("armored") == "yes") {
        GTEST_SKIP() << "armored text form, not supported";
    }
    AgeDecryptWith with;
    bool hybridOnly = false;
    for (const auto& [key, value] : vector.fields) {
        // A multimap keeps equal keys in the order they were inserted, so the first passphrase
        // that is not empty is the one used.
        if (key == "passphrase" && with.passphrase.empty()) {
            with.passphrase = value;
        }
        if (key == "identity" && value.starts_with("AGE-SECRET-KEY-PQ-")) {
            hybridOnly = true;
        } else if (key == "identity") {
            with.identities.push_back(parseAgeIdentities(value).front());
        }
    }
    // The vector is skipped only if no readable identity is left. One that also names an X25519
    // key still runs with that key.
    if (hybridOnly && with.identities.empty()) {
        GTEST_SKIP() << "post-quantum hybrid identity, not supported";
    }

    const std::string expect = vector.field("expect");
    const Opened opened = decrypt(vector.file, with);
    // Set after the decryption so that a failed check below also shows the message it produced.
    SCOPED_TRACE(vector.field("comment") + " | " + opened.message);
    if (expect == "success") {
        EXPECT_FALSE(opened.failure);
    } else if (expect == "no match") {
        EXPECT_EQ(opened.failure, AgeFailure::noMatch);
    } else if (expect == "HMAC failure") {
        EXPECT_EQ(opened.failure, AgeFailure::headerMac);
    } else if (expect == "header failure") {
        // The vectors know one kind of header failure, while this program tells three apart, among
        // them a work factor it refuses to compute. Any of them fits.
        EXPECT_THAT(opened.failure, ::testing::AnyOf(AgeFailure::notAgeFile, AgeFailure::badHeader,
                                                     AgeFailure::workFactorTooHigh));
    } else if (expect == "payload failure") {
        EXPECT_THAT(opened.failure, ::testing::AnyOf(AgeFailure::badPayload, AgeFailure::truncated,
                                                     AgeFailure::trailingData));
    } else {
        // An outcome that is not known here fails the test; without this branch such a vector
        // would pass with its failure kind unchecked.
        FAIL() << "unknown expectation " << expect;
    }
    if (expect == "success" || expect == "payload failure") {
        // The field holds the SHA-256 of the plaintext as hex. For a payload failure it covers
        // just the part before the fault, so giving out one chunk too many or too few is noticed.
        EXPECT_EQ(sha256Hex(opened.plain), vector.field("payload"));
    } else {
        EXPECT_EQ(opened.plain, ""); // nothing leaves before the header is verified
    }
}

// The last argument names each test after its vector's file. GoogleTest accepts only letters,
// digits and underscores in such names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Vectors, AgeTestkit, ::testing::ValuesIn(testkitNames()),
                         [](const auto& test) { return test.param; });

// ---- The age tool --------------------------------------------------------------------------------

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The fallback covers an unset PATH, where building a string from the null pointer would be
    // undefined.
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        // The first match wins, as in a shell, so the tests use the same program that a user would
        // start by name.
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

struct AgeTools {
    std::string age;
    std::string keygen;
};

// Both programs or nothing: the tools are returned only if age and age-keygen are both found.
std::optional<AgeTools> ageTools() {
    const auto age = findProgram("age");
    const auto keygen = findProgram("age-keygen");
    if (!age || !keygen) {
        return std::nullopt;
    }
    return AgeTools{*age, *keygen};
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave just the helper and the test would go on. The closing static_assert takes the
// semicolon written after the call.
#define REQUIRE_AGE_TOOLS(tools)                                                                             \
    const std::optional<AgeTools> tools = ageTools();                                                        \
    if (!tools) {                                                                                            \
        GTEST_SKIP() << "age and age-keygen are not installed (scripts/install-deps.sh installs them)";      \
    }                                                                                                        \
    static_assert(true)

// Gives -1 when runProcess returns no result, so a comparison with 0 fails in that case too.
int run(const std::string& program, const std::vector<std::string>& arguments) {
    const auto result = runProcess(program, arguments);
    return result ? result->exitStatus : -1;
}

// Runs `program` on a new pseudo-terminal and types `passphrase` at each of its passphrase prompts,
// as a person would: age reads passphrases from the terminal only, and asks at most twice (to
// encrypt, then to confirm). Returns the exit status.
int runTypingPassphrase(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& passphrase) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Two lines are supplied because encrypting asks twice; decrypting needs only the first. A
    // prompt is recognised by the word "passphrase" in what the terminal has shown.
    const auto r = test::runOnTerminal(
        {.argv = std::move(argv), .lines = {passphrase, passphrase}, .prompted = [](std::string_view shown) {
             return shown.find("passphrase") != std::string_view::npos;
         }});
    if (r.status != 0) {
        // Puts the terminal output into the failure, as the exit status alone would not say what
        // went wrong.
        ADD_FAILURE() << "age said: " << r.shown;
    }
    return r.status;
}

TEST(AgeEncryptionTest, AgeToolReadsOurRecipientFilesAndWeReadItsWithItsKeys) {
    REQUIRE_AGE_TOOLS(tools);
    TempDir tmp;
    ASSERT_EQ(run(tools->keygen, {"-o", (tmp / "alice.key").string()}), 0);
    ASSERT_EQ(run(tools->keygen, {"-o", (tmp / "bob.key").string()}), 0);
    const std::vector<AgeIdentity> alice = loadAgeIdentityFile(tmp / "alice.key");
    const std::vector<AgeIdentity> bob = loadAgeIdentityFile(tmp / "bob.key");
    ASSERT_EQ(alice.size(), 1u);
    ASSERT_EQ(bob.size(), 1u);
    // With -y the tool derives the public key from the identity file. Comparing it with our own
    // result checks both the derivation and the text form before any file is exchanged.
    const auto publicKey = runProcess(tools->keygen, {"-y", (tmp / "alice.key").string()});
    ASSERT_TRUE(publicKey);
    const std::string aliceRecipient = formatAgeRecipient(ageRecipientOf(alice[0]));
    EXPECT_EQ(publicKey->output, aliceRecipient + "\n");
    const std::string bobRecipient = formatAgeRecipient(ageRecipientOf(bob[0]));

    // Covers no content, exactly one full chunk, and three full chunks with a short last one.
    for (const std::size_t size : {std::size_t{0}, kChunk, 3 * kChunk + 5}) {
        SCOPED_TRACE(size);
        const std::string plain = randomText(size, static_cast<unsigned>(size) + 1);
        put(tmp / "klar", plain);

        AgeEncryptTo to;
        to.recipients = {parseAgeRecipient(aliceRecipient), parseAgeRecipient(bobRecipient)};
        put(tmp / "unsere.age", encrypt(plain, to));
        for (const char* key : {"alice.key", "bob.key"}) {
            // Output left by the previous key or size would otherwise pass for the new result,
            // above all for empty content, where the tool may create no file.
            fs::remove(tmp / "aus");
            EXPECT_EQ(run(tools->age, {"-d", "-i", (tmp / key).string(), "-o", (tmp / "aus").string(),
                                       (tmp / "unsere.age").string()}),
                      0);
            // age creates its output only with the first byte it writes.
            EXPECT_EQ(fs::exists(tmp / "aus") ? slurp(tmp / "aus") : "", plain) << key;
        }

        // The other direction: the tool encrypts for both keys, and each identity must open the
        // result by itself.
        ASSERT_EQ(run(tools->age, {"-r", aliceRecipient, "-r", bobRecipient, "-o",
                                   (tmp / "ihre.age").string(), (tmp / "klar").string()}),
                  0);
        const std::string theirs = slurp(tmp / "ihre.age");
        AgeDecryptWith withAlice;
        withAlice.identities = alice;
        AgeDecryptWith withBob;
        withBob.identities = bob;
        EXPECT_EQ(decrypt(theirs, withAlice).plain, plain);
        EXPECT_EQ(decrypt(theirs, withBob).plain, plain);
    }
}

TEST(AgeEncryptionTest, AgeToolReadsOurPassphraseFilesAndWeReadItsTypedOnATerminal) {
    REQUIRE_AGE_TOOLS(tools);
    TempDir tmp;
    // The umlauts take more than one byte each in UTF-8, so both programs must derive the key from
    // the same unchanged bytes.
    const std::string passphrase = "Grüße aus Köln, 42 Äpfel";
    const std::string plain = randomText(2 * kChunk + 999, 5);
    put(tmp / "klar", plain);

    // age asks twice when encrypting, and uses its default work factor, which we then meet.
    ASSERT_EQ(runTypingPassphrase(
                  tools->age, {"-p", "-o", (tmp / "ihre.age").string(), (tmp / "klar").string()}, passphrase),
              0);
    const std::string theirs = slurp(tmp / "ihre.age");
    // The tool's default of 18 stands for 2^18 = 262,144 rounds. The decryption below leaves
    // maxWorkFactor at its default, which therefore has to allow at least 18.
    EXPECT_THAT(headerLines(theirs).at(1), MatchesRegex("-> scrypt [A-Za-z0-9+/]{22} 18"));
    const Opened opened = decrypt(theirs, withPassphrase(passphrase));
    EXPECT_FALSE(opened.failure) << opened.message;
    EXPECT_EQ(opened.plain, plain);
    // "Grüsse" and "Grüße" are different passphrases; nothing may fold one spelling into the
    // other.
    EXPECT_EQ(decrypt(theirs, withPassphrase("Grüsse aus Köln, 42 Äpfel")).failure, AgeFailure::noMatch);

    // The factor 12 is written into the header, from where the tool takes it, so it need not match
    // the tool's own default.
    put(tmp / "unsere.age", encrypt(plain, toPassphrase(passphrase, 12)));
    EXPECT_EQ(runTypingPassphrase(tools->age,
                                  {"-d", "-o", (tmp / "aus").string(), (tmp / "unsere.age").string()},
                                  passphrase),
              0);
    EXPECT_EQ(slurp(tmp / "aus"), plain);
}

} // namespace
} // namespace wk
