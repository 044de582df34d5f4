// Named layouts: blobs keyed by configuration type and exact name, with a position index and a
// default mark, in the default set (DefaultParamConfig.db) and the user's set (ParamConfig.db).
// Both sets use one table form; a member's variant is only the connection its frame opens.
// Names are always bound, never written into SQL.
#include "config/ConfigStorage.h"
#include "store/MemberNames.h"

#include "store/Connections.h"
#include "store/FrameView.h"
#include "store/OperationFrame.h"
#include "store/UpdateOrInsert.h"

namespace {

using vaultry::Access;
using vaultry::ConnectionId;
using vaultry::Connections;
using vaultry::MemberName;
using vaultry::OperationFrame;
using vaultry::ReportName;
using vaultry::Slot;

constexpr ConnectionId kDefault = ConnectionId::DefaultParamConfig;
constexpr ConnectionId kUser = ConnectionId::UserParamConfig;

OperationFrame LayoutFrame(CVaultry& store, ConnectionId connection, Access access,
                           MemberName member) {
    return Connections::Frame(store, connection, vaultry::TableId::LayoutBlob, access,
                              ReportName(member));
}

// Runs the lookup of one layout's blob and hands its query to read. The statement outlives the
// query, which leaves finalizing to it.
template <class Read>
int FindLayout(OperationFrame& frame, E_DB_CONFIG_TYPE type, const std::u16string& name,
               Read&& read) {
    return frame.RunRead([&](const vaultry::FrameView& view) {
        const vaultry::StatementUse statement = view.Statement(Slot::LayoutSelect);
        statement->BindInt(1, type);
        statement->BindStaticText(2, name);
        const CppSQLite3Query query = statement->ExecuteQuery();
        return read(query);
    });
}

// 1 when the layout is stored; 0 when it is not, and on failure.
int ProbeLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name) {
    return FindLayout(frame, type, name,
                      [](const CppSQLite3Query& query) { return query.Eof() ? 0 : 1; });
}

int LoadLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name,
               void* buffer, int& length) {
    return FindLayout(frame, type, name, [&](const CppSQLite3Query& query) {
        return vaultry::config::CopyBlob(query, buffer, length);
    });
}

// A layout as the two writes of a whole layout bind it.
struct Layout {
    E_DB_CONFIG_TYPE type;
    const std::u16string& name;
    int index;
    int isDefault;
    const void* bytes;
    int length;
};

void BindInsert(CppSQLite3Statement& insert, const Layout& layout) {
    insert.BindInt(1, layout.type);
    insert.BindStaticText(2, layout.name);
    insert.BindInt(3, layout.index);
    insert.BindInt(4, layout.isDefault);
    insert.BindStaticBlob(5, layout.bytes, layout.length);
}

void BindUpdate(CppSQLite3Statement& update, const Layout& layout) {
    update.BindInt(1, layout.index);
    update.BindInt(2, layout.isDefault);
    update.BindStaticBlob(3, layout.bytes, layout.length);
    update.BindInt(4, layout.type);
    update.BindStaticText(5, layout.name);
}

int AddLayout(OperationFrame frame, const Layout& layout) {
    if (vaultry::config::RefusedLength(layout.length)) {
        return frame.Refuse(VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return frame.RunWrite(Slot::LayoutInsert,
                          [&](CppSQLite3Statement& insert) { BindInsert(insert, layout); });
}

int UpdateLayout(OperationFrame frame, const Layout& layout) {
    if (vaultry::config::RefusedLength(layout.length)) {
        return frame.Refuse(VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return frame.RunWrite(Slot::LayoutUpdate,
                          [&](CppSQLite3Statement& update) { BindUpdate(update, layout); });
}

// Both savers look up by row presence, through the update's key, so a layout stored with an
// empty or NULL blob is updated rather than met by an insert that would be absorbed as a key
// conflict and leave the new bytes unsaved. REQUIRES: a length the saver did not refuse.
int SaveLayout(OperationFrame frame, const Layout& layout) {
    return vaultry::UpdateOrInsert::Run(
        frame, Slot::LayoutUpdate, [&](CppSQLite3Statement& update) { BindUpdate(update, layout); },
        Slot::LayoutInsert, [&](CppSQLite3Statement& insert) { BindInsert(insert, layout); });
}

int UpdatePlacement(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name,
                    int index, int isDefault) {
    return frame.RunWrite(Slot::LayoutPlacement, [&](CppSQLite3Statement& statement) {
        vaultry::config::BindPlacement(statement, type, name, index, isDefault);
    });
}

// A new name that the type already holds is a failure: both layouts stay as they were, and
// reporting 1 would tell the host the layout now goes by a name that still means another one.
int RenameLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& oldName,
                 const std::u16string& newName) {
    return frame.RunWrite(
        Slot::LayoutRename,
        [&](CppSQLite3Statement& statement) {
            statement.BindStaticText(1, newName);
            statement.BindInt(2, type);
            statement.BindStaticText(3, oldName);
        },
        /*onConflict=*/0);
}

int DeleteLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name) {
    return frame.RunWrite(Slot::LayoutDelete, [&](CppSQLite3Statement& statement) {
        statement.BindInt(1, type);
        statement.BindStaticText(2, name);
    });
}

}  // namespace

int CVaultry::LoadUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, void* buffer,
                                     int& length) {
    return LoadLayout(LayoutFrame(*this, kUser, Access::Read, MemberName::LoadUserLayoutBlobInfo),
                      type, name, buffer, length);
}

