// The fixtures: records, files and the store as every workload finds them.
#include "bench/Fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vaultry::bench {

namespace {

// Resolves the path of the running binary through /proc/self/exe and keeps everything up to and
// including the last '/', so "/opt/b/bench" gives "/opt/b/". Callers append names directly and
// rely on that closing slash.
std::string ExecutableDir() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        Die(nullptr, "readlink");
    }
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

const std::string& AppDir() {
    // Resolved on the first call only; the reference stays valid for later callers because the
    // string is static.
    static const std::string dir = ExecutableDir();
    return dir;
}

std::u16string SideFile(const char* side, const char* name) {
    const std::string dir = AppDir() + side;
    // mkdir runs on every call, so a directory that already exists is the normal case after the
    // first.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        Die(nullptr, "mkdir");
    }
    return U16(dir + "/" + name);
}

CVaultry& Store() {
    // The initializer runs once, on the first call, and ends the process unless OpenDb returns 1;
    // later calls get the same instance back.
    static CVaultry* store = [] {
        CVaultry* instance = CVaultry::GetInstance();
        if (instance == nullptr || instance->OpenDb(u"bench") != 1) {
            Die(nullptr, "store");
        }
        return instance;
    }();
    return *store;
}

// The store makes the user's directory when it selects the user.
std::u16string LibraryUserFile(const char* name) {
    Store();
    return U16(AppDir() + "UserData/bench/" + name);
}

// Only builds the path: unlike LibraryUserFile, it does not open the store first.
std::u16string LibraryAppFile(const char* name) {
    return U16(AppDir() + name);
}

// Any result other than 1 counts as failure. SkipWithError only marks the run, so control still
// returns to the caller.
void Check(benchmark::State& state, int result) {
    if (result != 1) {
        state.SkipWithError("member returned 0");
    }
}

std::u16string Number(long long value) {
    return U16(std::to_string(value));
}

// A fixed pattern, the same on every call: 7, 38, 69 and so on, wrapping at 256, so byte 8 is 255
// and byte 9 is 30. As 31 is odd, all 256 values appear before the pattern repeats.
std::vector<unsigned char> Bytes(int count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 31 + 7);
    }
    return bytes;
}

// Only the first byte depends on turn, and only on its parity: turns 2 and 4 give the same blob,
// turns 2 and 3 differ. count must be at least 1.
std::vector<unsigned char> Bytes(int count, int turn) {
    std::vector<unsigned char> bytes = Bytes(count);
    bytes[0] = static_cast<unsigned char>(turn & 1);
    return bytes;
}

std::u16string LayoutName(int i) {
    return u"Layout " + Number(i);
}

std::vector<_LayoutInfo> LayoutList(int turn) {
    std::vector<_LayoutInfo> list;
    for (int i = 0; i < kLayouts; ++i) {
        // Turn 0 numbers the entries 50 down to 1, and any other turn 0 up to 49. Turn is not
        // reduced to its parity here as it is in Bytes, so callers must alternate zero and nonzero
        // themselves.
        list.push_back(_LayoutInfo{LayoutName(i), turn == 0 ? kLayouts - i : i, i == 1 ? 1 : 0});
    }
    return list;
}

void StoreLayoutsOnce() {
    // The flag's value carries nothing; being static, it makes the saving loop run on the first
    // call only.
    static const bool stored = [] {
        const std::vector<unsigned char> blob = Bytes(1024);
        for (int i = 0; i < kLayouts; ++i) {
            Store().SavUserLayoutBlobInfo(kType, LayoutName(i), i, 0, blob.data(), 1024);
        }
        return true;
    }();
    benchmark::DoNotOptimize(stored);
}

std::u16string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement, column));
    if (text == nullptr) {
        // A NULL column comes back as an empty string, so callers cannot tell the two apart.
        return {};
    }
    // The length is asked for after the text, when the value is already UTF-16. It is in bytes,
    // hence the division: "EURUSD" reports 12 and gives 6 units.
    return std::u16string(
        text,
        static_cast<std::size_t>(sqlite3_column_bytes16(statement, column)) / sizeof(char16_t));
}

