/*
 * Turns the command line into a CliArguments value and produces the usage and help texts, both
 * driven by one table of commands. parseArguments settles help and version itself and hands any
 * other known command to parseCommandLine, which walks the arguments, sends each option through
 * applyOption to setFlag or setValue, and checks combinations only after the last argument. Wrong
 * input leaves as a UsageError, which usageHint turns into a pointer to the right help. Nothing
 * here opens a file or reads the environment; paths and keys are only recorded.
 */
#include "cli/CliArguments.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>

namespace wk::cli {

namespace {

// One row of the command table, used by the parser as well as the help texts. The initializer_list
// does not own its elements, so a row has to live in a table of static lifetime like the one
// below.
struct CommandInfo {
    const char* name;
    Command command;
    // Decides two things: whether the parser accepts, and then demands, one operand, and whether
    // helpOf appends the text on opening encrypted packages.
    bool takesFile;
    // Long forms only. A short letter is translated by longFormOf before applyOption searches this
    // list, so it needs no entry of its own here.
    std::initializer_list<std::string_view> options;
    // The synopsis after "wanderkiste-cli ", and the command's part of the help: what it does and
    // its options, each line indented by 12 columns.
    const char* synopsis;
    // The first line carries no indentation, because helpText prints it right behind the command's
    // name, which is padded to the same 12 columns.
    const char* help;
};

// The order of the rows is the order in the usage and help texts. A new option needs its name in
// the row, a branch in setFlag or setValue and, if it has a value, a place in takesValue; the help
// text is kept by hand and is not checked against the list. Command::help and Command::version
// have no row, as parseArguments handles them before any lookup.
const CommandInfo kCommands[] = {
    {"list",
     Command::list,
     false,
     {"--archived", "--json", "--kind", "--scan"},
     "list    [--archived] [--kind desktop|terminal|all] [--scan] [--json]\n",
     "Listet die Sitzungen dieses Rechners, neueste zuerst: Titel, Projekt, zuletzt aktiv,\n"
     "            Größe, Art und Sitzungs-ID. „Terminal“ heißen Sitzungen, die Claude im Terminal\n"
     "            geführt hat und die die Desktop-App nicht listet.\n"
     "            --archived     auch archivierte Sitzungen zeigen\n"
     "            --kind ART     nur Desktop- (desktop) oder Terminal-Sitzungen (terminal); sonst all\n"
     "            --scan         Verläufe, Begleitdateien und Memory jeder Sitzung nach möglichen\n"
     "                           Geheimnissen durchsuchen (Schlüssel, Token, Passwörter): Spalte\n"
     "                           „Geheimnisse“ mit ihrer Zahl; die Geheimnisse selbst erscheinen nie\n"
     "            --json         als JSON-Liste ausgeben: je Sitzung sessionId, title, cwd,\n"
     "                           lastActivityAt (ms), isArchived, size, kind, accountId, orgId,\n"
     "                           cliSessionIds, transcriptCount, mit --scan secrets (je Regel\n"
     "                           rule, name, count)\n"},
    {"export",
     Command::exportSessions,
     false,
     {"--output", "--all", "--session", "--archived", "--kind", "--no-memory", "--no-file-history",
      "--folders", "--mask-secrets", "--encrypt", "--passphrase-file", "--recipient", "--recipients-file",
      "--json", "--quiet"},
     "export  -o DATEI|- [-a] [-s ID]... [--archived] [--kind desktop|terminal|all]\n"
     "                          [--no-memory] [--no-file-history] [--folders] [--mask-secrets]\n"
     "                          [--encrypt [--passphrase-file DATEI] | --recipient age1…...\n"
     "                          | --recipients-file DATEI] [--json] [-q]\n",
     "Schreibt Sitzungen in eine Export-Datei (ZIP). Enthalten Verläufe, Begleitdateien oder\n"
     "            Memory mögliche Geheimnisse (Schlüssel, Token, Passwörter), nennt die\n"
     "            Standardfehlerausgabe vorher ihre Zahl und die Sitzungen.\n"
     "            -o, --output DATEI  die zu schreibende ZIP-Datei (eine vorhandene wird ersetzt); \"-\"\n"
     "                           schreibt sie auf die Standardausgabe (nicht auf ein Terminal)\n"
     "            -a, --all      alle gelisteten Sitzungen (archivierte nur mit --archived)\n"
     "            -s, --session ID  diese Sitzung (auch archiviert; bei Terminal-Sitzungen auch die\n"
     "                           ID ihres Verlaufs); mehrfach möglich\n"
     "            --kind ART     mit --all nur Desktop- (desktop) oder Terminal-Sitzungen (terminal)\n"
     "            --no-memory    ohne Projekt-Memory\n"
     "            --no-file-history  ohne Dateiversionen (Zurückspulen)\n"
     "            --folders      Projektordner mitnehmen (bei Git-Ordnern samt Verlauf, ohne\n"
     "                           ignorierte Dateien; kann die Datei deutlich größer machen)\n"
     "            --mask-secrets  mögliche Geheimnisse im Paket durch «entfernt: …» ersetzen\n"
     "                           (die Dateien auf diesem Rechner bleiben, wie sie sind)\n"
     "            -e, --encrypt  mit einem Passwort verschlüsseln (age-Format, mit age -d lesbar):\n"
     "                           aus --passphrase-file, sonst aus WANDERKISTE_PASSPHRASE, sonst\n"
     "                           zweimal am Terminal erfragt; Dateiname am besten auf .zip.age\n"
     "            --passphrase-file DATEI  das Passwort ist die erste Zeile dieser Datei\n"
     "            --recipient age1…  für diesen öffentlichen age-Schlüssel verschlüsseln; mehrfach\n"
     "                           möglich (jeder der Schlüssel öffnet die Datei)\n"
     "            --recipients-file DATEI  für die Empfänger dieser Datei (je Zeile ein age1…)\n"
     "            --json         das Ergebnis als JSON: output (Pfad), bytes, sessions (IDs),\n"
     "                           leftOut (nicht mitgenommene Dateien); nicht mit --output -\n"
     "            -q, --quiet    keine Fortschrittszeile, nur Ergebnis und Fehler\n"},
    {"inspect",
     Command::inspect,
     true,
     {"--json", "--passphrase-file", "--identity"},
     "inspect DATEI|- [--passphrase-file DATEI | -i SCHLÜSSELDATEI...] [--json]\n",
     "Prüft eine Export-Datei und zeigt ihren Inhalt; \"-\" liest sie von der\n"
     "            Standardeingabe.\n"
     "            --json         das Manifest als JSON ausgeben\n"},
    {"import",
     Command::importSessions,
     true,
     {"--all", "--session", "--rule", "--no-default-rule", "--account", "--overwrite", "--no-memory",
      "--no-file-history", "--no-folders", "--desktop-entries", "--no-desktop-entries", "--diverged",
      "--dry-run", "--json", "--quit-app", "--ignore-running-app", "--quiet", "--passphrase-file",
      "--identity"},
     "import  DATEI|- [-a] [-s ID]... [-r VON=NACH]... [--no-default-rule]\n"
     "                          [--passphrase-file DATEI | -i SCHLÜSSELDATEI...]\n"
     "                          [--account KONTO/ORG] [--overwrite] [--no-memory] [--no-file-history]\n"
     "                          [--no-folders] [--desktop-entries | --no-desktop-entries]\n"
     "                          [--diverged skip|copy|replace] [-n] [--json]\n"
     "                          [--quit-app | --ignore-running-app] [-q]\n",
     "Schreibt die Sitzungen einer Export-Datei in die Daten von Claude auf diesem Rechner.\n"
     "            Ohne --all oder --session werden die Sitzungen importiert, die noch nicht\n"
     "            vorhanden sind. \"-\" liest die Export-Datei von der Standardeingabe, etwa\n"
     "            wanderkiste-cli export --all --output - | ssh NEU wanderkiste-cli import - --quit-app\n"
     "            Nach dem Schreiben wird geprüft, ob Claude jede Sitzung sieht.\n"
     "            -a, --all      alle Sitzungen der Datei\n"
     "            -s, --session ID  diese Sitzung; mehrfach möglich\n"
     "            -r, --rule VON=NACH  Pfad-Regel: Pfade unter VON auf dem Quellrechner liegen hier\n"
     "                           unter NACH; mehrfach möglich, die längste passende Regel gilt;\n"
     "                           beide Seiten absolut, ~ in NACH steht für den Home-Ordner hier\n"
     "            --no-default-rule  ohne die Standardregel (Home-Ordner des Quellrechners →\n"
     "                           Home-Ordner dieses Rechners)\n"
     "            --account KONTO/ORG  Zielkonto (wie von Claude angelegt); sonst das Konto, aus dem\n"
     "                           die erste Sitzung stammt, oder das erste vorhandene\n"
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
     "            -n, --dry-run  nur zeigen, was geschähe; nichts schreiben\n"
     "            --json         das Ergebnis als JSON, beim Probelauf in derselben Form mit\n"
     "                           \"dryRun\": true: dryRun, account, sessions (je sessionId, title,\n"
     "                           newCwd, selected, status, …), imported, skipped, continued,\n"
     "                           copies, … (IDs), foldersCreated, foldersKept, backup, verified\n"
     "                           (null, wenn nichts geschrieben wurde), problems\n"
     "            --quit-app     läuft Claude, es zuerst beenden lassen (bis zu 10 Sekunden warten)\n"
     "            --ignore-running-app  auch importieren, während Claude läuft\n"
     "            -q, --quiet    keine Fortschrittszeile, nur Ergebnis und Fehler\n"},
    {"undo",
     Command::undo,
     false,
     {"--dry-run", "--json", "--quit-app", "--ignore-running-app"},
     "undo    [-n] [--json] [--quit-app | --ignore-running-app]\n",
     "Macht den letzten Import rückgängig: ersetzte Dateien kommen aus der Sicherung\n"
     "            zurück, neu angelegte Dateien und Ordner werden entfernt; was vor dem Import da war,\n"
     "            bleibt. Dateien, die seit dem Import geändert wurden, bleiben, wie sie sind, und\n"
     "            werden genannt. Rückgabewert 1, wenn es nichts rückgängig zu machen gibt.\n"
     "            -n, --dry-run  nur zeigen, was geschähe; nichts ändern\n"
     "            --json         das Ergebnis als JSON: dryRun, importedAt (ms), sessions (Anzahl),\n"
     "                           restored, removed, keptChanged (Pfade)\n"
     "            --quit-app     läuft Claude, es zuerst beenden lassen (bis zu 10 Sekunden warten)\n"
     "            --ignore-running-app  auch rückgängig machen, während Claude läuft\n"},
};

// How the commands that take a package (inspect, import) open an encrypted one; after their help.
constexpr const char* kOpeningKeyHelp =
    "            Eine verschlüsselte Datei (age) wird an ihrem Inhalt erkannt; ihr Passwort kommt aus\n"
    "            --passphrase-file, sonst aus WANDERKISTE_PASSPHRASE, sonst vom Terminal.\n"
    "            --passphrase-file DATEI  das Passwort ist die erste Zeile dieser Datei\n"
    "            -i, --identity DATEI  age-Schlüsseldatei (AGE-SECRET-KEY-1…) für eine Datei, die für\n"
    "                           Empfänger verschlüsselt ist; mehrfach möglich\n";

// Only the commands that take a package get the shared key help, so --passphrase-file for export
// is described in its own row instead.
std::string helpOf(const CommandInfo& info) {
    return std::string(info.help) + (info.takesFile ? kOpeningKeyHelp : "");
}

// The one-letter forms of the options scripts use most.
constexpr std::pair<char, std::string_view> kShortOptions[] = {
    {'a', "--all"},     {'s', "--session"}, {'o', "--output"},  {'r', "--rule"},
    {'n', "--dry-run"}, {'q', "--quiet"},   {'e', "--encrypt"}, {'i', "--identity"},
};

// Matches the whole name, case included; abbreviations are not accepted. The result points into
// the static table, so it stays valid, and is null for an unknown name, which callers turn into
// their own message.
const CommandInfo* findCommand(std::string_view name) {
    const auto info = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const CommandInfo& c) { return name == c.name; });
    return info == std::end(kCommands) ? nullptr : info;
}

