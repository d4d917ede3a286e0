/*
 * Checks what opening an export package does on disk and which archives it turns down. The tests
 * build small ZIPs, with writeZip for ordinary ones and writeRawZip for names and links of other
 * or hostile origin, hand them to openPackage and then look at the package object and at the
 * temporary folder. The fixture points TMPDIR at a folder of its own, so whatever a refused or
 * released package leaves behind can be found there. Further tests cover the cleaning up after
 * earlier runs, encrypted packages and entries that are unpacked only later.
 */
#include "import/ImportPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "core/TransferError.h"
#include "support/TestSupport.h"
#include "support/ZipBuilding.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The smallest manifest the tests need, valid as it stands, so a test can spoil one field and know
// what the refusal is about. It names a transcript that most archives here do not contain; opening
// succeeds all the same.
Manifest sampleManifest() {
    Manifest m;
    m.createdAt = "2025-03-01T14:05:09Z";
    m.createdBy = "Wanderkiste Linux 1.1";
    m.sourceOS = "macos";
    m.sourceHome = "/Users/max";
    ManifestSession s;
    s.sessionId = "local_1";
    s.title = "Erste Sitzung";
    s.cwd = "/Users/max/app";
    s.transcripts.push_back({"cli-1", "-Users-max-app", "/Users/max/app", std::nullopt});
    m.sessions.push_back(s);
    return m;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Names that end in a slash become folders, all others files with the given bytes. Without
// encryptTo the result is a plain ZIP. The entries keep the order of the list.
void writeZip(const fs::path& zip, const Entries& entries, const AgeEncryptTo* encryptTo = nullptr) {
    ZipWriter writer(zip, encryptTo);
    for (const auto& [name, bytes] : entries) {
        if (!name.empty() && name.back() == '/') {
            writer.addDirectory(name);
        } else {
            writer.addBytes(name, bytes);
        }
    }
    // A ZIP carries its directory behind the entries, so this has to come after the last one.
    writer.finish();
}

std::vector<fs::path> extractionFolders(const fs::path& tmp) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmp)) {
        // Goes by the prefix alone and not by type, so the lock file beside an extraction folder
        // is found too. An empty result therefore means that neither is left.
        if (e.path().filename().string().rfind("wanderkiste-import-", 0) == 0) {
            found.push_back(e.path());
        }
    }
    return found;
}

class ImportPackageTest : public ::testing::Test {
  protected:
    // Has to stay the first member: the two below are initialised from it, and members are
    // destroyed in reverse order, so the setting of TMPDIR ends before this folder does.
    TempDir dir;
    // Extraction folders go to a temporary folder of this test alone, so leftovers can be counted.
    fs::path tmp = dir / "tmp";
    test::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").string()};

    // openPackage refuses a TMPDIR that does not exist, so the folder is made before each test.
    void SetUp() override { fs::create_directories(tmp); }

    // Returns the message of the error that opening throws. If opening succeeds, the package is
    // dropped at once and the text is "(kein Fehler)", which matches none of the expected
    // messages.
    std::string refusal(const fs::path& zip) {
        return test::transferMessage([&] { openPackage(zip); });
    }
};

