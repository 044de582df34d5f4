// The library's workloads and the first baseline: each workload prepares its file once, outside
// the timed loop, then times one call of the member (or the same statements by hand) per
// iteration. The library works on its own files in the application directory and
// UserData/bench/; the baseline on files of the same names and schema in baseline/, opened
// through the same UTF-16 interface and running the store's own protocol: the sqlite_master
// lookup, the compile and a transaction on every call.
#include "bench/Workloads.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/ExpertHost.h"
#include "bench/Fixtures.h"

namespace vaultry::bench {

namespace {

// ---- Configuration blobs -------------------------------------------------------------------

void BaselineProbeBlob(RawDb& db) {
    // This is the untimed-result half of a hand-written save: it looks the row up in a transaction
    // of its own, ahead of the update that BaselineConfigSave then runs in a second one.
    db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
    InTransaction(db, [&] {
        // The statement is local to the lambda, so it is gone before InTransaction gets control
        // back and no select is still open on the row at that point.
        Statement select = db.Prepare(u"select configblob from ParamConfigBlob where id = " +
                                      Number(kType) + u";");
        // Only the step's result is used, row or no row. The blob itself is never read here, and
        // DoNotOptimize keeps the call's outcome from being discarded as unused.
        benchmark::DoNotOptimize(sqlite3_step(select.get()));
    });
}

// Two buffers take turns so that a save never repeats the buffer of the save just before it. The
// untimed save stores blobs[0] and leaves a row behind, and the timed ones start with blobs[1],
// then blobs[0], and so on.
void LibraryConfigSave(benchmark::State& state) {
    const std::vector<unsigned char> blobs[] = {Bytes(kBlobBytes, 0), Bytes(kBlobBytes, 1)};
    int turn = 0;
    Check(state, Store().SavUserConfigParamBlobInfo(kType, blobs[0].data(), kBlobBytes));
    for (auto _ : Timed(state)) {
        // The assignment flips turn before it is used as the index: 0 becomes 1, then 1 becomes 0.
        // An index other than 0 or 1 cannot arise from it.
        Check(state,
              Store().SavUserConfigParamBlobInfo(kType, blobs[turn ^= 1].data(), kBlobBytes));
    }
}

// The journal mode is the one thing that differs between the two registered config.save baselines,
// so it comes in as a parameter and the two wrappers below fix it.
void BaselineConfigSave(benchmark::State& state, Journal journal) {
    const std::vector<unsigned char> blobs[] = {Bytes(kBlobBytes, 0), Bytes(kBlobBytes, 1)};
    int turn = 0;
    RawDb db(BaselineFile("ParamConfig.db"), journal);
    db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
    // The loop only updates, and an update that matches no row changes nothing, so a row for kType
    // has to exist beforehand. The one-byte blob is a filler that the first iteration overwrites;
    // a conflicting row that is already there is left alone.
    db.Exec(u"insert or ignore into ParamConfigBlob values(" + Number(kType) + u",x'00');");
    for (auto _ : Timed(state)) {
        // Each iteration pays for two table checks and two transactions, one pair for the probe
        // and one for the update. Merging them would make the baseline cheaper than the protocol
        // it stands for.
        BaselineProbeBlob(db);
        db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
        InTransaction(db, [&] {
            Statement update =
                db.Prepare(u"Update ParamConfigBlob set configBlob=(?) where id = (?);");
            // SQLITE_TRANSIENT makes the engine take its own copy of the bytes during the bind, so
            // that copy is part of the measured cost. Parameter 1 is the blob and 2 the id, in the
            // order of the question marks.
            sqlite3_bind_blob(update.get(), 1, blobs[turn ^= 1].data(), kBlobBytes,
                              SQLITE_TRANSIENT);
            sqlite3_bind_int(update.get(), 2, kType);
            db.StepWrite(update.get());
        });
    }
}

// The benchmark library calls a workload with the state alone, so the journal argument has to be
// bound in a wrapper. This one is registered as config.save/baseline.
void BaselineConfigSaveSameJournal(benchmark::State& state) {
    BaselineConfigSave(state, Journal::Truncate);
}

// Registered as config.save/default-journal; apart from the journal mode it runs the same code as
// the wrapper above.
void BaselineConfigSaveDefaultJournal(benchmark::State& state) {
    BaselineConfigSave(state, Journal::Delete);
}

void LibraryConfigLoad(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(kBlobBytes);
    // Storing the blob first gives every timed load a row to find, and one of a known size.
    Check(state, Store().SavUserConfigParamBlobInfo(kType, blob.data(), kBlobBytes));
    // The load call is handed a pointer and a length that starts at 0, not the capacity of the
    // buffer. The buffer therefore has to be at least as large as the stored blob, which the save
    // above fixes at kBlobBytes.
    std::vector<unsigned char> buffer(kBlobBytes);
    for (auto _ : Timed(state)) {
        int length = 0;
        Check(state, Store().LoadUserConfigParamBlobInfo(kType, buffer.data(), length));
    }
}

void BaselineConfigLoad(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(kBlobBytes);
    RawDb db(BaselineFile("ParamConfig.db"));
    db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
    {
        // Replacing, rather than ignoring a conflict, makes sure the row holds exactly kBlobBytes
        // bytes even if an earlier workload left other content under this id. The enclosing block
        // ends the statement before the timed loop begins.
        Statement replace = db.Prepare(u"insert or replace into ParamConfigBlob values(?,?);");
        sqlite3_bind_int(replace.get(), 1, kType);
        sqlite3_bind_blob(replace.get(), 2, blob.data(), kBlobBytes, SQLITE_TRANSIENT);
        db.StepWrite(replace.get());
    }
    std::vector<unsigned char> buffer(kBlobBytes);
    for (auto _ : Timed(state)) {
        db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select configblob from ParamConfigBlob where id = " +
                                          Number(kType) + u";");
            if (sqlite3_step(select.get()) == SQLITE_ROW) {
                const int length = sqlite3_column_bytes(select.get(), 0);
                // The engine's pointer is valid only until the statement is stepped again, reset
                // or finalized, so the bytes are copied while the row is current. The copy fits
                // because the row was written with kBlobBytes bytes, the size of buffer; a larger
                // stored blob would need a larger buffer.
                std::memcpy(buffer.data(), sqlite3_column_blob(select.get(), 0),
                            static_cast<std::size_t>(length));
            }
        });
    }
}

