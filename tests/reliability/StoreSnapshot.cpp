/*
 * Reads a store through its load members and flattens what it finds into one ordered map of text
 * keys and text rows. TakeSnapshot runs TakeSet once for the default and once for the user
 * configuration set, then adds deals, mails, news and hand values to the same map. Because the row
 * functions turn fields into exact text, comparing two strings stands in for comparing the stored
 * values. List loads are checked with EXPECT, so after a failed one the remaining items are still
 * collected. ExpectFilesIntact is separate from the snapshot and checks the database files
 * themselves.
 */
#include "StoreSnapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "TestSupport.h"

namespace vaultry::test {

namespace {

std::string Number(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string Variant(bool user) {
    return user ? "user" : "default";
}

// Calls the load twice: with a null buffer to learn the length, then with a buffer of that size.
// Any status other than 1, or a second length that differs from the first, gives kAbsent, so a
// partly read blob never becomes a row.
template <class Load>
std::string LoadBlob(Load&& load) {
    int length = 0;
    if (load(nullptr, length) != 1) {
        return kAbsent;
    }
    // Exactly the stored size, as the load contract allows.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
    // Starts at 0 instead of the known length, so the comparison below tests what the second call
    // reported.
    int copied = 0;
    if (load(buffer.data(), copied) != 1 || copied != length) {
        return kAbsent;
    }
    return BlobRow(buffer.data(), length);
}

// Adds one set's items to snapshot. Layout blobs are looked up by the names in the placement list,
// so a layout missing from that list gets no entry at all. Placement and blob have separate keys:
// a listed layout whose blob cannot be loaded keeps its placement entry and lacks just the layout
// one.
void TakeSet(CVaultry& store, const SnapshotScope& scope, const ConfigSet& set,
             Snapshot& snapshot) {
    for (const int32_t type : scope.configTypes) {
        const std::string blob = LoadBlob([&](void* buffer, int& length) {
            return (store.*set.loadBlob)(E_DB_CONFIG_TYPE{type}, buffer, length);
        });
        if (blob != kAbsent) {
            snapshot[ConfigKey(set.user, type)] = blob;
        }
    }
    const E_DB_CONFIG_TYPE layoutType{scope.layoutType};
    std::vector<_LayoutInfo> layouts;
    EXPECT_EQ((store.*set.loadPlacements)(layoutType, layouts), 1)
        << "layout list of the " << Variant(set.user) << " set";
    for (const _LayoutInfo& layout : layouts) {
        snapshot[PlacementKey(set.user, layout.strName)] =
            PlacementRow(layout.nIndex, layout.nDefault);
        const std::string blob = LoadBlob([&](void* buffer, int& length) {
            return (store.*set.loadLayout)(layoutType, layout.strName, buffer, length);
        });
        if (blob != kAbsent) {
            snapshot[LayoutKey(set.user, layout.strName)] = blob;
        }
    }
}

}  // namespace

// The entries follow the field order of ConfigSet. All its member pointer types differ, so
// swapping two entries does not compile, but putting a user member in the default set would. The
// extern declarations in the header give these constants external linkage, which a namespace-scope
// const lacks by default.
const ConfigSet kDefaultSet{false,
                            &CVaultry::SaveDefaultConfigParamBlobInfo,
                            &CVaultry::LoadDefaultConfigParamBlobInfo,
                            &CVaultry::SavDefaultLayoutBlobInfo,
                            &CVaultry::LoadDefaultLayoutBlobInfo,
                            &CVaultry::ReNameDefaultLayoutBlobInfo,
                            &CVaultry::DelDefaultLayoutBlobInfo,
                            &CVaultry::LoadDefaultAllLayoutBlobInfo};
const ConfigSet kUserSet{true,
                         &CVaultry::SavUserConfigParamBlobInfo,
                         &CVaultry::LoadUserConfigParamBlobInfo,
                         &CVaultry::SavUserLayoutBlobInfo,
                         &CVaultry::LoadUserLayoutBlobInfo,
                         &CVaultry::ReNameUserLayoutBlobInfo,
                         &CVaultry::DelUserLayoutBlobInfo,
                         &CVaultry::LoadUserAllLayoutBlobInfo};

int SavePlacements(CVaultry& store, const ConfigSet& set, E_DB_CONFIG_TYPE type,
                   const std::vector<_LayoutInfo>& list) {
    if (set.user) {
        // The member takes a pointer to a non-const list, so it gets a local copy, which is
        // destroyed on return whatever the result.
        std::vector<_LayoutInfo> copy = list;
        return store.SaveUserAllLayoutBlobInfo(type, &copy);
    }
    auto* owned = new std::vector<_LayoutInfo>(list);
    const int result = store.SaveDefaultAllLayoutBlobInfo(type, owned);
    // Ownership passes on with result 1 alone. Deleting after a 1 would free the list twice, and
    // not deleting after another result would leak it.
    if (result != 1) {
        delete owned;
    }
    return result;
}

Snapshot TakeSnapshot(CVaultry& store, const SnapshotScope& scope) {
    Snapshot snapshot;
    // Both sets can share one map because their keys begin with "default" or "user".
    TakeSet(store, scope, kDefaultSet, snapshot);
    TakeSet(store, scope, kUserSet, snapshot);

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
        // LoadNews gives an absent article as empty content; the tests never store one.
        if (!content.empty()) {
            snapshot[NewsKey(id)] = Text(content);
        }
    }

