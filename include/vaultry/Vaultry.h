// Vaultry: the trading client's local storage, one process-wide object over five SQLite files.
//
// Thread rules: every member may be called from any thread. The store serialises all calls
// through one recursive process-wide lock, so a call never sees another call half done.
//
// Failure rule: members report through their status result (1 success, 0 failure) and their
// out-parameters. Nothing is logged; a host that wants the reason for a 0 sets a failure
// observer (vaultry/Diagnostics.h). Only a connection close that the engine refuses (CloseDb,
// OpenDb) and memory exhaustion let an exception out. Every storage call is one transaction
// (unless its comment says otherwise): a failure rolls it back and leaves no transaction open,
// so the next call on the file works normally, and a commit the engine refuses (a lock still
// held after the 60 s busy timeout included) is reported as 0.
#ifndef VAULTRY_VAULTRY_H
#define VAULTRY_VAULTRY_H

#include <cstdint>
#include <string>
#include <vector>

#include <vaultry/vaultry_export.h>

#include <vaultry/CppSQLite3.h>

// The host's configuration types. The store uses a value only as the integer key of a
// configuration blob or layout; any int32_t value may be passed.
enum E_DB_CONFIG_TYPE : int32_t {};

// One entry of a layout list: a named layout of one configuration type, without its blob.
// The name is reserved to the implementation, but hosts are written against it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
struct _LayoutInfo {
    std::u16string strName;
    int32_t nIndex = 0;
    int32_t nDefault = 0;
};

// One deal of the user's history. Only deal_id (the key) and time (the filters) mean anything
// to the store; the four 64-bit fields are stored exactly below 2^63.
struct st_Deal_Info_S {
    uint64_t deal_id = 0;
    uint64_t order_id = 0;
    uint64_t relate = 0;
    uint64_t time = 0;
    std::u16string symbol;
    uint8_t type = 0;
    uint8_t entry = 0;
    double volume = 0.0;
    double price = 0.0;
    double commission = 0.0;
    double swap = 0.0;
    double profit = 0.0;
    std::u16string uid;
    std::u16string comment;
    std::u16string ext;
};

// One mail of the user's mailbox. Id and ETime are stored as their low 32 bits and read back
// widened with their sign.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): as _LayoutInfo.
struct _E_MAIL {
    uint64_t Id = 0;
    int64_t ETime = 0;
    int32_t ReadFlag = 0;
    std::u16string Subject;
    std::u16string Sender;
    std::u16string Body;
    int32_t DeleteFlag = 0;
};

// A calendar time in UTC, as filled by the store's time conversion utility.
struct st_System_Time_S {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

class CCSWrapper;
namespace vaultry {
class Connections;
}

// The store. Obtain it with GetInstance, select the user with OpenDb before any member that
// uses the user directory, release it with ReleaseInstance. Files: DefaultParamConfig.db,
// News.db and Account.db in the executable's directory; ParamConfig.db and Email.db in
// <executable dir>/UserData/<user>/.
class VAULTRY_EXPORT CVaultry {
public:
    // The one store; created on the first call. Null only when it cannot be allocated, or when
    // the failure observer calls it after asking for the release (vaultry/Diagnostics.h).
    static CVaultry* GetInstance();
    // Destroys the store (closing every file) after any running call has finished. A pointer
    // from GetInstance must not be used afterwards.
    static void ReleaseInstance();
    ~CVaultry();

    // Selects the user: the first 15 UTF-16 units of the name (never half a surrogate pair),
    // which must not contain '\', '/' or ':' nor be "." or "..", and must be a name the file
    // system can make a folder of (no unpaired surrogate). Creates UserData/<name>/ and closes
    // every connection so each reopens under the new paths. Returns 0 and changes nothing
    // (user, paths and connections as they were) for a null or refused name, for a user
    // directory that is neither there nor creatable, and for user files whose path, through any
    // link in it, would pass the engine's limit.
    int OpenDb(const char16_t* userName);
    // Closes every connection; each reopens on its next use. A close waits for no lock: while
    // another process holds a file, it returns at once and leaves that file's empty journal.
    // The same holds for the closes of OpenDb, DelUserDb and ReleaseInstance.
    void CloseDb();
    // Deletes the current user's ParamConfig.db (configuration, user layouts, deal history).
    void DelUserDb();

