#include "cli/CliArguments.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>

namespace wk::cli {

namespace {

struct CommandInfo {
    const char* name;
    Command command;
    bool takesFile;
    std::initializer_list<std::string_view> options;
};

const CommandInfo kCommands[] = {
    {"list", Command::list, false, {"--archived", "--json", "--kind"}},
    {"export",
     Command::exportSessions,
     false,
     {"--output", "--all", "--session", "--archived", "--kind", "--no-memory", "--no-file-history",
      "--folders", "--quiet"}},
    {"inspect", Command::inspect, true, {"--json"}},
    {"import",
     Command::importSessions,
     true,
     {"--all", "--session", "--rule", "--no-default-rule", "--account", "--overwrite", "--no-memory",
      "--no-file-history", "--no-folders", "--desktop-entries", "--no-desktop-entries", "--diverged",
      "--dry-run", "--json", "--quit-app", "--ignore-running-app", "--quiet"}},
    {"undo", Command::undo, false, {"--dry-run", "--quit-app", "--ignore-running-app"}},
};

bool takesValue(std::string_view option) {
    return option == "--output" || option == "--session" || option == "--rule" || option == "--account" ||
           option == "--kind" || option == "--diverged";
}

void setFlag(CliArguments& a, std::string_view option) {
    if (option == "--archived") {
        a.archived = true;
    } else if (option == "--json") {
        a.json = true;
    } else if (option == "--all") {
        a.all = true;
    } else if (option == "--no-memory") {
        a.noMemory = true;
    } else if (option == "--no-file-history") {
        a.noFileHistory = true;
    } else if (option == "--folders") {
        a.folders = true;
    } else if (option == "--no-default-rule") {
        a.noDefaultRule = true;
    } else if (option == "--overwrite") {
        a.overwrite = true;
    } else if (option == "--no-folders") {
        a.noFolders = true;
    } else if (option == "--dry-run") {
        a.dryRun = true;
    } else if (option == "--quit-app") {
        a.quitApp = true;
    } else if (option == "--quiet") {
        a.quiet = true;
    } else if (option == "--ignore-running-app") {
        a.ignoreRunningApp = true;
    } else if (option == "--desktop-entries" || option == "--no-desktop-entries") {
        const bool wanted = option == "--desktop-entries";
        if (a.desktopEntries && *a.desktopEntries != wanted) {
            throw UsageError("--desktop-entries und --no-desktop-entries schließen sich aus.");
        }
        a.desktopEntries = wanted;
    }
}

// A path that starts at a root: "/"; on the source side also a Windows drive or share (a package from
// Windows), on this machine's side also its home "~" (expanded on import).
bool isAbsoluteRuleSide(std::string_view side, bool source) {
    if (side.starts_with('/')) {
        return true;
    }
    if (!source) {
        return side == "~" || side.starts_with("~/");
    }
    const bool drive = side.size() >= 3 && std::isalpha(static_cast<unsigned char>(side[0])) &&
                       side[1] == ':' && (side[2] == '\\' || side[2] == '/');
    return drive || side.starts_with("\\\\");
}

void setValue(CliArguments& a, std::string_view option, const std::string& value) {
    if (option == "--diverged") {
        if (value != "skip" && value != "copy" && value != "replace") {
            throw UsageError("--diverged erwartet skip, copy oder replace, erhalten: „" + value + "“.");
        }
        a.diverged = value;
    } else if (option == "--kind") {
        if (value != "desktop" && value != "terminal" && value != "all") {
            throw UsageError("--kind erwartet desktop, terminal oder all, erhalten: „" + value + "“.");
        }
        a.kind = value;
    } else if (option == "--output") {
        if (a.output) {
            throw UsageError("--output darf nur einmal angegeben werden.");
        }
        if (value.empty()) {
            throw UsageError("--output braucht einen Dateinamen.");
        }
        a.output = value;
    } else if (option == "--session") {
        if (value.empty()) {
            throw UsageError("--session braucht eine Sitzungs-ID.");
        }
        a.sessions.push_back(value);
    } else if (option == "--rule") {
        // Split at the first "=": a Windows path or a folder name may hold further ones on the
        // target side, but the source side is what the user typed first.
        const auto equals = value.find('=');
        if (equals == std::string::npos) {
            throw UsageError("--rule erwartet VON=NACH, erhalten: „" + value + "“.");
        }
        const std::string from = value.substr(0, equals), to = value.substr(equals + 1);
        // A rule with a side left out or relative would be dropped or applied to nothing sensible.
        if (!isAbsoluteRuleSide(from, true) || !isAbsoluteRuleSide(to, false)) {
            throw UsageError("--rule braucht links einen absoluten Pfad des Quellrechners und rechts einen "
                             "absoluten Pfad (oder ~/…) dieses Rechners, erhalten: „" +
                             value + "“.");
        }
        a.rules.emplace_back(from, to);
    } else if (option == "--account") {
        if (a.account) {
            throw UsageError("--account darf nur einmal angegeben werden.");
        }
        a.account = value;
    }
}

} // namespace

CliArguments parseArguments(const std::vector<std::string>& args) {
    CliArguments result;
    if (args.empty()) {
        throw UsageError("Es fehlt ein Befehl.");
    }
    const std::string& first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        result.command = Command::help;
        return result;
    }
    if (first == "--version" || first == "-V") {
        result.command = Command::version;
        return result;
    }
    const auto info = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const CommandInfo& c) { return first == c.name; });
    if (info == std::end(kCommands)) {
        throw UsageError("Unbekannter Befehl „" + first + "“.");
    }
    result.command = info->command;

    bool onlyOperands = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!onlyOperands && arg == "--") {
            onlyOperands = true;
            continue;
        }
        if (!onlyOperands && (arg == "--help" || arg == "-h")) {
            result = CliArguments{};
            result.command = Command::help;
            return result;
        }
        if (!onlyOperands && arg.size() > 1 && arg.front() == '-') {
            const auto equals = arg.find('=');
            const std::string option = arg.substr(0, equals);
            if (std::find(info->options.begin(), info->options.end(), option) == info->options.end()) {
                throw UsageError("Unbekannte Option „" + option + "“ für " + info->name + ".");
            }
            if (takesValue(option)) {
                std::string value;
                if (equals != std::string::npos) {
                    value = arg.substr(equals + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    throw UsageError(option + " braucht einen Wert.");
                }
                setValue(result, option, value);
            } else {
                if (equals != std::string::npos) {
                    throw UsageError(option + " nimmt keinen Wert.");
                }
                setFlag(result, option);
            }
            continue;
        }
        if (!info->takesFile) {
            throw UsageError(std::string(info->name) + " nimmt keine Datei, erhalten: „" + arg + "“.");
        }
        if (result.file) {
            throw UsageError("Nur eine Datei angeben, zusätzlich erhalten: „" + arg + "“.");
        }
        result.file = arg;
    }

    if (info->takesFile && !result.file) {
        throw UsageError(std::string(info->name) + " braucht eine Export-Datei (.zip).");
    }
    if (result.command == Command::exportSessions) {
        if (!result.output) {
            throw UsageError("export braucht --output DATEI.");
        }
        if (!result.all && result.sessions.empty()) {
            throw UsageError("export braucht --all oder mindestens ein --session ID.");
        }
    }
    if (result.quitApp && result.ignoreRunningApp) {
        throw UsageError("--quit-app und --ignore-running-app schließen sich aus.");
    }
    return result;
}

