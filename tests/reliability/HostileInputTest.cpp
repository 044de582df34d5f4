// Bad and hostile input at the public interface: pointers and lengths a careless host passes,
// text that is not well-formed UTF-16 or that looks like SQL, user names that try to leave the
// UserData directory, and store files that are not what the store expects (garbage, a table of
// another shape, locked by another process, read-only). Every case must give a clear status,
// must not crash, and must leave the rows already stored in every file as they were.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StoreFixture.h"

namespace vaultry::test {
namespace {

constexpr E_DB_CONFIG_TYPE kPlantType{1};
constexpr E_DB_CONFIG_TYPE kProbeType{2};
const std::u16string kPlantName = u"plant";
const std::string kDefaultBytes = "default blob bytes";
const std::string kUserBytes = "user blob bytes";
const std::string kDefaultLayoutBytes = "default layout";
const std::string kUserLayoutBytes = "user layout";
constexpr uint64_t kPlantDealId = 7;
constexpr uint64_t kPlantMailId = 11;
// Mail times are 32-bit in the file; any value below 2^31 keeps its meaning.
constexpr int64_t kMailTime = 1000000000;

enum class StoreFile { Default, User, Email, News, Account };

const char* FileName(StoreFile file) {
    switch (file) {
        case StoreFile::Default:
            return "DefaultParamConfig.db";
        case StoreFile::User:
            return "ParamConfig.db";
        case StoreFile::Email:
            return "Email.db";
        case StoreFile::News:
            return "News.db";
        case StoreFile::Account:
            return "Account.db";
    }
    return "";
}

const StoreFile kAllFiles[] = {StoreFile::Default, StoreFile::User, StoreFile::Email,
                               StoreFile::News, StoreFile::Account};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every path below the directory, relative to it, sorted.
void CollectTree(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        return;
    }
    while (dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        out.push_back(prefix + name);
        struct stat info {};
        if (lstat((dir + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            CollectTree(dir + "/" + name, prefix + name + "/", out);
        }
    }
    closedir(handle);
}

std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> paths;
    CollectTree(dir, "", paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string Bytes(const unsigned char* data, int length) {
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

// The four members that store a byte block, each with its load, all keyed by the type (the
// layouts under the planted name, with the planted index and mark, so a refused save that
// slipped through would still show as a changed blob).
struct BlobMember {
    const char* name;
    StoreFile file;
    const char* table;
    int (*save)(CVaultry& store, E_DB_CONFIG_TYPE type, const void* bytes, int length);
    int (*load)(CVaultry& store, E_DB_CONFIG_TYPE type, void* buffer, int& length);
};

const BlobMember kBlobMembers[] = {
    {"default configuration blob", StoreFile::Default, "ParamConfigBlob",
     [](CVaultry& s, E_DB_CONFIG_TYPE t, const void* b, int n) {
         return s.SaveDefaultConfigParamBlobInfo(t, b, n);
     },
     [](CVaultry& s, E_DB_CONFIG_TYPE t, void* b, int& n) {
         return s.LoadDefaultConfigParamBlobInfo(t, b, n);
     }},
    {"user configuration blob", StoreFile::User, "ParamConfigBlob",
     [](CVaultry& s, E_DB_CONFIG_TYPE t, const void* b, int n) {
         return s.SavUserConfigParamBlobInfo(t, b, n);
     },
     [](CVaultry& s, E_DB_CONFIG_TYPE t, void* b, int& n) {
         return s.LoadUserConfigParamBlobInfo(t, b, n);
     }},
    {"default layout", StoreFile::Default, "LayoutConfigBlob",
     [](CVaultry& s, E_DB_CONFIG_TYPE t, const void* b, int n) {
         return s.SavDefaultLayoutBlobInfo(t, kPlantName, 4, 1, b, n);
     },
     [](CVaultry& s, E_DB_CONFIG_TYPE t, void* b, int& n) {
         return s.LoadDefaultLayoutBlobInfo(t, kPlantName, b, n);
     }},
    {"user layout", StoreFile::User, "LayoutConfigBlob",
     [](CVaultry& s, E_DB_CONFIG_TYPE t, const void* b, int n) {
         return s.SavUserLayoutBlobInfo(t, kPlantName, 5, 0, b, n);
     },
     [](CVaultry& s, E_DB_CONFIG_TYPE t, void* b, int& n) {
         return s.LoadUserLayoutBlobInfo(t, kPlantName, b, n);
     }},
};

st_Deal_Info_S PlantedDeal() {
    st_Deal_Info_S deal;
    deal.deal_id = kPlantDealId;
    deal.order_id = 70;
    deal.time = 500;
    deal.symbol = u"EURUSD";
    deal.type = 1;
    deal.price = 1.25;
    deal.profit = -3.5;
    deal.comment = u"planted";
    return deal;
}

_E_MAIL PlantedMail() {
    _E_MAIL mail;
    mail.Id = kPlantMailId;
    mail.ETime = kMailTime;
    mail.ReadFlag = 1;
    mail.Subject = u"planted subject";
    mail.Sender = u"desk";
    mail.Body = u"planted body";
    return mail;
}

// Every public member that reaches a file, with what it reaches. Writes target a new key or
// rewrite a planted row with its own values, so a write that succeeds changes no planted row;
// reads look at planted rows, so on a readable file each returns 1.
struct MemberCall {
    const char* name;
    StoreFile file;
    bool writes;
    int (*call)(CVaultry& store);
};

int SaveDefaultList(CVaultry& s) {
    auto* list = new std::vector<_LayoutInfo>{{kPlantName, 4, 1}};
    const int result = s.SaveDefaultAllLayoutBlobInfo(kPlantType, list);
    if (result != 1) {
        delete list;  // after a failure the list is still the host's
    }
    return result;
}

const MemberCall kMemberCalls[] = {
    {"SaveDefaultConfigParamBlobInfo", StoreFile::Default, true,
     [](CVaultry& s) { return s.SaveDefaultConfigParamBlobInfo(kProbeType, "probe", 5); }},
    {"LoadDefaultConfigParamBlobInfo", StoreFile::Default, false,
     [](CVaultry& s) {
         int n = 0;
         return s.LoadDefaultConfigParamBlobInfo(kPlantType, nullptr, n);
     }},
    {"SavDefaultLayoutBlobInfo", StoreFile::Default, true,
     [](CVaultry& s) { return s.SavDefaultLayoutBlobInfo(kProbeType, u"probe", 1, 0, "p", 1); }},
    {"LoadDefaultLayoutBlobInfo", StoreFile::Default, false,
     [](CVaultry& s) {
         int n = 0;
         return s.LoadDefaultLayoutBlobInfo(kPlantType, kPlantName, nullptr, n);
     }},
    {"ReNameDefaultLayoutBlobInfo", StoreFile::Default, true,
     [](CVaultry& s) { return s.ReNameDefaultLayoutBlobInfo(kProbeType, u"absent", u"other"); }},
    {"DelDefaultLayoutBlobInfo", StoreFile::Default, true,
     [](CVaultry& s) { return s.DelDefaultLayoutBlobInfo(kProbeType, u"absent"); }},
    {"LoadDefaultAllLayoutBlobInfo", StoreFile::Default, false,
     [](CVaultry& s) {
         std::vector<_LayoutInfo> list;
         return s.LoadDefaultAllLayoutBlobInfo(kPlantType, list);
     }},
    {"SaveDefaultAllLayoutBlobInfo", StoreFile::Default, true, SaveDefaultList},
    {"SavUserConfigParamBlobInfo", StoreFile::User, true,
     [](CVaultry& s) { return s.SavUserConfigParamBlobInfo(kProbeType, "probe", 5); }},
    {"LoadUserConfigParamBlobInfo", StoreFile::User, false,
     [](CVaultry& s) {
         int n = 0;
         return s.LoadUserConfigParamBlobInfo(kPlantType, nullptr, n);
     }},
    {"SavUserLayoutBlobInfo", StoreFile::User, true,
     [](CVaultry& s) { return s.SavUserLayoutBlobInfo(kProbeType, u"probe", 1, 0, "p", 1); }},
    {"LoadUserLayoutBlobInfo", StoreFile::User, false,
     [](CVaultry& s) {
         int n = 0;
         return s.LoadUserLayoutBlobInfo(kPlantType, kPlantName, nullptr, n);
     }},
    {"ReNameUserLayoutBlobInfo", StoreFile::User, true,
     [](CVaultry& s) { return s.ReNameUserLayoutBlobInfo(kProbeType, u"absent", u"other"); }},
    {"DelUserLayoutBlobInfo", StoreFile::User, true,
     [](CVaultry& s) { return s.DelUserLayoutBlobInfo(kProbeType, u"absent"); }},
    {"LoadUserAllLayoutBlobInfo", StoreFile::User, false,
     [](CVaultry& s) {
         std::vector<_LayoutInfo> list;
         return s.LoadUserAllLayoutBlobInfo(kPlantType, list);
     }},
    {"SaveUserAllLayoutBlobInfo", StoreFile::User, true,
     [](CVaultry& s) {
         std::vector<_LayoutInfo> list{{kPlantName, 5, 0}};
         return s.SaveUserAllLayoutBlobInfo(kPlantType, &list);
     }},
    {"SaveDealInfo", StoreFile::User, true,
     [](CVaultry& s) {
         st_Deal_Info_S deal;
         deal.deal_id = 99;
         const std::vector<st_Deal_Info_S> deals{deal};
         return s.SaveDealInfo(&deals);
     }},
    {"LoadOneDealInfo", StoreFile::User, false,
     [](CVaultry& s) {
         st_Deal_Info_S deal;
         return s.LoadOneDealInfo(kPlantDealId, deal);
     }},
    {"LoadDealInfo", StoreFile::User, false,
     [](CVaultry& s) {
         const uint64_t after = 0;
         uint64_t last = 0;
         std::vector<st_Deal_Info_S> deals;
         return s.LoadDealInfo(after, last, deals);
     }},
    {"SaveEmail", StoreFile::Email, true,
     [](CVaultry& s) {
         _E_MAIL mail;
         mail.Id = 99;
         return s.SaveEmail(mail);
     }},
    {"SetEmailReadFlag", StoreFile::Email, true,
     [](CVaultry& s) { return s.SetEmailReadFlag(kPlantMailId, 1); }},
    {"SetEmailDeleteFalg", StoreFile::Email, true,
     [](CVaultry& s) { return s.SetEmailDeleteFalg(kPlantMailId, 0); }},
    {"LoadEmails", StoreFile::Email, false,
     [](CVaultry& s) {
         std::vector<_E_MAIL> mails;
         return s.LoadEmails(mails, kMailTime, 0);
     }},
    {"LoadEmails with purge", StoreFile::Email, true,
     [](CVaultry& s) {
         std::vector<_E_MAIL> mails;
         return s.LoadEmails(mails, kMailTime, 1);
     }},
    {"SaveNews", StoreFile::News, true, [](CVaultry& s) { return s.SaveNews(u"probe", u"x"); }},
    {"LoadNews", StoreFile::News, false,
     [](CVaultry& s) {
         std::u16string content;
         return s.LoadNews(kPlantName, content);
     }},
    {"SaveUserHandInfo", StoreFile::Account, true,
     [](CVaultry& s) { return s.SaveUserHandInfo(u"probe", 1, 1.0f); }},
    {"LoadDeaultHandInfo", StoreFile::Account, false,
     [](CVaultry& s) {
         int check = 0;
         float hand = 0.0f;
         return s.LoadDeaultHandInfo(kPlantName, check, hand);
     }},
};

std::u16string Payload(int i) {
    return u"#" + U16(std::to_string(i));
}

// A layout of the probe type under the given name, with the number as its index and its payload
// as its blob.
int SaveNamedLayout(CVaultry& s, bool user, int i, const std::u16string& name) {
    const std::string bytes = Narrow(Payload(i));
    const int length = static_cast<int>(bytes.size());
    return user ? s.SavUserLayoutBlobInfo(kProbeType, name, i, 0, bytes.data(), length)
                : s.SavDefaultLayoutBlobInfo(kProbeType, name, i, 0, bytes.data(), length);
}

// The payload of the layout listed with index i, provided the list shows it under the name and
// the name finds it.
std::u16string ReadNamedLayout(CVaultry& s, bool user, int i, const std::u16string& name) {
    std::vector<_LayoutInfo> list;
    user ? s.LoadUserAllLayoutBlobInfo(kProbeType, list)
         : s.LoadDefaultAllLayoutBlobInfo(kProbeType, list);
    const auto entry =
        std::find_if(list.begin(), list.end(), [&](const _LayoutInfo& e) { return e.nIndex == i; });
    if (entry == list.end() || entry->strName != name) {
        return u"<listed under another name>";
    }
    char buffer[16] = {};
    int length = 0;
    user ? s.LoadUserLayoutBlobInfo(kProbeType, name, buffer, length)
         : s.LoadDefaultLayoutBlobInfo(kProbeType, name, buffer, length);
    return U16(std::string(buffer, static_cast<std::size_t>(length)));
}

constexpr const char* kUser = "alice";

class HostileInputTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        userDir = SelectUser(kUser);
        PlantKnownRows();
    }

    std::string PathOf(StoreFile file) const {
        const bool inUserDir = file == StoreFile::User || file == StoreFile::Email;
        return (inUserDir ? userDir : AppDir()) + FileName(file);
    }

    // One known row in every table of the five files, through the store.
    void PlantKnownRows() {
        ASSERT_EQ(store->SaveDefaultConfigParamBlobInfo(kPlantType, kDefaultBytes.data(),
                                                        int(kDefaultBytes.size())),
                  1);
        ASSERT_EQ(store->SavUserConfigParamBlobInfo(kPlantType, kUserBytes.data(),
                                                    int(kUserBytes.size())),
                  1);
        ASSERT_EQ(store->SavDefaultLayoutBlobInfo(kPlantType, kPlantName, 4, 1,
                                                  kDefaultLayoutBytes.data(),
                                                  int(kDefaultLayoutBytes.size())),
                  1);
        ASSERT_EQ(
            store->SavUserLayoutBlobInfo(kPlantType, kPlantName, 5, 0, kUserLayoutBytes.data(),
                                         int(kUserLayoutBytes.size())),
            1);
        const std::vector<st_Deal_Info_S> deals{PlantedDeal()};
        ASSERT_EQ(store->SaveDealInfo(&deals), 1);
        ASSERT_EQ(store->SaveEmail(PlantedMail()), 1);
        ASSERT_EQ(store->SaveNews(kPlantName, u"planted content"), 1);
        ASSERT_EQ(store->SaveUserHandInfo(kPlantName, 2, 1.5f), 1);
    }

    std::string LoadBlob(const BlobMember& member, E_DB_CONFIG_TYPE type) {
        int length = -1;
        if (member.load(*store, type, nullptr, length) != 1 || length <= 0) {
            return "<none>";
        }
        std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
        if (member.load(*store, type, buffer.data(), length) != 1) {
            return "<failed>";
        }
        return Bytes(buffer.data(), length);
    }

    // Reads every planted row back through the store, except those in the files named.
    void ExpectPlantedRows(const std::set<StoreFile>& skipFiles = {}, bool skipDeal = false) {
        const std::string planted[] = {kDefaultBytes, kUserBytes, kDefaultLayoutBytes,
                                       kUserLayoutBytes};
        for (std::size_t i = 0; i < std::size(kBlobMembers); ++i) {
            if (skipFiles.count(kBlobMembers[i].file) == 0) {
                EXPECT_EQ(LoadBlob(kBlobMembers[i], kPlantType), planted[i])
                    << kBlobMembers[i].name;
            }
        }
        if (skipFiles.count(StoreFile::Default) == 0) {
            std::vector<_LayoutInfo> list;
            EXPECT_EQ(store->LoadDefaultAllLayoutBlobInfo(kPlantType, list), 1);
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].strName, kPlantName);
            EXPECT_EQ(list[0].nIndex, 4);
            EXPECT_EQ(list[0].nDefault, 1);
        }
        if (skipFiles.count(StoreFile::User) == 0) {
            std::vector<_LayoutInfo> list;
            EXPECT_EQ(store->LoadUserAllLayoutBlobInfo(kPlantType, list), 1);
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].strName, kPlantName);
            EXPECT_EQ(list[0].nIndex, 5);
            EXPECT_EQ(list[0].nDefault, 0);
            if (!skipDeal) {
                st_Deal_Info_S deal;
                EXPECT_EQ(store->LoadOneDealInfo(kPlantDealId, deal), 1);
                EXPECT_EQ(deal.symbol, u"EURUSD");
                EXPECT_EQ(deal.price, 1.25);
                EXPECT_EQ(deal.profit, -3.5);
                EXPECT_EQ(deal.comment, u"planted");
            }
        }
        if (skipFiles.count(StoreFile::Email) == 0) {
            std::vector<_E_MAIL> mails;
            EXPECT_EQ(store->LoadEmails(mails, kMailTime, 0), 1);
            const auto mail = std::find_if(mails.begin(), mails.end(),
                                           [](const _E_MAIL& m) { return m.Id == kPlantMailId; });
            ASSERT_NE(mail, mails.end());
            EXPECT_EQ(mail->Subject, u"planted subject");
            EXPECT_EQ(mail->Body, u"planted body");
            EXPECT_EQ(mail->ReadFlag, 1);
        }
        if (skipFiles.count(StoreFile::News) == 0) {
            std::u16string content;
            EXPECT_EQ(store->LoadNews(kPlantName, content), 1);
            EXPECT_EQ(content, u"planted content");
        }
        if (skipFiles.count(StoreFile::Account) == 0) {
            int check = 0;
            float hand = 0.0f;
            EXPECT_EQ(store->LoadDeaultHandInfo(kPlantName, check, hand), 1);
            EXPECT_EQ(check, 2);
            EXPECT_EQ(hand, 1.5f);
        }
    }

    void ExpectIntegrity(StoreFile file) {
        Db db(PathOf(file), true);
        EXPECT_EQ(db.Scalar("pragma integrity_check;"), "ok") << FileName(file);
    }

    std::string RowCount(StoreFile file, const std::string& table, E_DB_CONFIG_TYPE type) {
        Db db(PathOf(file), true);
        return db.Scalar("select count(*) from " + table +
                         " where id = " + std::to_string(int{type}) + ";");
    }

    std::string userDir;
};