    // Configuration blobs, one per type. Save: a negative length returns 0 and touches nothing;
    // a null bytes pointer stores SQL NULL, which a load reports as nothing stored. The save
    // holds the lock from its lookup to its write and returns 0 without writing when the lookup
    // fails. Load: the buffer must hold the stored length; a null buffer only reports the
    // length. Load returns 1 when a non-empty blob was found.
    int SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length);
    int SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length);
    int LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length);
    int LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length);

    // Named layouts, keyed by type and exact name, with the blobs' save and buffer contracts
    // above. A save updates a stored layout whatever its blob (an empty one included) and
    // inserts an absent one.
    int SavUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index, int isDefault,
                              const void* bytes, int length);
    int SavDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                 int isDefault, const void* bytes, int length);
    int LoadUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, void* buffer,
                               int& length);
    int LoadDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, void* buffer,
                                  int& length);
    int DelUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name);
    int DelDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name);
    // A rename onto a name the type already holds returns 0 and changes nothing.
    int ReNameUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string oldName,
                                 std::u16string newName);
    int ReNameDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string oldName,
                                    std::u16string newName);

    // Layout lists ordered by index. The loads append to the list.
    int LoadUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list);
    int LoadDefaultAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list);
    // The saves write each entry's index and default mark in order, the whole list in one
    // transaction under the lock, so a concurrent load sees the order before or after, never
    // half. An entry that fails on its own stops the list with 0, the entries before it written;
    // a failure of the transaction (a file locked past the busy timeout, I/O, full disk) returns
    // 0 with nothing written, after one busy wait at most. A null list returns 0.
    // SaveDefaultAllLayoutBlobInfo deletes *list (made with new) only after every entry
    // succeeded; after 0 the list is the host's and unchanged.
    int SaveUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>* list);
    int SaveDefaultAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>* list);

    // News cache shared by the installation. The save holds the lock from its lookup to its
    // write and returns 0 without writing when the lookup fails. LoadNews returns 1 when the
    // lookup ran; an absent article gives an empty content.
    int SaveNews(std::u16string id, std::u16string content);
    int LoadNews(std::u16string id, std::u16string& content);

    // Account records shared by the installation. The save records the login time and then the
    // setting, each committed as it runs (a failing setting update leaves the new login time
    // stored and returns 0); check 0 with hand value 0 keeps a stored setting. A hand value
    // that is not finite returns 0 and changes nothing, login time included.
    int SaveUserHandInfo(std::u16string account, int check, float handValue);
    // Returns 1 when the account has a record; otherwise the outputs are unchanged. A stored
    // hand value beyond float range reads back as an infinity.
    int LoadDeaultHandInfo(std::u16string account, int& check, float& handValue);

    // Deal history of the user. The whole list is one transaction under the lock, stored for
    // the user selected when the call began; an entry whose deal_id is stored already is skipped
    // and keeps its stored values. Returns 0 for a null list; 0 after storing the others when an
    // entry could not be stored for another reason of its own; 0 with nothing stored when the
    // transaction fails (a file locked past the busy timeout, I/O, full disk), after one busy
    // wait at most. A deal whose deal_id or time is 2^63 or above is refused that way: such
    // values could not be looked up again. order_id and relate from 2^63 on are stored as the
    // nearest double.
    int SaveDealInfo(const std::vector<st_Deal_Info_S>* deals);
    // Appends the deals whose time is after afterTime (compared by value, 2^63 and above
    // included), ordered by deal_id. lastDealId becomes the last appended deal_id, or when none
    // was appended the greatest stored deal_id (0 for an empty history); the load returns 0
    // when that fall-back cannot be read. Load and fall-back run under one hold of the lock.
    int LoadDealInfo(const uint64_t& afterTime, uint64_t& lastDealId,
                     std::vector<st_Deal_Info_S>& deals);
    // Returns 1 and fills the record when the deal is stored; a failed read leaves it as it
    // was. A stored value of 2^64 or above reads back as 2^64-1.
    int LoadOneDealInfo(uint64_t dealId, st_Deal_Info_S& deal);

    // Mailbox of the user. SaveEmail stores a flag as 1 only when it is 1, any other value as 0;
    // SetEmailReadFlag and SetEmailDeleteFalg store 1 for any nonzero flag. A flag reads back
    // as 1 only when 1 is stored.
    int SaveEmail(_E_MAIL mail);
    int SetEmailReadFlag(int id, int flag);
    int SetEmailDeleteFalg(int id, int flag);
    // Empties the list, then loads the mails not marked deleted within 90 days before the
    // reference time, newest first; each record is read whole before it is added. With purge
    // nonzero, older mails are deleted first in a commit of their own, which stays done when
    // the load then fails. A stored body of odd length (only another writer makes one) loses
    // its last byte.
    int LoadEmails(std::vector<_E_MAIL>& mails, uint32_t referenceTime, int purge);
    // For identifiers below 2^31 the greatest Id of the list, 0 for an empty list; an Id is
    // compared with the maximum so far widened with its sign, and the maximum keeps the low 32
    // bits. Works on its own copy of the list and takes no lock.
    int32_t LoadLocalEmailsMaxID(std::vector<_E_MAIL> mails);

