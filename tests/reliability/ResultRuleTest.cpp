// A member's result says what the file holds afterwards, whatever another writer's triggers and
// conflict clauses do: 1 means the file holds what the member writes for the call (for an
// insert-once member, the entry or a row with its key stored before the call); 0 means nothing of
// the call remains in any table, the tables those triggers write included, except the parts a
// member keeps on purpose (SaveUserHandInfo's login time). Every case changes the schema under
// the store's open connections, which already know the tables and keep their statements, so
// each also shows that the store sees another writer's schema change at once.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/reliability/HostileInput.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/Records.h"

namespace vaultry::test {
namespace {

using Tables = std::map<std::string, std::vector<std::string>>;

// Every table of the file with its rows, in an order of their own.
Tables Snapshot(const std::string& path) {
    Db db(path, true);
    Tables tables;
    for (const std::string& name :
         db.Rows("select name from sqlite_master where type = 'table' order by name;")) {
        std::vector<std::string> rows = db.Rows("select * from \"" + name + "\";");
        std::sort(rows.begin(), rows.end());
        tables[name] = rows;
    }
    return tables;
}

int SaveDeals(CVaultry& store, std::initializer_list<uint64_t> ids) {
    std::vector<st_Deal_Info_S> deals;
    for (const uint64_t id : ids) {
        deals.push_back(Deal(id, 5000 + id));
    }
    return store.SaveDealInfo(&deals);
}

int SaveMail(CVaultry& store, uint64_t id) {
    _E_MAIL mail = Mail(id, kMailTime, u"new");
    mail.Body = u"new body";
    return store.SaveEmail(mail);
}

class ResultRuleTest : public HostileInputTest {
protected:
    struct Case {
        std::string name;
        VaultryFile file;
        // What the other writer does before the call; its trigger is named other_writer.
        std::string schema;
        std::function<int(CVaultry&)> call;
        int expected;
        // The one table the call may change, and what a query of it must then give; every other
        // table must hold what it held.
        std::string changed = "";
        std::string query = "";
        std::string rows = "";
    };

    void Check(const Case& c) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf(c.file);
        Db(path).Exec(c.schema);
        Tables before = Snapshot(path);
        EXPECT_EQ(c.call(*store), c.expected);
        Tables after = Snapshot(path);
        if (!c.changed.empty()) {
            EXPECT_EQ(Db(path, true).Scalar(c.query), c.rows);
            before.erase(c.changed);
            after.erase(c.changed);
        }
        EXPECT_EQ(after, before);
        // The next case's writer starts from a file without this one's trigger and log.
        Db(path).Exec("drop trigger if exists other_writer; drop table if exists Log;");
    }