// A negative length, and a length the engine cannot take from a buffer that really is that
// large: each save reports 0, stores nothing under a new key and keeps the stored blob under an
// existing one.
TEST_F(HostileInputTest, BlobSavesRefuseLengthsTheyCannotStoreAndKeepWhatWasStored) {
    const std::size_t hugeSize = std::size_t{1} << 31;
    void* huge =
        mmap(nullptr, hugeSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(huge, MAP_FAILED);
    const char small[4] = {1, 2, 3, 4};
    struct BadLength {
        const char* name;
        const void* bytes;
        int length;
    };
    const BadLength cases[] = {
        {"negative length", small, -1},
        {"most negative length", small, INT_MIN},
        {"2 GiB readable buffer, beyond the engine's length limit", huge, INT_MAX},
    };
    for (const BlobMember& member : kBlobMembers) {
        for (const BadLength& bad : cases) {
            SCOPED_TRACE(std::string(member.name) + ": " + bad.name);
            EXPECT_EQ(member.save(*store, kPlantType, bad.bytes, bad.length), 0);
            EXPECT_EQ(member.save(*store, kProbeType, bad.bytes, bad.length), 0);
            EXPECT_EQ(RowCount(member.file, member.table, kProbeType), "0");
        }
    }
    munmap(huge, hugeSize);
    ExpectPlantedRows();
    for (StoreFile file : kAllFiles) {
        ExpectIntegrity(file);
    }
}

// A null byte pointer stores SQL NULL, the empty block, whatever length comes with it: the
// engine never reads through the pointer, the row exists, and its load finds nothing to copy.
TEST_F(HostileInputTest, NullBytesStoreAnEmptyBlockWhateverTheLength) {
    for (const BlobMember& member : kBlobMembers) {
        for (const int length : {0, 10}) {
            SCOPED_TRACE(std::string(member.name) + ", length " + std::to_string(length));
            EXPECT_EQ(member.save(*store, kProbeType, nullptr, length), 1);
            Db db(PathOf(member.file), true);
            EXPECT_EQ(db.Scalar(std::string("select typeof(configBlob) from ") + member.table +
                                " where id = " + std::to_string(int{kProbeType}) + ";"),
                      "null");
            int loaded = -1;
            EXPECT_EQ(member.load(*store, kProbeType, nullptr, loaded), 0);
            EXPECT_EQ(loaded, 0);
        }
    }
    ExpectPlantedRows();
}

TEST_F(HostileInputTest, NullPointersInPlaceOfNamesAndListsAreRefused) {
    struct NullCall {
        const char* name;
        int (*call)(CVaultry& store);
    };
    const NullCall cases[] = {
        {"OpenDb(nullptr) keeps the selected user", [](CVaultry& s) { return s.OpenDb(nullptr); }},
        {"SaveDealInfo(nullptr)", [](CVaultry& s) { return s.SaveDealInfo(nullptr); }},
        {"SaveUserAllLayoutBlobInfo(type, nullptr)",
         [](CVaultry& s) { return s.SaveUserAllLayoutBlobInfo(kPlantType, nullptr); }},
        {"SaveDefaultAllLayoutBlobInfo(type, nullptr)",
         [](CVaultry& s) { return s.SaveDefaultAllLayoutBlobInfo(kPlantType, nullptr); }},
    };
    for (const NullCall& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(*store), 0);
    }
    // The user rows are still read from alice's files, so the selection did not change.
    ExpectPlantedRows();
}

