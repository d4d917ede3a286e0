#include "cli/CliKeys.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "cli/CliArguments.h"
#include "core/ErrorText.h"
#include "core/FileUtil.h"
#include "core/TransferError.h"
#include "export/ExportChoices.h"
#include "package/AgeKeys.h"

namespace wk::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPassphrase = 4096;

void wipe(std::string& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// The first line of `file`, without its line end ("\n" or "\r\n").
std::string passphraseFromFile(const fs::path& file) {
    const OpenedFile in = openRegularFile(file);
    std::string text(kMaxPassphrase + 2, '\0');
    const std::size_t filled = readFully(in.handle.get(), text.data(), text.size(), file);
    std::string line = text.substr(0, std::min(filled, text.find('\n')));
    wipe(text);
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    if (line.size() > kMaxPassphrase) {
        wipe(line);
        throw TransferError("Die erste Zeile der Passwortdatei " + quoted(file.string()) + " ist zu lang.");
    }
    if (line.empty()) {
        throw TransferError("Die erste Zeile der Passwortdatei " + quoted(file.string()) + " ist leer.");
    }
    return line;
}

// One line typed on the controlling terminal without echo.
std::string askOnTerminal(const std::string& prompt) {
    const FileHandle tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) {
        throw TransferError(
            std::string("Kein Terminal, um nach dem Passwort zu fragen: --passphrase-file DATEI "
                        "angeben oder ") +
            kPassphraseVariable + " setzen.");
    }
    // Echo goes off before the prompt appears, so nothing typed after it is shown; what was typed
    // ahead is kept (TCSANOW), as a script may answer at once.
    termios saved{};
    const bool quiet = ::tcgetattr(tty.get(), &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty.get(), TCSANOW, &silent);
    }
    struct Restore {
        int fd;
        bool active;
        const termios& settings;
        ~Restore() {
            if (active) {
                ::tcsetattr(fd, TCSANOW, &settings);
                (void)!::write(fd, "\n", 1);
            }
        }
    } restore{tty.get(), quiet, saved};
    writeAll(tty.get(), prompt, "/dev/tty");
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(tty.get(), &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            break;
        }
        if (line.size() < kMaxPassphrase) {
            line += c;
        }
    }
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    return line;
}

// The passphrase from the file, the environment or the terminal; `confirm` asks twice.
std::string passphraseOf(const CliArguments& args, const std::string& prompt, bool confirm) {
    if (args.passphraseFile) {
        return passphraseFromFile(*args.passphraseFile);
    }
    if (const char* given = std::getenv(kPassphraseVariable)) { // NOLINT(concurrency-mt-unsafe): read only
        if (*given == '\0') {
            throw TransferError(std::string(kPassphraseVariable) + " ist gesetzt, aber leer.");
        }
        return given;
    }
    std::string first = askOnTerminal(prompt);
    if (first.empty()) {
        throw TransferError("Kein Passwort eingegeben.");
    }
    if (confirm) {
        std::string second = askOnTerminal("Passwort wiederholen: ");
        const bool same = first == second;
        wipe(second);
        if (!same) {
            wipe(first);
            throw TransferError("Die beiden Passwörter sind verschieden.");
        }
    }
    return first;
}

} // namespace

std::optional<AgeEncryptTo> encryptionOf(const CliArguments& args) {
    AgeEncryptTo to;
    for (const auto& recipient : args.recipients) {
        to.recipients.push_back(parseAgeRecipient(recipient));
    }
    for (const auto& file : args.recipientsFiles) {
        std::string text = readFile(file);
        try {
            for (const auto& recipient : parseAgeRecipients(text)) {
                to.recipients.push_back(recipient);
            }
        } catch (const TransferError& e) {
            throw TransferError(quoted(file) + ": " + e.message);
        }
    }
    if (!to.recipients.empty()) {
        return to;
    }
    if (!args.encrypt) {
        return std::nullopt;
    }
    to.passphrase = passphraseOf(args, "Passwort für die Export-Datei: ", true);
    const PassphraseStrength strength = passphraseStrength(to.passphrase);
    if (strength != PassphraseStrength::strong) {
        std::cerr << "Hinweis zum Passwort – " << passphraseHint(strength) << "\n";
    }
    return to;
}

PackageKeyRequest packageKeyOf(const CliArguments& args) {
    return [&args](const fs::path& encrypted) {
        AgeDecryptWith with;
        if (ageNeedsPassphrase(encrypted)) {
            with.passphrase = passphraseOf(args, "Passwort der Export-Datei: ", false);
            return with;
        }
        if (args.identities.empty()) {
            throw TransferError(
                "Die Export-Datei ist für Empfänger verschlüsselt: den passenden Schlüssel mit "
                "--identity SCHLÜSSELDATEI angeben.");
        }
        for (const auto& file : args.identities) {
            try {
                for (auto& identity : loadAgeIdentityFile(file)) {
                    with.identities.push_back(std::move(identity));
                }
            } catch (const TransferError& e) {
                throw TransferError(quoted(file) + ": " + e.message);
            }
        }
        return with;
    };
}

} // namespace wk::cli
