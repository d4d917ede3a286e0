// Writes the seeds that only this program's own writers can make: seed_writer <corpus folder>
// creates <corpus>/manifest/encoded.json, <corpus>/zip/package.zip and <corpus>/age/*.age.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "package/AgeEncryption.h"
#include "package/Manifest.h"
#include "package/ZipWriter.h"

namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, since an ofstream does not, and replaces a file of the
// same name, so a corpus can be written over again.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The ids here are repeated by hand in main: the session id names the file under sessions, the
// transcript id and project folder name the path under transcripts. Change them together, or the
// package no longer matches its manifest.
wk::Manifest sampleManifest() {
    wk::Manifest m;
    m.createdAt = "2024-05-01T10:00:00Z";
    m.createdBy = wk::kCreatedBy;
    m.sourceOS = wk::kSourceOS;
    m.sourceHome = "/home/alice";
    wk::ManifestSession s;
    s.sessionId = "local_0a1b2c3d";
    s.accountId = "acc-1";
    s.title = "Größere Änderung";
    s.cwd = "/home/alice/projekt";
    // Milliseconds since 1970: 1714557600 seconds is the same instant as createdAt, 10:00 UTC on 1
    // May 2024.
    s.lastActivityAt = 1714557600000.0;
    s.isArchived = false;
    s.transcripts.push_back({"5f0c-11", "-home-alice-projekt", "/home/alice/projekt", true});
    s.fileHistory = std::vector<std::string>{"5f0c-11"};
    m.sessions.push_back(s);
    m.memories.push_back({"-home-alice-projekt", "/home/alice/projekt"});
    m.folders = std::vector<wk::ManifestFolder>{{"-home-alice-projekt", "/home/alice/projekt", 3, true}};
    return m;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_writer <corpus folder>\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    const std::string manifest = wk::encodeManifest(sampleManifest());
    write(corpus / "manifest" / "encoded.json", manifest);

    const fs::path tree = corpus / "zip-source";
    // Clears what an interrupted earlier run may have left in the source tree.
    fs::remove_all(tree);
    write(tree / "manifest.json", manifest);
    write(tree / "sessions" / "local_0a1b2c3d.json", R"({"sessionId":"local_0a1b2c3d","cwd":"/home/alice"})");
    write(tree / "transcripts" / "-home-alice-projekt" / "5f0c-11.jsonl",
          "{\"type\":\"user\",\"cwd\":\"/home/alice/projekt\"}\n");
    // Stays empty, so the archive also gets a folder entry that no file path implies.
    fs::create_directories(tree / "leer");
    fs::create_directories(corpus / "zip");
    wk::ZipWriter writer(corpus / "zip" / "package.zip");
    for (const char* name : {"leer", "manifest.json", "sessions/local_0a1b2c3d.json",
                             "transcripts/-home-alice-projekt/5f0c-11.jsonl"}) {
        if (fs::is_directory(tree / name)) {
            writer.addDirectory(name);
        } else {
            writer.addFile(name, tree / name);
        }
    }
    // The source tree goes only after the archive is finished, so its files exist for as long as
    // the writer may need them.
    writer.finish();
    fs::remove_all(tree);

    // Encrypted files the age harness can open: by its passphrase and for its key, and the ZIP
    // written encrypted (its large entries would carry data descriptors).
    const auto encrypt = [&](const std::string& plain, const wk::AgeEncryptTo& to) {
        std::string sealed;
        wk::ageEncrypt(
            [&, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
                // Hands out the plain text piece by piece and returns 0 once it is used up. With
                // 70000 bytes and a buffer of 65536, the calls give 65536, 4464 and then 0.
                const std::size_t n = std::min(size, plain.size() - at);
                plain.copy(buffer, n, at);
                at += n;
                return n;
            },
            [&](std::string_view piece) { sealed += piece; }, to);
        return sealed;
    };
    wk::AgeEncryptTo byPassphrase;
    byPassphrase.passphrase = wk::fuzz::kAgePassphrase;
    byPassphrase.workFactor = wk::fuzz::kAgeWorkFactor;
    wk::AgeEncryptTo forKey;
    // The recipient is derived from the harness's own identity, so that identity opens the files
    // sealed for it.
    forKey.recipients = {wk::ageRecipientOf(wk::parseAgeIdentities(wk::fuzz::kAgeIdentity).front())};
    write(corpus / "age" / "passphrase.age", encrypt(manifest, byPassphrase));
    // age seals its payload in chunks of 64 KiB, so 70000 bytes need a second, shorter chunk; the
    // next seed covers empty plain text.
    write(corpus / "age" / "key.age", encrypt(std::string(70000, 'x'), forKey));
    write(corpus / "age" / "empty.age", encrypt("", forKey));
    return 0;
}