// The load members are told no buffer size: they must write exactly the stored length, which a
// null buffer reports without writing anything.
TEST_F(HostileInputTest, LoadIntoABufferOfExactlyTheStoredSizeWritesNoFurther) {
    constexpr std::size_t kGuard = 64;
    constexpr unsigned char kGuardByte = 0xA5;
    std::mt19937 random(6);
    for (const BlobMember& member : kBlobMembers) {
        for (const int size : {1, 4097}) {
            SCOPED_TRACE(std::string(member.name) + ", " + std::to_string(size) + " bytes");
            std::string bytes(static_cast<std::size_t>(size), '\0');
            for (char& byte : bytes) {
                byte = static_cast<char>(random() & 0x7F);  // never the guard byte
            }
            ASSERT_EQ(member.save(*store, kProbeType, bytes.data(), size), 1);
            int length = -1;
            EXPECT_EQ(member.load(*store, kProbeType, nullptr, length), 1);
            EXPECT_EQ(length, size);
            std::vector<unsigned char> buffer(static_cast<std::size_t>(size) + kGuard, kGuardByte);
            length = -1;
            EXPECT_EQ(member.load(*store, kProbeType, buffer.data(), length), 1);
            ASSERT_EQ(length, size);
            EXPECT_EQ(Bytes(buffer.data(), size), bytes);
            EXPECT_TRUE(std::all_of(buffer.begin() + size, buffer.end(),
                                    [&](unsigned char b) { return b == kGuardByte; }));
        }
    }
}

