#include "cli/CliSupport.h"

#include <iostream>
#include <system_error>

namespace wk::cli {

namespace fs = std::filesystem;

void printJson(const Json& value) {
    // Texts from a package may hold broken UTF-8; replace it rather than fail at the very end.
    std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

void requireReadableFile(const fs::path& file) {
    std::error_code error;
    const auto status = fs::status(file, error);
    if (error || !fs::exists(status)) {
        throw fs::filesystem_error(
            "open", file, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (fs::is_directory(status)) {
        throw fs::filesystem_error("open", file, std::make_error_code(std::errc::is_a_directory));
    }
}

} // namespace wk::cli
