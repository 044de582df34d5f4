// Named layouts: blobs keyed by configuration type and exact name, with a position index and a
// default mark, in the default set (DefaultParamConfig.db) and the user's set (ParamConfig.db).
// Both sets use one table form; a member's variant is only the connection its frame opens.
// Names are always bound, never written into SQL.
#include "config/ConfigStorage.h"

namespace {

using vaultry::Access;
using vaultry::ConnectionId;
using vaultry::Connections;
using vaultry::kAbsent;
using vaultry::kPresent;
using vaultry::OperationFrame;

constexpr ConnectionId kDefault = ConnectionId::DefaultParamConfig;
constexpr ConnectionId kUser = ConnectionId::UserParamConfig;

OperationFrame LayoutFrame(CVaultry& store, ConnectionId connection, Access access,
                           const char* member) {
    return Connections::Frame(store, connection, vaultry::TableId::LayoutBlob, access, member);
}

// Runs the lookup of one layout's blob and hands its query to read. The statement outlives the
// query, which leaves finalizing to it.
template <class Read>
int FindLayout(OperationFrame& frame, E_DB_CONFIG_TYPE type, const std::u16string& name,
               Read&& read) {
    return frame.RunRead([&](CppSQLite3DB&) {
        const vaultry::StatementUse statement = frame.Statement(
            u"select configBlob from LayoutConfigBlob where id = (?) and name = (?);");
        statement->BindInt(1, type);
        statement->BindText(2, name.c_str());
        const CppSQLite3Query query = statement->ExecuteQuery();
        return read(query);
    });
}

int ProbeLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name) {
    return FindLayout(frame, type, name, [](const CppSQLite3Query& query) {
        return query.Eof() ? kAbsent : kPresent;
    });
}

int LoadLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name,
               void* buffer, int& length) {
    return FindLayout(frame, type, name, [&](const CppSQLite3Query& query) {
        return vaultry::config::CopyBlob(query, buffer, length);
    });
}

int AddLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name, int index,
              int isDefault, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return frame.Refuse(VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return frame.RunWrite(u"insert into LayoutConfigBlob values(?,?,?,?,?);",
                          [&](CppSQLite3Statement& statement) {
                              statement.BindInt(1, type);
                              statement.BindText(2, name.c_str());
                              statement.BindInt(3, index);
                              statement.BindInt(4, isDefault);
                              statement.BindBlob(5, bytes, length);
                          });
}

int UpdateLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name, int index,
                 int isDefault, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return frame.Refuse(VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return frame.RunWrite(
        u"Update LayoutConfigBlob set nindex = (?) ,ndefault=(?) ,configBlob=(?)   "
        u"where id = (?) and name = (?);",
        [&](CppSQLite3Statement& statement) {
            statement.BindInt(1, index);
            statement.BindInt(2, isDefault);
            statement.BindBlob(3, bytes, length);
            statement.BindInt(4, type);
            statement.BindText(5, name.c_str());
        });
}

int UpdatePlacement(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name,
                    int index, int isDefault) {
    return frame.RunWrite(vaultry::config::kPlacementUpdate, [&](CppSQLite3Statement& statement) {
        vaultry::config::BindPlacement(statement, type, name, index, isDefault);
    });
}

// A new name that the type already holds is a failure: both layouts stay as they were, and
// reporting 1 would tell the host the layout now goes by a name that still means another one.
int RenameLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& oldName,
                 const std::u16string& newName) {
    return frame.RunWrite(
        u"Update LayoutConfigBlob set name = (?)  where id = (?) and name = (?);",
        [&](CppSQLite3Statement& statement) {
            statement.BindText(1, newName.c_str());
            statement.BindInt(2, type);
            statement.BindText(3, oldName.c_str());
        },
        /*onConflict=*/0);
}

int DeleteLayout(OperationFrame frame, E_DB_CONFIG_TYPE type, const std::u16string& name) {
    return frame.RunWrite(u"delete from LayoutConfigBlob where id = (?) and name = (?);",
                          [&](CppSQLite3Statement& statement) {
                              statement.BindInt(1, type);
                              statement.BindText(2, name.c_str());
                          });
}

}  // namespace

int CVaultry::LoadUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, void* buffer,
                                     int& length) {
    return LoadLayout(LayoutFrame(*this, kUser, Access::Read, "LoadUserLayoutBlobInfo"), type, name,
                      buffer, length);
}