TEST_F(ImportPackageTest, OpensPackageAndRemovesItsFolderOnRelease) {
    const Manifest manifest = sampleManifest();
    const fs::path zip = dir / "paket.zip";
    writeZip(zip, {{"manifest.json", encodeManifest(manifest)}, {"sessions/local_1.json", "{}"}});

    auto package = openPackage(zip);
    EXPECT_EQ(package->zip, zip);
    EXPECT_EQ(package->area.parent_path(), tmp);
    EXPECT_EQ(package->folder.parent_path(), package->area);
    const std::string name = package->area.filename().string();
    // The prefix has 19 characters and the UUID 36, so 55 in all. Asserted, because substr(19)
    // below throws on a name shorter than that.
    ASSERT_EQ(name.size(), std::string("wanderkiste-import-").size() + 36);
    const std::string uuid = name.substr(19);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // A UUID is grouped 8-4-4-4-12, which puts its dashes at 8, 13, 18 and 23. Everything else
        // must be a hex digit, with the letters in upper case.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(dash ? uuid[i] == '-' : std::isxdigit(uuid[i]) && !std::islower(uuid[i])) << uuid;
    }
    EXPECT_EQ(package->manifest.sessions, manifest.sessions);
    EXPECT_EQ(package->manifest.sourceHome, "/Users/max");
    EXPECT_TRUE(fs::is_regular_file(package->folder / "manifest.json"));
    EXPECT_EQ(test::slurp(package->folder / "sessions" / "local_1.json"), "{}");

    // Opening the same ZIP again yields an area of its own, so releasing one package must not take
    // the other's files away.
    auto second = openPackage(zip);
    EXPECT_NE(second->area, package->area);
    // Copied because the package that holds the path is gone after the reset.
    const fs::path first = package->area;
    package.reset();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second->folder));
    second.reset();
    EXPECT_TRUE(extractionFolders(tmp).empty());
}

TEST_F(ImportPackageTest, AcceptsEveryVersionBelowTwo) {
    // There is no lower bound: zero and negative numbers open too, and the version is handed on as
    // it was written.
    for (std::int64_t version : {1, 0, -3}) {
        Manifest m = sampleManifest();
        m.version = version;
        const fs::path zip = dir / ("v" + std::to_string(version) + ".zip");
        writeZip(zip, {{"manifest.json", encodeManifest(m)}});
        EXPECT_EQ(openPackage(zip)->manifest.version, version);
    }
}

TEST_F(ImportPackageTest, RefusalsReportTheFirstFailingCheckAndLeaveNothing) {
    auto manifestWith = [](const std::string& format, std::int64_t version) {
        Manifest m = sampleManifest();
        m.format = format;
        m.version = version;
        return encodeManifest(m);
    };
    // Shared by the cases where no file of that name lies at the top level. A manifest in a
    // subfolder is not searched for, and a folder called manifest.json does not count.
    const std::string missing = "Keine Export-Datei von Wanderkiste (manifest.json fehlt).";
    struct Case {
        std::string name;
        Entries entries;
        std::string expected; // whole message, or a prefix ending in ": "
    };
    // The case "both" has a wrong format and a version that is too new; it expects the format
    // message, so the format is checked first. "blank" and "capital" show that the format must
    // match exactly, without trimming and with regard to case.
    const std::vector<Case> cases = {
        {"nested", {{"export/manifest.json", manifestWith("claude-wanderkiste", 1)}}, missing},
        {"deeper", {{"a/b/manifest.json", manifestWith("claude-wanderkiste", 1)}}, missing},
        {"empty", {{"sessions/", ""}}, missing},
        {"folder", {{"manifest.json/", ""}}, missing},
        {"notjson", {{"manifest.json", "{ kein json"}}, "manifest.json ist nicht lesbar: "},
        {"nokey",
         {{"manifest.json", R"({"format":"claude-wanderkiste","version":1})"}},
         "manifest.json ist nicht lesbar: "},
        {"badid",
         {{"manifest.json",
           [] {
               // The bad id has to pass encodeManifest, so that it is the reading side that
               // refuses it.
               Manifest m = sampleManifest();
               m.sessions[0].sessionId = "../a";
               return encodeManifest(m);
           }()}},
         "manifest.json ist nicht lesbar: "},
        {"blank",
         {{"manifest.json", manifestWith("claude-wanderkiste ", 1)}},
         "Unbekanntes Format \xE2\x80\x9E"
         "claude-wanderkiste \xE2\x80\x9C."},
        {"capital",
         {{"manifest.json", manifestWith("Claude-wanderkiste", 1)}},
         "Unbekanntes Format \xE2\x80\x9E"
         "Claude-wanderkiste\xE2\x80\x9C."},
        {"both",
         {{"manifest.json", manifestWith("other", 5)}},
         "Unbekanntes Format \xE2\x80\x9Eother\xE2\x80\x9C."},
        {"v2",
         {{"manifest.json", manifestWith("claude-wanderkiste", 2)}},
         "Die Datei stammt von einer neueren Version (Format 2)."},
        {"v10",
         {{"manifest.json", manifestWith("claude-wanderkiste", 10)}},
         "Die Datei stammt von einer neueren Version (Format 10)."},
    };
    for (const auto& c : cases) {
        const fs::path zip = dir / (c.name + ".zip");
        writeZip(zip, c.entries);
        const std::string message = refusal(zip);
        // An expected text ending in ": " is followed by a detail from the parser, whose wording
        // is not fixed here. Then only the beginning is compared, and something must follow it.
        if (c.expected.size() >= 2 && c.expected.substr(c.expected.size() - 2) == ": ") {
            EXPECT_EQ(message.rfind(c.expected, 0), 0u) << c.name << ": " << message;
            EXPECT_GT(message.size(), c.expected.size()) << c.name;
        } else {
            EXPECT_EQ(message, c.expected) << c.name;
        }
        // Most of these refusals need the manifest to be read first, so whatever was set up for
        // that has to be gone again.
        EXPECT_TRUE(extractionFolders(tmp).empty()) << c.name;
    }
}