// ---- Layouts -------------------------------------------------------------------------------

void LibraryLayoutSave(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(1024);
    // One untimed round stores every layout, so that the timed rounds save layouts that exist
    // already. Layout 0 alone carries the default flag.
    for (int i = 0; i < kLayouts; ++i) {
        Check(state, Store().SavUserLayoutBlobInfo(kType, LayoutName(i), i, i == 0 ? 1 : 0,
                                                   blob.data(), 1024));
    }
    for (auto _ : Timed(state)) {
        // One iteration is a whole round of kLayouts saves, so the reported time is for the round
        // and not for a single layout.
        for (int i = 0; i < kLayouts; ++i) {
            Check(state, Store().SavUserLayoutBlobInfo(kType, LayoutName(i), i, i == 0 ? 1 : 0,
                                                       blob.data(), 1024));
        }
    }
}

void BaselineLayoutSave(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(1024);
    RawDb db(BaselineFile("ParamConfig.db"));
    const TableSchema& table = kLayoutBlobTable;
    // Checks the table, opens a transaction and hands back the compiled statement with that
    // transaction still open. The caller has to let the statement go out of scope and then commit;
    // skipping the commit would make the next call begin a transaction inside a transaction, which
    // SQLite refuses.
    auto layoutStatement = [&](const char16_t* sql) {
        db.EnsureTable(table.name, table.createSql);
        db.Exec(u"begin transaction;");
        Statement statement = db.Prepare(sql);
        return statement;
    };
    for (auto _ : Timed(state)) {
        for (int i = 0; i < kLayouts; ++i) {
            const std::u16string name = LayoutName(i);
            // Declared outside the block because it carries the answer of the first transaction
            // into the second, where it picks between update and insert.
            bool present = false;
            {
                // The braces limit the life of the select. It stops at its first row and may have
                // more to do, so it is ended here before the commit that follows.
                Statement select = layoutStatement(
                    u"select configBlob from LayoutConfigBlob where id = (?) and name = (?);");
                sqlite3_bind_int(select.get(), 1, kType);
                sqlite3_bind_text16(select.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
                present = sqlite3_step(select.get()) == SQLITE_ROW;
            }
            db.Exec(u"commit transaction;");
            {
                // In a file without these layouts the first round takes the insert and later
                // rounds the update. The two texts order their parameters differently, so the
                // bindings below must follow the same flag.
                Statement write = layoutStatement(
                    present ? u"Update LayoutConfigBlob set nindex = (?) ,ndefault=(?) "
                              u",configBlob=(?)   where id = (?) and name = (?);"
                            : u"insert into LayoutConfigBlob values(?,?,?,?,?);");
                // For layout 0 the update binds index 0, default 1, blob, kType, name as
                // parameters 1 to 5, while the insert follows the table's columns and binds kType,
                // name, 0, 1, blob. Changing either text means changing its branch here.
                if (present) {
                    sqlite3_bind_int(write.get(), 1, i);
                    sqlite3_bind_int(write.get(), 2, i == 0 ? 1 : 0);
                    sqlite3_bind_blob(write.get(), 3, blob.data(), 1024, SQLITE_TRANSIENT);
                    sqlite3_bind_int(write.get(), 4, kType);
                    sqlite3_bind_text16(write.get(), 5, name.c_str(), -1, SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int(write.get(), 1, kType);
                    sqlite3_bind_text16(write.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(write.get(), 3, i);
                    sqlite3_bind_int(write.get(), 4, i == 0 ? 1 : 0);
                    sqlite3_bind_blob(write.get(), 5, blob.data(), 1024, SQLITE_TRANSIENT);
                }
                db.StepWrite(write.get());
            }
            db.Exec(u"commit transaction;");
        }
    }
}

// Prepares the rows for the list workloads. It can be called on a file that already has them,
// since a conflicting insert is ignored and the stored row stays as it is.
void BaselineStoreLayoutsOnce(RawDb& db) {
    const std::vector<unsigned char> blob = Bytes(1024);
    db.EnsureTable(kLayoutBlobTable.name, kLayoutBlobTable.createSql);
    InTransaction(db, [&] {
        // One compiled statement serves all the rows. SQLite accepts new bindings only on a
        // statement that has been reset since its last step, so the loop counts on StepWrite
        // leaving it that way.
        Statement insert = db.Prepare(u"insert or ignore into LayoutConfigBlob values(?,?,?,?,?);");
        for (int i = 0; i < kLayouts; ++i) {
            const std::u16string name = LayoutName(i);
            sqlite3_bind_int(insert.get(), 1, kType);
            sqlite3_bind_text16(insert.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert.get(), 3, i);
            // No layout is the default here, unlike in the save workloads, where layout 0 is.
            sqlite3_bind_int(insert.get(), 4, 0);
            sqlite3_bind_blob(insert.get(), 5, blob.data(), 1024, SQLITE_TRANSIENT);
            db.StepWrite(insert.get());
        }
    });
}

void LibraryLayoutListLoad(benchmark::State& state) {
    StoreLayoutsOnce();
    for (auto _ : Timed(state)) {
        // The list is created anew in each iteration, so its growth from empty belongs to what is
        // measured, as it does in the baseline.
        std::vector<_LayoutInfo> list;
        Check(state, Store().LoadUserAllLayoutBlobInfo(kType, list));
        benchmark::DoNotOptimize(list.data());
    }
}

void BaselineLayoutListLoad(benchmark::State& state) {
    RawDb db(BaselineFile("ParamConfig.db"));
    BaselineStoreLayoutsOnce(db);
    for (auto _ : Timed(state)) {
        std::vector<_LayoutInfo> list;
        db.EnsureTable(kLayoutBlobTable.name, kLayoutBlobTable.createSql);
        InTransaction(db, [&] {
            // The list query leaves configBlob out and fetches only the three fields of an entry;
            // the blobs are no part of this load.
            Statement select =
                db.Prepare(u"select name , nIndex , nDefault from LayoutConfigBlob where id = " +
                           Number(kType) + u" order by nIndex ASC;");
            while (sqlite3_step(select.get()) == SQLITE_ROW) {
                // The initialiser fills the entry by position, so the column order of the select,
                // name, index, default, has to stay that of the fields.
                list.push_back(_LayoutInfo{ColumnText(select.get(), 0),
                                           sqlite3_column_int(select.get(), 1),
                                           sqlite3_column_int(select.get(), 2)});
            }
        });
        benchmark::DoNotOptimize(list.data());
    }
}

void LibraryLayoutListSave(benchmark::State& state) {
    StoreLayoutsOnce();
    // Two lists alternate so that consecutive saves do not pass the same one; the first timed save
    // uses lists[1].
    std::vector<_LayoutInfo> lists[] = {LayoutList(0), LayoutList(1)};
    int turn = 0;
    for (auto _ : Timed(state)) {
        Check(state, Store().SaveUserAllLayoutBlobInfo(kType, &lists[turn ^= 1]));
    }
}

// The parameters are index, default flag, id and name, and BindLayoutIndex depends on that order.
// The blob is not touched, and an entry without a stored row changes nothing, which is why the
// callers store the layouts first.
const char16_t kLayoutIndexUpdate[] =
    u"Update LayoutConfigBlob set nindex = (?) ,nDefault=(?)    where id = (?) and name = (?);";

// Both list-saving baselines pass this function along with the statement, so they write identical
// rows and differ only in how the writes are grouped into transactions.
void BindLayoutIndex(sqlite3_stmt* update, const _LayoutInfo& entry) {
    sqlite3_bind_int(update, 1, entry.nIndex);
    sqlite3_bind_int(update, 2, entry.nDefault);
    sqlite3_bind_int(update, 3, kType);
    sqlite3_bind_text16(update, 4, entry.strName.c_str(), -1, SQLITE_TRANSIENT);
}

// The upper of the two hand-written variants: the helper commits after each entry, so a list of
// kLayouts entries costs that many commits.
void BaselineLayoutListSavePerEntry(benchmark::State& state) {
    RawDb db(BaselineFile("ParamConfig.db"));
    BaselineStoreLayoutsOnce(db);
    const std::vector<_LayoutInfo> lists[] = {LayoutList(0), LayoutList(1)};
    int turn = 0;
    for (auto _ : Timed(state)) {
        SavePerEntry(db, kLayoutBlobTable, kLayoutIndexUpdate, lists[turn ^= 1], BindLayoutIndex);
    }
}

// Same rows, statement and alternating lists as the variant above, but with a single commit for
// the whole list. The gap between the two shows what the commits alone cost.
void BaselineLayoutListSaveOneTransaction(benchmark::State& state) {
    RawDb db(BaselineFile("ParamConfig.db"));
    BaselineStoreLayoutsOnce(db);
    const std::vector<_LayoutInfo> lists[] = {LayoutList(0), LayoutList(1)};
    int turn = 0;
    for (auto _ : Timed(state)) {
        SaveInOneTransaction(db, kLayoutBlobTable, kLayoutIndexUpdate, lists[turn ^= 1],
                             BindLayoutIndex);
    }
}

// ---- Deals ---------------------------------------------------------------------------------

// Fills a file's DealTable in one transaction, as the fixture of the loads.

void LibraryDealSave(benchmark::State& state) {
    const std::vector<st_Deal_Info_S> deals = MakeDeals(kDealsSaved);
    Store().SaveDealInfo(&deals);  // creates the table before the other connection clears it
    // A second connection to the library's own file does the clearing, because the timed side is
    // only meant to save.
    RawDb clearer(LibraryUserFile("ParamConfig.db"));
    for (auto _ : Timed(state)) {
        // Deleting the old deals is a write with a cost of its own, so the clock stands still for
        // it. Without the clearing, the second iteration would offer deals that are stored already
        // and no longer measure the saving of new ones.
        Pause(state);
        ClearDeals(clearer);
        Resume(state);
        Check(state, Store().SaveDealInfo(&deals));
    }
}

void BaselineDealSavePerDeal(benchmark::State& state) {
    const std::vector<st_Deal_Info_S> deals = MakeDeals(kDealsSaved);
    RawDb db(BaselineFile("ParamConfig.db"));
    for (auto _ : Timed(state)) {
        // The same pause as in the library's loop, so that all variants time nothing but the save
        // into a cleared table. Here one connection both clears and saves.
        Pause(state);
        ClearDeals(db);
        Resume(state);
        SavePerEntry(db, kDealTable, kInsertDeal, deals, BindDeal);
    }
}

void BaselineDealSaveOneTransaction(benchmark::State& state) {
    const std::vector<st_Deal_Info_S> deals = MakeDeals(kDealsSaved);
    RawDb db(BaselineFile("ParamConfig.db"));
    for (auto _ : Timed(state)) {
        Pause(state);
        ClearDeals(db);
        Resume(state);
        // kInsertDeal and BindDeal are shared with the per-deal variant, which leaves the number
        // of commits as the difference between them.
        SaveInOneTransaction(db, kDealTable, kInsertDeal, deals, BindDeal);
    }
}

void LibraryDealLoad(benchmark::State& state) {
    // The table is filled before any load is timed; the loads then read the same number of deals
    // on the library's side and on the baseline's.
    FillDeals(LibraryUserFile("ParamConfig.db"), kDealsLoaded);
    auto load = [&](std::vector<st_Deal_Info_S>& deals) {
        // Passed by reference, so it is a fresh 0 for each load and nothing the call may write to
        // it reaches the next one.
        uint64_t last = 0;
        Check(state, Store().LoadDealInfo(0, last, deals));
    };
    TimeListLoad<st_Deal_Info_S>(state, load);
}

void BaselineDealLoad(benchmark::State& state) {
    FillDeals(BaselineFile("ParamConfig.db"), kDealsLoaded);
    RawDb db(BaselineFile("ParamConfig.db"));
    auto load = [&](std::vector<st_Deal_Info_S>& deals) {
        db.EnsureTable(kDealTable.name, kDealTable.createSql);
        InTransaction(db, [&] {
            // The columns are taken with a star and read by ReadDealRow, so that function depends
            // on the column order of DealTable. Deals whose time is 0 or less are left out.
            Statement select =
                db.Prepare(u"select * from DealTable where time > 0 order by deal_id ASC ;");
            while (sqlite3_step(select.get()) == SQLITE_ROW) {
                // The new element is built at the end of the vector and filled in place, which
                // avoids a separate deal being copied in for each row.
                ReadDealRow(select.get(), deals.emplace_back());
            }
        });
    };
    TimeListLoad<st_Deal_Info_S>(state, load);
}

void LibraryDealLoadOne(benchmark::State& state) {
    FillDeals(LibraryUserFile("ParamConfig.db"), kDealsLoaded);
    // A fixed seed makes the run repeatable, and the baseline uses the same one, so both sides
    // draw the same sequence of deal ids.
    std::mt19937 random(11);
    // The expert half's comparison loads every deal before its loop, which leaves the engine's
    // page cache as this load leaves it: both loops start from the same cache.
    {
        std::vector<st_Deal_Info_S> all;
        uint64_t last = 0;
        Check(state, Store().LoadDealInfo(0, last, all));
    }
    st_Deal_Info_S first;
    // One single-deal load is done before the clock starts, so that work a first call may do once
    // is not charged to the loop.
    Check(state, Store().LoadOneDealInfo(1, first));
    for (auto _ : Timed(state)) {
        st_Deal_Info_S deal;
        // The remainder plus 1 always lies between 1 and kDealsLoaded. With 100,000 deals, a draw
        // of 250,000 leaves 50,000 and asks for deal 50,001.
        Check(state, Store().LoadOneDealInfo(random() % kDealsLoaded + 1, deal));
    }
}

void BaselineDealLoadOne(benchmark::State& state) {
    FillDeals(BaselineFile("ParamConfig.db"), kDealsLoaded);
    RawDb db(BaselineFile("ParamConfig.db"));
    std::mt19937 random(11);
    for (auto _ : Timed(state)) {
        st_Deal_Info_S deal;
        db.EnsureTable(kDealTable.name, kDealTable.createSql);
        InTransaction(db, [&] {
            // The id is written into the text and not bound, so the statement differs from one id
            // to the next and is compiled on each iteration.
            Statement select = db.Prepare(u"select * from DealTable where deal_id = " +
                                          Number(random() % kDealsLoaded + 1) + u";");
            if (sqlite3_step(select.get()) == SQLITE_ROW) {
                ReadDealRow(select.get(), deal);
            }
        });
        benchmark::DoNotOptimize(deal.deal_id);
    }
}

// ---- Mails ---------------------------------------------------------------------------------

void LibraryMailSave(benchmark::State& state) {
    FillMails(LibraryUserFile("Email.db"), kMails);
    // The counter only goes up, so no mail number is used twice in a run. The table gains a row
    // per iteration, so later saves meet a slightly larger table than earlier ones.
    int next = kMails;
    // Mail number kMails is saved before the clock starts, and the first timed one is kMails + 1.
    Check(state, Store().SaveEmail(MakeMail(next++)));
    for (auto _ : Timed(state)) {
        Check(state, Store().SaveEmail(MakeMail(next++)));
    }
}

void BaselineMailSave(benchmark::State& state) {
    FillMails(BaselineFile("Email.db"), kMails);
    RawDb db(BaselineFile("Email.db"));
    int next = kMails;
    for (auto _ : Timed(state)) {
        // Building the mail happens inside the loop here and in the library's workload, so it
        // weighs on both sides alike.
        const _E_MAIL mail = MakeMail(next++);
        db.EnsureTable(kEmailTable.name, kEmailTable.createSql);
        InTransaction(db, [&] {
            Statement insert = db.Prepare(kInsertMail);
            BindMail(insert.get(), mail);
            db.StepWrite(insert.get());
        });
    }
}

void LibraryMailLoad(benchmark::State& state) {
    FillMails(LibraryUserFile("Email.db"), kMails);
    auto load = [&](std::vector<_E_MAIL>& mails) {
        // The reference time is a constant rather than the current clock, so the choice of mails
        // does not shift from one run to the next.
        Check(state, Store().LoadEmails(mails, kMailReference, 0));
    };
    TimeListLoad<_E_MAIL>(state, load);
}

void BaselineMailLoad(benchmark::State& state) {
    FillMails(BaselineFile("Email.db"), kMails);
    RawDb db(BaselineFile("Email.db"));
    // Worked out once, before the loop, so the subtraction and the conversion to text are not
    // timed. With a reference of 10,000,000 the cutoff would be 2,224,000, and a mail of exactly
    // that time still counts as recent enough.
    const std::u16string cutoff = Number(static_cast<int32_t>(kMailReference - 7776000u));
    auto load = [&](std::vector<_E_MAIL>& mails) {
        // The vector may come in with mails from an earlier load; without this they would stay in
        // front of the new ones.
        mails.clear();
        db.EnsureTable(kEmailTable.name, kEmailTable.createSql);
        InTransaction(db, [&] {
            // Mails marked as deleted are filtered out by the query, and so are those whose flag
            // is null, since a comparison with null is not true. The newest mail comes first.
            Statement select = db.Prepare(
                u"select Id,ETime,ReadFlag,DeleteFlag,Subject,Sender,Body from "
                u"EmailTable where ETime >= " +
                cutoff + u" and  DeleteFlag != 1 order by ETime desc;");
            sqlite3_stmt* row = select.get();
            while (sqlite3_step(row) == SQLITE_ROW) {
                _E_MAIL mail;
                // The id is read as a 32-bit signed number and widened with its sign, so a stored
                // -1 becomes the largest 64-bit unsigned value.
                mail.Id = static_cast<uint64_t>(int64_t{sqlite3_column_int(row, 0)});
                mail.ETime = sqlite3_column_int(row, 1);
                // Flags are reduced to 0 or 1, and only an exact 1 counts as set: a stored 2 reads
                // as 0.
                mail.ReadFlag = sqlite3_column_int(row, 2) == 1 ? 1 : 0;
                mail.DeleteFlag = sqlite3_column_int(row, 3) == 1 ? 1 : 0;
                mail.Subject = ColumnText(row, 4);
                mail.Sender = ColumnText(row, 5);
                // The body is read as raw UTF-16 bytes with its length, not as terminated text.
                // For a null or empty value the pointer is null and Body stays empty.
                const auto* body = static_cast<const char16_t*>(sqlite3_column_blob(row, 6));
                if (body != nullptr) {
                    // The engine reports bytes and the string counts 16-bit units, so 10 bytes
                    // make 5 units. The assignment copies them, which it must, since the pointer
                    // ends with the next step.
                    mail.Body.assign(body, static_cast<std::size_t>(sqlite3_column_bytes(row, 6)) /
                                               sizeof(char16_t));
                }
                mails.push_back(std::move(mail));
            }
        });
    };
    TimeListLoad<_E_MAIL>(state, load);
}

// ---- News and accounts ---------------------------------------------------------------------

void LibraryNewsSave(benchmark::State& state) {
    // With the item stored beforehand, the timed saves meet an existing one, the case that the
    // baseline sets up too.
    Check(state, Store().SaveNews(kNewsId, kNewsContent));
    for (auto _ : Timed(state)) {
        Check(state, Store().SaveNews(kNewsId, kNewsContent));
    }
}

void BaselineNewsSave(benchmark::State& state) {
    RawDb db(BaselineFile("News.db"));
    db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
    // Puts a row in place so that the loop finds it and takes the update. The id is pasted between
    // quotes, so kNewsId must not contain a quote itself.
    db.Exec(u"insert or ignore into NewsTable values('" + kNewsId + u"', '');");
    for (auto _ : Timed(state)) {
        db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
        // Set inside the first transaction and read in the second, hence declared outside both
        // lambdas.
        bool present = false;
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select * from NewsTable where Id = ?;");
            sqlite3_bind_text16(select.get(), 1, kNewsId.c_str(), -1, SQLITE_TRANSIENT);
            present = sqlite3_step(select.get()) == SQLITE_ROW;
        });
        // The write repeats the table check and opens its own transaction, so one save costs two
        // of each.
        db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
        InTransaction(db, [&] {
            Statement write =
                db.Prepare(present ? u"Update NewsTable set Content = (?) where Id = (?);"
                                   : u"insert into NewsTable values(?,?);");
            // The parameter numbers depend on the statement: the update has the content first and
            // the id second, the insert the reverse. Both binds must use the same flag as the
            // choice of text above.
            sqlite3_bind_text16(write.get(), present ? 1 : 2, kNewsContent.c_str(), -1,
                                SQLITE_TRANSIENT);
            sqlite3_bind_text16(write.get(), present ? 2 : 1, kNewsId.c_str(), -1,
                                SQLITE_TRANSIENT);
            db.StepWrite(write.get());
        });
    }
}

void LibraryNewsLoad(benchmark::State& state) {
    Store().SaveNews(kNewsId, kNewsContent);
    for (auto _ : Timed(state)) {
        std::u16string content;
        Check(state, Store().LoadNews(kNewsId, content));
    }
}

void BaselineNewsLoad(benchmark::State& state) {
    RawDb db(BaselineFile("News.db"));
    db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
    // Replacing makes the stored content certain, whatever the save workloads left there. Both
    // values become part of the SQL text, so neither constant may hold a single quote.
    db.Exec(u"insert or replace into NewsTable values('" + kNewsId + u"', '" + kNewsContent +
            u"');");
    for (auto _ : Timed(state)) {
        std::u16string content;
        db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select Content from NewsTable where Id = ?;");
            sqlite3_bind_text16(select.get(), 1, kNewsId.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(select.get()) == SQLITE_ROW) {
                // The text is copied into the string while the row is current, because the
                // engine's memory for it does not outlive the statement.
                content = ColumnText(select.get(), 0);
            }
        });
        benchmark::DoNotOptimize(content.data());
    }
}

