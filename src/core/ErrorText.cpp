#include "core/ErrorText.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/TransferError.h"
#include "core/UnicodeText.h"

namespace wk {

std::string errnoText(int e) {
    switch (e) {
    case ENOENT:
        return "Datei oder Ordner nicht gefunden";
    case EACCES:
        return "Zugriff verweigert";
    case EPERM:
        return "Vorgang nicht erlaubt";
    case EEXIST:
        return "Datei oder Ordner ist bereits vorhanden";
    case ENOTDIR:
        return "Ist kein Ordner";
    case EISDIR:
        return "Ist ein Ordner";
    case ENOSPC:
        return "Kein Speicherplatz mehr auf dem Gerät";
#ifdef EDQUOT
    case EDQUOT:
        return "Speicherkontingent überschritten";
#endif
    case EROFS:
        return "Dateisystem ist schreibgeschützt";
    case ENAMETOOLONG:
        return "Dateiname zu lang";
    case ELOOP:
        return "Zu viele Ebenen symbolischer Links";
    case EIO:
        return "Ein-/Ausgabefehler";
    case EMFILE:
        return "Zu viele offene Dateien";
    case EXDEV:
        return "Verschieben zwischen Dateisystemen nicht möglich";
    case ENOTEMPTY:
        return "Ordner ist nicht leer";
    case EBUSY:
        return "Gerät oder Ressource belegt";
    case ENOMEM:
        return "Nicht genügend Arbeitsspeicher";
    case EINVAL:
        return "Ungültiges Argument";
    default:
        return std::strerror(e); // NOLINT(concurrency-mt-unsafe): glibc's texts are static
    }
}

std::string QuotedName::operator()(std::string_view name) const {
    std::string shown;
    shown.reserve(name.size());
    for (unsigned char c : name) {
        shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    if (!text::isValidUtf8(shown)) {
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                c = '?';
            }
        }
    }
    // A path of thousands of characters would bury the message; both ends say the most.
    constexpr std::size_t kKeep = 120;
    if (shown.size() > 2 * kKeep + 20) {
        auto isContinuation = [&](std::size_t i) {
            return (static_cast<unsigned char>(shown[i]) & 0xC0) == 0x80;
        };
        std::size_t head = kKeep;
        while (head > 0 && isContinuation(head)) {
            --head;
        }
        std::size_t tail = shown.size() - kKeep;
        while (tail < shown.size() && isContinuation(tail)) {
            ++tail;
        }
        shown = shown.substr(0, head) + "…" + shown.substr(tail);
    }
    return std::string(kOpenQuote) + shown + std::string(kCloseQuote);
}

namespace {

// Translates the operation names that std::filesystem and our own helpers put into their errors.
std::string operationText(std::string_view what) {
    struct Entry {
        const char* key;
        const char* text;
    };
    // Both our own names ("write") and libstdc++'s wording ("cannot copy file") are matched.
    // The first key found wins: longer wordings come before the words they contain.
    static const Entry table[] = {
        {"symlink status", "Prüfen"},
        {"symlink", "Anlegen des Links"},
        {"copy", "Kopieren"},
        {"create dir", "Anlegen des Ordners"},
        {"create_dir", "Anlegen des Ordners"},
        {"remove", "Entfernen"},
        {"rename", "Umbenennen"},
        {"directory iterator", "Lesen des Ordners"},
        {"directory_iterator", "Lesen des Ordners"},
        {"read", "Lesen"},
        {"write", "Schreiben"},
        {"status", "Prüfen"},
        {"file size", "Prüfen der Größe"},
        {"file_size", "Prüfen der Größe"},
        {"open", "Öffnen"},
    };
    for (const auto& e : table) {
        if (what.find(e.key) != std::string_view::npos) {
            return e.text;
        }
    }
    return "Dateizugriff";
}

// The failing call's own words from what(), which also holds the system's reason and the paths
// ("filesystem error: cannot copy file: File exists [/a] [/b]"): a path such as
// /home/anna/readme or a reason such as "Too many open files" must not name the operation.
std::string_view operationWords(const std::filesystem::filesystem_error& error) {
    std::string_view what = error.what();
    if (auto bracket = what.find(" ["); bracket != std::string_view::npos) {
        what = what.substr(0, bracket);
    }
    const std::string reason = ": " + error.code().message();
    if (what.ends_with(reason)) {
        what.remove_suffix(reason.size());
    }
    return what;
}

} // namespace

std::string userMessage(const std::exception& error) {
    if (auto* transfer = dynamic_cast<const TransferError*>(&error)) {
        return transfer->message;
    }
    if (auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        std::string text = operationText(operationWords(*fsError)) + " fehlgeschlagen";
        if (!fsError->path1().empty()) {
            text += ": " + quoted(fsError->path1().string());
        }
        text += " (" + errnoText(fsError->code().value()) + ").";
        return text;
    }
    if (auto* sysError = dynamic_cast<const std::system_error*>(&error)) {
        return "Systemfehler: " + errnoText(sysError->code().value()) + ".";
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        return "Nicht genügend Arbeitsspeicher.";
    }
    return std::string("Unerwarteter Fehler: ") + error.what();
}

std::string userMessage(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        return userMessage(e);
    } catch (...) {
    }
    return "Unbekannter Fehler.";
}

} // namespace wk