TEST_F(HostileInputTest, BlobsOf16MiBRoundTripExactly) {
    constexpr int kSize = 16 << 20;
    std::string bytes(kSize, '\0');
    std::mt19937 random(16);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    for (const BlobMember& member : kBlobMembers) {
        SCOPED_TRACE(member.name);
        ASSERT_EQ(member.save(*store, kProbeType, bytes.data(), kSize), 1);
        EXPECT_TRUE(LoadBlob(member, kProbeType) == bytes);  // no 16 MiB diff in the output
    }
    ExpectPlantedRows();
    for (StoreFile file : kAllFiles) {
        ExpectIntegrity(file);
    }
}

// Host text reaches the engine only as bound UTF-16 and comes back unit for unit: lone
// surrogates are kept (not replaced, not merged with one another or with U+FFFD), and text that
// looks like SQL or a format string is plain data.
TEST_F(HostileInputTest, HostTextIsKeptUnitForUnitInEveryTextField) {
    const std::vector<std::u16string> texts = {
        std::u16string{char16_t(0xD800)},                    // lone high surrogate
        std::u16string{char16_t(0xDC00)},                    // lone low surrogate
        std::u16string{u'x', char16_t(0xDBFF)},              // high surrogate at the end
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},  // a pair the wrong way round
        std::u16string{char16_t(0xD83D), char16_t(0xDCC8)},  // a well-formed pair
        std::u16string{char16_t(0xFFFD)},                    // what a lossy conversion makes
        u"x'; drop table LayoutConfigBlob; --",
        u"%s%n",
        u"\" or 1=1",
        u"' or '1'='1",
    };
    // A text field either is the key (the text finds the row, whose payload identifies it) or
    // holds the value (the row found by the number gives the text back).
    struct TextField {
        const char* name;
        bool textIsKey;
        int (*save)(CVaultry& s, int i, const std::u16string& text);
        std::u16string (*read)(CVaultry& s, int i, const std::u16string& text);
    };
    static const auto kDeal = [](int i) {
        st_Deal_Info_S deal;
        deal.deal_id = 1000 + static_cast<uint64_t>(i);
        return deal;
    };
    static const auto kReadDeal = [](CVaultry& s, int i) {
        st_Deal_Info_S deal;
        s.LoadOneDealInfo(1000 + static_cast<uint64_t>(i), deal);
        return deal;
    };
    static const auto kReadMail = [](CVaultry& s, uint64_t id) {
        std::vector<_E_MAIL> mails;
        s.LoadEmails(mails, kMailTime, 0);
        for (const _E_MAIL& mail : mails) {
            if (mail.Id == id) {
                return mail;
            }
        }
        return _E_MAIL{};
    };
    static const auto kMail = [](uint64_t id) {
        _E_MAIL mail;
        mail.Id = id;
        mail.ETime = kMailTime;
        return mail;
    };
    const TextField fields[] = {
        {"user layout name", true,
         [](CVaultry& s, int i, const std::u16string& t) { return SaveNamedLayout(s, true, i, t); },
         [](CVaultry& s, int i, const std::u16string& t) {
             return ReadNamedLayout(s, true, i, t);
         }},
        {"default layout name", true,
         [](CVaultry& s, int i, const std::u16string& t) {
             return SaveNamedLayout(s, false, i, t);
         },
         [](CVaultry& s, int i, const std::u16string& t) {
             return ReadNamedLayout(s, false, i, t);
         }},
        {"news identifier", true,
         [](CVaultry& s, int i, const std::u16string& t) { return s.SaveNews(t, Payload(i)); },
         [](CVaultry& s, int, const std::u16string& t) {
             std::u16string content;
             s.LoadNews(t, content);
             return content;
         }},
        {"news content", false,
         [](CVaultry& s, int i, const std::u16string& t) { return s.SaveNews(Payload(i), t); },
         [](CVaultry& s, int i, const std::u16string&) {
             std::u16string content;
             s.LoadNews(Payload(i), content);
             return content;
         }},
        {"account name", true,
         [](CVaultry& s, int i, const std::u16string& t) {
             return s.SaveUserHandInfo(t, 100 + i, 0.5f);
         },
         [](CVaultry& s, int, const std::u16string& t) -> std::u16string {
             int check = 0;
             float hand = 0.0f;
             if (s.LoadDeaultHandInfo(t, check, hand) != 1) {
                 return u"<no account>";
             }
             return Payload(check - 100);
         }},
        {"mail subject", false,
         [](CVaultry& s, int i, const std::u16string& t) {
             _E_MAIL mail = kMail(1000 + static_cast<uint64_t>(i));
             mail.Subject = t;
             return s.SaveEmail(mail);
         },
         [](CVaultry& s, int i, const std::u16string&) {
             return kReadMail(s, 1000 + static_cast<uint64_t>(i)).Subject;
         }},
        {"mail sender", false,
         [](CVaultry& s, int i, const std::u16string& t) {
             _E_MAIL mail = kMail(2000 + static_cast<uint64_t>(i));
             mail.Sender = t;
             return s.SaveEmail(mail);
         },
         [](CVaultry& s, int i, const std::u16string&) {
             return kReadMail(s, 2000 + static_cast<uint64_t>(i)).Sender;
         }},
        {"mail body", false,
         [](CVaultry& s, int i, const std::u16string& t) {
             _E_MAIL mail = kMail(3000 + static_cast<uint64_t>(i));
             mail.Body = t;
             return s.SaveEmail(mail);
         },
         [](CVaultry& s, int i, const std::u16string&) {
             return kReadMail(s, 3000 + static_cast<uint64_t>(i)).Body;
         }},
        {"deal symbol", false,
         [](CVaultry& s, int i, const std::u16string& t) {
             std::vector<st_Deal_Info_S> deals{kDeal(i)};
             deals[0].symbol = t;
             return s.SaveDealInfo(&deals);
         },
         [](CVaultry& s, int i, const std::u16string&) { return kReadDeal(s, i).symbol; }},
        {"deal uid, comment and ext", false,
         [](CVaultry& s, int i, const std::u16string& t) {
             std::vector<st_Deal_Info_S> deals{kDeal(100 + i)};
             deals[0].uid = t;
             deals[0].comment = t + u"c";
             deals[0].ext = t + u"e";
             return s.SaveDealInfo(&deals);
         },
         [](CVaultry& s, int i, const std::u16string& t) -> std::u16string {
             const st_Deal_Info_S deal = kReadDeal(s, 100 + i);
             if (deal.comment != t + u"c" || deal.ext != t + u"e") {
                 return u"<comment or ext changed>";
             }
             return deal.uid;
         }},
    };
    for (const TextField& field : fields) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(std::string(field.name) + ", text " + std::to_string(i));
            EXPECT_EQ(field.save(*store, int(i), texts[i]), 1);
        }
        // Read only after all are stored, so two texts that the store confused would show.
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(std::string(field.name) + ", text " + std::to_string(i));
            const std::u16string expected = field.textIsKey ? Payload(int(i)) : texts[i];
            EXPECT_EQ(field.read(*store, int(i), texts[i]), expected);
        }
    }
    ExpectPlantedRows();
    for (StoreFile file : kAllFiles) {
        ExpectIntegrity(file);
    }
}