void LibraryAccountSave(benchmark::State& state) {
    // Stores the account first, so that the loop measures the saving of a known account and not
    // the creation of a new one.
    Check(state, Store().SaveUserHandInfo(kAccount, 1, 0.5f));
    for (auto _ : Timed(state)) {
        Check(state, Store().SaveUserHandInfo(kAccount, 1, 0.5f));
    }
}

// An account that is stored: the lookup in its transaction, then the two updates, each
// committed by the engine as it runs.
void BaselineAccountSave(benchmark::State& state) {
    RawDb db(BaselineFile("Account.db"));
    db.EnsureTable(kAccountTable.name, kAccountTable.createSql);
    db.Exec(u"insert or ignore into allaccount values('" + kAccount + u"',0,0,0.0);");
    // Both updates have the account as their only parameter, so one helper can bind and run either
    // of them. Other values are written into the text.
    auto write = [&](const std::u16string& sql) {
        Statement update = db.Prepare(sql);
        sqlite3_bind_text16(update.get(), 1, kAccount.c_str(), -1, SQLITE_TRANSIENT);
        db.StepWrite(update.get());
    };
    for (auto _ : Timed(state)) {
        db.EnsureTable(kAccountTable.name, kAccountTable.createSql);
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select * from allaccount where account = ?;");
            sqlite3_bind_text16(select.get(), 1, kAccount.c_str(), -1, SQLITE_TRANSIENT);
            benchmark::DoNotOptimize(sqlite3_step(select.get()));
        });
        // The time is read anew in each iteration, so its cost and the conversion to text are
        // counted.
        write(u"update allaccount set logintm = " + Number(time(nullptr)) + u" where account = ?;");
        // The values 1 and 0.5 are those the library's workload passes to SaveUserHandInfo, so
        // both sides store the same settings.
        write(u"update allaccount set bcheck = 1, handval = 0.500000 where account = ?;");
    }
}

