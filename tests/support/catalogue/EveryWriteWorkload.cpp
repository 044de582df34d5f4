/*
 * Builds an ordered list of store writes, each paired with the same change to a model, and judges
 * what a store holds once a step has been interrupted. The builders hand both halves of a step the
 * same arguments, so a difference between store and model comes from the store's behaviour. Steps
 * lean on earlier ones: a rename, delete or flag change names a row stored before it, so the list
 * has to run in order from an empty store. The comparison takes snapshots from before and after
 * the step and sorts each differing item to one side or the other.
 */
#include "tests/support/catalogue/EveryWriteWorkload.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/catalogue/ConfigVariants.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/Records.h"

namespace vaultry::test {

namespace {

constexpr int32_t kLayoutType = 5;
constexpr uint32_t kDay = 86400;
// The workload's fixed present. Mail and deal times are offsets from it, so no result depends on
// the clock.
constexpr uint32_t kReference = 1700000000;
// LoadEmails with this reference returns every mail: its window starts at time 0.
constexpr uint32_t kEveryMail = 90 * kDay;

// Bytes that differ from one tag to the next; lengths above a page make the engine spread a
// value over several pages, so a cut can land between them.
std::string Bytes(const std::string& tag, std::size_t length) {
    // The readable tag comes first because the filler depends only on the tag's length: "grid1"
    // and "grid4" tags share their filler and differ in the prefix. For "user blob 1" (11
    // characters) the filler starts at 11 * 131 & 0xFF = 161, then 168, 175 and so on.
    std::string bytes = tag + ":";
    for (std::size_t i = 0; bytes.size() < length; ++i) {
        bytes.push_back(static_cast<char>((tag.size() * 131 + i * 7) & 0xFF));
    }
    // Only matters when the tag and colon are already longer than the requested length; the loop
    // then adds nothing and the tag is cut.
    bytes.resize(length);
    return bytes;
}

std::string SetName(const ConfigVariant& set) {
    return set.user ? "user" : "default";
}

// The closures copy the bytes but refer to the set, so the variant must outlive the returned step.
// The data pointer is taken inside the closure, from its own copy, and is valid however late the
// step runs.
WorkloadStep Blob(const ConfigVariant& set, int32_t type, std::size_t length) {
    const std::string bytes = Bytes(SetName(set) + " blob " + std::to_string(type), length);
    return {SetName(set) + " config blob",
            [=, &set](CVaultry& store) {
                return set.saveBlob(store, E_DB_CONFIG_TYPE{type}, bytes.data(),
                                    static_cast<int>(bytes.size()));
            },
            [=, &set](StoreModel& model) { model.SaveBlob(set.user, type, bytes); }};
}

WorkloadStep Layout(const ConfigVariant& set, const std::u16string& name, int index, int isDefault,
                    std::size_t length) {
    // The index is part of the tag, so saving "grid" at index 1 and later at index 4 gives
    // different contents, and a stale value shows up in the comparison.
    const std::string bytes =
        Bytes(SetName(set) + " layout " + Text(name) + std::to_string(index), length);
    return {SetName(set) + " layout",
            [=, &set](CVaultry& store) {
                return set.saveLayout(store, E_DB_CONFIG_TYPE{kLayoutType}, name, index, isDefault,
                                      bytes.data(), static_cast<int>(bytes.size()));
            },
            [=, &set](StoreModel& model) {
                model.SaveLayout(set.user, kLayoutType, name, index, isDefault, bytes);
            }};
}

WorkloadStep Rename(const ConfigVariant& set, const std::u16string& from,
                    const std::u16string& to) {
    return {SetName(set) + " layout rename",
            [=, &set](CVaultry& store) {
                return set.renameLayout(store, E_DB_CONFIG_TYPE{kLayoutType}, from, to);
            },
            [=, &set](StoreModel& model) { model.RenameLayout(set.user, kLayoutType, from, to); }};
}

WorkloadStep Delete(const ConfigVariant& set, const std::u16string& name) {
    return {SetName(set) + " layout delete",
            [=, &set](CVaultry& store) {
                return set.deleteLayout(store, E_DB_CONFIG_TYPE{kLayoutType}, name);
            },
            [=, &set](StoreModel& model) { model.DeleteLayout(set.user, kLayoutType, name); }};
}

// The last entry names a layout never stored, which must stay absent.
WorkloadStep Placements(const ConfigVariant& set, const std::vector<_LayoutInfo>& list) {
    return {SetName(set) + " layout list",
            [=, &set](CVaultry& store) {
                return SaveAllAsHost(store, set, E_DB_CONFIG_TYPE{kLayoutType}, list);
            },
            [=, &set](StoreModel& model) { model.SavePlacements(set.user, kLayoutType, list); }};
}

WorkloadStep Deals(const std::vector<uint64_t>& ids) {
    std::vector<st_Deal_Info_S> deals;
    for (const uint64_t id : ids) {
        // Time follows from the id, so deal 3 is built with the same arguments in both lists that
        // contain it.
        deals.push_back(FilledDeal(id, kReference + id));
    }
    // The pointer given to the store addresses the closure's own copy of the list, which lives as
    // long as the step does.
    return {"deals", [=](CVaultry& store) { return store.SaveDealInfo(&deals); },
            [=](StoreModel& model) { model.SaveDeals(deals); }};
}

WorkloadStep MailSave(uint64_t id, int64_t time, int32_t readFlag) {
    _E_MAIL mail = FilledMail(id, time);
    // Set after the filling so that the caller's flag is the one saved, in the store and in the
    // model alike.
    mail.ReadFlag = readFlag;
    return {"mail", [=](CVaultry& store) { return store.SaveEmail(mail); },
            [=](StoreModel& model) { model.SaveMail(mail); }};
}

WorkloadStep MailFlag(bool readFlag, int id, int flag) {
    return {readFlag ? "mail read flag" : "mail deleted flag",
            [=](CVaultry& store) {
                return readFlag ? store.SetEmailReadFlag(id, flag)
                                : store.SetEmailDeleteFalg(id, flag);
            },
            [=](StoreModel& model) {
                if (readFlag) {
                    model.SetMailReadFlag(static_cast<uint64_t>(id), flag);
                } else {
                    model.SetMailDeleteFlag(static_cast<uint64_t>(id), flag);
                }
            }};
}

WorkloadStep PurgeMails() {
    return {"mail purge",
            [](CVaultry& store) {
                // The loaded mails are dropped; this step is about the removal that the last
                // argument, 1, asks for. The window opens at 1700000000 - 90 * 86400 = 1692224000,
                // and mail 3, dated 1691360000, falls before it.
                std::vector<_E_MAIL> mails;
                return store.LoadEmails(mails, kReference, 1);
            },
            [](StoreModel& model) { model.PurgeMails(kReference); }};
}

WorkloadStep News(const std::u16string& id, const std::u16string& content) {
    return {"news", [=](CVaultry& store) { return store.SaveNews(id, content); },
            [=](StoreModel& model) { model.SaveNews(id, content); }};
}

WorkloadStep Hand(const std::u16string& account, int check, float hand) {
    return {"hand setting",
            [=](CVaultry& store) { return store.SaveUserHandInfo(account, check, hand); },
            [=](StoreModel& model) { model.SaveHand(account, check, hand); }};
}

// DelUserDb reports nothing; it has done its work when the file is gone.
WorkloadStep DeleteUserFile() {
    return {"user file delete",
            [](CVaultry& store) {
                store.DelUserDb();
                // Turns the file's absence into the status 1 that the other steps return on
                // success.
                return FileExists(PathOf(VAULTRY_FILE_USER_PARAM_CONFIG, Narrow(kWorkloadUser)))
                           ? 0
                           : 1;
            },
            [](StoreModel& model) { model.DeleteUserFile(); }};
}

}  // namespace

StoreModel WorkloadModel() {
    StoreModel model;
    model.SelectUser(Narrow(kWorkloadUser));
    return model;
}

std::vector<WorkloadStep> EveryWriteWorkload() {
    std::vector<WorkloadStep> steps;
    // The symbol lies outside the basic plane, so it takes two UTF-16 units. Together with the
    // apostrophe in "o'clock" it tests names that careless conversion or quoting would damage.
    const std::u16string chart = u"chart \U0001F4C8";
    for (const ConfigVariant* set : kVariants) {
        // Type 1 is stored at 40 bytes and then rewritten at 5000, so one step inserts a blob and
        // a later one makes it grow.
        steps.push_back(Blob(*set, 1, 40));
        steps.push_back(Blob(*set, 2, 9000));
        steps.push_back(Blob(*set, 1, 5000));
        steps.push_back(Layout(*set, u"grid", 1, 0, 30));
        steps.push_back(Layout(*set, chart, 2, 1, 6000));
        steps.push_back(Layout(*set, u"o'clock", 3, 0, 300));
        // "grid" is already stored at index 1, so this save meets an existing name; the delete
        // below then needs it to be there.
        steps.push_back(Layout(*set, u"grid", 4, 1, 200));
        steps.push_back(Rename(*set, u"o'clock", u"o'clock 2"));
        steps.push_back(Delete(*set, u"grid"));
        steps.push_back(
            Placements(*set, {{chart, 7, 0}, {u"o'clock 2", 8, 1}, {u"never stored", 9, 1}}));
    }
    steps.push_back(Deals({1, 2, 3}));
    // Deal 3 is stored by the previous step while 4 and 5 are new, so one list mixes both cases.
    steps.push_back(Deals({3, 4, 5}));
    steps.push_back(MailSave(1, kReference - kDay, 0));
    steps.push_back(MailSave(2, kReference - 2 * kDay, 1));
    // 100 days old, the one mail here that the purge should remove; mails 1 and 2 are one and two
    // days old.
    steps.push_back(MailSave(3, kReference - 100 * kDay, 2));
    steps.push_back(MailFlag(true, 1, 1));
    steps.push_back(MailFlag(false, 2, 1));
    steps.push_back(PurgeMails());
    steps.push_back(News(u"n1", u"article \u00a7 'q'"));
    steps.push_back(News(u"n2", std::u16string(3000, u'\u4e2d')));
    steps.push_back(News(u"n1", u"article, corrected"));
    steps.push_back(Hand(u"account", 1, 2.5f));
    steps.push_back(Hand(u"account", 2, -1.25f));
    // Ends on zeros, so a stored row of zeros has to be told from a missing one.
    steps.push_back(Hand(u"account", 0, 0.0f));
    steps.push_back(DeleteUserFile());
    // The user's file has just been deleted, so these two steps write to a user store without its
    // earlier rows. They have to stay after the delete.
    steps.push_back(Blob(kUserVariant, 1, 70));
    steps.push_back(Deals({6}));
    return steps;
}

SnapshotScope WorkloadScope() {
    SnapshotScope scope;
    // Keep these lists in step with the workload: a type, news id or account written there but
    // missing here would not be asked for by the snapshot.
    scope.configTypes = {1, 2};
    scope.layoutTypes = {kLayoutType};
    scope.newsIds = {u"n1", u"n2"};
    scope.accounts = {u"account"};
    scope.mailReference = kEveryMail;
    return scope;
}

std::string ExpectBeforeOrAfter(const Snapshot& found, const Snapshot& before,
                                const Snapshot& after) {
    // Keys come from all three snapshots, so an item that vanished, or one that should not exist
    // at all, is compared too.
    std::set<std::string> keys;
    for (const Snapshot* snapshot : {&found, &before, &after}) {
        for (const auto& item : *snapshot) {
            keys.insert(item.first);
        }
    }
    std::string asBeforeKeys;
    std::string asAfterKeys;
    for (const std::string& key : keys) {
        const std::string& value = ValueOf(found, key);
        const std::string& old = ValueOf(before, key);
        const std::string& updated = ValueOf(after, key);
        // Items the step leaves alone have equal old and new values and join neither list. If a
        // step turns a and b from 1 to 2 and the store holds a = 2, b = 1, then a counts as after
        // and b as before, which makes the step half there.
        if (value == old && value != updated) {
            asBeforeKeys += "\n    " + key;
        } else if (value == updated && value != old) {
            asAfterKeys += "\n    " + key;
        }
        // Does not stop the loop, so every item in neither state is reported in one run.
        EXPECT_TRUE(value == old || value == updated)
            << key << "\n  found:    " << value << "\n  expected: " << old
            << "\n  or, from the step in flight: " << updated;
    }
    if (asBeforeKeys.empty()) {
        return asAfterKeys.empty() ? "would change nothing" : "had landed";
    }
    if (asAfterKeys.empty()) {
        return "had not landed";
    }
    ADD_FAILURE() << "the step in flight is half there; as before:" << asBeforeKeys
                  << "\n  as after:" << asAfterKeys;
    return "half there";
}

void ExpectExistingFilesIntact(const std::string& user) {
    for (const StoreFileInfo& info : kStoreFiles) {
        const std::string path = PathOf(info.file, user);
        // Read-write: a journal the power failure left behind is rolled back first, as the
        // store's next open would.
        if (FileExists(path)) {
            Db db(path);
            EXPECT_EQ(db.Scalar("PRAGMA integrity_check"), "ok") << path;
        }
    }
}

}  // namespace vaultry::test