TEST_F(HostileInputTest, UserNamesThatLeaveUserDataAreRefusedAndCreateNothing) {
    const std::string outside = "/tmp/x";
    const bool outsideExisted = FileExists(outside);
    const std::vector<std::string> before = Tree(AppDir());
    const char16_t* names[] = {
        u"..",   u".",   u"../x",   u"..\\x",     u"a/b",
        u"a\\b", u"C:x", u"/tmp/x", u"x/../../y", u"UserData/../..",
    };
    for (const char16_t* name : names) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_EQ(store->OpenDb(name), 0);
    }
    EXPECT_EQ(Tree(AppDir()), before);
    EXPECT_EQ(FileExists(outside), outsideExisted);
    // alice is still the user: her rows are read, and a new save lands in her file.
    ExpectPlantedRows();
    ASSERT_EQ(store->SavUserConfigParamBlobInfo(kProbeType, "still alice", 11), 1);
    EXPECT_EQ(RowCount(StoreFile::User, "ParamConfigBlob", kProbeType), "1");
}

// A file that is not a database where a store file should be: every member on it reports 0,
// the file is neither rewritten nor "repaired", the other files keep working, and once the host
// puts the real file back the same store reads it without a restart.
TEST_F(HostileInputTest, AFileThatIsNotADatabaseIsReportedAndLeftAsItIs) {
    std::mt19937 random(3);
    std::string garbage(8192, '\0');
    for (char& byte : garbage) {
        byte = static_cast<char>(random());
    }
    garbage.replace(0, 8, "GARBAGE!");
    for (StoreFile file : kAllFiles) {
        SCOPED_TRACE(FileName(file));
        store->CloseDb();
        const std::string path = PathOf(file);
        const std::string original = ReadAll(path);
        ASSERT_FALSE(original.empty());
        WriteFile(path, garbage);
        for (const MemberCall& member : kMemberCalls) {
            if (member.file == file) {
                EXPECT_EQ(member.call(*store), 0) << member.name;
            }
        }
        EXPECT_TRUE(ReadAll(path) == garbage);
        EXPECT_FALSE(FileExists(path + "-journal"));
        ExpectPlantedRows({file});
        WriteFile(path, original);
        ExpectPlantedRows();
    }
}

