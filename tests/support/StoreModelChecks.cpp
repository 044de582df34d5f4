/*
 * Reads a store's contents through its own load calls into text rows filed under item keys, and
 * turns each disagreement with a model into a test failure. TakeSnapshot walks the configuration
 * sets first, then deals, mail, news and hands, adding rows to one Snapshot. The model alone
 * decides what is allowed; the two Expect functions just report the text it returns. Every check
 * here is non-fatal, so one failed load doesn't stop the rest from being read.
 */
#include "StoreModelChecks.h"

#include <gtest/gtest.h>

#include <vector>

#include "ConfigVariants.h"

namespace vaultry::test {

namespace {

// Calls load twice: with a null buffer to learn the size, then with a buffer of that size. If the
// first call reports 12, the second must return 1 and report 12 again; otherwise the blob counts
// as absent. A stored blob of length 0 is not absent: it passes with 0 both times and gets a row.
template <class Load>
std::string LoadBlob(Load&& load) {
    int length = 0;
    if (load(nullptr, length) != 1) {
        return kAbsent;
    }
    // Exactly the stored size, as the load contract allows.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
    int copied = 0;
    if (load(buffer.data(), copied) != 1 || copied != length) {
        return kAbsent;
    }
    return BlobRow(buffer.data(), length);
}

void TakeSet(CVaultry& store, const SnapshotScope& scope, const ConfigVariant& set,
             Snapshot& snapshot) {
    for (const int32_t type : scope.configTypes) {
        const std::string blob = LoadBlob([&](void* buffer, int& length) {
            return set.loadBlob(store, E_DB_CONFIG_TYPE{type}, buffer, length);
        });
        if (blob != kAbsent) {
            snapshot[ConfigKey(set.user, type)] = blob;
        }
    }
    for (const int32_t type : scope.layoutTypes) {
        // Declared inside the loop so that each type starts with an empty list.
        std::vector<_LayoutInfo> layouts;
        EXPECT_EQ(set.loadList(store, E_DB_CONFIG_TYPE{type}, layouts), 1)
            << "layout list " << type << " of the " << (set.user ? "user" : "default") << " set";
        for (const _LayoutInfo& layout : layouts) {
            // Recorded before the blob is loaded, so a listed layout whose blob can't be read
            // still shows its placement, with no layout row beside it.
            snapshot[PlacementKey(set.user, type, layout.strName)] =
                PlacementRow(layout.nIndex, layout.nDefault);
            const std::string blob = LoadBlob([&](void* buffer, int& length) {
                return set.loadLayout(store, E_DB_CONFIG_TYPE{type}, layout.strName, buffer,
                                      length);
            });
            if (blob != kAbsent) {
                snapshot[LayoutKey(set.user, type, layout.strName)] = blob;
            }
        }
    }
}

}  // namespace

Snapshot TakeSnapshot(CVaultry& store, const SnapshotScope& scope) {
    Snapshot snapshot;
    for (const ConfigVariant* set : kVariants) {
        TakeSet(store, scope, *set, snapshot);
    }

    const uint64_t everything = 0;
    uint64_t lastDealId = 0;
    std::vector<st_Deal_Info_S> deals;
    EXPECT_EQ(store.LoadDealInfo(everything, lastDealId, deals), 1) << "deal history";
    for (const st_Deal_Info_S& deal : deals) {
        snapshot[DealKey(deal.deal_id)] = DealRow(deal);
    }

    std::vector<_E_MAIL> mails;
    EXPECT_EQ(store.LoadEmails(mails, scope.mailReference, 0), 1) << "mailbox";
    for (const _E_MAIL& mail : mails) {
        snapshot[MailKey(mail.Id)] = MailRow(mail);
    }

    for (const std::u16string& id : scope.newsIds) {
        std::u16string content;
        EXPECT_EQ(store.LoadNews(id, content), 1) << "news " << Text(id);
        // LoadNews gives an absent article as empty content.
        if (!content.empty()) {
            snapshot[NewsKey(id)] = Text(content);
        }
    }

    for (const std::u16string& account : scope.accounts) {
        int check = 0;
        float hand = 0.0f;
        // Unlike the list loads above, a result other than 1 is no failure here: the account just
        // gets no row.
        if (store.LoadDeaultHandInfo(account, check, hand) == 1) {
            snapshot[HandKey(account)] = HandRow(check, hand);
        }
    }
    return snapshot;
}

// Adds one failure per difference, so a single run shows them all; an empty result from the model
// passes.
void ExpectSnapshot(const StoreModel& model, const std::string& where, const Snapshot& found,
                    const SnapshotScope& scope, const std::string& keyPrefix) {
    for (const std::string& difference : model.Disallowed(found, scope, keyPrefix)) {
        ADD_FAILURE() << where << ": " << difference;
    }
}

void ExpectValue(const StoreModel& model, const std::string& where, const std::string& key,
                 const std::string& found) {
    const std::string difference = model.Disallowed(key, found);
    if (!difference.empty()) {
        ADD_FAILURE() << where << ": " << difference;
    }
}

}  // namespace vaultry::test
