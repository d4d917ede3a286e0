#!/usr/bin/env python3
"""Writes a demo data tree for Wanderkiste: two accounts with a few dozen sessions, transcripts,
companion folders, project memory, file history and a small Git project. Every fifth session was run
in the terminal: it has a transcript (titled by the assistant) but no entry of the desktop app.

Usage: gen_demo.py ROOT [--user NAME] [--seed N] [--sessions N] [--home-text PATH]

Layout below ROOT:
  home/<user>/                    the home folder (WANDERKISTE_HOME)
  home/<user>/.config/Claude      the desktop app's data (WANDERKISTE_APPDIR)
  home/<user>/.claude             the configuration folder (WANDERKISTE_CONFIGDIR)
  home/<user>/Projekte/...        the sessions' working folders; "wanderweg" is a Git project
"""

import argparse
import json
import os
import random
import subprocess
import time
from pathlib import Path

PROJECTS = [
    ("wanderweg", "Wanderweg-App"),
    ("rechnungen", "Rechnungen"),
    ("heizungs-steuerung", "Heizungssteuerung"),
    ("website", "Website"),
    ("datenanalyse", "Datenanalyse"),
    ("notizen", "Notizen"),
]

TITLES = [
    "Parser für CSV-Import schreiben",
    "Login-Seite überarbeiten",
    "Tests für die Rechnungsnummern",
    "Fehler beim Speichern der Einstellungen",
    "Übersetzungen ergänzen",
    "Datenbank-Migration vorbereiten",
    "PDF-Export der Rechnungen",
    "Temperaturkurve glätten",
    "README auf Deutsch umstellen",
    "Abhängigkeiten aktualisieren",
    "Suchfunktion beschleunigen",
    "Dunkles Design für die Startseite",
    "Zeitzonen-Fehler im Kalender",
    "Kommandozeilen-Optionen aufräumen",
    "Berichte als Excel-Datei",
    "Caching für die Kartenansicht",
    "Routenplanung mit Höhenprofil",
    "Benachrichtigungen per E-Mail",
    "Barrierefreiheit prüfen",
    "Logging vereinheitlichen",
    "Import alter Wanderdaten",
    "Schnittstelle für die Wetterdaten",
    "Refactoring der Nutzerverwaltung",
    "Speicherleck im Hintergrunddienst",
    "Diagramme für den Monatsbericht",
    "Build-Skript für die Veröffentlichung",
    "Sitzung 2: Heizplan",
    "Sitzung 10: Heizplan",
    "Fotos zu Wegpunkten hochladen",
    "Offline-Modus der App",
    "Rechnungsvorlage gestalten",
    "Statistik der gelaufenen Kilometer",
    "Sicherungskopien automatisieren",
    "Code-Review der Zahlungsanbindung",
    "Mehrsprachige Fehlermeldungen",
    "Aufräumen alter Branches",
]


