#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/ClaudeLocations.h"

namespace wk {

// One account's folder for one organisation in the session index.
struct AccountDir {
    std::string accountId;
    std::string orgId;
    std::filesystem::path url; // appDir/claude-code-sessions/accountId/orgId
    std::int64_t sessionCount = 0;

    std::string id() const { return accountId + "/" + orgId; }
    // "Konto 3f2a9c1e… / Org b71d0e44… (5 Sitzungen)"
    std::string label() const;

    friend bool operator==(const AccountDir&, const AccountDir&) = default;
};

// Whether a name is that of a session entry: "local_" … ".json", exact and case-sensitive.
bool isSessionEntryName(const std::string& name);

// The organisation folders of the session index, most session entries first (stable). Never fails.
std::vector<AccountDir> listAccounts(const ClaudeLocations& locations);

} // namespace wk