// Requires a command that has a row, since the search result is dereferenced without a check for
// the end. Command::help and Command::version therefore must not be passed in.
const CommandInfo& commandInfo(Command command) {
    return *std::find_if(std::begin(kCommands), std::end(kCommands),
                         [&](const CommandInfo& c) { return c.command == command; });
}

// Expects the long form. This list has to agree with the branches of setValue: an option missing
// here would be treated as a flag, would refuse an attached value and would leave a separate one
// to be read as an operand.
bool takesValue(std::string_view option) {
    return option == "--output" || option == "--session" || option == "--rule" || option == "--account" ||
           option == "--kind" || option == "--diverged" || option == "--passphrase-file" ||
           option == "--recipient" || option == "--recipients-file" || option == "--identity";
}

// Flags only ever switch something on, so repeating one changes nothing. A name without a branch
// falls through silently; applyOption has already refused names the command's row does not list,
// so a flag added to a row needs its branch here too.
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
    } else if (option == "--mask-secrets") {
        a.maskSecrets = true;
    } else if (option == "--encrypt") {
        a.encrypt = true;
    } else if (option == "--scan") {
        a.scan = true;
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
        // The field has three states: unset means the user gave no wish, true and false are
        // explicit ones. Repeating the same option is accepted, and only the opposite one is an
        // error, whichever comes first.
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
        // The home form is the bare "~" or "~/" with more behind it. "~alice/projekt" is refused,
        // since another user's home is not a supported form.
        return side == "~" || side.starts_with("~/");
    }
    // A separator must follow the colon: "C:\x" and "C:/x" pass, while "C:" is too short and "C:x"
    // is relative to the drive's current folder. The cast matters because isalpha is undefined for
    // negative char values, which bytes of a UTF-8 name can be.
    const bool drive = side.size() >= 3 && std::isalpha(static_cast<unsigned char>(side[0])) &&
                       side[1] == ':' && (side[2] == '\\' || side[2] == '/');
    // Two backslashes start a share such as \\server\daten. The same share written with forward
    // slashes was already accepted by the first test.
    return drive || side.starts_with("\\\\");
}

