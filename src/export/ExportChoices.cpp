#include "export/ExportChoices.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "core/Display.h"
#include "core/ErrorText.h"
#include "store/StoreLayout.h"

namespace wk {

std::string noSessionsText(const ClaudeLocations& locations) {
    return "Keine Sitzungen in " + (locations.appDir / store::kSessionIndexDir).string() + " oder " +
           (locations.configDir / store::kProjectsDir).string() + " gefunden.";
}

std::string exportDoneText(std::size_t count, const std::filesystem::path& destination,
                           std::size_t leftOutCount) {
    std::string text =
        countOf(count, "Sitzung", "Sitzungen") + " exportiert: " + destination.filename().string();
    if (leftOutCount == 1) {
        text += " – 1 Datei nicht exportiert (Name nicht übertragbar)";
    } else if (leftOutCount > 1) {
        text += " – " + std::to_string(leftOutCount) + " Dateien nicht exportiert (Name nicht übertragbar)";
    }
    return text;
}

std::string leftOutText(const std::filesystem::path& file) {
    return "Nicht exportiert (Name nicht übertragbar): " + quoted(file.string());
}

std::string sameSessionTwiceText(const std::string& title, const std::string& firstAccount,
                                 const std::string& secondAccount) {
    return quoted(title) + " ist in zwei Konten angekreuzt:\n" + firstAccount + "\n" + secondAccount +
           "\nEine Export-Datei nimmt jede Sitzung nur einmal auf. Bitte nur eine der beiden ankreuzen.";
}

PassphraseStrength passphraseStrength(std::string_view passphrase) {
    bool lower = false, upper = false, digit = false, other = false, beyondAscii = false;
    std::set<char32_t> distinct;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < passphrase.size();) {
        const auto c = static_cast<unsigned char>(passphrase[at]);
        // Count code points, not bytes: "ä" is one character to guess.
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t point = c;
        for (std::size_t k = 1; k < length && at + k < passphrase.size(); ++k) {
            point = (point << 8) | static_cast<unsigned char>(passphrase[at + k]);
        }
        lower |= c >= 'a' && c <= 'z';
        upper |= c >= 'A' && c <= 'Z';
        digit |= c >= '0' && c <= '9';
        other |= c < 0x80 && !std::isalnum(c);
        beyondAscii |= c >= 0x80;
        distinct.insert(point);
        ++characters;
        at += length;
    }
    const int pool =
        (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 33 : 0) + (beyondAscii ? 100 : 0);
    // Few different characters ("aaaaaaaaaaaa", "abababab…") are guessed long before their length says.
    const double effective =
        std::min<double>(static_cast<double>(characters), 4.0 * static_cast<double>(distinct.size()));
    const double bits = pool > 1 ? effective * std::log2(static_cast<double>(pool)) : 0.0;
    if (characters < 8 || bits < 50) {
        return PassphraseStrength::weak;
    }
    return bits < 75 ? PassphraseStrength::fair : PassphraseStrength::strong;
}

std::string passphraseHint(PassphraseStrength strength) {
    switch (strength) {
    case PassphraseStrength::weak:
        return "Schwach: leicht zu erraten. Besser mindestens 12 Zeichen oder mehrere Wörter.";
    case PassphraseStrength::fair:
        return "Mittel: ein paar Zeichen oder ein Wort mehr machen es sicher.";
    case PassphraseStrength::strong:
        break;
    }
    return "Stark.";
}

} // namespace wk
