// The store object: the singleton, its directories, user selection and closing.
#include "vaultry/Vaultry.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/Platform.h"
#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"
#include "store/ConnectionTable.h"
#include "store/Connections.h"
#include "store/FailureReport.h"
#include "store/MemberNames.h"
#include "store/OperationFrame.h"
#include "store/UserName.h"
#include "vaultry/Diagnostics.h"

namespace {

using vaultry::platform::kPathSeparator;

std::u16string UserDataDirectoryOf(const std::u16string& appPath) {
    return appPath + vaultry::kUserDataDirectory + kPathSeparator;
}

std::u16string UserDirectoryOf(const std::u16string& appPath, const std::u16string& userName) {
    return vaultry::Connections::UserDirectory(appPath, userName);
}

// A user whose files the engine or the system would refuse to open is refused by OpenDb:
// accepted, every member on the user's files would fail. The engine keeps a rollback journal
// beside each file, under its name with "-journal", and measures the path it makes of the file,
// through the links in it: a UserData that links to a long path makes every file's path long.
// Returns the first user file past a limit, or null when they all fit.
const vaultry::ConnectionEntry* UserFilePastLimit(const std::u16string& appPath,
                                                  const std::u16string& userName,
                                                  std::u16string& file) {
    const std::u16string directory = UserDirectoryOf(appPath, userName);
    for (const vaultry::ConnectionEntry& entry : vaultry::kConnectionTable) {
        if (entry.directory != vaultry::Directory::User) {
            continue;
        }
        file = directory + entry.fileName;
        if (!CppSQLite3DB::FitsFullPath(vaultry::platform::ToFileSystemPath(file).c_str()) ||
            !vaultry::platform::FitsPathLimits(directory, file + u"-journal")) {
            return &entry;
        }
    }
    return nullptr;
}

// OpenDb's refusals name the user file past a limit, or no file: the name itself was refused,
// or the user's directory (the path then) could not be made.
int RefuseUser(VaultryReason reason, const vaultry::ConnectionEntry* entry = nullptr,
               const std::u16string* path = nullptr) {
    using vaultry::FailureReport;
    vaultry::OperationFrame::Report(
        entry != nullptr ? FailureReport::OnFile(vaultry::ReportName(vaultry::MemberName::OpenDb),
                                                 entry->id, *path, reason, VAULTRY_ACTION_REFUSED)
                         : FailureReport::OffFile(vaultry::ReportName(vaultry::MemberName::OpenDb),
                                                  path, reason));
    return 0;
}

// Makes UserData and the user's directory where they are missing; true when the user's
// directory is there (a link to a directory counts as one). A UserData made for a user whose
// own directory cannot be made stays, empty.
bool MakeUserDirectory(const std::u16string& appPath, const std::u16string& userName) {
    vaultry::platform::CreateOneDirectory(UserDataDirectoryOf(appPath));
    const std::u16string directory = UserDirectoryOf(appPath, userName);
    vaultry::platform::CreateOneDirectory(directory);
    return vaultry::platform::KindAt(directory) == vaultry::platform::PathKind::Directory;
}

}  // namespace

CVaultry* CVaultry::m_pInstance = nullptr;
CCSWrapper CVaultry::m_lock;

int nVaultry = 0;

int fnVaultry() {
    return 42;
}

// A release asked for while a call runs on this thread (from the host's failure observer) leaves
// the store to that call: the store is going away, and a second store cannot be made beside it.
CVaultry* CVaultry::GetInstance() {
    CLockMgr<CCSWrapper> guard(m_lock);
    if (m_lock.LastLeaveActPending()) {
        return nullptr;
    }
    if (m_pInstance == nullptr) {
        m_pInstance = new (std::nothrow) CVaultry();
    }
    return m_pInstance;
}

// Called while a call of the store runs on this thread (the host's failure observer calls it),
// the release waits until that call has returned, still under the lock, so the call never goes on
// with a destroyed store and no other thread sees it half released.
void CVaultry::ReleaseInstance() {
    CLockMgr<CCSWrapper> guard(m_lock);
    // A member's own lambda, so it reaches the private pointer; it holds the lock for itself,
    // as it may run while the outermost guard lets go.
    void (*const release)() = [] {
        CLockMgr<CCSWrapper> held(m_lock);
        delete std::exchange(m_pInstance, nullptr);
    };
    if (m_lock.Depth() > 1) {
        m_lock.AtLastLeave(release);
        return;
    }
    release();
}

CVaultry::CVaultry() {
    SetDBPath();
    vaultry::Connections::MakeAll(*this);
}

CVaultry::CVaultry(const char16_t* userName) {
    SetDBPath(userName);
    vaultry::Connections::MakeAll(*this);
}

