/*
 * Packs small trees into ZIP files and checks the result from several sides: readZip for names and
 * bytes, extractArchive for the files on disk, and separate programs such as python3 and 7z for
 * the format itself. Some tests go through packFolder, others drive a ZipWriter by hand, adding
 * entries and then calling finish. Until finish has run, the target path must keep its old
 * content. Two helpers, mixedContent and numberLines, supply input whose expected result can be
 * computed independently of the writer.
 */
#include "package/ZipWriter.h"
#include "package/ZipExtractor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/ChildProcess.h"
#include "core/TransferError.h"
#include "package/AgeEncryption.h"
#include "support/TestSupport.h"
#include "support/ZipBuilding.h"
#include "support/ZipReading.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::listTree;
using test::packFolder;
using test::put;
using test::readZip;
using test::slurp;
using test::TempDir;

TEST(ZipWriterTest, RoundTripKeepsNamesContentAndTimes) {
    TempDir tmp;
    const fs::path source = tmp / "Quelle mit Leer \"zeichen\"";
    put(source / "manifest.json", "{}\n");
    // The s suffix keeps the zero byte, so the content is four bytes: two for ä in UTF-8, then NUL
    // and b. A plain literal turned into a string would end before the NUL.
    put(source / "sessions" / "Grüße „zitiert“ 's.json", "ä\0b"s);
    put(source / "projects" / "-a" / "leer.jsonl", "");
    fs::create_directories(source / "leerer Ordner");
    // Two days back, so that an extractor which simply leaves the current time on the file fails
    // the comparison below.
    fs::last_write_time(source / "manifest.json", fs::file_time_type::clock::now() - std::chrono::hours(48));
    fs::permissions(source / "projects" / "-a" / "leer.jsonl", fs::perms::owner_exec, fs::perm_options::add);

    const fs::path zip = tmp / "Ziel Ü \"x\".zip";
    packFolder(source, zip);

    auto entries = readZip(zip);
    std::vector<std::string> names;
    for (const auto& [name, content] : entries) {
        names.push_back(name);
    }
    // The names come out of a map, so they are in byte order and say nothing about the order
    // inside the ZIP. Folders are entries of their own and end in a slash, which is how the empty
    // folder survives.
    EXPECT_EQ(names, (std::vector<std::string>{"leerer Ordner/", "manifest.json", "projects/", "projects/-a/",
                                               "projects/-a/leer.jsonl", "sessions/",
                                               "sessions/Grüße „zitiert“ 's.json"}));
    EXPECT_EQ(entries["sessions/Grüße „zitiert“ 's.json"], "ä\0b"s);

    // None of these three levels exists yet, so extraction has to create the parents as well.
    const fs::path out = tmp / "neu" / "tief" / "aus";
    extractArchive(zip, out);
    EXPECT_EQ(listTree(out), listTree(source));
    EXPECT_EQ(slurp(out / "sessions" / "Grüße „zitiert“ 's.json"), "ä\0b"s);
    auto sourceTime = fs::last_write_time(source / "manifest.json");
    auto extractedTime = fs::last_write_time(out / "manifest.json");
    // The basic ZIP time field counts in steps of two seconds, so an exact match cannot be
    // expected.
    EXPECT_LT(std::chrono::abs(sourceTime - extractedTime), std::chrono::seconds(2));
    EXPECT_NE(fs::status(out / "projects" / "-a" / "leer.jsonl").permissions() & fs::perms::owner_exec,
              fs::perms::none);
}

// Random bytes that do not compress and text that does, so entries are stored and deflated.
std::string mixedContent(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        // One round in four adds up to 3000 random bytes, the others a text line of at most 37
        // bytes. By volume the result is therefore mostly noise, with short runs of text between.
        if (random() % 4 == 0) {
            for (int k = 0; k < 3000 && out.size() < size; ++k) {
                out += static_cast<char>(random());
            }
        } else {
            out += "{\"cwd\":\"/home/anna/projekt\",\"n\":" + std::to_string(random() % 1000) + "}\n";
        }
    }
    // The last text line can overshoot the requested size; the cut makes the length exact.
    out.resize(size);
    return out;
}

// Checks the ZIP with Python's zipfile and, where it is installed, Info-ZIP's unzip; returns what
// unzip listed.
std::string expectReadersAccept(const fs::path& zip) {
    // Python is required here: a failed start fails the test. EXPECT does not stop the function,
    // so the result is tested again before it is dereferenced.
    auto python = runProcess("python3", {"-m", "zipfile", "-t", zip.string()});
    EXPECT_TRUE(python.has_value());
    if (python) {
        EXPECT_EQ(python->exitStatus, 0) << python->output;
    }
    // A missing unzip is tolerated. The empty return value tells the caller that there is no
    // listing to search.
    auto unzip = runProcess("unzip", {"-t", zip.string()});
    if (!unzip) {
        return {};
    }
    EXPECT_EQ(unzip->exitStatus, 0) << unzip->output;
    return unzip->output;
}