    // The savers of a stored key, each with its file and table, and a save of new bytes.
    struct Saver {
        std::string name;
        VaultryFile file;
        std::string table;
        std::function<int(CVaultry&)> save;
    };
    std::vector<Saver> StoredKeySavers() {
        std::vector<Saver> savers;
        for (const BlobMember& member : BlobMembers()) {
            savers.push_back(
                {member.name, member.variant.file, member.Table(),
                 [&member](CVaultry& s) { return member.Save(s, kPlantType, "new", 3); }});
        }
        savers.push_back({"SaveNews", VAULTRY_FILE_NEWS, "NewsTable",
                          [](CVaultry& s) { return s.SaveNews(kPlantName, u"new"); }});
        return savers;
    }
};

// An insert of a new key that a trigger drops (RAISE(IGNORE)) changed no row: the file lacks the
// entry, so the member gives 0 and the trigger's log row goes too. A key that was stored before
// is the intended skip.
TEST_F(ResultRuleTest, AnInsertThatATriggerIgnoresIsStoredOnlyWhenItsKeyWas) {
    const auto ignoring = [](const std::string& table, const std::string& when) {
        return "create table Log (x); create trigger other_writer before insert on " + table +
               " when " + when + " begin insert into Log values (1); select raise(ignore); end;";
    };
    const Case cases[] = {
        {"a new deal", VAULTRY_FILE_USER_PARAM_CONFIG, ignoring("DealTable", "new.deal_id = 200"),
         [](CVaultry& s) { return SaveDeals(s, {200}); }, 0},
        {"a new mail", VAULTRY_FILE_EMAIL, ignoring("emailtable", "new.Id = 300"),
         [](CVaultry& s) { return SaveMail(s, 300); }, 0},
        {"a new article", VAULTRY_FILE_NEWS, ignoring("NEWSTABLE", "new.Id = 'ignored'"),
         [](CVaultry& s) { return s.SaveNews(u"ignored", u"x"); }, 0},
        {"a new user configuration block", VAULTRY_FILE_USER_PARAM_CONFIG,
         ignoring("ParamConfigBlob", "new.id = 9"),
         [](CVaultry& s) { return s.SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{9}, "x", 1); }, 0},
        {"a new default configuration block", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         ignoring("paramconfigblob", "new.id = 9"),
         [](CVaultry& s) { return s.SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{9}, "x", 1); },
         0},
        {"a new user layout", VAULTRY_FILE_USER_PARAM_CONFIG,
         ignoring("LayoutConfigBlob", "new.name = 'n'"),
         [](CVaultry& s) {
             return s.SavUserLayoutBlobInfo(E_DB_CONFIG_TYPE{9}, u"n", 1, 0, "x", 1);
         },
         0},
        {"a new default layout", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         ignoring("layoutCONFIGblob", "new.name = 'n'"),
         [](CVaultry& s) {
             return s.SavDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE{9}, u"n", 1, 0, "x", 1);
         },
         0},
        {"a list's new deal, the others stored", VAULTRY_FILE_USER_PARAM_CONFIG,
         ignoring("DealTable", "new.deal_id = 201"),
         [](CVaultry& s) {
             return SaveDeals(s, {202, 201, 203});
         },
         0, "DealTable",
         "select group_concat(deal_id) from (select deal_id from DealTable order by deal_id);",
         std::to_string(kPlantDealId) + ",202,203"},
        {"a stored deal", VAULTRY_FILE_USER_PARAM_CONFIG,
         "create trigger other_writer before insert on DealTable begin select raise(ignore); end;",
         [](CVaultry& s) { return SaveDeals(s, {kPlantDealId}); }, 1},
        {"a stored mail", VAULTRY_FILE_EMAIL,
         "create trigger other_writer before insert on EmailTable begin select raise(ignore); end;",
         [](CVaultry& s) { return SaveMail(s, kPlantMailId); }, 1},
    };
    for (const Case& c : cases) {
        Check(c);
    }
    ExpectPlantedRows();
}