std::string usageText() {
    return "Aufruf:\n"
           "  wanderkiste-cli list    [--archived] [--kind desktop|terminal|all] [--json]\n"
           "  wanderkiste-cli export  --output DATEI|- [--all] [--session ID]... [--archived]\n"
           "                          [--kind desktop|terminal|all] [--no-memory] [--no-file-history]\n"
           "                          [--folders] [--quiet]\n"
           "  wanderkiste-cli inspect DATEI|- [--json]\n"
           "  wanderkiste-cli import  DATEI|- [--all] [--session ID]... [--rule VON=NACH]... "
           "[--no-default-rule]\n"
           "                          [--account KONTO/ORG] [--overwrite] [--no-memory] [--no-file-history]\n"
           "                          [--no-folders] [--desktop-entries | --no-desktop-entries]\n"
           "                          [--diverged skip|copy|replace]\n"
           "                          [--dry-run] [--json] [--quit-app | --ignore-running-app]\n"
           "                          [--quiet]\n"
           "  wanderkiste-cli undo    [--dry-run] [--quit-app | --ignore-running-app]\n"
           "  wanderkiste-cli --help | --version\n";
}

std::string helpText() {
    return "wanderkiste-cli – Sitzungen des Code-Tabs von Claude auf einen anderen Rechner mitnehmen.\n"
           "\n" +
           usageText() +
           "\n"
           "Befehle:\n"
           "  list      Listet die Sitzungen dieses Rechners, neueste zuerst: Titel, Projekt, zuletzt "
           "aktiv,\n"
           "            Größe, Art und Sitzungs-ID. „Terminal“ heißen Sitzungen, die Claude im Terminal\n"
           "            geführt hat und die die Desktop-App nicht listet.\n"
           "            --archived     auch archivierte Sitzungen zeigen\n"
           "            --kind ART     nur Desktop- (desktop) oder Terminal-Sitzungen (terminal); sonst all\n"
           "            --json         als JSON-Liste ausgeben\n"
           "\n"
           "  export    Schreibt Sitzungen in eine Export-Datei (ZIP).\n"
           "            --output DATEI die zu schreibende ZIP-Datei (eine vorhandene wird ersetzt); \"-\"\n"
           "                           schreibt sie auf die Standardausgabe (nicht auf ein Terminal)\n"
           "            --all          alle gelisteten Sitzungen (archivierte nur mit --archived)\n"
           "            --session ID   diese Sitzung (auch archiviert; bei Terminal-Sitzungen auch die ID\n"
           "                           ihres Verlaufs); mehrfach möglich\n"
           "            --kind ART     mit --all nur Desktop- (desktop) oder Terminal-Sitzungen (terminal)\n"
           "            --no-memory    ohne Projekt-Memory\n"
           "            --no-file-history  ohne Dateiversionen (Zurückspulen)\n"
           "            --folders      Projektordner mitnehmen (bei Git-Ordnern samt Verlauf, ohne\n"
           "                           ignorierte Dateien; kann die Datei deutlich größer machen)\n"
           "            --quiet        keine Fortschrittszeile, nur Ergebnis und Fehler\n"
           "\n"
           "  inspect   Prüft eine Export-Datei und zeigt ihren Inhalt; \"-\" liest sie von der\n"
           "            Standardeingabe.\n"
           "            --json         das Manifest als JSON ausgeben\n"
           "\n"
           "  import    Schreibt die Sitzungen einer Export-Datei in die Daten von Claude auf diesem "
           "Rechner.\n"
           "            Ohne --all oder --session werden die Sitzungen importiert, die noch nicht\n"
           "            vorhanden sind. \"-\" liest die Export-Datei von der Standardeingabe, etwa\n"
           "            wanderkiste-cli export --all --output - | ssh NEU wanderkiste-cli import - "
           "--quit-app\n"
           "            Nach dem Schreiben wird geprüft, ob Claude jede Sitzung sieht.\n"
           "            --all          alle Sitzungen der Datei\n"
           "            --session ID   diese Sitzung; mehrfach möglich\n"
           "            --rule VON=NACH  Pfad-Regel: Pfade unter VON auf dem Quellrechner liegen hier unter\n"
           "                           NACH; mehrfach möglich, die längste passende Regel gilt; beide\n"
           "                           Seiten absolut, ~ in NACH steht für den Home-Ordner hier\n"
           "            --no-default-rule  ohne die Standardregel (Home-Ordner des Quellrechners → "
           "Home-Ordner\n"
           "                           dieses Rechners)\n"
           "            --account KONTO/ORG  Zielkonto (wie von Claude angelegt); sonst das Konto, aus dem "
           "die\n"
           "                           erste Sitzung stammt, oder das erste vorhandene\n"
           "            --overwrite    vorhandene Sitzungen überschreiben (alte Dateien werden vorher in\n"
           "                           ~/.claude/backups gesichert); eine hier weitergeführte nie\n"
           "            --diverged WAS  Sitzungen, die hier und dort weitergingen: überspringen (skip,\n"
           "                           ohne --overwrite), als Kopie importieren (copy) oder ersetzen\n"
           "                           (replace, mit --overwrite). Eine Sitzung, die die Datei fortsetzt,\n"
           "                           wird auch ohne --overwrite geschrieben.\n"
           "            --no-memory    ohne Projekt-Memory\n"
           "            --no-file-history  ohne Dateiversionen\n"
           "            --no-folders   keine fehlenden Projektordner aus der Datei anlegen\n"
           "            --desktop-entries  Terminal-Sitzungen auch in der Desktop-App zeigen (ohne Angabe,\n"
           "                           wenn es hier ein Konto gibt; ohne Konto lassen sich nur\n"
           "                           Terminal-Sitzungen importieren)\n"
           "            --no-desktop-entries  Terminal-Sitzungen nur für Claude im Terminal importieren\n"
           "            --dry-run      nur zeigen, was geschähe; nichts schreiben\n"
           "            --json         das Ergebnis als JSON ausgeben\n"
           "            --quit-app     läuft Claude, es zuerst beenden lassen (bis zu 10 Sekunden warten)\n"
           "            --ignore-running-app  auch importieren, während Claude läuft\n"
           "            --quiet        keine Fortschrittszeile, nur Ergebnis und Fehler\n"
           "\n"
           "  undo      Macht den letzten Import rückgängig: ersetzte Dateien kommen aus der Sicherung\n"
           "            zurück, neu angelegte Dateien und Projektordner werden entfernt. Dateien, die\n"
           "            seit dem Import geändert wurden, bleiben, wie sie sind, und werden genannt.\n"
           "            Rückgabewert 1, wenn es nichts rückgängig zu machen gibt.\n"
           "            --dry-run      nur zeigen, was geschähe; nichts ändern\n"
           "            --quit-app     läuft Claude, es zuerst beenden lassen (bis zu 10 Sekunden warten)\n"
           "            --ignore-running-app  auch rückgängig machen, während Claude läuft\n"
           "\n"
           "Umgebung:\n"
           "  WANDERKISTE_HOME, WANDERKISTE_APPDIR, WANDERKISTE_CONFIGDIR, CLAUDE_CONFIG_DIR\n"
           "            verlegen den Home-Ordner und die Datenordner von Claude.\n"
           "\n"
           "Rückgabewert: 0 bei Erfolg, 1 bei einem Fehler, 2 bei falschem Aufruf.\n"
           "Fehler erscheinen auf der Standardfehlerausgabe, der Fortschritt dort nur auf einem Terminal.\n";
}

} // namespace wk::cli
