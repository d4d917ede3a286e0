#include "package/ZipDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "package/ZipWriter.h"
#include "support/TestSupport.h"
#include "support/ZipBuilding.h"

namespace wk {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;
using test::TempDir;

std::string readAll(const ZipDirectory& zip, const ZipDirectoryEntry& entry, std::size_t piece = 7777) {
    ZipDirectory::Reader reader(zip, entry, entry.name);
    std::string out;
    std::vector<char> buffer(piece);
    while (const std::size_t n = reader.read(buffer.data(), buffer.size())) {
        out.append(buffer.data(), n);
    }
    return out;
}

// Text that compresses like a transcript, `size` bytes.
std::string lines(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += "{\"cwd\":\"/home/max/projekt\",\"n\":" + std::to_string(random() % 100000) + "}\n";
    }
    text.resize(size);
    return text;
}

std::map<std::string, std::string> sampleContent() {
    std::mt19937 random(3);
    std::string noise(300000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    return {{"manifest.json", "{}"},
            {"leer.txt", ""},
            {"projects/-a/klein.jsonl", lines(5000, 1)},
            {"projects/-a/rauschen.bin", noise},
            // Past what is inflated in one call: read as a stream.
            {"projects/-b/gross.jsonl", lines((17u << 20) + 123, 2)}};
}

// Every writer's package reads back entry by entry, whatever the size of the pieces asked for:
// ours (sizes in the local headers, large entries deflated in pieces), and the archive library's
// (data descriptors after each entry), deflated and stored.
TEST(ZipDirectoryTest, ReadsEveryEntryOfEveryWriter) {
    const auto content = sampleContent();
    TempDir tmp;
    {
        ZipWriter writer(tmp / "eigen.zip");
        for (const auto& [name, bytes] : content) {
            writer.addBytes(name, bytes);
        }
        writer.finish();
    }
    std::vector<test::RawEntry> raw;
    for (const auto& [name, bytes] : content) {
        raw.push_back({name, bytes});
    }
    test::writeRawZip(tmp / "bibliothek.zip", raw);
    test::writeRawZip(tmp / "gespeichert.zip", raw, true);

    for (const char* file : {"eigen.zip", "bibliothek.zip", "gespeichert.zip"}) {
        SCOPED_TRACE(file);
        const auto zip = ZipDirectory::open(tmp / file);
        ASSERT_TRUE(zip);
        ASSERT_EQ(zip->entries().size(), content.size());
        for (const auto& entry : zip->entries()) {
            ASSERT_TRUE(content.count(entry.name)) << entry.name;
            EXPECT_EQ(entry.size, content.at(entry.name).size());
            for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}}) {
                EXPECT_TRUE(readAll(*zip, entry, piece) == content.at(entry.name))
                    << entry.name << " " << piece;
            }
        }
        // In the order of their data, as the archive library lists them.
        EXPECT_TRUE(
            std::is_sorted(zip->entries().begin(), zip->entries().end(),
                           [](const auto& a, const auto& b) { return a.headerOffset < b.headerOffset; }));
    }
}

// Data that does not match its directory fails when it is read, with the entry named; an entry read
// as a stream fails at the latest with its last piece, before the end is reported.
TEST(ZipDirectoryTest, DamagedDataFailsTheRead) {
    struct Case {
        const char* what;
        std::string content;
        bool stored;
        std::function<void(std::string& zip, std::size_t data, std::size_t central)> damage;
        std::string message;
    };
    const std::string small = lines(5000, 4);
    const std::string large = lines((17u << 20) + 5, 5);
    const auto flipData = [](std::string& zip, std::size_t data, std::size_t) { zip[data + 2000] ^= 0x01; };
    const auto declare = [](std::uint32_t size) {
        return [size](std::string& zip, std::size_t, std::size_t central) {
            for (int i = 0; i < 4; ++i) {
                zip[central + 24 + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
            }
        };
    };
    const std::vector<Case> cases = {
        {"gespeichert, ein Byte anders", small, true, flipData,
         "ZIP fehlgeschlagen: Prüfsumme stimmt nicht („x.jsonl“)"},
        {"gespeichert, länger angegeben", small, true, declare(6000),
         "ZIP fehlgeschlagen: Eintrag „x.jsonl“ ist kürzer als angegeben"},
        {"komprimiert, kürzer angegeben", small, false, declare(4000),
         "ZIP fehlgeschlagen: Eintrag „x.jsonl“ ist größer als angegeben"},
        {"komprimiert, länger angegeben", small, false, declare(6000),
         "ZIP fehlgeschlagen: Eintrag „x.jsonl“ ist kürzer als angegeben"},
        {"groß, kürzer angegeben", large, false, declare(17u << 20),
         "ZIP fehlgeschlagen: Eintrag „x.jsonl“ ist größer als angegeben"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        test::writeRawZip(tmp / "p.zip", {{"x.jsonl", c.content}}, c.stored);
        std::string bytes = slurp(tmp / "p.zip");
        // The data follows the local header, its name and its extra fields.
        const auto u16 = [&](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                            static_cast<unsigned char>(bytes[at + 1]) << 8);
        };
        c.damage(bytes, 30 + u16(26) + u16(28), bytes.find("PK\x01\x02"));
        put(tmp / "p.zip", bytes);
        const auto zip = ZipDirectory::open(tmp / "p.zip");
        ASSERT_TRUE(zip);
        EXPECT_EQ(test::transferMessage([&] { readAll(*zip, zip->entries().front()); }), c.message);
    }
}

// What this reader does not take is left to the archive library: no ZIP, a cut-off one, an
// encrypted entry, a method other than stored or deflate.
TEST(ZipDirectoryTest, LeavesOtherKindsOfFilesAlone) {
    TempDir tmp;
    test::writeRawZip(tmp / "p.zip", {{"a.txt", "Inhalt"}}, true);
    const std::string zip = slurp(tmp / "p.zip");
    const std::size_t central = zip.find("PK\x01\x02");
    auto changed = [&](std::size_t at, char value) {
        std::string bytes = zip;
        bytes[at] = value;
        return bytes;
    };
    const std::map<std::string, std::string> files = {
        {"kein ZIP", "Das ist Text.\n"},
        {"abgeschnitten", zip.substr(0, zip.size() - 30)},
        {"verschlüsselt", changed(central + 8, 0x01)},
        {"bzip2", changed(central + 10, 12)},
    };
    for (const auto& [what, bytes] : files) {
        put(tmp / "x.zip", bytes);
        EXPECT_FALSE(ZipDirectory::open(tmp / "x.zip")) << what;
    }
    EXPECT_FALSE(ZipDirectory::open(tmp / "fehlt.zip"));
    EXPECT_TRUE(ZipDirectory::open(tmp / "p.zip"));
}

} // namespace
} // namespace wk
