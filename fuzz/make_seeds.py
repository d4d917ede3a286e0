#!/usr/bin/env python3
"""Writes the seed corpora for the fuzz targets (nothing binary is kept in the repository).

usage: make_seeds.py <seed_writer executable> <corpus folder>

Creates <corpus>/{manifest,zip,age,rewrite,pathmapper,secrets}; the manifest, one ZIP and the age files come from the
program's own writers (seed_writer), the rest from here.
"""
import io
import json
import os
import stat
import subprocess
import sys
import zipfile


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    """entries: (name, bytes, unix mode or None)"""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 10, 0, 0))
            info.compress_type = compression
            if mode is not None:
                info.external_attr = mode << 16
            if name.endswith("/"):
                info.external_attr |= 0x10
            z.writestr(info, data)
    return buffer.getvalue()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    seed_writer, corpus = sys.argv[1], sys.argv[2]
    subprocess.run([seed_writer, corpus], check=True)

    manifest = json.loads(open(os.path.join(corpus, "manifest", "encoded.json"), encoding="utf-8").read())
    small = dict(manifest, sessions=[], memories=[])
    small.pop("folders", None)
    write(os.path.join(corpus, "manifest", "minimal.json"), json.dumps(small))
    write(os.path.join(corpus, "manifest", "escaped.json"), json.dumps(manifest, ensure_ascii=True))

    a = os.path.join(corpus, "age")
    key = open(os.path.join(a, "key.age"), "rb").read()
    write(os.path.join(a, "truncated.age"), key[: len(key) // 2])
    write(os.path.join(a, "flipped.age"), key[:300] + bytes([key[300] ^ 1]) + key[301:])
    write(os.path.join(a, "foreign-stanza.age"), b"age-encryption.org/v1\n-> ssh-ed25519 AAAA\nAAAA\n--- AAAA\n")

    z = os.path.join(corpus, "zip")
    write(os.path.join(z, "plain.zip"),
          zip_bytes([("a/", b"", 0o40755), ("a/b.txt", b"hallo\n" * 20, 0o100644), ("c.json", b"{}", None)]))
    write(os.path.join(z, "stored.zip"),
          zip_bytes([("x/y/z.jsonl", b'{"cwd":"/home/alice"}\n', 0o100600)], zipfile.ZIP_STORED))
    write(os.path.join(z, "umlaut.zip"), zip_bytes([("Ärger/über.txt", "ß".encode(), None)]))
    write(os.path.join(z, "backslash.zip"), zip_bytes([("win\\pfad\\datei.txt", b"x", None)]))
    write(os.path.join(z, "dotdot.zip"), zip_bytes([("../draussen.txt", b"x", None)]))
    write(os.path.join(z, "link.zip"), zip_bytes([("verweis", b"/etc/passwd", stat.S_IFLNK | 0o777)]))
    write(os.path.join(z, "dup.zip"), zip_bytes([("d.txt", b"1", None), ("d.txt/", b"", 0o40755)]))

    r = os.path.join(corpus, "rewrite")
    lines = [
        '{"type":"user","cwd":"/home/alice/projekt","message":{"content":"cd /home/alice"}}\n',
        '{"cwd":"C:\\\\Users\\\\Alice\\\\Code","paths":["D:/Daten/\\u00c4rger/x","c:/users/alice"]}\n',
        '{"a":"/Users/J\\u00fcrgen/Code/\\ud83d\\ude00","b":"/home/alice\\n","c":"unterminated\n',
        '{"sessionId":"s","bridgeSessionIds":["x"],"chromeTabGroupId":3,"cwd":"/home/alice/x"}',
        '["/home/alice", "/home/alicex", "/home/alice/", 1, null, true]',
    ]
    for i, line in enumerate(lines):
        write(os.path.join(r, "line%d.json" % i), line)

    p = os.path.join(corpus, "pathmapper")
    cases = [
        "/home/alice\0/home/bob\0/home/alice/projekt",
        "C:\\Users\\Alice\\\0/home/alice\0c:/users/ALICE/Code",
        "/Users/Ju\u0308rgen\0/srv\0/Users/J\u00fcrgen/x",
        "\t/a/\u0301\0/b\0/a/\u0301/c",
        "C:/\0D:/\0C:\\\\x",
    ]
    for i, case in enumerate(cases):
        write(os.path.join(p, "case%d" % i), case)

    # Keys in the documented formats, put together here rather than kept as text.
    s = os.path.join(corpus, "secrets")
    key = "AKIA" + "Q7ZX" * 4
    token = "ghp_" + "Fake0z" * 6
    pem = "-----BEGIN " + "PRIVATE KEY-----\\n" + "QUJD" * 16 + "\\n-----END " + "PRIVATE KEY-----"
    secrets = [
        '{"type":"user","message":{"content":"Schl\\u00fcssel:\\n%s\\t\\"ok\\""}}\n' % key,
        '{"toolUseResult":{"stdout":"%s\\nDanach"},"id":"\\u0041KIA%s"}\n' % (pem, "Q7ZX" * 4),
        '{"c":"{\\"password\\": \\"Kq7vB2mZ9xLp\\"}","t":"\\ud83d %s' % token,
        "DB_PASSWORD=Kq7vB2mZ9xLp\napi_key: <dein Schl\u00fcssel>\n%s\n" % token,
    ]
    for i, seed in enumerate(secrets):
        write(os.path.join(s, "seed%d" % i), seed)


if __name__ == "__main__":
    main()