TEST_F(ImportPackageTest, UnsafeArchivesAreRefusedWithoutWritingAnything) {
    const std::string manifest = encodeManifest(sampleManifest());
    const fs::path outside = dir / "outside";
    struct Case {
        std::string name;
        std::vector<test::RawEntry> entries;
    };
    // Every archive starts with a good manifest, so the refusal must come from the second entry.
    // The third field is empty for a file and holds the target for the link. A name that mixes
    // slashes and backslashes is refused here, while one with backslashes throughout is accepted
    // in a later test.
    const std::vector<Case> cases = {
        {"traversal", {{"manifest.json", manifest, ""}, {"../outside/escaped.txt", "x", ""}}},
        {"inner-dotdot", {{"manifest.json", manifest, ""}, {"a/../../outside/x", "x", ""}}},
        {"absolute", {{"manifest.json", manifest, ""}, {(outside / "absolute.txt").string(), "x", ""}}},
        {"drive", {{"manifest.json", manifest, ""}, {"C:/x.txt", "x", ""}}},
        {"empty-component", {{"manifest.json", manifest, ""}, {"a//b.txt", "x", ""}}},
        {"control", {{"manifest.json", manifest, ""}, {"a\x01b.txt", "x", ""}}},
        {"duplicate", {{"manifest.json", manifest, ""}, {"manifest.json", "{}", ""}}},
        {"symlink", {{"manifest.json", manifest, ""}, {"link", "", outside.string()}}},
        {"mixed-separators", {{"manifest.json", manifest, ""}, {"sessions/a\\..\\..\\x", "x", ""}}},
    };
    for (const auto& c : cases) {
        // Does nothing if the folder is already there; it stays the same for all cases and has to
        // be empty after each.
        fs::create_directories(outside);
        const fs::path zip = dir / (c.name + ".zip");
        test::writeRawZip(zip, c.entries);
        const std::string message = refusal(zip);
        EXPECT_EQ(message.rfind("ZIP fehlgeschlagen: ", 0), 0u) << c.name << ": " << message;
        EXPECT_TRUE(extractionFolders(tmp).empty()) << c.name;
        EXPECT_TRUE(fs::is_empty(outside)) << c.name;
        // Counts everything in the temporary folder, so a file that escaped under some other name
        // would be noticed, which the search by prefix would miss.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 0) << c.name;
    }
}

