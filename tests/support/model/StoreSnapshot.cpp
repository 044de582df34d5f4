/*
 * Builds a snapshot by calling the store's loads and turning each result into a key and a text
 * row. ReadSet handles one configuration set, default or user, and ReadSnapshot runs it for both
 * before adding deals, mails, news and hands. Absence is shown by a missing key, not by a row.
 * Failed list and news loads are added to the caller's failures, and reading goes on with the next
 * kind.
 */
#include "tests/support/model/StoreSnapshot.h"

namespace vaultry::test {

namespace {

// Loads in two steps: a call with a null buffer learns the size, a second one fetches the bytes.
// Returns kAbsent when either call fails.
template <class Load>
std::string LoadBlob(Load&& load) {
    int length = 0;
    if (load(nullptr, length) != 1) {
        return kAbsent;
    }
    // Exactly the stored size, as the load contract allows.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
    int copied = 0;
    // The second call reports its own count, so a blob whose size no longer matches the first
    // answer is not taken for a good read.
    if (load(buffer.data(), copied) != 1 || copied != length) {
        return kAbsent;
    }
    return BlobRow(buffer.data(), length);
}

void ReadSet(CVaultry& store, const SnapshotScope& scope, bool user, Snapshot& snapshot,
             std::vector<std::string>& failures) {
    for (const int32_t type : scope.configTypes) {
        const E_DB_CONFIG_TYPE config{type};
        const std::string blob = LoadBlob([&](void* buffer, int& length) {
            return user ? store.LoadUserConfigParamBlobInfo(config, buffer, length)
                        : store.LoadDefaultConfigParamBlobInfo(config, buffer, length);
        });
        // kAbsent is only a signal between these functions and is not written as a row.
        if (blob != kAbsent) {
            snapshot[ConfigKey(user, type)] = blob;
        }
    }
    for (const int32_t type : scope.layoutTypes) {
        const E_DB_CONFIG_TYPE config{type};
        std::vector<_LayoutInfo> layouts;
        const int listed = user ? store.LoadUserAllLayoutBlobInfo(config, layouts)
                                : store.LoadDefaultAllLayoutBlobInfo(config, layouts);
        if (listed != 1) {
            // The failure text names the type and the set, since the same type number is read once
            // for each set.
            failures.push_back("layout list " + std::to_string(type) + " of the " +
                               (user ? "user" : "default") + " set");
        }
        for (const _LayoutInfo& layout : layouts) {
            // Placement and bytes get separate keys, so a listed layout whose bytes cannot be read
            // still shows its index and mark.
            snapshot[PlacementKey(user, type, layout.strName)] =
                PlacementRow(layout.nIndex, layout.nDefault);
            const std::string blob = LoadBlob([&](void* buffer, int& length) {
                return user ? store.LoadUserLayoutBlobInfo(config, layout.strName, buffer, length)
                            : store.LoadDefaultLayoutBlobInfo(config, layout.strName, buffer,
                                                              length);
            });
            if (blob != kAbsent) {
                snapshot[LayoutKey(user, type, layout.strName)] = blob;
            }
        }
    }
}

}  // namespace

Snapshot ReadSnapshot(CVaultry& store, const SnapshotScope& scope,
                      std::vector<std::string>& failures) {
    Snapshot snapshot;
    for (const bool user : {false, true}) {
        ReadSet(store, scope, user, snapshot, failures);
    }

    // Zero is the lowest threshold an unsigned time allows, so it holds back the least.
    const uint64_t everything = 0;
    uint64_t lastDealId = 0;
    std::vector<st_Deal_Info_S> deals;
    if (store.LoadDealInfo(everything, lastDealId, deals) != 1) {
        failures.emplace_back("deal history");
    }
    for (const st_Deal_Info_S& deal : deals) {
        snapshot[DealKey(deal.deal_id)] = DealRow(deal);
    }

    std::vector<_E_MAIL> mails;
    if (store.LoadEmails(mails, scope.mailReference, 0) != 1) {
        failures.emplace_back("mailbox");
    }
    for (const _E_MAIL& mail : mails) {
        snapshot[MailKey(mail.Id)] = MailRow(mail);
    }

    for (const std::u16string& id : scope.newsIds) {
        // Declared inside the loop so that one article's text cannot carry over to the next
        // identifier.
        std::u16string content;
        if (store.LoadNews(id, content) != 1) {
            failures.push_back("news " + Text(id));
        }
        // LoadNews gives an absent article as empty content.
        if (!content.empty()) {
            snapshot[NewsKey(id)] = Text(content);
        }
    }

    for (const std::u16string& account : scope.accounts) {
        int check = 0;
        float hand = 0.0f;
        // A result other than 1 leaves the account out of the snapshot without adding to failures.
        if (store.LoadDeaultHandInfo(account, check, hand) == 1) {
            snapshot[HandKey(account)] = HandRow(check, hand);
        }
    }
    return snapshot;
}

}  // namespace vaultry::test