// Files of every kind the writer treats differently: small, large in pieces (and not a whole
// number of them), incompressible, empty. Written plainly and encrypted (where a large entry's CRC
// and sizes follow its data), then decrypted: the same ZIP for every reader.
TEST(ZipWriterTest, StandardReadersAcceptTheZipPlainAndEncrypted) {
    const std::string large = mixedContent((21u << 20) + 12345, 7);
    std::mt19937 random(3);
    std::string noise(70000, '\0');
    for (auto& c : noise) {
        c = static_cast<char>(random());
    }
    AgeEncryptTo passphrase;
    passphrase.passphrase = "Kiste auf Reisen";
    passphrase.workFactor = 10;
    // The null pointer stands for the plain round. The other pointer refers to the local above,
    // which outlives the loop.
    for (const AgeEncryptTo* encryptTo : std::vector<const AgeEncryptTo*>{nullptr, &passphrase}) {
        SCOPED_TRACE(encryptTo ? "verschlüsselt" : "offen");
        TempDir tmp;
        put(tmp / "src" / "Ordner mit ü" / "a b.txt", std::string(100000, 'x'));
        put(tmp / "src" / "manifest.json", "{}");
        put(tmp / "src" / "groß.jsonl", large);
        put(tmp / "src" / "zufall.bin", noise);
        put(tmp / "src" / "leer", "");
        if (encryptTo) {
            packFolder(tmp / "src", tmp / "p.zip.age", encryptTo);
            EXPECT_TRUE(isAgeFile(tmp / "p.zip.age"));
            // The two extra lines are "src/" itself and "p.zip.age": six entries in the source
            // make eight here. A leftover temporary file would make nine. The check has to come
            // before decryption, which adds p.zip.
            EXPECT_EQ(listTree(tmp.path()).size(), listTree(tmp / "src").size() + 2) << "no file beside";
            AgeDecryptWith with;
            with.passphrase = passphrase.passphrase;
            ageDecryptToNewFile(tmp / "p.zip.age", tmp / "p.zip", with);
        } else {
            packFolder(tmp / "src", tmp / "p.zip");
        }

        extractArchive(tmp / "p.zip", tmp / "aus");
        EXPECT_EQ(listTree(tmp / "aus"), listTree(tmp / "src"));
        // Compared inside EXPECT_TRUE so that a mismatch does not print 21 MiB of content.
        EXPECT_TRUE(slurp(tmp / "aus" / "groß.jsonl") == large);
        EXPECT_TRUE(slurp(tmp / "aus" / "zufall.bin") == noise);
        auto sevenZip = runProcess("7z", {"t", (tmp / "p.zip").string()});
        // Unlike unzip, 7z must be present; ASSERT ends the test before the empty result is
        // dereferenced.
        ASSERT_TRUE(sevenZip.has_value());
        EXPECT_EQ(sevenZip->exitStatus, 0) << sevenZip->output;

        const std::string listed = expectReadersAccept(tmp / "p.zip");
        if (!listed.empty()) {
            EXPECT_NE(listed.find("Ordner mit ü/a b.txt"), std::string::npos) << listed;
        }
    }
}

// Appends every line with its length after a "|": a line the writer cut in two would show.
bool numberLines(std::string_view in, std::string& out) {
    // "eins\nzwei" becomes "eins|4\nzwei|4". Had the writer passed "ab" and "cd\n" separately, the
    // result would be "ab|2cd|2" instead of "abcd|4". The output is only appended to, and empty
    // input adds nothing.
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t lineFeed = in.find('\n', at);
        const std::size_t end = lineFeed == std::string_view::npos ? in.size() : lineFeed;
        out.append(in.substr(at, end - at));
        out += "|" + std::to_string(end - at);
        if (lineFeed != std::string_view::npos) {
            out += '\n';
        }
        // Steps over the line feed. After a last line without one, this lands one past the end,
        // which also ends the loop; a final line feed produces no extra empty line.
        at = end + 1;
    }
    // True tells the writer to store what is in out; false, as in the unchanged filter below,
    // makes it store the source content.
    return true;
}