private:
    CVaultry();
    explicit CVaultry(const char16_t* userName);
    CVaultry(const CVaultry&) = delete;
    CVaultry& operator=(const CVaultry&) = delete;

    int SetDBPath();
    int SetDBPath(const char16_t* userName);
    std::u16string GetMyAppPath();

    void SpecialReplace(std::u16string& text);
    int String2Int(std::string text);
    std::string Float2String(float value);
    void TimetToSystemTime(int64_t seconds, st_System_Time_S& calendar);

    CppSQLite3DB& OpenTableDefaultParamConfigInfo();
    CppSQLite3DB& OpenTableUserParamConfigInfo();
    CppSQLite3DB& OpenTableEmail();
    CppSQLite3DB& OpenTableNews();
    CppSQLite3DB& OpenTableAccount();

    int PrepareTableDeaultConfigBlob(CppSQLite3DB& db);
    int PrepareTableUserConfigBlob(CppSQLite3DB& db);
    int PrepareTableUserLayoutBlob(CppSQLite3DB& db);
    int PrepareTableDefaultLayoutBlob(CppSQLite3DB& db);
    int PrepareTableNews(CppSQLite3DB& db);
    int PrepareTableAccount(CppSQLite3DB& db);
    int PrepareTableDeal(CppSQLite3DB& db);
    int PrepareTableEmail(CppSQLite3DB& db);

    int AddDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length);
    int AddUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length);
    int UpdateDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length);
    int UpdateUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length);
    int IsHasDefaultConfigParam(E_DB_CONFIG_TYPE type);
    int IsHasUserConfigParam(E_DB_CONFIG_TYPE type);

    int AddUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index, int isDefault,
                              const void* bytes, int length);
    int AddDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                 int isDefault, const void* bytes, int length);
    int UpdateUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                 int isDefault, const void* bytes, int length);
    int UpdateDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                    int isDefault, const void* bytes, int length);
    int UpdateUserLayoutInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index, int isDefault);
    int UpdateDefaultLayoutInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                int isDefault);
    int IsHasUserLayoutParam(E_DB_CONFIG_TYPE type, std::u16string name);

    int AddNewsInfo(std::u16string id, std::u16string content);
    int UpdateNewsInfo(std::u16string id, std::u16string content);
    int IsHasNews(std::u16string id);

    bool BeExistAccount(CppSQLite3DB& db, std::u16string account);
    bool AddAccountTmValue(CppSQLite3DB& db, std::u16string account, int64_t loginTime, int check,
                           float handValue);
    bool UpdateAccountTmValue(CppSQLite3DB& db, std::u16string account, int64_t loginTime);
    bool UpdateAccountCheckHand(CppSQLite3DB& db, std::u16string account, int check,
                                float handValue);

    int AddDealInfo(const st_Deal_Info_S& deal);
    int DelDealInfo(const uint64_t& timeLimit, const uint64_t dealIdToKeep);
    int GetMaxDealID(uint64_t& maxDealId);

    // The store's connections (store/Connections.h) build every member's operation frame from
    // the store's lock, handles, directories and SQL buffer.
    friend class vaultry::Connections;

    static CVaultry* m_pInstance;
    static CCSWrapper m_lock;

    std::u16string m_strAppPath;
    std::u16string m_strUserPath;
    char16_t m_szSql[2048] = {};
    CppSQLite3DB m_dbDefaultParam;
    CppSQLite3DB m_dbUserParam;
    CppSQLite3DB m_dbEmail;
    CppSQLite3DB m_dbNews;
    CppSQLite3DB m_dbAccount;
    char16_t m_szUserName[16] = {};
};

VAULTRY_EXPORT int fnVaultry();
extern VAULTRY_EXPORT int nVaultry;

#endif  // VAULTRY_VAULTRY_H
