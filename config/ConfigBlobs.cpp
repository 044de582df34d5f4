// Configuration blobs: one opaque block per configuration type, in the default set
// (DefaultParamConfig.db) and the user's set (ParamConfig.db). The variants differ only in their
// connection, whose entry in the connection table carries the table's CREATE text.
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

// These two constants are what separates the default members from the user members below; the
// helpers take the connection through the frame and are shared.
constexpr ConnectionId kDefault = ConnectionId::DefaultParamConfig;
constexpr ConnectionId kUser = ConnectionId::UserParamConfig;

OperationFrame BlobFrame(CVaultry& store, ConnectionId connection, Access access,
                         MemberName member) {
    return Connections::Frame(store, connection, vaultry::TableId::ConfigBlob, access,
                              ReportName(member));
}

void BindInsert(CppSQLite3Statement& insert, E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    // The block is handed on as the caller's pointer and length, with no copy made here.
    insert.BindInt(1, type);
    insert.BindStaticBlob(2, bytes, length);
}

void BindUpdate(CppSQLite3Statement& update, E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    // Parameter 1 is the block and 2 the type, as in kUpdate. Swapping them would look for a row
    // whose id is the block.
    update.BindStaticBlob(1, bytes, length);
    update.BindInt(2, type);
}

int AddBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return frame.Refuse(VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return frame.RunWrite(Slot::ConfigBlobInsert, [&](CppSQLite3Statement& insert) {
        BindInsert(insert, type, bytes, length);
    });
}

int UpdateBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return frame.Refuse(VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return frame.RunWrite(Slot::ConfigBlobUpdate, [&](CppSQLite3Statement& update) {
        BindUpdate(update, type, bytes, length);
    });
}

// The update where the type is stored, the insert where it is not. REQUIRES: a length the
// saver did not refuse.
int SaveBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return vaultry::UpdateOrInsert::Run(
        frame, Slot::ConfigBlobUpdate,
        [&](CppSQLite3Statement& update) { BindUpdate(update, type, bytes, length); },
        Slot::ConfigBlobInsert,
        [&](CppSQLite3Statement& insert) { BindInsert(insert, type, bytes, length); });
}

// Runs the type's lookup and hands its query to read.
template <class Read>
int FindBlob(OperationFrame& frame, E_DB_CONFIG_TYPE type, Read&& read) {
    return frame.RunRead([&](const vaultry::FrameView& view) {
        const vaultry::StatementUse select = view.Statement(Slot::ConfigBlobSelect);
        select->BindInt(1, type);
        const CppSQLite3Query query = select->ExecuteQuery();
        return read(query);
    });
}

// 1 when the type is stored; 0 when it is not, and on failure.
int ProbeBlob(OperationFrame frame, E_DB_CONFIG_TYPE type) {
    return FindBlob(frame, type, [](const CppSQLite3Query& query) { return query.Eof() ? 0 : 1; });
}

int LoadBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return FindBlob(frame, type, [&](const CppSQLite3Query& query) {
        // There is no test for an empty result here: the query goes to CopyBlob as it is, together
        // with the caller's buffer and length.
        return vaultry::config::CopyBlob(query, buffer, length);
    });
}

}  // namespace

int CVaultry::AddDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return AddBlob(
        BlobFrame(*this, kDefault, Access::Write, MemberName::AddDefaultConfigParamBlobInfo), type,
        bytes, length);
}

int CVaultry::AddUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return AddBlob(BlobFrame(*this, kUser, Access::Write, MemberName::AddUserConfigParamBlobInfo),
                   type, bytes, length);
}

int CVaultry::UpdateDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes,
                                               int length) {
    return UpdateBlob(
        BlobFrame(*this, kDefault, Access::Write, MemberName::UpdateDefaultConfigParamBlobInfo),
        type, bytes, length);
}

int CVaultry::UpdateUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return UpdateBlob(
        BlobFrame(*this, kUser, Access::Write, MemberName::UpdateUserConfigParamBlobInfo), type,
        bytes, length);
}

// Private and called by no member, like IsHasUserConfigParam: kept because the class exports
// them.
int CVaultry::IsHasDefaultConfigParam(E_DB_CONFIG_TYPE type) {
    return ProbeBlob(BlobFrame(*this, kDefault, Access::Read, MemberName::IsHasDefaultConfigParam),
                     type);
}

int CVaultry::IsHasUserConfigParam(E_DB_CONFIG_TYPE type) {
    return ProbeBlob(BlobFrame(*this, kUser, Access::Read, MemberName::IsHasUserConfigParam), type);
}

int CVaultry::LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return LoadBlob(
        BlobFrame(*this, kDefault, Access::Read, MemberName::LoadDefaultConfigParamBlobInfo), type,
        buffer, length);
}

int CVaultry::LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return LoadBlob(BlobFrame(*this, kUser, Access::Read, MemberName::LoadUserConfigParamBlobInfo),
                    type, buffer, length);
}

int CVaultry::SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return Connections::Refuse(*this, kDefault,
                                   ReportName(MemberName::SaveDefaultConfigParamBlobInfo),
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return SaveBlob(
        BlobFrame(*this, kDefault, Access::Write, MemberName::SaveDefaultConfigParamBlobInfo), type,
        bytes, length);
}

int CVaultry::SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (vaultry::config::RefusedLength(length)) {
        return Connections::Refuse(*this, kUser, ReportName(MemberName::SavUserConfigParamBlobInfo),
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return SaveBlob(BlobFrame(*this, kUser, Access::Write, MemberName::SavUserConfigParamBlobInfo),
                    type, bytes, length);
}