// A trigger that writes and then fails its statement with RAISE(FAIL), whose writes the engine
// keeps unless a transaction undoes them: every write runs in one where the table has triggers,
// the savers' first update and the mail's insert included, with the table named in any case.
TEST_F(ResultRuleTest, AWriteThatATriggerFailsAfterWritingLeavesNothing) {
    const auto failing = [](const std::string& event, const std::string& table) {
        return "create table Log (x); create trigger other_writer " + event + " on " + table +
               " begin insert into Log values (1); select raise(fail, 'no'); end;";
    };
    std::vector<Case> cases;
    for (const Saver& saver : StoredKeySavers()) {
        cases.push_back({saver.name + " of a stored key", saver.file,
                         failing("after update", saver.table), saver.save, 0});
    }
    const Case more[] = {
        {"SaveEmail of a new mail", VAULTRY_FILE_EMAIL, failing("after insert", "EmailTable"),
         [](CVaultry& s) { return SaveMail(s, 301); }, 0},
        {"SaveDealInfo, the list going on past the refused deal", VAULTRY_FILE_USER_PARAM_CONFIG,
         "create table Log (x); create trigger other_writer after insert on dealtable when "
         "new.deal_id = 101 begin insert into Log values (101); select raise(fail, 'no'); end;",
         [](CVaultry& s) {
             return SaveDeals(s, {100, 101, 102});
         },
         0, "DealTable",
         "select group_concat(deal_id) from (select deal_id from DealTable order by deal_id);",
         std::to_string(kPlantDealId) + ",100,102"},
        {"SaveUserAllLayoutBlobInfo", VAULTRY_FILE_USER_PARAM_CONFIG,
         failing("after update", "LAYOUTCONFIGBLOB"),
         [](CVaultry& s) {
             return SaveAllAsHost(s, kUserVariant, kPlantType, {{kPlantName, 4, 1}});
         },
         0},
        {"SaveDefaultAllLayoutBlobInfo", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         failing("after update", "layoutconfigblob"),
         [](CVaultry& s) {
             return SaveAllAsHost(s, kDefaultVariant, kPlantType, {{kPlantName, 4, 1}});
         },
         0},
        {"SaveUserHandInfo whose login time is refused", VAULTRY_FILE_ACCOUNT,
         failing("after update of logintm", "ALLACCOUNT"),
         [](CVaultry& s) { return s.SaveUserHandInfo(kPlantName, 3, 2.5f); }, 0},
        // The login time stays: it is worth keeping when the setting cannot be stored.
        {"SaveUserHandInfo whose setting is refused", VAULTRY_FILE_ACCOUNT,
         failing("after update of bcheck", "allaccount"),
         [](CVaultry& s) { return s.SaveUserHandInfo(kPlantName, 3, 2.5f); }, 0, "allaccount",
         "select group_concat(account || ':' || bcheck || ':' || handval) from allaccount;",
         "plant:2:1.5"},
        {"SaveUserHandInfo of a new account", VAULTRY_FILE_ACCOUNT,
         failing("after insert", "allaccount"),
         [](CVaultry& s) { return s.SaveUserHandInfo(u"new", 3, 2.5f); }, 0},
        {"LoadEmails whose purge is refused", VAULTRY_FILE_EMAIL,
         failing("before delete", "EmailTable"),
         [](CVaultry& s) {
             std::vector<_E_MAIL> mails;
             return s.LoadEmails(mails, kMailTime + 7776001, 1);
         },
         0},
        {"SetEmailReadFlag", VAULTRY_FILE_EMAIL, failing("after update", "Emailtable"),
         [](CVaultry& s) { return s.SetEmailReadFlag(static_cast<int>(kPlantMailId), 0); }, 0},
        {"DelUserLayoutBlobInfo", VAULTRY_FILE_USER_PARAM_CONFIG,
         failing("after delete", "layoutconfigblob"),
         [](CVaultry& s) { return s.DelUserLayoutBlobInfo(kPlantType, kPlantName); }, 0},
        {"ReNameDefaultLayoutBlobInfo", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         failing("after update", "LayoutConfigBlob"),
         [](CVaultry& s) { return s.ReNameDefaultLayoutBlobInfo(kPlantType, kPlantName, u"x"); },
         0},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const Case& c : cases) {
        Check(c);
    }
    ExpectPlantedRows();
}

// An update of a stored key that changed no row (a trigger's RAISE(IGNORE), an ignoring conflict
// clause) left the host's value out of the file: the saver gives 0, whatever the insert after it
// meets, and the trigger's log row goes too.
TEST_F(ResultRuleTest, ASaverWhoseUpdateOfAStoredKeyChangedNoRowGivesZero) {
    std::vector<Case> cases;
    for (const Saver& saver : StoredKeySavers()) {
        cases.push_back({saver.name, saver.file,
                         "create table Log (x); create trigger other_writer before update on " +
                             saver.table +
                             " begin insert into Log values (1); select raise(ignore); end;",
                         saver.save, 0});
    }
    for (const Case& c : cases) {
        Check(c);
    }
    ExpectPlantedRows();
    // Without a trigger: another writer's table whose content is unique, a clash ignored.
    Check({"SaveNews onto another article's content", VAULTRY_FILE_NEWS,
           "drop table NewsTable; create table NewsTable (Id, Content unique on conflict ignore, "
           "PRIMARY KEY(Id)); insert into NewsTable values ('plant', 'planted content'), "
           "('other', 'taken');",
           [](CVaultry& s) { return s.SaveNews(kPlantName, u"taken"); }, 0});
}