// A table of another shape (another writer's schema): the members on it report 0 and change it
// not; the other tables of the same file, and the other files, are unaffected.
TEST_F(HostileInputTest, ATableOfAnotherShapeGivesAClearZero) {
    struct OtherShape {
        const char* name;
        StoreFile file;
        const char* table;
        const char* replace;
        std::vector<std::string> failing;
    };
    const OtherShape cases[] = {
        {"NewsTable with one column",
         StoreFile::News,
         "NewsTable",
         "drop table NewsTable; create table NewsTable (Id); insert into NewsTable "
         "values('plant');",
         {"SaveNews", "LoadNews"}},
        {"DealTable without its value and text columns",
         StoreFile::User,
         "DealTable",
         "drop table DealTable; create table DealTable (deal_id number(8), time number(8), "
         "PRIMARY KEY(deal_id)); insert into DealTable values(7, 500);",
         {"SaveDealInfo", "LoadOneDealInfo", "LoadDealInfo"}},
    };
    for (const OtherShape& shape : cases) {
        SCOPED_TRACE(shape.name);
        store->CloseDb();
        std::string schema;
        {
            Db db(PathOf(shape.file));
            db.Exec(shape.replace);
            schema = db.Scalar(std::string("select sql from sqlite_master where name = '") +
                               shape.table + "';");
        }
        for (const MemberCall& member : kMemberCalls) {
            if (std::find(shape.failing.begin(), shape.failing.end(), member.name) !=
                shape.failing.end()) {
                EXPECT_EQ(member.call(*store), 0) << member.name;
            }
        }
        Db db(PathOf(shape.file), true);
        EXPECT_EQ(db.Scalar(std::string("select sql from sqlite_master where name = '") +
                            shape.table + "';"),
                  schema);
        EXPECT_EQ(db.Scalar(std::string("select count(*) from ") + shape.table + ";"), "1");
        EXPECT_EQ(db.Scalar("pragma integrity_check;"), "ok");
    }
    st_Deal_Info_S deal;
    deal.symbol = u"untouched";
    EXPECT_EQ(store->LoadOneDealInfo(kPlantDealId, deal), 0);
    EXPECT_EQ(deal.symbol, u"untouched");
    ExpectPlantedRows({StoreFile::News}, true);
}