// Repetition is treated in three ways. --kind and --diverged keep the last value, --output,
// --passphrase-file and --account refuse a second one, and --session, --rule, --recipient,
// --recipients-file and --identity collect their values in the order given. Values are checked for
// form only; whether a file, session or account exists is not asked here.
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
        // An empty value can arrive through "--output=" or as an empty argument, for instance from
        // an unset shell variable in quotes.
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
        // "/home/a=/srv/b=c" gives "/home/a" and "/srv/b=c". A source path that itself holds "="
        // cannot be expressed, as it would be cut at that sign. With "=/srv" or "/home/a=" one
        // side is empty, which the test below refuses like a relative path.
        const std::string from = value.substr(0, equals), to = value.substr(equals + 1);
        // A rule with a side left out or relative would be dropped or applied to nothing sensible.
        if (!isAbsoluteRuleSide(from, true) || !isAbsoluteRuleSide(to, false)) {
            throw UsageError("--rule braucht links einen absoluten Pfad des Quellrechners und rechts einen "
                             "absoluten Pfad (oder ~/…) dieses Rechners, erhalten: „" +
                             value + "“.");
        }
        a.rules.emplace_back(from, to);
    } else if (option == "--passphrase-file") {
        if (a.passphraseFile) {
            throw UsageError("--passphrase-file darf nur einmal angegeben werden.");
        }
        a.passphraseFile = value;
    } else if (option == "--recipient") {
        a.recipients.push_back(value);
    } else if (option == "--recipients-file") {
        a.recipientsFiles.push_back(value);
    } else if (option == "--identity") {
        a.identities.push_back(value);
    } else if (option == "--account") {
        if (a.account) {
            throw UsageError("--account darf nur einmal angegeben werden.");
        }
        a.account = value;
    }
}

