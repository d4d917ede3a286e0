#include "package/AgeKeys.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace wk {
namespace {

using test::transferMessage;

// An identity and its recipient as age-keygen (-y) gives them.
constexpr const char* kIdentity =
    "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0";
constexpr const char* kRecipient = "age1xmwwc06ly3ee5rytxm9mflaz2u56jjj36s0mypdrwsvlul66mv4q47ryef";

TEST(AgeKeysTest, KnownIdentityGivesAgeKeygensRecipientAndBothSpellBack) {
    const std::vector<AgeIdentity> identities = parseAgeIdentities(kIdentity);
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(formatAgeIdentity(identities[0]), kIdentity);
    const AgeRecipient recipient = ageRecipientOf(identities[0]);
    EXPECT_EQ(formatAgeRecipient(recipient), kRecipient);
    EXPECT_EQ(parseAgeRecipient(kRecipient), recipient);
    EXPECT_EQ(parseAgeRecipient(std::string("  ") + kRecipient + "\n"), recipient);
}

TEST(AgeKeysTest, GeneratedIdentitiesAreNewAndRoundTrip) {
    const AgeIdentity a = generateAgeIdentity();
    const AgeIdentity b = generateAgeIdentity();
    EXPECT_NE(a.secretKey, b.secretKey);
    const std::string text = formatAgeIdentity(a);
    EXPECT_TRUE(text.starts_with("AGE-SECRET-KEY-1"));
    EXPECT_EQ(parseAgeIdentities(text)[0].secretKey, a.secretKey);
    const std::string recipient = formatAgeRecipient(ageRecipientOf(a));
    EXPECT_TRUE(recipient.starts_with("age1"));
    EXPECT_EQ(parseAgeRecipient(recipient), ageRecipientOf(a));
}

TEST(AgeKeysTest, RecipientTextsThatAreRefused) {
    std::string typo = kRecipient;
    typo[20] = typo[20] == 'q' ? 'p' : 'q';
    std::string mixedCase = kRecipient;
    mixedCase[5] = 'M';
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {typo, "Der Empfänger „" + typo +
                   "“ ist ungültig: Seine Prüfsumme stimmt nicht, wahrscheinlich ein "
                   "Tippfehler."},
        {mixedCase, "„" + mixedCase + "“ ist kein age-Empfänger (ein öffentlicher Schlüssel „age1…“)."},
        {std::string(kRecipient).substr(0, 40),
         "„" + std::string(kRecipient).substr(0, 40) +
             "“ ist kein age-Empfänger (ein öffentlicher Schlüssel „age1…“)."},
        {"", "„“ ist kein age-Empfänger (ein öffentlicher Schlüssel „age1…“)."},
        {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHsKLqeplhpW+uObz5dvMgjz1OxfM/XXUB+VHtZ6isGN",
         "SSH-Schlüssel werden als Empfänger nicht unterstützt, nur age-Schlüssel („age1…“, mit age-keygen "
         "erzeugt)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transferMessage([&] { parseAgeRecipient(c.text); }), c.message) << c.text;
    }
}

TEST(AgeKeysTest, IdentityFileAsAgeKeygenWritesItWithCommentsBlankLinesAndCrlf) {
    const AgeIdentity other = generateAgeIdentity();
    const std::string file = "# created: 2024-01-01T00:00:00Z\r\n# public key: " + std::string(kRecipient) +
                             "\r\n" + kIdentity + "\r\n\r\n   \n" + formatAgeIdentity(other);
    const std::vector<AgeIdentity> identities = parseAgeIdentities(file);
    ASSERT_EQ(identities.size(), 2u);
    EXPECT_EQ(formatAgeRecipient(ageRecipientOf(identities[0])), kRecipient);
    EXPECT_EQ(identities[1].secretKey, other.secretKey);
}

TEST(AgeKeysTest, IdentityFilesThatAreRefusedNameTheLineNotTheSecret) {
    std::string typo = kIdentity;
    typo[30] = typo[30] == 'Q' ? 'P' : 'Q';
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"# nur ein Kommentar\n\n", "Die Schlüsseldatei enthält keinen age-Schlüssel („AGE-SECRET-KEY-1…“)."},
        {"# a\n" + typo + "\n", "Zeile 2 der Schlüsseldatei: Die Prüfsumme des Schlüssels stimmt nicht."},
        {std::string(kIdentity) + "\ngeheim\n", "Zeile 2 der Schlüsseldatei ist kein age-Schlüssel "
                                                "(„AGE-SECRET-KEY-1…“)."},
        {kRecipient, "Zeile 1 der Schlüsseldatei ist kein age-Schlüssel („AGE-SECRET-KEY-1…“)."},
        {"AGE-SECRET-KEY-PQ-1HZLGZUPT4ETPKDEV8HSGFDCYZ4E522W0A7PU2LHT8EH9W6YLNC3SW78XKG",
         "Zeile 1 der Schlüsseldatei enthält eine Schlüsselart, die nicht unterstützt wird; nur "
         "„AGE-SECRET-KEY-1…“ wird verstanden."},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n",
         "SSH-Schlüssel werden nicht unterstützt, nur age-Schlüssel („AGE-SECRET-KEY-1…“, mit age-keygen "
         "erzeugt)."},
        {"age-encryption.org/v1\n-> scrypt",
         "Die Schlüsseldatei ist selbst verschlüsselt; das wird nicht "
         "unterstützt. Bitte die unverschlüsselte Schlüsseldatei angeben."},
    };
    for (const auto& c : cases) {
        const std::string message = transferMessage([&] { parseAgeIdentities(c.text); });
        EXPECT_EQ(message, c.message) << c.text;
        EXPECT_EQ(message.find("geheim"), std::string::npos);
        EXPECT_EQ(message.find(typo), std::string::npos);
    }
}

TEST(AgeKeysTest, IdentityFileFromDisk) {
    test::TempDir tmp;
    test::put(tmp / "key.txt", "# public key: " + std::string(kRecipient) + "\n" + kIdentity + "\n");
    const std::vector<AgeIdentity> identities = loadAgeIdentityFile(tmp / "key.txt");
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(formatAgeRecipient(ageRecipientOf(identities[0])), kRecipient);
    EXPECT_THROW(loadAgeIdentityFile(tmp / "fehlt.txt"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace wk