// Another process holds an exclusive lock on the file for about a second, with a row of its own
// in the transaction. Arguments: file, SQL to run under the lock, milliseconds to hold it.
// Prints "locked" once the lock is held.
VAULTRY_TEST_CHILD(hold_exclusive_lock) {
    sqlite3* db = nullptr;
    if (args.size() != 3 ||
        sqlite3_open_v2(args[0].c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        return 2;
    }
    sqlite3_busy_timeout(db, 10000);
    if (sqlite3_exec(db, "begin exclusive;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, args[1].c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return 3;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[2])));
    const int commit = sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return commit == SQLITE_OK ? 0 : 4;
}

std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    return line;
}

TEST_F(HostileInputTest, AFileLockedByAnotherProcessIsWaitedForAndThenUsed) {
    struct Locked {
        StoreFile file;
        const char* childSql;
        int (*write)(CVaultry& s);
        // Reads the row the other process wrote under its lock.
        bool (*seesOtherRow)(CVaultry& s);
    };
    const Locked cases[] = {
        {StoreFile::News, "insert into NewsTable values('child', 'held');",
         [](CVaultry& s) { return s.SaveNews(u"parent", u"waited"); },
         [](CVaultry& s) {
             std::u16string content;
             return s.LoadNews(u"child", content) == 1 && content == u"held";
         }},
        {StoreFile::Default, "insert into ParamConfigBlob values(77, x'6368');",
         [](CVaultry& s) { return s.SaveDefaultConfigParamBlobInfo(kProbeType, "waited", 6); },
         [](CVaultry& s) {
             char buffer[2] = {};
             int length = 0;
             return s.LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{77}, buffer, length) == 1 &&
                    std::string(buffer, 2) == "ch";
         }},
        {StoreFile::Account, "insert into allaccount values('child', 0, 3, 0.5);",
         [](CVaultry& s) { return s.SaveUserHandInfo(u"parent", 1, 1.0f); },
         [](CVaultry& s) {
             int check = 0;
             float hand = 0.0f;
             return s.LoadDeaultHandInfo(u"child", check, hand) == 1 && check == 3;
         }},
    };
    for (const Locked& row : cases) {
        SCOPED_TRACE(FileName(row.file));
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const int pid =
            StartChild("hold_exclusive_lock", {PathOf(row.file), row.childSql, "1000"}, pipeFds[1]);
        close(pipeFds[1]);
        ASSERT_GT(pid, 0);
        const std::string ready = ReadLine(pipeFds[0]);
        close(pipeFds[0]);
        ASSERT_EQ(ready, "locked");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(row.write(*store), 1);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_EQ(WaitChild(pid), 0);
        EXPECT_TRUE(row.seesOtherRow(*store));
        std::printf("[ figures  ] %s locked by another process for 1000 ms: write waited %lld ms\n",
                    FileName(row.file), static_cast<long long>(waited.count()));
    }
    ExpectPlantedRows();
}

// Runs every member on one store file as an unprivileged user (when started as root, who
// ignores file modes) and prints "<member> <status>" per call. Arguments: file index.
VAULTRY_TEST_CHILD(call_members_unprivileged) {
    if (args.size() != 1) {
        return 2;
    }
    const auto file = static_cast<StoreFile>(std::stoi(args[0]));
    if (geteuid() == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            return 3;
        }
        // Changing the user makes the process undumpable, which would keep the leak checker
        // of a sanitizer build from inspecting it.
        prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(u"alice") != 1) {
        return 4;
    }
    for (const MemberCall& member : kMemberCalls) {
        if (member.file == file) {
            std::printf("%s %d\n", member.name, member.call(*store));
        }
    }
    std::fflush(stdout);
    CVaultry::ReleaseInstance();
    return 0;
}