// Closed as CloseDb closes them, so the store leaves no journal files behind; a close that the
// engine refuses is abandoned by the connection's own destructor, as are the ones after it.
CVaultry::~CVaultry() {
    try {
        vaultry::Connections::CloseAll(*this);
    } catch (...) {
    }
    vaultry::Connections::DropAll();
}

std::u16string CVaultry::GetMyAppPath() {
    std::u16string path = vaultry::platform::ExecutablePath();
    const std::size_t separator = path.rfind(kPathSeparator);
    if (separator != std::u16string::npos) {
        path.resize(separator + 1);
    }
    return path;
}

int CVaultry::SetDBPath() {
    m_strAppPath = GetMyAppPath();
    return 1;
}

int CVaultry::SetDBPath(const char16_t* userName) {
    m_strAppPath = GetMyAppPath();
    m_strUserPath = UserDirectoryOf(m_strAppPath, userName);
    return MakeUserDirectory(m_strAppPath, userName) ? 1 : 0;
}

int CVaultry::OpenDb(const char16_t* userName) {
    CLockMgr<CCSWrapper> guard(m_lock);
    // From the host's failure observer: the failing call goes on with the user and connections it
    // began with (vaultry/Diagnostics.h).
    if (vaultry::ObserverRunning()) {
        return 0;
    }
    if (userName == nullptr) {
        return RefuseUser(VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    // Everything is checked before anything changes: a refused user leaves the selected user,
    // the paths and the open connections as they were. The lengths are measured first, so a
    // refused long name makes nothing; before UserData exists, the path through it is the path
    // the engine will use once it is made.
    const std::optional<std::u16string> candidate = vaultry::StoreUserName(userName);
    if (!candidate) {
        return RefuseUser(VAULTRY_REASON_REFUSED_NAME);
    }
    const std::u16string appPath = GetMyAppPath();
    // A name the system also gives another user's folder (its short name on Windows) would be
    // that user: two names, one folder. Refused while that folder is there.
    if (vaultry::platform::NamesFolderByAlias(UserDataDirectoryOf(appPath), *candidate)) {
        return RefuseUser(VAULTRY_REASON_REFUSED_NAME);
    }
    std::u16string file;
    if (const vaultry::ConnectionEntry* entry = UserFilePastLimit(appPath, *candidate, file)) {
        return RefuseUser(VAULTRY_REASON_PATH_TOO_LONG, entry, &file);
    }
    if (!MakeUserDirectory(appPath, *candidate)) {
        const std::u16string directory = UserDirectoryOf(appPath, *candidate);
        return RefuseUser(VAULTRY_REASON_NO_DIRECTORY, nullptr, &directory);
    }
    std::memset(m_szUserName, 0, sizeof m_szUserName);
    std::memcpy(m_szUserName, candidate->data(), candidate->size() * sizeof(char16_t));
    SetDBPath(m_szUserName);
    CloseDb();
    return 1;
}

void CVaultry::CloseDb() {
    CLockMgr<CCSWrapper> guard(m_lock);
    if (vaultry::ObserverRunning()) {
        return;
    }
    vaultry::Connections::CloseAll(*this);
}

void CVaultry::DelUserDb() {
    CLockMgr<CCSWrapper> guard(m_lock);
    if (vaultry::ObserverRunning()) {
        return;
    }
    vaultry::Connections::Close(*this, vaultry::ConnectionId::UserParamConfig);
    const std::u16string file =
        vaultry::Connections::Path(*this, vaultry::ConnectionId::UserParamConfig);
    // Through the engine's file system, which syncs the directory: a removal that the power
    // failure undid would bring back the deleted user's deals.
    CppSQLite3DB::RemoveFile(vaultry::platform::ToFileSystemPath(file).c_str());
    // The journal goes with its database: left behind, a crashed writer's journal would be
    // rolled back into the next file made at that path. Beside a database that could not be
    // removed it may be the only copy of what that file's recovery needs, so it stays there.
    if (vaultry::platform::PathExists(file)) {
        vaultry::OperationFrame::Report(
            vaultry::FailureReport::OnFile(vaultry::ReportName(vaultry::MemberName::DelUserDb),
                                           vaultry::ConnectionId::UserParamConfig, file,
                                           VAULTRY_REASON_NOT_REMOVED, VAULTRY_ACTION_CLOSED));
    } else {
        CppSQLite3DB::RemoveFile(vaultry::platform::ToFileSystemPath(file + u"-journal").c_str());
    }
}

// The observer is guarded by the store lock, as every report is made under it.
void VaultrySetFailureObserver(VaultryFailureObserver observer, void* context) {
    CLockMgr<CCSWrapper> guard(vaultry::Connections::Lock());
    vaultry::SetObserver(observer, context);
}
