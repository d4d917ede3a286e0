#include "package/ZipExtractor.h"

#include <gtest/gtest.h>

#include <ostream>

#include <archive.h>
#include <archive_entry.h>

#include <vector>

#include "core/TransferError.h"
#include "support/TestSupport.h"
#include "support/ZipBuilding.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::listTree;
using test::packFolder;
using test::put;
using test::RawEntry;
using test::slurp;
using test::TempDir;
using test::writeRawZip;

TEST(ZipExtractorTest, WindowsBackslashNamesExtract) {
    TempDir tmp;
    writeRawZip(
        tmp / "win.zip",
        {{"manifest.json", "{}"}, {"sessions\\a.json", "A"}, {"folders\\C--x\\src\\main.c", "int main;"}});
    extractArchive(tmp / "win.zip", tmp / "out");
    EXPECT_EQ(
        listTree(tmp / "out"),
        (std::vector<std::string>{"folders/", "folders/C--x/", "folders/C--x/src/", "folders/C--x/src/main.c",
                                  "manifest.json", "sessions/", "sessions/a.json"}));
    EXPECT_EQ(slurp(tmp / "out" / "folders" / "C--x" / "src" / "main.c"), "int main;");
}

struct Refusal {
    const char* label;
    std::vector<RawEntry> entries;
    const char* message;
};

// Test output names the case, not the bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* out) {
    *out << c.label;
}

class ZipRefusalTest : public ::testing::TestWithParam<Refusal> {};

// Each case: the package is refused as a whole, the extraction folder is gone, and nothing
// appeared next to it (where "../x" and friends would land).
TEST_P(ZipRefusalTest, RefusesAndLeavesNothing) {
    TempDir tmp;
    const fs::path zip = tmp / "box" / "bad.zip";
    fs::create_directories(zip.parent_path());
    writeRawZip(zip, GetParam().entries);
    const fs::path out = tmp / "box" / "deep" / "out";

    EXPECT_TRANSFER_ERROR(extractArchive(zip, out), GetParam().message);
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"box/", "box/bad.zip", "box/deep/"}));
}

const RawEntry kOk{"ok.txt", "ok"};