void LibraryAccountLoad(benchmark::State& state) {
    Store().SaveUserHandInfo(kAccount, 1, 0.5f);
    for (auto _ : Timed(state)) {
        int check = 0;
        float hand = 0;
        Check(state, Store().LoadDeaultHandInfo(kAccount, check, hand));
    }
}

void BaselineAccountLoad(benchmark::State& state) {
    RawDb db(BaselineFile("Account.db"));
    db.EnsureTable(kAccountTable.name, kAccountTable.createSql);
    db.Exec(u"insert or ignore into allaccount values('" + kAccount + u"',0,1,0.5);");
    // Runs the lookup in a transaction of its own and calls read while the row is current. If no
    // row is found, read is not called and the caller's variables keep their starting values.
    auto lookUp = [&](const std::function<void(sqlite3_stmt*)>& read) {
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select * from allaccount where account = ?;");
            sqlite3_bind_text16(select.get(), 1, kAccount.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(select.get()) == SQLITE_ROW) {
                read(select.get());
            }
        });
    };
    for (auto _ : Timed(state)) {
        int check = 0;
        float hand = 0;
        db.EnsureTable(kAccountTable.name, kAccountTable.createSql);
        // The first lookup throws its row away and only the second reads it, so a load costs two
        // transactions. Dropping the empty one would make the baseline do less work.
        lookUp([](sqlite3_stmt*) {});
        lookUp([&](sqlite3_stmt* row) {
            // Columns count from 0 and follow the table: account, login time, check, hand value.
            // With the row inserted above, check becomes 1 and hand 0.5.
            check = sqlite3_column_int(row, 2);
            hand = static_cast<float>(sqlite3_column_double(row, 3));
        });
        benchmark::DoNotOptimize(check + hand);
    }
}