int CVaultry::LoadDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, void* buffer,
                                        int& length) {
    return LoadLayout(LayoutFrame(*this, kDefault, Access::Read, "LoadDefaultLayoutBlobInfo"), type,
                      name, buffer, length);
}

// Private and called by no member: kept because the class exports it.
int CVaultry::IsHasUserLayoutParam(E_DB_CONFIG_TYPE type, std::u16string name) {
    return ProbeLayout(LayoutFrame(*this, kUser, Access::Read, "IsHasUserLayoutParam"), type,
                       name) == kPresent
               ? 1
               : 0;
}

int CVaultry::AddUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                    int isDefault, const void* bytes, int length) {
    return AddLayout(LayoutFrame(*this, kUser, Access::Write, "SavUserLayoutBlobInfo"), type, name,
                     index, isDefault, bytes, length);
}

int CVaultry::AddDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                       int isDefault, const void* bytes, int length) {
    return AddLayout(LayoutFrame(*this, kDefault, Access::Write, "SavDefaultLayoutBlobInfo"), type,
                     name, index, isDefault, bytes, length);
}

int CVaultry::UpdateUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                       int isDefault, const void* bytes, int length) {
    return UpdateLayout(LayoutFrame(*this, kUser, Access::Write, "SavUserLayoutBlobInfo"), type,
                        name, index, isDefault, bytes, length);
}

int CVaultry::UpdateDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                          int isDefault, const void* bytes, int length) {
    return UpdateLayout(LayoutFrame(*this, kDefault, Access::Write, "SavDefaultLayoutBlobInfo"),
                        type, name, index, isDefault, bytes, length);
}

// Private and called by no member, like UpdateDefaultLayoutInfo: kept because the class exports
// them. UpdatePlacement above serves only these two.
int CVaultry::UpdateUserLayoutInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                   int isDefault) {
    return UpdatePlacement(LayoutFrame(*this, kUser, Access::Write, "UpdateUserLayoutInfo"), type,
                           name, index, isDefault);
}

int CVaultry::UpdateDefaultLayoutInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                      int isDefault) {
    return UpdatePlacement(LayoutFrame(*this, kDefault, Access::Write, "UpdateDefaultLayoutInfo"),
                           type, name, index, isDefault);
}

int CVaultry::ReNameUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string oldName,
                                       std::u16string newName) {
    return RenameLayout(LayoutFrame(*this, kUser, Access::Write, "ReNameUserLayoutBlobInfo"), type,
                        oldName, newName);
}

int CVaultry::ReNameDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string oldName,
                                          std::u16string newName) {
    return RenameLayout(LayoutFrame(*this, kDefault, Access::Write, "ReNameDefaultLayoutBlobInfo"),
                        type, oldName, newName);
}

int CVaultry::DelUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name) {
    return DeleteLayout(LayoutFrame(*this, kUser, Access::Write, "DelUserLayoutBlobInfo"), type,
                        name);
}

int CVaultry::DelDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name) {
    return DeleteLayout(LayoutFrame(*this, kDefault, Access::Write, "DelDefaultLayoutBlobInfo"),
                        type, name);
}

// Both savers look up by row presence, so a layout stored with an empty or NULL blob is
// updated rather than met by an insert that would be absorbed as a key conflict and leave the
// new bytes unsaved.
int CVaultry::SavUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                    int isDefault, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return Connections::Refuse(*this, kUser, "SavUserLayoutBlobInfo",
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return vaultry::SaveByPresence(
        Connections::Lock(),
        [&] {
            return ProbeLayout(LayoutFrame(*this, kUser, Access::Read, "SavUserLayoutBlobInfo"),
                               type, name);
        },
        [&] { return UpdateUserLayoutBlobInfo(type, name, index, isDefault, bytes, length); },
        [&] { return AddUserLayoutBlobInfo(type, name, index, isDefault, bytes, length); });
}

int CVaultry::SavDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::u16string name, int index,
                                       int isDefault, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return Connections::Refuse(*this, kDefault, "SavDefaultLayoutBlobInfo",
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return vaultry::SaveByPresence(
        Connections::Lock(),
        [&] {
            return ProbeLayout(
                LayoutFrame(*this, kDefault, Access::Read, "SavDefaultLayoutBlobInfo"), type, name);
        },
        [&] { return UpdateDefaultLayoutBlobInfo(type, name, index, isDefault, bytes, length); },
        [&] { return AddDefaultLayoutBlobInfo(type, name, index, isDefault, bytes, length); });
}