// An update or a delete that a trigger drops (RAISE(IGNORE)) changed no row although its row is
// stored: the file does not hold what the member writes, so 0, with the trigger's log row undone.
// A key that matches no row keeps the member's documented 1.
TEST_F(ResultRuleTest, AnUpdateOrDeleteThatATriggerDropsGivesZeroUnlessNoRowMatched) {
    const auto ignoring = [](const std::string& event, const std::string& table) {
        return "create table Log (x); create trigger other_writer " + event + " on " + table +
               " begin insert into Log values (1); select raise(ignore); end;";
    };
    const int mail = static_cast<int>(kPlantMailId);
    const Case cases[] = {
        {"SetEmailReadFlag", VAULTRY_FILE_EMAIL, ignoring("before update", "EmailTable"),
         [mail](CVaultry& s) { return s.SetEmailReadFlag(mail, 0); }, 0},
        {"SetEmailDeleteFalg", VAULTRY_FILE_EMAIL, ignoring("before update", "emailTABLE"),
         [mail](CVaultry& s) { return s.SetEmailDeleteFalg(mail, 1); }, 0},
        {"SetEmailReadFlag of a mail not stored", VAULTRY_FILE_EMAIL,
         ignoring("before update", "EmailTable"),
         [](CVaultry& s) { return s.SetEmailReadFlag(999, 1); }, 1},
        {"DelUserLayoutBlobInfo", VAULTRY_FILE_USER_PARAM_CONFIG,
         ignoring("before delete", "LayoutConfigBlob"),
         [](CVaultry& s) { return s.DelUserLayoutBlobInfo(kPlantType, kPlantName); }, 0},
        {"DelDefaultLayoutBlobInfo of a name not stored", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         ignoring("before delete", "LayoutConfigBlob"),
         [](CVaultry& s) { return s.DelDefaultLayoutBlobInfo(kPlantType, u"absent"); }, 1},
        {"ReNameDefaultLayoutBlobInfo", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         ignoring("before update", "layoutconfigblob"),
         [](CVaultry& s) { return s.ReNameDefaultLayoutBlobInfo(kPlantType, kPlantName, u"x"); },
         0},
        {"ReNameUserLayoutBlobInfo of a name not stored", VAULTRY_FILE_USER_PARAM_CONFIG,
         ignoring("before update", "LayoutConfigBlob"),
         [](CVaultry& s) { return s.ReNameUserLayoutBlobInfo(kPlantType, u"absent", u"x"); }, 1},
        {"SaveUserAllLayoutBlobInfo", VAULTRY_FILE_USER_PARAM_CONFIG,
         ignoring("before update", "LayoutConfigBlob"),
         [](CVaultry& s) {
             return SaveAllAsHost(s, kUserVariant, kPlantType,
                                  {{u"absent", 1, 0}, {kPlantName, 4, 1}});
         },
         0},
        {"LoadEmails whose purge a trigger drops", VAULTRY_FILE_EMAIL,
         ignoring("before delete", "EmailTable"),
         [](CVaultry& s) {
             std::vector<_E_MAIL> mails;
             return s.LoadEmails(mails, kMailTime + 7776001, 1);
         },
         0},
        {"SaveUserHandInfo whose login time a trigger drops", VAULTRY_FILE_ACCOUNT,
         ignoring("before update of logintm", "allaccount"),
         [](CVaultry& s) { return s.SaveUserHandInfo(kPlantName, 3, 2.5f); }, 0},
        {"SaveUserHandInfo of a new account a trigger drops", VAULTRY_FILE_ACCOUNT,
         ignoring("before insert", "allaccount"),
         [](CVaultry& s) { return s.SaveUserHandInfo(u"new", 3, 2.5f); }, 0},
    };
    for (const Case& c : cases) {
        Check(c);
    }
    ExpectPlantedRows();
}

}  // namespace
}  // namespace vaultry::test