TEST_F(ImportPackageTest, NotAZipLeavesNoFolder) {
    const fs::path zip = dir / "kein.zip";
    test::put(zip, "Das ist keine ZIP-Datei.");
    const std::string message = refusal(zip);
    // A file that is no ZIP at all gets the same opening words as an archive with a bad entry.
    EXPECT_EQ(message.rfind("ZIP fehlgeschlagen: ", 0), 0u) << message;
    EXPECT_TRUE(extractionFolders(tmp).empty());
}

// Transcripts are personal: on a shared temporary folder nobody else may read them.
TEST_F(ImportPackageTest, ExtractionIsPrivateToTheUser) {
    const fs::path zip = dir / "p.zip";
    writeZip(zip, {{"manifest.json", encodeManifest(sampleManifest())}, {"sessions/local_1.json", "{}"}});
    auto package = openPackage(zip);
    // The mask covers the set-id and sticky bits as well as the nine access bits, so the
    // comparisons below ask for exactly 0700 on folders and 0600 on files.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(package->area), fs::perms::owner_all);
    EXPECT_EQ(mode(package->folder), fs::perms::owner_all);
    EXPECT_EQ(mode(package->folder / "sessions"), fs::perms::owner_all);
    EXPECT_EQ(mode(package->folder / "sessions" / "local_1.json"),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ImportPackageTest, ThePackageMustBeARegularFileAndTheTemporaryFolderMustExist) {
    const fs::path fifo = dir / "pipe.zip";
    // Nobody writes to this pipe. A plain blocking open for reading would wait forever, so the
    // test would hang instead of failing if the kind of file were not found out first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(refusal(fifo), "Die Export-Datei „" + fifo.string() + "“ ist keine gewöhnliche Datei.");
    EXPECT_EQ(refusal(dir.path()), "Die Export-Datei „" + dir.path().string() + "“ ist ein Ordner.");
    EXPECT_TRUE(extractionFolders(tmp).empty());

    const fs::path zip = dir / "p.zip";
    writeZip(zip, {{"manifest.json", encodeManifest(sampleManifest())}});
    // Overrides the fixture's setting until the end of the test. The ZIP itself is good, so the
    // missing folder is the only reason left to refuse it.
    test::ScopedEnv gone("TMPDIR", (dir / "fehlt").string());
    EXPECT_EQ(refusal(zip),
              "Der temporäre Ordner „" + (dir / "fehlt").string() + "“ fehlt oder ist kein Ordner (TMPDIR).");
}

// What an interrupted run left over a day ago goes at the next opening; younger folders (another
// window may be using them) and other names stay.
TEST_F(ImportPackageTest, StaleExtractionFoldersAreRemoved) {
    // One reference time for all ages, so that 25 and 23 hours lie an hour to either side of the
    // one-day limit.
    const auto now = fs::file_time_type::clock::now();
    test::put(tmp / "wanderkiste-import-alt" / "manifest.json", "{}");
    // The time is set after the file is put inside, because creating an entry in a folder renews
    // the folder's own time.
    fs::last_write_time(tmp / "wanderkiste-import-alt", now - std::chrono::hours(25));
    test::put(tmp / "wanderkiste-import-jung" / "manifest.json", "{}");
    fs::last_write_time(tmp / "wanderkiste-import-jung", now - std::chrono::hours(23));
    test::put(tmp / "anderes" / "x", "x");
    fs::last_write_time(tmp / "anderes", now - std::chrono::hours(48));
    // Packages staged for a pipe by killed runs, and one still on its way.
    for (const char* name : {"wanderkiste-import-alt.zip", "wanderkiste-export-alt.zip"}) {
        test::put(tmp / name, "PK");
        fs::last_write_time(tmp / name, now - std::chrono::hours(25));
    }
    // Keeps its current time and so stands for a package still on its way.
    test::put(tmp / "wanderkiste-export-jung.zip", "PK");

    // A killed run's folder goes at once: nobody holds its owner lock any more. A folder whose
    // owner still runs stays, however old.
    test::put(tmp / "wanderkiste-import-getoetet" / "manifest.json", "{}");
    // An empty lock file that nobody holds. The folder beside it was made a moment ago, so its age
    // cannot be the reason for its removal.
    test::put(tmp / "wanderkiste-import-getoetet.lock", "");
    test::put(tmp / "wanderkiste-import-laeuft" / "manifest.json", "{}");
    fs::last_write_time(tmp / "wanderkiste-import-laeuft", now - std::chrono::hours(48));
    test::put(tmp / "wanderkiste-import-laeuft.lock", "");
    // flock locks belong to the open file, not to the process. An attempt through another open, as
    // the clean-up makes, therefore fails even within this same program. The descriptor has to
    // stay open until the checks are done.
    const int held = ::open((tmp / "wanderkiste-import-laeuft.lock").c_str(), O_RDONLY);
    // Also catches a failed open, since flock on -1 returns an error.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const fs::path zip = dir / "p.zip";
    writeZip(zip, {{"manifest.json", encodeManifest(sampleManifest())}});
    // This opening does the cleaning. The package made here is new and owns a lock too, so it must
    // not be swept up by its own run.
    auto package = openPackage(zip);
    EXPECT_TRUE(fs::exists(ownerLockFile(package->area)));
    EXPECT_FALSE(fs::exists(tmp / "wanderkiste-import-alt"));
    EXPECT_TRUE(fs::exists(tmp / "wanderkiste-import-jung"));
    EXPECT_TRUE(fs::exists(tmp / "anderes"));
    EXPECT_FALSE(fs::exists(tmp / "wanderkiste-import-alt.zip"));
    EXPECT_FALSE(fs::exists(tmp / "wanderkiste-export-alt.zip"));
    EXPECT_TRUE(fs::exists(tmp / "wanderkiste-export-jung.zip"));
    EXPECT_FALSE(fs::exists(tmp / "wanderkiste-import-getoetet"));
    EXPECT_FALSE(fs::exists(tmp / "wanderkiste-import-getoetet.lock"));
    EXPECT_TRUE(fs::exists(tmp / "wanderkiste-import-laeuft"));
    ::close(held);

    // Worked out before the reset, while the area's path can still be read.
    const fs::path lock = ownerLockFile(package->area);
    package.reset();
    EXPECT_FALSE(fs::exists(lock));
}

// An encrypted package is known by its content, asks for its key only then, and opens like a plain
// one; a wrong key leaves nothing behind, and the plain ZIP lives inside the private extraction
// area and goes with it.
TEST_F(ImportPackageTest, EncryptedPackagesAskForTheirKeyAndLeaveNoPlainCopy) {
    const Entries entries = {{"manifest.json", encodeManifest(sampleManifest())},
                             {"sessions/local_1.json", "{}"}};
    AgeEncryptTo toPassphrase;
    toPassphrase.passphrase = "Wanderkiste";
    // The work factor of age's passphrase mode is an exponent: 10 means a scrypt cost of 1024,
    // which keeps the test quick.
    toPassphrase.workFactor = 10;
    const AgeIdentity identity = generateAgeIdentity();
    AgeEncryptTo toKey;
    toKey.recipients = {ageRecipientOf(identity)};
    writeZip(dir / "offen.zip", entries);
    writeZip(dir / "passwort.zip", entries, &toPassphrase); // the name does not matter
    writeZip(dir / "schluessel.zip.age", entries, &toKey);
    // The answer has three values: nothing for a plain package, true for one locked with a
    // passphrase, false for one locked to a key.
    EXPECT_EQ(packageNeedsPassphrase(dir / "offen.zip"), std::nullopt);
    EXPECT_EQ(packageNeedsPassphrase(dir / "passwort.zip"), true);
    EXPECT_EQ(packageNeedsPassphrase(dir / "schluessel.zip.age"), false);

    int asked = 0;
    // Makes a key callback that counts its calls. The passphrase and identities are captured by
    // copy because they are parameters and end when this returns; the counter is captured by
    // reference so that the test sees the calls.
    const auto give = [&](std::string passphrase, std::vector<AgeIdentity> identities) {
        return [&asked, passphrase, identities](const fs::path&) {
            ++asked;
            AgeDecryptWith with;
            with.passphrase = passphrase;
            with.identities = identities;
            return with;
        };
    };
    // A callback is supplied, yet the counter must stay at zero: a plain package opens without
    // asking.
    EXPECT_EQ(openPackage(dir / "offen.zip", give("", {}))->manifest.sessions.size(), 1u);
    EXPECT_EQ(asked, 0);

    // Without a callback there is nobody to ask, so opening ends with a message that names the
    // file.
    EXPECT_EQ(refusal(dir / "passwort.zip"),
              "Die Export-Datei „" + (dir / "passwort.zip").string() +
                  "“ ist verschlüsselt; zum Öffnen fehlt das Passwort oder der Schlüssel.");
    // Caught by hand because the kind of failure matters here, not just the text. Getting past
    // openPackage is reported as a failure of the test.
    try {
        openPackage(dir / "passwort.zip", give("falsch", {}));
        ADD_FAILURE() << "opened with a wrong passphrase";
    } catch (const AgeError& e) {
        EXPECT_EQ(e.failure, AgeFailure::noMatch);
    }
    EXPECT_TRUE(extractionFolders(tmp).empty());

    // Both calls of give return the same closure type, which lets the two pairs stand in one list.
    for (const auto& [file, key] : {std::pair{dir / "passwort.zip", give("Wanderkiste", {})},
                                    std::pair{dir / "schluessel.zip.age", give("", {identity})}}) {
        SCOPED_TRACE(file.filename().string());
        auto package = openPackage(file, key);
        // zip keeps naming the encrypted file the caller passed, while source is the decrypted
        // copy that the entries are read from.
        EXPECT_EQ(package->zip, file);
        EXPECT_EQ(test::slurp(package->folder / "sessions" / "local_1.json"), "{}");
        std::vector<fs::path> found = extractionFolders(tmp);
        std::sort(found.begin(), found.end());
        // Exactly two names may carry the prefix, the area and its lock file. The area sorts first
        // because its name is the beginning of the other.
        EXPECT_EQ(found, (std::vector<fs::path>{package->area, ownerLockFile(package->area)}));
        // The plain ZIP only inside the private area.
        const fs::path plain = package->source;
        EXPECT_EQ(plain.parent_path(), package->area);
        EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        package.reset();
        EXPECT_TRUE(extractionFolders(tmp).empty());
    }
}

// Opening unpacks the small parts only; transcripts follow when something needs them. Damaged data
// (here a changed byte the CRC catches) fails then, and nothing of that entry stays.
TEST_F(ImportPackageTest, OpeningUnpacksTheSmallPartsAndTheRestWhenItIsNeeded) {
    // A fixed seed gives the same bytes in each run.
    std::mt19937 random(5);
    // The marker makes the data findable in the finished ZIP, which works only because the entry
    // is stored uncompressed.
    std::string transcript = "ANFANG";
    for (int i = 0; i < 200000; ++i) {
        transcript += static_cast<char>(random()); // does not compress: stored as it is
    }
    const std::string name = "projects/-Users-max-app/cli-1.jsonl";
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "beschädigt" : "heil");
        const fs::path zip = dir / (damaged ? "kaputt.zip" : "heil.zip");
        writeZip(zip, {{"manifest.json", encodeManifest(sampleManifest())},
                       {"sessions/local_1.json", "{}"},
                       {name, transcript}});
        if (damaged) {
            std::string bytes = test::slurp(zip);
            // 100000 bytes behind the marker is about the middle of the 200006. One flipped bit
            // leaves the length and all offsets as they were, so only the checksum can tell.
            bytes[bytes.find("ANFANG") + 100000] ^= 0x20;
            test::put(zip, bytes);
        }
        const auto package = openPackage(zip);
        EXPECT_TRUE(fs::exists(package->folder / "sessions" / "local_1.json"));
        // Holds for the damaged archive too: it opens without complaint because the transcript has
        // not been read yet.
        EXPECT_FALSE(fs::exists(package->folder / name));
        const std::string message = test::transferMessage([&] { package->unpackAll(); });
        if (damaged) {
            EXPECT_TRUE(message.starts_with("ZIP fehlgeschlagen: ")) << message;
            // The damage sits halfway, so a good part of the entry may have been written by the
            // time it is noticed; none of it may remain.
            EXPECT_FALSE(fs::exists(package->folder / name));
        } else {
            EXPECT_EQ(message, "(kein Fehler)");
            // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both 200 KB texts
            // on a mismatch.
            EXPECT_TRUE(test::slurp(package->folder / name) == transcript);
        }
    }
}

