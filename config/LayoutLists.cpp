// Layout lists: the layouts of one type as a list ordered by their index, without blobs, and
// the writing back of every entry's index and default mark.
#include "config/ConfigStorage.h"
#include "config/LayoutRows.h"

namespace {

const char16_t kListSql[] =
    u"select name , nIndex , nDefault from LayoutConfigBlob where id = %d "
    u"order by nIndex ASC;";

int AppendLayouts(OperationFrame frame, E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
    return frame.Run([&](CppSQLite3DB& db) {
        CppSQLite3Query query = db.Query(frame.Sql(kListSql, {int32_t{type}}));
        for (; !query.Eof(); query.NextRow()) {
            list.push_back(vaultry::config::DecodeLayout(query));
        }
        query.Finalize();
        return 1;
    });
}

// Writes the entries in order, each in its own transaction, and stops at the first failure;
// the entries before it stay written.
template <class WriteEntry>
int WriteEntries(const std::vector<_LayoutInfo>& list, WriteEntry&& write) {
    for (const _LayoutInfo& entry : list) {
        if (write(entry) == 0) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int CVaultry::LoadUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
    return AppendLayouts(OperationFrame(*this, &CVaultry::OpenTableUserParamConfigInfo,
                                        vaultry::kLayoutBlobTable, FailurePath::Plain),
                         type, list);
}

int CVaultry::LoadDefaultAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
    return AppendLayouts(OperationFrame(*this, &CVaultry::OpenTableDefaultParamConfigInfo,
                                        vaultry::kLayoutBlobTable, FailurePath::Plain),
                         type, list);
}

// The save-all members hold the (recursive) store lock across the whole walk, so a concurrent
// load sees the list's order either before or after it, never half written.
int CVaultry::SaveUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>* list) {
    if (list == nullptr) {
        return 0;
    }
    CLockMgr<CCSWrapper> guard(m_lock);
    return WriteEntries(*list, [&](const _LayoutInfo& entry) {
        return UpdateUserLayoutInfo(type, entry.strName, entry.nIndex, entry.nDefault);
    });
}

// The host hands over a list made with new; it is deleted only after every entry was written,
// so after 0 it is still the host's and unchanged.
int CVaultry::SaveDefaultAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>* list) {
    if (list == nullptr) {
        return 0;
    }
    CLockMgr<CCSWrapper> guard(m_lock);
    const int result = WriteEntries(*list, [&](const _LayoutInfo& entry) {
        return UpdateDefaultLayoutInfo(type, entry.strName, entry.nIndex, entry.nDefault);
    });
    if (result == 1) {
        delete list;
    }
    return result;
}