TEST(ZipWriterTest, AFilterMakesTheEntryFromWholeLines) {
    TempDir tmp;
    // Larger than one piece, with a line longer than a piece in it (the pieces it spans hold no
    // line start) and no line feed at the end; a small file is filtered whole.
    std::mt19937 random(11);
    std::string large;
    while (large.size() < (21u << 20)) {
        std::string line(random() % 3000, 'x');
        for (auto& c : line) {
            c = static_cast<char>('a' + random() % 26);
        }
        large += line + "\n";
        // Lines are at most 3000 bytes long, so the size cannot jump over this 1 MiB window. The 9
        // MiB line then lifts it past 16 MiB, so the branch is taken just once.
        if (large.size() > (7u << 20) && large.size() < (8u << 20)) {
            large += std::string(9u << 20, 'L') + "\n";
        }
    }
    large += "ohne Zeilenende";
    put(tmp / "groß.jsonl", large);
    put(tmp / "klein.jsonl", "eins\nzwei\n");
    put(tmp / "leer.jsonl", "");

    ZipWriter writer(tmp / "p.zip");
    for (const char* name : {"groß.jsonl", "klein.jsonl", "leer.jsonl"}) {
        writer.addFile(name, tmp / name, numberLines);
    }
    writer.addFile("roh.jsonl", tmp / "klein.jsonl");
    // A filter that leaves the content as it is.
    const auto unchanged = [](std::string_view, std::string&) { return false; };
    writer.addFile("groß-gleich.jsonl", tmp / "groß.jsonl", unchanged);
    writer.addFile("klein-gleich.jsonl", tmp / "klein.jsonl", unchanged);
    writer.finish();

    auto entries = readZip(tmp / "p.zip");
    // One call over the whole text gives the reference that the writer's piecewise filtering has
    // to match.
    std::string expected;
    numberLines(large, expected);
    EXPECT_TRUE(entries["groß.jsonl"] == expected);
    EXPECT_EQ(entries["klein.jsonl"], "eins|4\nzwei|4\n");
    EXPECT_EQ(entries["leer.jsonl"], "");
    EXPECT_EQ(entries["roh.jsonl"], "eins\nzwei\n");
    EXPECT_TRUE(entries["groß-gleich.jsonl"] == large);
    EXPECT_EQ(entries["klein-gleich.jsonl"], "eins\nzwei\n");
    // The sizes and checksums in the headers are those of what the filter made.
    expectReadersAccept(tmp / "p.zip");
}

TEST(ZipWriterTest, ReplacesAnOlderFileAndLeavesNoTemporaryFile) {
    TempDir tmp;
    put(tmp / "src" / "neu.txt", "neu");
    put(tmp / "out" / "p.zip", "altes Paket, viel länger als das neue ...................................");
    packFolder(tmp / "src", tmp / "out" / "p.zip");
    EXPECT_EQ(readZip(tmp / "out" / "p.zip"), (std::map<std::string, std::string>{{"neu.txt", "neu"}}));
    EXPECT_EQ(listTree(tmp / "out"), std::vector<std::string>{"p.zip"});
    // Readable by its owner only, whatever the umask.
    EXPECT_EQ(fs::status(tmp / "out" / "p.zip").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ZipWriterTest, WriterDiscardsAnUnfinishedZip) {
    TempDir tmp;
    put(tmp / "p.zip", "alt");
    {
        // The inner block ends the writer's life without finish, so its destructor has to clean up
        // before the checks below.
        ZipWriter writer(tmp / "p.zip");
        writer.addBytes("a.txt", "a");
        EXPECT_THROW(writer.addBytes("a.txt", "b"), TransferError);
        EXPECT_THROW(writer.addBytes("../b.txt", "b"), TransferError);
        EXPECT_THROW(writer.addBytes("a.txt/c", "c"), TransferError); // a file cannot hold entries
        // This makes "d" a folder implicitly, which is why a file of that name is refused next. It
        // also shows that the writer still accepts entries after refusing some.
        writer.addBytes("d/e", "e");
        EXPECT_THROW(writer.addBytes("d", "d"), TransferError);
        // A missing source surfaces as the file system's own error, not as a TransferError.
        EXPECT_THROW(writer.addFile("c.txt", tmp / "fehlt"), fs::filesystem_error);
    }
    EXPECT_EQ(slurp(tmp / "p.zip"), "alt");
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"p.zip"});
}

TEST(ZipWriterTest, WriterStoresLinkedFileContent) {
    TempDir tmp;
    put(tmp / "ziel.txt", "Inhalt");
    fs::create_symlink(tmp / "ziel.txt", tmp / "link");
    ZipWriter writer(tmp / "p.zip");
    writer.addDirectory("a");
    // The link is followed: the entry holds the six bytes of ziel.txt, not the path of the link's
    // target.
    writer.addFile("a/link", tmp / "link");
    // Adding a folder again, with or without the slash, is accepted, whereas a repeated file name
    // throws.
    writer.addDirectory("a/");
    writer.finish();
    EXPECT_EQ(readZip(tmp / "p.zip"), (std::map<std::string, std::string>{{"a/", ""}, {"a/link", "Inhalt"}}));
}

} // namespace
} // namespace wk