INSTANTIATE_TEST_SUITE_P(
    Entries, ZipRefusalTest,
    ::testing::Values(
        Refusal{"parent", {kOk, {"../x", "böse"}}, "ZIP fehlgeschlagen: unzulässiger Eintrag „../x“"},
        Refusal{"parentInside",
                {kOk, {"a/../../x", "böse"}},
                "ZIP fehlgeschlagen: unzulässiger Eintrag „a/../../x“"},
        Refusal{
            "absolute", {kOk, {"/tmp/abs", "böse"}}, "ZIP fehlgeschlagen: unzulässiger Eintrag „/tmp/abs“"},
        Refusal{"drive", {{"C:\\x", "böse"}}, "ZIP fehlgeschlagen: unzulässiger Eintrag „C:/x“"},
        Refusal{"driveSlash", {{"c:/x", "böse"}}, "ZIP fehlgeschlagen: unzulässiger Eintrag „c:/x“"},
        Refusal{"unc",
                {{"\\\\server\\share\\x", "böse"}},
                "ZIP fehlgeschlagen: unzulässiger Eintrag „//server/share/x“"},
        Refusal{"dot", {{"a/./b", "x"}}, "ZIP fehlgeschlagen: unzulässiger Eintrag „a/./b“"},
        Refusal{"emptyComponent", {{"a//b", "x"}}, "ZIP fehlgeschlagen: unzulässiger Eintrag „a//b“"},
        Refusal{"control", {kOk, {"a\x01z", "x"}}, "ZIP fehlgeschlagen: unzulässiger Eintrag „a?z“"},
        Refusal{
            "windowsParent", {{"a\\..\\..\\x", "x"}}, "ZIP fehlgeschlagen: unzulässiger Eintrag „a/../../x“"},
        Refusal{"symlink",
                {kOk, {"link", "", "/etc/passwd"}},
                "ZIP fehlgeschlagen: Verknüpfung „link“ wird nicht entpackt"},
        Refusal{"symlinkThenWrite",
                {{"d", "", ".."}, {"d/x", "böse"}},
                "ZIP fehlgeschlagen: Verknüpfung „d“ wird nicht entpackt"},
        Refusal{"duplicate",
                {kOk, {"ok.txt", "zweimal"}},
                "ZIP fehlgeschlagen: Eintrag „ok.txt“ kommt doppelt vor"},
        Refusal{
            "fileAndFolder", {{"a", "x"}, {"a/", ""}}, "ZIP fehlgeschlagen: Eintrag „a/“ kommt doppelt vor"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(ZipExtractorTest, RefusesAFileThatIsNoZip) {
    TempDir tmp;
    put(tmp / "kein.zip", "Das ist nur Text, kein ZIP.\n");
    EXPECT_TRANSFER_ERROR(extractArchive(tmp / "kein.zip", tmp / "out"),
                          "ZIP fehlgeschlagen: keine ZIP-Datei");
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

TEST(ZipExtractorTest, RefusesATruncatedZip) {
    TempDir tmp;
    put(tmp / "src" / "a.txt", std::string(50000, 'a'));
    put(tmp / "src" / "b.txt", "b");
    packFolder(tmp / "src", tmp / "p.zip");
    std::string bytes = slurp(tmp / "p.zip");
    put(tmp / "cut.zip", bytes.substr(0, bytes.size() / 2));
    EXPECT_TRANSFER_ERROR(extractArchive(tmp / "cut.zip", tmp / "out"),
                          "ZIP fehlgeschlagen: die ZIP-Datei ist unvollständig oder beschädigt");
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

// Also in a large package, where the damaged entry is one reader's among several: the whole
// extraction fails with the damage's own reason, and nothing is left.
TEST(ZipExtractorTest, RefusesAChecksumMismatch) {
    std::vector<RawEntry> large;
    for (int i = 0; i < 12; ++i) {
        large.push_back(
            {"teil-" + std::to_string(i) + ".bin", std::string(1 << 20, static_cast<char>('A' + i))});
    }
    large[9].content.replace(1000, 6, "gleich");
    const std::vector<RawEntry> small = {{"a.txt", "erste Datei"}, {"b.txt", "Inhalt, der gleich kippt"}};
    for (const auto& entries : {small, large}) {
        TempDir tmp;
        writeRawZip(tmp / "p.zip", entries, true);
        std::string bytes = slurp(tmp / "p.zip");
        auto at = bytes.find("gleich");
        ASSERT_NE(at, std::string::npos);
        bytes[at] = 'G';
        put(tmp / "bad.zip", bytes);
        EXPECT_TRANSFER_ERROR(extractArchive(tmp / "bad.zip", tmp / "out"),
                              "ZIP fehlgeschlagen: Prüfsumme stimmt nicht");
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }
}

// Packages past a few MB are unpacked by several readers, each taking a share of the entries.
// Every entry must still land whole, under its own name, with its time.
TEST(ZipExtractorTest, ALargePackageUnpacksEveryEntryIntact) {
    TempDir tmp;
    std::vector<RawEntry> entries;
    for (int i = 0; i < 40; ++i) {
        // Sizes from a few bytes to over a MiB, so the shares differ in count and size.
        std::string content = "Eintrag " + std::to_string(i) + ":";
        content += std::string(static_cast<std::size_t>(i % 5 == 0 ? 1 << 20 : i * 997),
                               static_cast<char>('a' + i % 26));
        entries.push_back(
            {"ordner-" + std::to_string(i % 3) + "/unter/datei-" + std::to_string(i) + ".txt", content});
    }
    writeRawZip(tmp / "p.zip", entries);
    extractArchive(tmp / "p.zip", tmp / "out");
    for (const auto& e : entries) {
        EXPECT_EQ(slurp(tmp / "out" / e.name), e.content) << e.name;
    }
}

// A ZIP whose directory understates an entry's size (a classic ZIP bomb) is refused before
// anything is inflated.
TEST(ZipExtractorTest, RefusesAnEntryLargerThanDeclared) {
    TempDir tmp;
    writeRawZip(tmp / "p.zip", {{"a.txt", "klein"}, {"bombe.bin", std::string(1 << 20, '\0')}});
    std::string bytes = slurp(tmp / "p.zip");
    // The second central directory record; its uncompressed size sits 24 bytes in.
    auto central = bytes.find("PK\x01\x02");
    central = bytes.find("PK\x01\x02", central + 4);
    ASSERT_NE(central, std::string::npos);
    const unsigned char declared[4] = {0x00, 0x04, 0x00, 0x00}; // 1024 bytes
    bytes.replace(central + 24, 4, reinterpret_cast<const char*>(declared), 4);
    put(tmp / "bomb.zip", bytes);

    EXPECT_TRANSFER_ERROR(extractArchive(tmp / "bomb.zip", tmp / "out"),
                          "ZIP fehlgeschlagen: Eintrag „bombe.bin“ hat widersprüchliche Größenangaben");
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

// Stored one-byte entries whose central directory claims `declared` bytes each (a Zip64 field);
// the local headers leave the size open, so the reader takes the claim without complaint.
std::string zipDeclaring(int entries, std::uint64_t declared) {
    auto le = [](std::string& out, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    const std::uint32_t crcOfX = 0x8CDC1683; // CRC-32 of "x"
    std::string local;
    std::string central;
    for (int i = 0; i < entries; ++i) {
        const std::string name = "f" + std::to_string(i);
        const std::size_t offset = local.size();
        le(local, 0x04034b50, 4);
        le(local, 45, 2);
        le(local, 0, 2); // flags
        le(local, 0, 2); // stored
        le(local, 0, 2);
        le(local, 0x21, 2); // 1980-01-01
        le(local, crcOfX, 4);
        le(local, 1, 4); // compressed
        le(local, 0, 4); // uncompressed: see the central directory
        le(local, name.size(), 2);
        le(local, 0, 2);
        local += name + "x";

        le(central, 0x02014b50, 4);
        le(central, 0x031E, 2); // made on Unix
        le(central, 45, 2);
        le(central, 0, 2);
        le(central, 0, 2);
        le(central, 0, 2);
        le(central, 0x21, 2);
        le(central, crcOfX, 4);
        le(central, 1, 4);
        le(central, 0xFFFFFFFF, 4); // in the Zip64 field
        le(central, name.size(), 2);
        le(central, 12, 2); // extra field length
        le(central, 0, 2);
        le(central, 0, 2);
        le(central, 0, 2);
        le(central, 0100644u << 16, 4);
        le(central, offset, 4);
        central += name;
        le(central, 0x0001, 2);
        le(central, 8, 2);
        le(central, declared, 8);
    }
    std::string zip = local + central;
    le(zip, 0x06054b50, 4);
    le(zip, 0, 4);
    le(zip, entries, 2);
    le(zip, entries, 2);
    le(zip, central.size(), 4);
    le(zip, local.size(), 4);
    le(zip, 0, 2);
    return zip;
}

// Declared sizes that together exceed any disk must be refused even where their sum no longer
// fits 64 bits (four times 2^62 wraps to 0).
TEST(ZipExtractorTest, RefusesDeclaredSizesBeyondTheFreeSpace) {
    TempDir tmp;
    put(tmp / "modest.zip", zipDeclaring(1, 1));
    extractArchive(tmp / "modest.zip", tmp / "modest");
    EXPECT_EQ(slurp(tmp / "modest" / "f0"), "x");

    for (int entries : {1, 4}) {
        SCOPED_TRACE(entries);
        const fs::path zip = tmp / ("huge" + std::to_string(entries) + ".zip");
        put(zip, zipDeclaring(entries, std::uint64_t{1} << 62));
        const fs::path out = tmp / ("out" + std::to_string(entries));
        EXPECT_TRANSFER_ERROR(extractArchive(zip, out),
                              "ZIP fehlgeschlagen: nicht genug freier Speicherplatz zum Entpacken");
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(ZipExtractorTest, RefusesEncryptedEntries) {
    TempDir tmp;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK) {
        GTEST_SKIP() << "libarchive without encryption support";
    }
    archive_write_set_passphrase(a, "geheim");
    ASSERT_EQ(archive_write_open_filename(a, (tmp / "enc.zip").c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, "a.txt");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, 6);
    archive_write_header(a, e);
    archive_write_data(a, "Inhalt", 6);
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);

    EXPECT_TRANSFER_ERROR(extractArchive(tmp / "enc.zip", tmp / "out"),
                          "ZIP fehlgeschlagen: verschlüsselte Einträge werden nicht unterstützt („a.txt“)");
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

TEST(ZipExtractorTest, RefusesANonEmptyDestination) {
    TempDir tmp;
    put(tmp / "src" / "a.txt", "a");
    packFolder(tmp / "src", tmp / "p.zip");
    put(tmp / "out" / "eigen.txt", "bleibt");
    EXPECT_THROW(extractArchive(tmp / "p.zip", tmp / "out"), TransferError);
    EXPECT_EQ(slurp(tmp / "out" / "eigen.txt"), "bleibt");
}

} // namespace
} // namespace wk
