// Configuration blobs: one opaque block per configuration type, in the default set
// (DefaultParamConfig.db) and the user's set (ParamConfig.db). The variants differ only in their
// connection and CREATE text, which the frame each member builds carries.
#include <cstring>

#include "OperationFrame.h"

namespace {

int AddBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (length < 0) {
        return 0;
    }
    return frame.Run([&](CppSQLite3DB& db) {
        OperationFrame::TolerateConstraint([&] {
            CppSQLite3Statement statement;
            statement = db.CompileStatement(u"insert into ParamConfigBlob values(?,?);");
            statement.BindInt(1, type);
            statement.BindBlob(2, bytes, length);
            statement.Execute();
        });
        return 1;
    });
}

int UpdateBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (length < 0) {
        return 0;
    }
    return frame.Run([&](CppSQLite3DB& db) {
        OperationFrame::TolerateConstraint([&] {
            CppSQLite3Statement statement;
            statement =
                db.CompileStatement(u"Update ParamConfigBlob set configBlob=(?) where id = (?);");
            statement.BindBlob(1, bytes, length);
            statement.BindInt(2, type);
            statement.Execute();
        });
        return 1;
    });
}

const char16_t kLookup[] = u"select configblob from ParamConfigBlob where id = %d;";

int HasBlob(OperationFrame frame, E_DB_CONFIG_TYPE type) {
    return frame.Run([&](CppSQLite3DB& db) {
        CppSQLite3Query query = db.Query(frame.Sql(kLookup, {int32_t{type}}));
        const bool found = !query.Eof();
        query.Finalize();
        return found ? 1 : 0;
    });
}

int LoadBlob(OperationFrame frame, E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return frame.Run([&](CppSQLite3DB& db) {
        CppSQLite3Query query = db.Query(frame.Sql(kLookup, {int32_t{type}}));
        length = 0;
        if (!query.Eof()) {
            const unsigned char* bytes = query.ReadBlob(0, length);
            if (buffer != nullptr && length > 0) {
                std::memcpy(buffer, bytes, static_cast<std::size_t>(length));
            }
        }
        query.Finalize();
        return length > 0 ? 1 : 0;
    });
}

}  // namespace

int CVaultry::AddDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return AddBlob(OperationFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo,
                                  vaultry::kDefaultConfigBlobTable, FailurePath::Closing),
                   type, bytes, length);
}

int CVaultry::AddUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return AddBlob(OperationFrame(*this, &CVaultry::OpenTableUserParamConfigInfo,
                                  vaultry::kUserConfigBlobTable, FailurePath::Closing),
                   type, bytes, length);
}

int CVaultry::UpdateDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes,
                                               int length) {
    return UpdateBlob(OperationFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo,
                                     vaultry::kDefaultConfigBlobTable, FailurePath::Closing),
                      type, bytes, length);
}

int CVaultry::UpdateUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    return UpdateBlob(OperationFrame(*this, &CVaultry::OpenTableUserParamConfigInfo,
                                     vaultry::kUserConfigBlobTable, FailurePath::Closing),
                      type, bytes, length);
}

int CVaultry::IsHasDefaultConfigParam(E_DB_CONFIG_TYPE type) {
    return HasBlob(OperationFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo,
                                  vaultry::kDefaultConfigBlobTable, FailurePath::Plain),
                   type);
}

int CVaultry::IsHasUserConfigParam(E_DB_CONFIG_TYPE type) {
    return HasBlob(OperationFrame(*this, &CVaultry::OpenTableUserParamConfigInfo,
                                  vaultry::kUserConfigBlobTable, FailurePath::Plain),
                   type);
}

int CVaultry::LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return LoadBlob(OperationFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo,
                                   vaultry::kDefaultConfigBlobTable, FailurePath::Plain),
                    type, buffer, length);
}

int CVaultry::LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return LoadBlob(OperationFrame(*this, &CVaultry::OpenTableUserParamConfigInfo,
                                   vaultry::kUserConfigBlobTable, FailurePath::Plain),
                    type, buffer, length);
}

// The savers hold the store lock from their test to their write, so no other thread can store
// or remove the type in between; the lock is recursive, so the two framed calls take it again.
int CVaultry::SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (length < 0) {
        return 0;
    }
    CLockMgr<CCSWrapper> guard(m_lock);
    if (IsHasDefaultConfigParam(type) == 1) {
        return UpdateDefaultConfigParamBlobInfo(type, bytes, length);
    }
    return AddDefaultConfigParamBlobInfo(type, bytes, length);
}

int CVaultry::SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    if (length < 0) {
        return 0;
    }
    CLockMgr<CCSWrapper> guard(m_lock);
    if (IsHasUserConfigParam(type) == 1) {
        return UpdateUserConfigParamBlobInfo(type, bytes, length);
    }
    return AddUserConfigParamBlobInfo(type, bytes, length);
}