int CVaultry::LoadDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, void* buffer,
                                        int& length) {
    return LoadLayout(
        LayoutFrame(*this, kDefault, Access::Read, MemberName::LoadDefaultLayoutBlobInfo), type,
        name, buffer, length);
}

// Private and called by no member: kept because the class exports it.
int CVaultry::IsHasUserLayoutParam(E_DB_CONFIG_TYPE type, std::u16string name) {
    return ProbeLayout(LayoutFrame(*this, kUser, Access::Read, MemberName::IsHasUserLayoutParam),
                       type, name);
}

int CVaultry::AddUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                    int isDefault, const void* bytes, int length) {
    return AddLayout(LayoutFrame(*this, kUser, Access::Write, MemberName::AddUserLayoutBlobInfo),
                     {type, name, index, isDefault, bytes, length});
}

int CVaultry::AddDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                       int isDefault, const void* bytes, int length) {
    return AddLayout(
        LayoutFrame(*this, kDefault, Access::Write, MemberName::AddDefaultLayoutBlobInfo),
        {type, name, index, isDefault, bytes, length});
}

int CVaultry::UpdateUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                       int isDefault, const void* bytes, int length) {
    return UpdateLayout(
        LayoutFrame(*this, kUser, Access::Write, MemberName::UpdateUserLayoutBlobInfo),
        {type, name, index, isDefault, bytes, length});
}

int CVaultry::UpdateDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                          int isDefault, const void* bytes, int length) {
    return UpdateLayout(
        LayoutFrame(*this, kDefault, Access::Write, MemberName::UpdateDefaultLayoutBlobInfo),
        {type, name, index, isDefault, bytes, length});
}

// Private and called by no member, like UpdateDefaultLayoutInfo: kept because the class exports
// them. UpdatePlacement above serves only these two.
int CVaultry::UpdateUserLayoutInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                   int isDefault) {
    return UpdatePlacement(
        LayoutFrame(*this, kUser, Access::Write, MemberName::UpdateUserLayoutInfo), type, name,
        index, isDefault);
}

int CVaultry::UpdateDefaultLayoutInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                      int isDefault) {
    return UpdatePlacement(
        LayoutFrame(*this, kDefault, Access::Write, MemberName::UpdateDefaultLayoutInfo), type,
        name, index, isDefault);
}

int CVaultry::ReNameUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string oldName,
                                       std::u16string newName) {
    return RenameLayout(
        LayoutFrame(*this, kUser, Access::Write, MemberName::ReNameUserLayoutBlobInfo), type,
        oldName, newName);
}

int CVaultry::ReNameDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string oldName,
                                          std::u16string newName) {
    return RenameLayout(
        LayoutFrame(*this, kDefault, Access::Write, MemberName::ReNameDefaultLayoutBlobInfo), type,
        oldName, newName);
}

int CVaultry::DelUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name) {
    return DeleteLayout(LayoutFrame(*this, kUser, Access::Write, MemberName::DelUserLayoutBlobInfo),
                        type, name);
}

int CVaultry::DelDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name) {
    return DeleteLayout(
        LayoutFrame(*this, kDefault, Access::Write, MemberName::DelDefaultLayoutBlobInfo), type,
        name);
}

int CVaultry::SavUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                    int isDefault, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return Connections::Refuse(*this, kUser, ReportName(MemberName::SavUserLayoutBlobInfo),
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return SaveLayout(LayoutFrame(*this, kUser, Access::Write, MemberName::SavUserLayoutBlobInfo),
                      {type, name, index, isDefault, bytes, length});
}

int CVaultry::SavDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                       int isDefault, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return Connections::Refuse(*this, kDefault,
                                   ReportName(MemberName::SavDefaultLayoutBlobInfo),
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return SaveLayout(
        LayoutFrame(*this, kDefault, Access::Write, MemberName::SavDefaultLayoutBlobInfo),
        {type, name, index, isDefault, bytes, length});
}