TEST_F(HostileInputTest, AReadOnlyStoreFileServesReadsAndRefusesWrites) {
    store->CloseDb();
    // The unprivileged child must reach the files; the directories get the usual modes.
    ASSERT_EQ(chmod(AppDir().c_str(), 0755), 0);
    for (StoreFile file : kAllFiles) {
        SCOPED_TRACE(FileName(file));
        const std::string path = PathOf(file);
        const std::string before = ReadAll(path);
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);

        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const int pid =
            StartChild("call_members_unprivileged", {std::to_string(int(file))}, pipeFds[1]);
        close(pipeFds[1]);
        ASSERT_GT(pid, 0);
        std::map<std::string, int> results;
        for (std::string line; !(line = ReadLine(pipeFds[0])).empty();) {
            const std::size_t space = line.rfind(' ');
            results[line.substr(0, space)] = std::stoi(line.substr(space + 1));
        }
        close(pipeFds[0]);
        EXPECT_EQ(WaitChild(pid), 0);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);

        for (const MemberCall& member : kMemberCalls) {
            if (member.file == file) {
                ASSERT_EQ(results.count(member.name), 1u) << member.name;
                EXPECT_EQ(results[member.name], member.writes ? 0 : 1) << member.name;
            }
        }
        EXPECT_TRUE(ReadAll(path) == before);
        ExpectIntegrity(file);
    }
    ASSERT_EQ(chmod(AppDir().c_str(), 0700), 0);
    ExpectPlantedRows();
}

}  // namespace
}  // namespace vaultry::test
