/*
 * Checks how exceptions and errno values become German sentences for the user. userMessage is
 * given a TransferError, a file system error, a system error or an exception_ptr; for file system
 * errors the sentence is put together from the operation, the quoted path and the reason.
 * errnoText is tested on its own for the wording of reasons, and quoted for the cleaning and
 * shortening of names.
 */
#include "core/ErrorText.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/TransferError.h"

namespace wk {
namespace {

namespace fs = std::filesystem;

TEST(ErrorText, TransferErrorGivesItsMessageUnchanged) {
    EXPECT_EQ(userMessage(TransferError("ZIP fehlgeschlagen: kaputt")), "ZIP fehlgeschlagen: kaputt");
    EXPECT_EQ(userMessage(std::make_exception_ptr(TransferError("Nachricht"))), "Nachricht");
}

TEST(ErrorText, FileSystemErrorNamesOperationPathAndReasonInGerman) {
    try {
        fs::copy_file("/nonexistent/wk/a.json", "/nonexistent/wk/b.json");
        FAIL() << "copy should fail";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(userMessage(e),
                  "Kopieren fehlgeschlagen: „/nonexistent/wk/a.json“ (Datei oder Ordner nicht gefunden).");
    }
    // Built by hand, since a read-only file system is hard to arrange in a test. The operation is
    // recognised from the call text passed first.
    fs::filesystem_error created("cannot create directories", fs::path("/ro/x"),
                                 std::make_error_code(std::errc::read_only_file_system));
    EXPECT_EQ(userMessage(created),
              "Anlegen des Ordners fehlgeschlagen: „/ro/x“ (Dateisystem ist schreibgeschützt).");
}

TEST(ErrorText, OperationComesFromTheFailingCallNotFromPathOrReason) {
    struct Case {
        const char* call;
        const char* path;
        std::errc reason;
        const char* operation;
    };
    // Paths and reasons hold misleading words on purpose: "copy" in copy-of-app, "read" in
    // readme.txt, "open" in the text for too many open files. A search over the whole what()
    // string could pick the wrong operation. A call that fits no known operation gives the general
    // "Dateizugriff".
    const Case cases[] = {
        {"cannot create directory", "/home/anna/copy-of-app", std::errc::file_exists, "Anlegen des Ordners"},
        {"write", "/data/readme.txt", std::errc::too_many_files_open, "Schreiben"},
        {"cannot set permissions", "/x", std::errc::too_many_files_open, "Dateizugriff"},
        // Looking at a path is no link being made.
        {"cannot get symlink status", "/tief/…", std::errc::filename_too_long, "Prüfen"},
        {"cannot create symlink", "/x", std::errc::file_exists, "Anlegen des Links"},
    };
    for (const auto& c : cases) {
        const std::string text =
            userMessage(fs::filesystem_error(c.call, fs::path(c.path), std::make_error_code(c.reason)));
        EXPECT_TRUE(text.starts_with(std::string(c.operation) + " fehlgeschlagen: „" + c.path + "“")) << text;
    }
}

TEST(ErrorText, CommonErrnoValuesHaveGermanWordingOthersFallBack) {
    for (int e : {ENOENT, EACCES, EPERM, EEXIST, ENOTDIR, EISDIR, ENOSPC, EDQUOT, EROFS, ENAMETOOLONG, ELOOP,
                  EIO, EMFILE, EXDEV}) {
        // Differing from strerror shows that a German text of our own was found and not the
        // fallback.
        EXPECT_NE(errnoText(e), std::strerror(e)) << "errno " << e << " has no German text";
        EXPECT_FALSE(errnoText(e).empty());
    }
    EXPECT_EQ(errnoText(EPROTO), std::strerror(EPROTO));
}

TEST(ErrorText, SystemErrorAndUnknownErrors) {
    EXPECT_EQ(userMessage(std::system_error(std::make_error_code(std::errc::permission_denied))),
              "Systemfehler: Zugriff verweigert.");
    // A null exception_ptr must be caught before any rethrow, because rethrowing null is undefined
    // behaviour.
    EXPECT_EQ(userMessage(std::exception_ptr()), "Unbekannter Fehler.");
}

// Names from a package reach messages: they must not garble the text or bury it.
TEST(ErrorText, QuotedNamesAreCleanAndShort) {
    EXPECT_EQ(quoted("Grüße"), "„Grüße“");
    // Length 8 carries the text past the NUL. NUL and ESC each become "?", while the printable
    // rest of the escape sequence stays.
    EXPECT_EQ(quoted(std::string("a\0b\x1B[2Jc", 8)), "„a?b?[2Jc“");
    // A lone FC byte is not valid UTF-8, so it is replaced as well.
    EXPECT_EQ(quoted("f\xFCr"), "„f?r“");
    // About 100000 bytes must shrink to under 300, with the cut in the middle: the start and the
    // file name at the end both stay readable.
    const std::string longPath = "/" + std::string(200, 'a') + "ä" + std::string(99'800, 'b') + "/Ende";
    const std::string shown = quoted(longPath);
    EXPECT_LT(shown.size(), 300u);
    EXPECT_TRUE(shown.starts_with("„/aaa"));
    EXPECT_TRUE(shown.ends_with("bbb/Ende“"));
    EXPECT_NE(shown.find("…"), std::string::npos);
}

} // namespace
} // namespace wk