// Depends on i alone, so separately filled files get equal rows. For i = 7: deal_id 8, relate 3,
// XAUUSD, type 1, entry 1, volume 0.08, swap -1.25, profit 12.5, uid "80217".
st_Deal_Info_S MakeDeal(int i) {
    st_Deal_Info_S deal;
    deal.deal_id = static_cast<uint64_t>(i) + 1;
    deal.order_id = 5000000 + static_cast<uint64_t>(i);
    deal.relate = static_cast<uint64_t>(i / 2);
    deal.time = 1700000000 + static_cast<uint64_t>(i);
    deal.symbol = i % 3 == 0 ? u"EURUSD" : u"XAUUSD";
    deal.type = static_cast<uint8_t>(i % 2);
    deal.entry = static_cast<uint8_t>(i % 3);
    deal.volume = 0.01 * (i % 100 + 1);
    deal.price = 1.08 + i * 1e-5;
    deal.commission = -0.35;
    deal.swap = i % 7 == 0 ? -1.25 : 0.0;
    deal.profit = (i % 11) * 3.5 - 12.0;
    deal.uid = u"8021" + Number(i % 1000);
    deal.comment = i % 4 == 0 ? u"" : u"closed by take profit #" + Number(i);
    return deal;
}

std::vector<st_Deal_Info_S> MakeDeals(int count) {
    std::vector<st_Deal_Info_S> deals;
    deals.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        deals.push_back(MakeDeal(i));
    }
    return deals;
}