// Sets one option given in its long form; `next` supplies the value of an option that takes one.
// `typed` is the option as written, for the message.
template <typename Next>
void applyOption(CliArguments& result, const CommandInfo& info, std::string_view typed,
                 std::string_view option, std::optional<std::string> attached, Next&& next) {
    // Comes before any value is fetched, so an option foreign to this command is reported as
    // unknown and not as lacking a value. It also catches short letters that exist but belong to
    // another command: "-o" for list becomes --output and is refused here.
    if (std::find(info.options.begin(), info.options.end(), option) == info.options.end()) {
        throw UsageError("Unbekannte Option „" + std::string(typed) + "“ für " + info.name + ".");
    }
    if (takesValue(option)) {
        // An attached value wins even when it is empty, so "--session=" does not swallow the
        // following argument. Only without one is next called, and that call moves the parser
        // forward by one argument.
        setValue(result, option, attached ? *attached : next(option));
    } else if (attached) {
        // Reached by a flag written with "=", such as "--json=1" or "--json=". Refusing it keeps
        // "--json=false" from switching JSON on.
        throw UsageError(std::string(option) + " nimmt keinen Wert.");
    } else {
        setFlag(result, option);
    }
}

// Only translates the letter; whether the command has the option is left to applyOption. The
// command is passed in just for the message.
std::string_view longFormOf(char letter, const CommandInfo& info) {
    for (const auto& [shortName, longName] : kShortOptions) {
        if (shortName == letter) {
            return longName;
        }
    }
    throw UsageError("Unbekannte Option „-" + std::string(1, letter) + "“ für " + info.name + ".");
}