def project_key(path: str) -> str:
    """The desktop app's rule: every UTF-16 code unit that is not an ASCII letter or digit becomes "-"."""
    key = []
    for ch in path:
        if ch.isascii() and ch.isalnum():
            key.append(ch)
        else:
            key.append("-" * (len(ch.encode("utf-16-le")) // 2))
    return "".join(key)


def write(path: Path, data: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(data, encoding="utf-8")


def iso(ms: int) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms / 1000)) + ".000Z"


def transcript(cwd: str, title: str, lines: int, rng: random.Random, last_ms: int, terminal: bool = False) -> str:
    rows = []
    for i in range(lines):
        role = "user" if i % 2 == 0 else "assistant"
        text = f"{title} – Schritt {i + 1}. " + " ".join(
            rng.choice(["Datei", "Funktion", "Test", "Pfad", "Ordner", "Fehler", "Ergebnis", "Änderung"])
            for _ in range(rng.randint(20, 160))
        )
        stamp = iso(last_ms - (lines - 1 - i) * 60_000)
        rows.append(json.dumps({"type": role, "cwd": cwd, "timestamp": stamp, "message": {"role": role, "content": text}},
                               ensure_ascii=False))
    if terminal:
        # The assistant names a terminal session itself, near the end of its transcript.
        rows.append(json.dumps({"type": "ai-title", "aiTitle": title}, ensure_ascii=False))
    return "\n".join(rows) + "\n"


def make_git_project(folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    write(folder / "README.md", "# Wanderweg-App\n\nPlant Wanderungen mit Höhenprofil.\n")
    write(folder / "src" / "route.py", "def laenge(punkte):\n    return sum(p.abstand for p in punkte)\n")
    write(folder / ".gitignore", "build/\n")
    write(folder / "build" / "app.bin", "x" * 4096)
    env = dict(os.environ, GIT_AUTHOR_NAME="Demo", GIT_AUTHOR_EMAIL="demo@example.org",
               GIT_COMMITTER_NAME="Demo", GIT_COMMITTER_EMAIL="demo@example.org")
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "Erster Stand"]):
        subprocess.run(["git", "-C", str(folder)] + args, check=True, env=env)
    write(folder / "notizen.txt", "Noch nicht eingecheckt.\n")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--user", default="anna")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--sessions", type=int, default=len(TITLES))
    parser.add_argument("--home-text", help="home path written into the sessions (default: the real folder)")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    home = Path(args.root).resolve() / "home" / args.user
    app_dir = home / ".config" / "Claude"
    config_dir = home / ".claude"
    index = app_dir / "claude-code-sessions"
    accounts = [
        ("3f2a9c1e-7b44-4d0a-9a51-2c8e6f1d0b97", "b71d0e44-5c2f-4e8b-8d3a-6f9e1a2b3c4d"),
        ("a5c81f02-19de-4b6e-b0f3-7d2e9c4a8b15", "0e6d4b3a-2f1c-4a5b-9e8d-7c6b5a4f3e2d"),
    ]

    home_text = args.home_text or str(home)
    count = max(0, min(args.sessions, len(TITLES)))
    # Only the projects the sessions use get a folder, so a small store lacks some of them.
    make_git_project(home / "Projekte" / "wanderweg")
    for name, _ in PROJECTS[1:count]:
        write(home / "Projekte" / name / "LIESMICH.txt", f"Projekt {name}\n")

    now_ms = int(time.time() * 1000)
    for i, title in enumerate(TITLES[:count]):
        account_id, org_id = accounts[0] if i % 3 != 2 else accounts[1]
        project, _ = PROJECTS[i % len(PROJECTS)]
        cwd = f"{home_text}/Projekte/{project}"
        key = project_key(cwd)
        session_id = f"local_{rng.getrandbits(64):016x}"
        cli_id = "%08x-%04x-4%03x-%04x-%012x" % (rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(12),
                                                 0x8000 | rng.getrandbits(14), rng.getrandbits(48))
        last = now_ms - i * 37 * 60 * 60 * 1000 - rng.randint(0, 3_600_000)
        entry = {
            "sessionId": session_id,
            "title": title,
            "cwd": cwd,
            "createdAt": last - 3_600_000,
            "lastActivityAt": last,
            "isArchived": i % 9 == 8,
            "model": "claude-sonnet",
        }
        terminal = i % 5 == 3
        has_transcript = terminal or i % 11 != 5  # a few sessions lost their transcript
        if has_transcript:
            entry["cliSessionId"] = cli_id
            lines = rng.choice([4, 10, 30, 120, 600])
            write(config_dir / "projects" / key / f"{cli_id}.jsonl", transcript(cwd, title, lines, rng, last, terminal))
            if i % 4 == 0:
                write(config_dir / "projects" / key / cli_id / "tool-results" / "ausgabe.json",
                      json.dumps({"cwd": cwd, "ergebnis": "ok"}, ensure_ascii=False))
            if i % 3 == 0:
                write(config_dir / "file-history" / cli_id / "route.py@v1", "def laenge(): pass\n")
        if not terminal:
            write(index / account_id / org_id / f"{session_id}.json", json.dumps(entry, ensure_ascii=False))

    for name, _ in PROJECTS[:3]:
        key = project_key(f"{home_text}/Projekte/{name}")
        write(config_dir / "projects" / key / "memory" / "MEMORY.md", f"# Merkzettel {name}\n- Tests zuerst.\n")

    print(home)


if __name__ == "__main__":
    main()