// A name is the key of a family, a slash and the side being measured. RegisterWorkloads cuts the
// name at its last slash to find the family, so a key spelled differently here and in Families()
// would lose its fixed iteration count.
const Workload kWorkloads[] = {
    {"config.save/library", LibraryConfigSave},
    {"config.save/baseline", BaselineConfigSaveSameJournal},
    {"config.save/default-journal", BaselineConfigSaveDefaultJournal},
    {"config.load/library", LibraryConfigLoad},
    {"config.load/baseline", BaselineConfigLoad},
    {"layout.save/library", LibraryLayoutSave},
    {"layout.save/baseline", BaselineLayoutSave},
    {"layout.list.load/library", LibraryLayoutListLoad},
    {"layout.list.load/baseline", BaselineLayoutListLoad},
    {"layout.list.save/library", LibraryLayoutListSave},
    {"layout.list.save/per-entry", BaselineLayoutListSavePerEntry},
    {"layout.list.save/one-transaction", BaselineLayoutListSaveOneTransaction},
    {"deal.save/library", LibraryDealSave},
    {"deal.save/per-entry", BaselineDealSavePerDeal},
    {"deal.save/one-transaction", BaselineDealSaveOneTransaction},
    {"deal.load/library", LibraryDealLoad},
    {"deal.load/baseline", BaselineDealLoad},
    {"deal.load.one/library", LibraryDealLoadOne},
    {"deal.load.one/baseline", BaselineDealLoadOne},
    {"mail.save/library", LibraryMailSave},
    {"mail.save/baseline", BaselineMailSave},
    {"mail.load/library", LibraryMailLoad},
    {"mail.load/baseline", BaselineMailLoad},
    {"news.save/library", LibraryNewsSave},
    {"news.save/baseline", BaselineNewsSave},
    {"news.load/library", LibraryNewsLoad},
    {"news.load/baseline", BaselineNewsLoad},
    {"account.save/library", LibraryAccountSave},
    {"account.save/baseline", BaselineAccountSave},
    {"account.load/library", LibraryAccountLoad},
    {"account.load/baseline", BaselineAccountLoad},
};

}  // namespace