// Expects the command's name in args[0] and starts behind it. Options and the operand may come in
// any order, which is why checks on what is missing or does not go together wait until the loop is
// done.
CliArguments parseCommandLine(const CommandInfo& info, const std::vector<std::string>& args) {
    CliArguments result;
    result.command = info.command;
    bool onlyOperands = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the argument after the current one and advances the loop's own index, so the value
        // is not parsed again as an option or operand. It is taken as it stands, even with a
        // leading dash: "--output -" means standard output, and "--output --json" names a file
        // "--json".
        const auto nextValue = [&](std::string_view option) {
            if (i + 1 >= args.size()) {
                throw UsageError(std::string(option) + " braucht einen Wert.");
            }
            return args[++i];
        };
        // Only the first "--" is a separator. Behind it everything is an operand, so a package
        // whose name starts with a dash can be given as "import -- -paket.zip".
        if (!onlyOperands && arg == "--") {
            onlyOperands = true;
        } else if (!onlyOperands && (arg == "--help" || arg == "-h")) {
            // Starts from a fresh result, so nothing parsed so far leaks into the help request.
            // Returning here also skips the checks below, so "export --help" works without
            // --output. An error in an earlier argument is still reported first, because it throws
            // before this one is reached.
            result = CliArguments{};
            result.command = Command::help;
            result.helpTopic = info.command;
            return result;
        } else if (!onlyOperands && arg.starts_with("--")) {
            // Cuts at the first "=" only: "--rule=/a=/b" becomes the option --rule with the value
            // "/a=/b". Without "=", find gives npos and substr keeps the whole argument.
            const auto equals = arg.find('=');
            const std::string_view option = std::string_view(arg).substr(0, equals);
            applyOption(result, info, option, option,
                        equals == std::string::npos ? std::nullopt : std::optional(arg.substr(equals + 1)),
                        nextValue);
        } else if (!onlyOperands && arg.size() > 1 && arg.front() == '-') {
            // "-nq": flags in a row; "-o FILE" or "-oFILE": an option with its value.
            for (std::size_t at = 1; at < arg.size(); ++at) {
                // Kept as the user wrote it, so that an error names "-o" and not the long form
                // they never typed.
                const std::string typed = {'-', arg[at]};
                const std::string_view option = longFormOf(arg[at], info);
                if (takesValue(option)) {
                    // Whatever follows the letter is its value: "-qoa.zip" sets quiet and then
                    // output to "a.zip". No "=" is stripped, so "-o=a.zip" names a file "=a.zip".
                    // When the letter comes last, the value is the next argument.
                    const bool rest = at + 1 < arg.size();
                    applyOption(result, info, typed, option,
                                rest ? std::optional(arg.substr(at + 1)) : std::nullopt, nextValue);
                    // The remaining characters were the value, so they must not be read as further
                    // letters.
                    break;
                }
                applyOption(result, info, typed, option, std::nullopt, nextValue);
            }
        } else if (!info.takesFile) {
            // A lone "-" also lands here or in the branches below, because the short-option branch
            // asks for more than one character.
            throw UsageError(std::string(info.name) + " nimmt keine Datei, erhalten: „" + arg + "“.");
        } else if (result.file) {
            throw UsageError("Nur eine Datei angeben, zusätzlich erhalten: „" + arg + "“.");
        } else {
            // For commands that take a package, "-" is stored like any other name and stands for
            // standard input.
            result.file = arg;
        }
    }

    // The loop has already limited the operand to one, so together these checks guarantee exactly
    // one package for inspect and import.
    if (info.takesFile && !result.file) {
        throw UsageError(std::string(info.name) + " braucht eine Export-Datei (.zip).");
    }
    // The options tested in this block also exist for other commands with other meanings; import,
    // for one, may go without --all and --session and then picks the sessions itself.
    if (result.command == Command::exportSessions) {
        if (!result.output) {
            throw UsageError("export braucht --output DATEI.");
        }
        // --archived and --kind only narrow or widen a choice and do not make one. Giving --all
        // together with --session is accepted.
        if (!result.all && result.sessions.empty()) {
            throw UsageError("export braucht --all oder mindestens ein --session ID.");
        }
        if (result.json && *result.output == "-") {
            throw UsageError("--json und --output - würden beide auf die Standardausgabe schreiben.");
        }
        // A passphrase file says what --encrypt would: encrypt with a passphrase.
        result.encrypt = result.encrypt || result.passphraseFile;
        // Runs after encrypt has been derived from the passphrase file, so "--passphrase-file F
        // --recipient K" is refused as well, although --encrypt was never typed. Tested earlier,
        // that pair would slip through.
        if (result.encrypt && (!result.recipients.empty() || !result.recipientsFiles.empty())) {
            throw UsageError("Entweder mit Passwort (--encrypt) oder für Empfänger (--recipient) "
                             "verschlüsseln, nicht beides.");
        }
    }
    // In practice this concerns inspect and import, since export does not accept --identity. A
    // package is opened either by passphrase or by key files, of which there may be several.
    if (result.passphraseFile && !result.identities.empty()) {
        throw UsageError("--passphrase-file und --identity schließen sich aus.");
    }
    // One option asks for Claude to be ended first, the other accepts that it keeps running, so
    // both together have no meaning.
    if (result.quitApp && result.ignoreRunningApp) {
        throw UsageError("--quit-app und --ignore-running-app schließen sich aus.");
    }
    return result;
}