    for (const std::u16string& account : scope.accounts) {
        int check = 0;
        float hand = 0.0f;
        // A status other than 1 just leaves the account out, without the test failure that a
        // failed list load causes.
        if (store.LoadDeaultHandInfo(account, check, hand) == 1) {
            snapshot[HandKey(account)] = HandRow(check, hand);
        }
    }
    return snapshot;
}

// Returns a reference into snapshot or to kAbsent, without copying. It is valid only while the
// snapshot and that entry live, so do not keep the result of a call made on a temporary snapshot.
const std::string& ValueOf(const Snapshot& snapshot, const std::string& key) {
    const auto found = snapshot.find(key);
    return found == snapshot.end() ? kAbsent : found->second;
}

// ConfigKey(true, 3) gives "user blob 3". The word in the middle keeps a blob, a layout and a
// placement of the same set apart.
std::string ConfigKey(bool user, int32_t type) {
    return Variant(user) + " blob " + std::to_string(type);
}

std::string LayoutKey(bool user, const std::u16string& name) {
    return Variant(user) + " layout " + Text(name);
}

std::string PlacementKey(bool user, const std::u16string& name) {
    return Variant(user) + " placement " + Text(name);
}

std::string DealKey(uint64_t dealId) {
    return "deal " + std::to_string(dealId);
}

std::string MailKey(uint64_t mailId) {
    return "mail " + std::to_string(mailId);
}

std::string NewsKey(const std::u16string& id) {
    return "news " + Text(id);
}

std::string HandKey(const std::u16string& account) {
    return "hand " + Text(account);
}

std::string Text(const std::u16string& text) {
    std::string result;
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F && unit != u'\\') {
            result.push_back(static_cast<char>(unit));
        } else {
            // An escape takes six characters and the terminator, since a 16-bit unit needs at most
            // four hex digits.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            result += escaped;
        }
    }
    return result;
}

// The explicit length keeps zero bytes inside the blob, where a C string would end at the first
// one.
std::string BlobRow(const void* bytes, int length) {
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::string PlacementRow(int32_t index, int32_t isDefault) {
    return std::to_string(index) + "|" + std::to_string(isDefault);
}

// Seventeen significant digits tell any two different finite doubles apart, so a change in the
// last bit shows. 0.1 is written as 0.10000000000000001.
std::string DealRow(const st_Deal_Info_S& deal) {
    return std::to_string(deal.deal_id) + "|" + std::to_string(deal.order_id) + "|" +
           std::to_string(deal.relate) + "|" + std::to_string(deal.time) + "|" + Text(deal.symbol) +
           "|" + std::to_string(deal.type) + "|" + std::to_string(deal.entry) + "|" +
           Number("%.17g", deal.volume) + "|" + Number("%.17g", deal.price) + "|" +
           Number("%.17g", deal.commission) + "|" + Number("%.17g", deal.swap) + "|" +
           Number("%.17g", deal.profit) + "|" + Text(deal.uid) + "|" + Text(deal.comment) + "|" +
           Text(deal.ext);
}

// The mail's Id is left out of the row because it is already in the key. A ReadFlag of 2 is
// written as 0, since 1 alone counts as read.
std::string MailRow(const _E_MAIL& mail) {
    return std::to_string(mail.ETime) + "|" + std::to_string(mail.ReadFlag == 1 ? 1 : 0) + "|" +
           Text(mail.Subject) + "|" + Text(mail.Sender) + "|" + Text(mail.Body);
}

// Nine significant digits are enough to identify a float: 0.1f is written as 0.100000001.
std::string HandRow(int32_t check, float handValue) {
    return std::to_string(check) + "|" + Number("%.9g", static_cast<double>(handValue));
}

void ExpectFilesIntact(const std::string& user) {
    const std::string userDir = AppDir() + "UserData/" + user + "/";
    for (const std::string& path :
         {AppDir() + "DefaultParamConfig.db", AppDir() + "News.db", AppDir() + "Account.db",
          userDir + "ParamConfig.db", userDir + "Email.db"}) {
        // Existence is tested before Db gets the path, because a default SQLite open creates a
        // missing file and an empty database passes the integrity check. The loop then goes on, so
        // one run reports all damaged or missing files.
        if (!FileExists(path)) {
            ADD_FAILURE() << path << " is missing";
            continue;
        }
        Db db(path);
        EXPECT_EQ(db.Scalar("PRAGMA integrity_check"), "ok") << path;
    }
}

}  // namespace vaultry::test