// The list is built on the first call and the same object is returned from then on, so references
// to it stay valid. Each entry gives the key, a label, the sides to compare with the library, and
// the iterations for counting mode; the loads of whole tables have small counts because one call
// is long.
const std::vector<Family>& Families() {
    const Baseline kExpert{"expert", "expert host"};
    static const std::vector<Family> families = {
        {"config.save",
         "SavUserConfigParamBlobInfo, 4 KiB",
         {{"baseline", ""}, {"default-journal", "same, journal_mode=DELETE"}, kExpert},
         200},
        {"config.load", "LoadUserConfigParamBlobInfo, 4 KiB", {{"baseline", ""}, kExpert}, 200},
        {"layout.save", "SavUserLayoutBlobInfo x 50", {{"baseline", ""}, kExpert}, 10},
        {"layout.list.load", "LoadUserAllLayoutBlobInfo, 50", {{"baseline", ""}, kExpert}, 200},
        {"layout.list.save",
         "SaveUserAllLayoutBlobInfo, 50",
         {{"per-entry", "a commit per entry"}, {"one-transaction", "one transaction"}, kExpert},
         50},
        {"deal.save",
         "SaveDealInfo, 1,000 new deals",
         {{"per-entry", "a commit per deal"}, {"one-transaction", "one transaction"}, kExpert},
         5},
        {"deal.load", "LoadDealInfo, 100,000 deals", {{"baseline", ""}, kExpert}, 2},
        {"deal.load.one", "LoadOneDealInfo of 100,000", {{"baseline", ""}, kExpert}, 200},
        {"mail.save", "SaveEmail, one into 10,000", {{"baseline", ""}, kExpert}, 200},
        {"mail.load", "LoadEmails, 10,000 mails", {{"baseline", ""}, kExpert}, 5},
        {"news.save", "SaveNews, 4 KiB, stored", {{"baseline", ""}, kExpert}, 200},
        {"news.load", "LoadNews, 4 KiB", {{"baseline", ""}, kExpert}, 200},
        {"account.save", "SaveUserHandInfo, stored", {{"baseline", ""}, kExpert}, 200},
        {"account.load", "LoadDeaultHandInfo", {{"baseline", ""}, kExpert}, 200},
        {"cold.start", "Cold start, a new process", {kExpert}, 2},
    };
    return families;
}