constexpr const char* kExitText =
    "Rückgabewert: 0 bei Erfolg, 1 bei einem Fehler, 2 bei falschem Aufruf, 3 wenn ein Import\n"
    "geschrieben hat, die Prüfung danach aber Probleme fand.\n";

} // namespace

// Expects the arguments without the program's name, so the first one is the command. Options
// cannot stand before it: "--json list" is reported as an unknown command. The result is either
// complete and checked or a UsageError is thrown.
CliArguments parseArguments(const std::vector<std::string>& args) {
    CliArguments result;
    if (args.empty()) {
        throw UsageError("Es fehlt ein Befehl.");
    }
    const std::string& first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        result.command = Command::help;
        // Only the word form takes a topic: "help import" shows the help of import, whereas
        // "--help import" gives the general help. Without a topic, helpTopic stays as a new result
        // has it.
        if (first == "help" && args.size() > 1) {
            const CommandInfo* topic = findCommand(args[1]);
            if (topic == nullptr) {
                throw UsageError("Unbekannter Befehl „" + args[1] + "“.");
            }
            result.helpTopic = topic->command;
        }
        return result;
    }
    if (first == "--version" || first == "-V") {
        result.command = Command::version;
        return result;
    }
    // Looked up before any option is parsed, as the row decides which options and operands are
    // valid.
    const CommandInfo* info = findCommand(first);
    if (info == nullptr) {
        throw UsageError("Unbekannter Befehl „" + first + "“.");
    }
    try {
        return parseCommandLine(*info, args);
    } catch (const UsageError& error) {
        // Thrown again with the command's name, which the parsing helpers leave out, so that
        // usageHint can point to that command's help. Errors raised above, before a command is
        // known, go out without it.
        throw UsageError(error.what(), info->name);
    }
}

