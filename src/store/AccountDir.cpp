/*
 * Walks the session index two levels deep, account then organisation, and turns each organisation
 * folder into a record with its number of session entries. Entries are judged by name alone and
 * not opened here, so the count can exceed the sessions that loadSessions manages to read.
 */
#include "store/AccountDir.h"

#include <algorithm>

#include "core/Display.h"
#include "core/FileUtil.h"
#include "core/UnicodeText.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

std::string AccountDir::label() const {
    return "Konto " + text::firstGraphemes(accountId, 8) + "… / Org " + text::firstGraphemes(orgId, 8) +
           "… (" + countOf(static_cast<std::size_t>(sessionCount), "Sitzung", "Sitzungen") + ")";
}

bool isSessionEntryName(const std::string& name) {
    // The length test keeps prefix and suffix from sharing characters; "local_.json", with nothing
    // between them, still passes. readSession relies on the suffix when it cuts five characters
    // off the name.
    return name.size() >= std::string_view(store::kSessionEntryPrefix).size() +
                              std::string_view(store::kSessionEntrySuffix).size() &&
           name.starts_with(store::kSessionEntryPrefix) && name.ends_with(store::kSessionEntrySuffix);
}

std::vector<AccountDir> listAccounts(const ClaudeLocations& locations) {
    std::vector<AccountDir> accounts;
    const fs::path index = locations.appDir / store::kSessionIndexDir;
    for (const auto& accountName : listFolderNames(index)) {
        const fs::path accountFolder = index / accountName;
        if (!isFolderFollowing(accountFolder)) {
            continue;
        }
        for (const auto& orgName : listFolderNames(accountFolder)) {
            const fs::path orgFolder = accountFolder / orgName;
            if (!isFolderFollowing(orgFolder)) {
                continue;
            }
            auto names = listFolderNames(orgFolder);
            auto count = std::count_if(names.begin(), names.end(), isSessionEntryName);
            accounts.push_back({accountName, orgName, orgFolder, static_cast<std::int64_t>(count)});
        }
    }
    // Folders with equal counts keep the order in which the loops above listed them.
    std::stable_sort(accounts.begin(), accounts.end(), [](const AccountDir& a, const AccountDir& b) {
        return a.sessionCount > b.sessionCount;
    });
    return accounts;
}

} // namespace wk