// Has to run before the benchmark library is told to run its benchmarks, as it only knows those
// registered by then.
void RegisterWorkloads() {
    std::vector<Workload> workloads(std::begin(kWorkloads), std::end(kWorkloads));
    // Begin and end come from two separate calls, so ExpertWorkloads must return the same
    // container both times and not a fresh copy; the same holds for ColdStartWorkloads below.
    workloads.insert(workloads.end(), ExpertWorkloads().begin(), ExpertWorkloads().end());
    workloads.insert(workloads.end(), ColdStartWorkloads().begin(), ColdStartWorkloads().end());
    for (const Workload& workload : workloads) {
        benchmark::internal::Benchmark* registered =
            benchmark::RegisterBenchmark(workload.name, workload.run)
                ->Unit(benchmark::kMicrosecond);
        // A workload with manual time reports the length of each iteration itself. The others go
        // by elapsed time, because waiting for the disk would hardly show in processor time.
        if (workload.manualTime) {
            registered->UseManualTime();
        } else {
            registered->UseRealTime();
        }
        // Counting needs a known number of calls, so the count is fixed here instead of being left
        // to the benchmark library, which would pick one from the measured speed.
        if (CountingMode()) {
            const std::string name = workload.name;
            // For deal.load.one/baseline the key is deal.load.one. A name without a slash is kept
            // whole, since the search then yields the largest position.
            const std::string key = name.substr(0, name.rfind('/'));
            for (const Family& family : Families()) {
                // The whole key must match, so deal.load does not also catch deal.load.one. A
                // workload whose key has no family keeps the count chosen by the benchmark
                // library.
                if (family.key == key) {
                    registered->Iterations(family.counted);
                }
            }
        }
    }
}

}  // namespace vaultry::bench
