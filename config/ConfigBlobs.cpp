// Configuration blobs: one opaque block per configuration type, in the default set
// (DefaultParamConfig.db) and the user's set (ParamConfig.db). The variants differ only in their
// connection and CREATE text, which the frame each member builds carries.
#include "config/ConfigStorage.h"

namespace {

using vaultry::kAbsent;
using vaultry::kPresent;

int AddBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (length < 0) {
        return 0;
    }
    return frame.RunWrite(u"insert into ParamConfigBlob values(?,?);",
                          [&](CppSQLite3Statement& statement) {
                              statement.BindInt(1, type);
                              statement.BindBlob(2, bytes, length);
                          });
}

int UpdateBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (length < 0) {
        return 0;
    }
    return frame.RunWrite(u"Update ParamConfigBlob set configBlob=(?) where id = (?);",
                          [&](CppSQLite3Statement& statement) {
                              statement.BindBlob(1, bytes, length);
                              statement.BindInt(2, type);
                          });
}

// Runs the type's lookup and hands its query to read.
template <class Read>
int FindBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, Read&& read) {
    return frame.Run([&](CppSQLite3DB& db) {
        CppSQLite3Query query = db.Query(
            frame.Sql(u"select configblob from ParamConfigBlob where id = %d;", {int32_t{type}}));
        const int result = read(query);
        query.Finalize();
        return result;
    });
}

int ProbeBlob(OperationFrame frame, E_DB_CONFIG_TYPE type) {
    return FindBlob(frame, type,
                    [](const CppSQLite3Query& query) { return query.Eof() ? kAbsent : kPresent; });
}

int LoadBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return FindBlob(frame, type, [&](const CppSQLite3Query& query) {
        return vaultry::config::CopyBlob(query, buffer, length);
    });
}

OperationFrame DefaultFrame(CVaultry& store, OperationFrame::Opener open, FailurePath failure) {
    return OperationFrame(store, open, vaultry::kDefaultConfigBlobTable, failure);
}

OperationFrame UserFrame(CVaultry& store, OperationFrame::Opener open, FailurePath failure) {
    return OperationFrame(store, open, vaultry::kUserConfigBlobTable, failure);
}

}  // namespace

int CVaultry::AddDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return AddBlob(
        DefaultFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo, FailurePath::Closing), type,
        bytes, length);
}

int CVaultry::AddUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return AddBlob(UserFrame(*this, &CVaultry::OpenTableUserParamConfigInfo, FailurePath::Closing),
                   type, bytes, length);
}

int CVaultry::UpdateDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes,
                                               int length) {
    return UpdateBlob(
        DefaultFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo, FailurePath::Closing), type,
        bytes, length);
}

int CVaultry::UpdateUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return UpdateBlob(
        UserFrame(*this, &CVaultry::OpenTableUserParamConfigInfo, FailurePath::Closing), type,
        bytes, length);
}

int CVaultry::IsHasDefaultConfigParam(E_DB_CONFIG_TYPE type) {
    return ProbeBlob(
               DefaultFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo, FailurePath::Plain),
               type) == kPresent;
}

int CVaultry::IsHasUserConfigParam(E_DB_CONFIG_TYPE type) {
    return ProbeBlob(UserFrame(*this, &CVaultry::OpenTableUserParamConfigInfo, FailurePath::Plain),
                     type) == kPresent;
}

int CVaultry::LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return LoadBlob(
        DefaultFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo, FailurePath::Plain), type,
        buffer, length);
}

int CVaultry::LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return LoadBlob(UserFrame(*this, &CVaultry::OpenTableUserParamConfigInfo, FailurePath::Plain),
                    type, buffer, length);
}

// The savers look up and write under one hold of the (recursive) store lock; see SaveByPresence.
int CVaultry::SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (length < 0) {
        return 0;
    }
    CLockMgr<CCSWrapper> guard(m_lock);
    return vaultry::SaveByPresence(
        ProbeBlob(
            DefaultFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo, FailurePath::Plain),
            type),
        [&] { return UpdateDefaultConfigParamBlobInfo(type, bytes, length); },
        [&] { return AddDefaultConfigParamBlobInfo(type, bytes, length); });
}

int CVaultry::SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (length < 0) {
        return 0;
    }
    CLockMgr<CCSWrapper> guard(m_lock);
    return vaultry::SaveByPresence(
        ProbeBlob(UserFrame(*this, &CVaultry::OpenTableUserParamConfigInfo, FailurePath::Plain),
                  type),
        [&] { return UpdateUserConfigParamBlobInfo(type, bytes, length); },
        [&] { return AddUserConfigParamBlobInfo(type, bytes, length); });
}