TEST_F(ImportPackageTest, PackedFoldersAreCountedInThePackageNotTakenFromTheManifest) {
    Manifest manifest = sampleManifest();
    // The manifest claims the opposite of what is packed: 1000 files and a repository for "-p", no
    // files and no repository for "-q".
    manifest.folders = std::vector<ManifestFolder>{{"-p", "/p", 1000, true}, {"-q", "/q", 0, false}};
    const fs::path zip = dir / "claims.zip";
    writeZip(zip, {{"manifest.json", encodeManifest(manifest)},
                   {"folders/-p/a.txt", "a"},
                   {"folders/-p/sub/b.txt", "b"},
                   {"folders/-q/.git/HEAD", "ref: refs/heads/main\n"}});
    const auto package = openPackage(zip);
    const PackedFolderContent p = packedFolderContent(*package, "-p");
    // a.txt and sub/b.txt, so files in subfolders count. For "-q" the one file is .git/HEAD, which
    // both counts and marks the folder as a repository.
    EXPECT_EQ(p.files, 2);
    EXPECT_FALSE(p.isGit);
    const PackedFolderContent q = packedFolderContent(*package, "-q");
    EXPECT_EQ(q.files, 1);
    EXPECT_TRUE(q.isGit);
}

// ZIP writers that do not flag UTF-8 names store them in code page 437; Windows tools may separate
// with "\\" throughout. Such names are unpacked as this program spells them, and an entry under
// such a name can still be read straight from the package.
TEST_F(ImportPackageTest, NamesOfOtherWritersAreUnpackedAndReadStraight) {
    Manifest manifest = sampleManifest();
    // The id is spelled in Unicode and so matches the unpacked name of the first case, not the
    // stored one.
    manifest.sessions[0].sessionId = "local_f\u00fcr";
    struct Case {
        std::string name;
        std::string stored;   // as the other writer stores it
        std::string unpacked; // as this program names it
    };
    // Byte 0x81 is ü in code page 437 and is not valid UTF-8 on its own. The second name uses
    // backslashes only, which is what sets it apart from the mixed name refused above.
    const std::vector<Case> cases = {
        {"cp437", "sessions/local_f\x81r.json", "sessions/local_f\u00fcr.json"},
        {"backslashes", "sessions\\local_x.json", "sessions/local_x.json"},
    };
    for (const auto& c : cases) {
        const fs::path zip = dir / (c.name + ".zip");
        // Written raw, so the name bytes reach the archive exactly as given.
        test::writeRawZip(zip, {{"manifest.json", encodeManifest(manifest)}, {c.stored, "{}"}});
        auto package = openPackage(zip);
        EXPECT_EQ(test::slurp(package->folder / c.unpacked), "{}") << c.name;
        // Asked with the unpacked spelling, so the package must lead it back to the entry stored
        // under the other name.
        EXPECT_TRUE(package->canReadStraight(c.unpacked)) << c.name;
    }
}

} // namespace
} // namespace wk