// Parameters count from 1 and follow the placeholders of kInsertDeal, which names no columns, so
// this order must stay that of the table's columns. SQLITE_TRANSIENT has the engine copy each
// text, so the deal need not outlive the call.
void BindDeal(sqlite3_stmt* insert, const st_Deal_Info_S& deal) {
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(deal.deal_id));
    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(deal.order_id));
    sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(deal.relate));
    sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(deal.time));
    sqlite3_bind_text16(insert, 5, deal.symbol.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 6, deal.type);
    sqlite3_bind_int(insert, 7, deal.entry);
    sqlite3_bind_double(insert, 8, deal.volume);
    sqlite3_bind_double(insert, 9, deal.price);
    sqlite3_bind_double(insert, 10, deal.commission);
    sqlite3_bind_double(insert, 11, deal.swap);
    sqlite3_bind_double(insert, 12, deal.profit);
    sqlite3_bind_text16(insert, 13, deal.uid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text16(insert, 14, deal.comment.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text16(insert, 15, deal.ext.c_str(), -1, SQLITE_TRANSIENT);
}

// Clearing first leaves count rows however often the same file is filled.
void FillDeals(const std::u16string& path, int count) {
    RawDb db(path);
    ClearDeals(db);
    SaveInOneTransaction(db, kDealTable, kInsertDeal, MakeDeals(count), BindDeal);
}

void ClearDeals(RawDb& db) {
    // The table is ensured first because the delete would fail on a file that has none.
    db.EnsureTable(kDealTable.name, kDealTable.createSql);
    db.Exec(u"delete from DealTable;");
}

// The least heap a text needs: beyond the string's inline buffer, its units and a terminator.
// Spare capacity is not counted, so a load that over-allocates texts shows it in its ratio.
std::size_t TextHeap(const std::u16string& text) {
    // An empty string's capacity is the size of the inline buffer. Where that is 7 units, a text
    // of 7 adds 0 and one of 8 adds 18 bytes.
    return text.size() > std::u16string().capacity() ? (text.size() + 1) * sizeof(char16_t) : 0;
}

std::size_t RecordBytes(const std::vector<st_Deal_Info_S>& deals) {
    // Uses size, not capacity, so unused slots of the vector are left out; sizeof already covers
    // the inline buffers, and TextHeap adds only what lies outside the record.
    std::size_t bytes = deals.size() * sizeof(st_Deal_Info_S);
    for (const st_Deal_Info_S& deal : deals) {
        bytes += TextHeap(deal.symbol) + TextHeap(deal.uid) + TextHeap(deal.comment) +
                 TextHeap(deal.ext);
    }
    return bytes;
}

std::size_t RecordBytes(const std::vector<_E_MAIL>& mails) {
    std::size_t bytes = mails.size() * sizeof(_E_MAIL);
    for (const _E_MAIL& mail : mails) {
        bytes += TextHeap(mail.Subject) + TextHeap(mail.Sender) + TextHeap(mail.Body);
    }
    return bytes;
}

_E_MAIL MakeMail(int i) {
    _E_MAIL mail;
    mail.Id = static_cast<uint64_t>(i) + 1;
    // Times rise by one per mail, so with kMails mails the last is kMailReference - 1.
    mail.ETime = kMailTime0 + i;
    mail.ReadFlag = i % 2;
    mail.Subject = u"Margin call notice " + Number(i);
    mail.Sender = u"Risk desk";
    // Bodies run from 208 to 507 units, repeating every 300 mails.
    mail.Body = std::u16string(200 + i % 300, u'x') + u" regards";
    return mail;
}

// Writes each unit low byte first whatever the host's byte order, so u'x' becomes 78 00 in hex. No
// terminator is added.
std::string BodyBytes(const std::u16string& body) {
    std::string bytes;
    for (const char16_t unit : body) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

void BindMail(sqlite3_stmt* insert, const _E_MAIL& mail) {
    // This local is gone before the caller steps the statement, so the blob must be bound with
    // SQLITE_TRANSIENT.
    const std::string body = BodyBytes(mail.Body);
    sqlite3_bind_int(insert, 1, static_cast<int32_t>(mail.Id));
    sqlite3_bind_int(insert, 2, static_cast<int32_t>(mail.ETime));
    sqlite3_bind_int(insert, 3, mail.ReadFlag == 1 ? 1 : 0);
    sqlite3_bind_int(insert, 4, mail.DeleteFlag == 1 ? 1 : 0);
    sqlite3_bind_text16(insert, 5, mail.Subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text16(insert, 6, mail.Sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 7, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
}

// Each value starts with its type code as a digit; texts and blobs add a byte length and ':', so
// "EURUSD" becomes "312:" and 12 bytes. The lengths keep neighbouring values from running
// together. Rows stay in the order the query gives them, so two files compare equal only if that
// order matches too.
std::string RowBytes(const std::u16string& path, const char16_t* sql) {
    RawDb db(path);
    Statement query = db.Prepare(sql);
    std::string rows;
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(query.get()); ++column) {
            // The type is read before any value, since a converting column call may leave it
            // undefined.
            const int type = sqlite3_column_type(query.get(), column);
            rows.push_back(static_cast<char>('0' + type));
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                // Numbers are kept in both forms: the double holds fractions, the integer stays
                // exact beyond 2^53.
                const double real = sqlite3_column_double(query.get(), column);
                const sqlite3_int64 integer = sqlite3_column_int64(query.get(), column);
                rows.append(reinterpret_cast<const char*>(&real), sizeof real);
                rows.append(reinterpret_cast<const char*>(&integer), sizeof integer);
            } else if (type != SQLITE_NULL) {
                const void* bytes = type == SQLITE_TEXT ? sqlite3_column_text16(query.get(), column)
                                                        : sqlite3_column_blob(query.get(), column);
                const int length = sqlite3_column_bytes16(query.get(), column);
                rows += std::to_string(length) + ':';
                rows.append(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
            }
        }
        rows.push_back('\n');
    }
    return rows;
}

void FillMails(const std::u16string& path, int count) {
    RawDb db(path);
    db.EnsureTable(kEmailTable.name, kEmailTable.createSql);
    // Old rows go first, so refilling a file does not add to them.
    db.Exec(u"delete from EmailTable;");
    std::vector<_E_MAIL> mails;
    for (int i = 0; i < count; ++i) {
        mails.push_back(MakeMail(i));
    }
    SaveInOneTransaction(db, kEmailTable, kInsertMail, mails, BindMail);
}

}  // namespace vaultry::bench