// An empty command means the error arose before a command was recognised, so the hint leads to the
// general help with its list of commands.
std::string usageHint(const UsageError& error) {
    return error.command.empty() ? "wanderkiste-cli --help zeigt die Befehle."
                                 : "wanderkiste-cli " + error.command + " --help zeigt die Optionen.";
}

// Each synopsis ends with its own line break and has its continuation lines already indented, so
// the pieces are simply strung together. helpText embeds the result as well.
std::string usageText() {
    std::string text = "Aufruf:\n";
    for (const auto& info : kCommands) {
        text += std::string("  wanderkiste-cli ") + info.synopsis;
    }
    return text + "  wanderkiste-cli --help | COMMAND --help | --version\n";
}

std::string helpText() {
    std::string text = "wanderkiste-cli – Sitzungen des Code-Tabs von Claude auf einen anderen Rechner "
                       "mitnehmen.\n\n" +
                       usageText() + "\nBefehle:\n";
    for (const auto& info : kCommands) {
        // Pads the name to 10 columns, which with the two leading spaces makes the 12 that the
        // help lines are indented by: "inspect" has 7 letters and gets 3 spaces. A name may have
        // at most 10 letters, because the subtraction is unsigned and would wrap to a huge count.
        text += std::string("  ") + info.name + std::string(10 - std::string_view(info.name).size(), ' ') +
                helpOf(info) + "\n";
    }
    return text +
           "Umgebung:\n"
           "  WANDERKISTE_HOME, WANDERKISTE_APPDIR, WANDERKISTE_CONFIGDIR, CLAUDE_CONFIG_DIR\n"
           "            verlegen den Home-Ordner und die Datenordner von Claude.\n"
           "  WANDERKISTE_PASSPHRASE\n"
           "            das Passwort für export --encrypt, inspect und import verschlüsselter Dateien.\n"
           "\n" +
           kExitText +
           "Fehler erscheinen auf der Standardfehlerausgabe, der Fortschritt dort nur auf einem Terminal.\n";
}

// Needs a command that has a row in the table, as commandInfo does. A helpTopic set by the parser
// meets this, since it is taken from such a row. The name is not padded in front of the help here,
// so its first line starts at the left edge.
std::string commandHelpText(Command command) {
    const CommandInfo& info = commandInfo(command);
    return std::string("Aufruf:\n  wanderkiste-cli ") + info.synopsis + "\n" + helpOf(info) + "\n" +
           kExitText;
}

} // namespace wk::cli
