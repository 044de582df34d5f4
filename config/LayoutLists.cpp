// Layout lists: the layouts of one type as a list ordered by their index, without blobs, and
// the writing back of every entry's index and default mark.
#include "config/ConfigStorage.h"
#include "config/LayoutRows.h"

namespace {

using vaultry::Access;
using vaultry::ConnectionId;
using vaultry::Connections;
using vaultry::OperationFrame;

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
    return AppendLayouts(Connections::Frame(*this, ConnectionId::UserParamConfig,
                                            vaultry::TableId::LayoutBlob, Access::Read),
                         type, list);
}

int CVaultry::LoadDefaultAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
    return AppendLayouts(Connections::Frame(*this, ConnectionId::DefaultParamConfig,
                                            vaultry::TableId::LayoutBlob, Access::Read),
                         type, list);
}

// One compound for the whole walk: a load between two entries would see half of the new order.
int CVaultry::SaveUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>* list) {
    if (list == nullptr) {
        return 0;
    }
    return Connections::Compound().Run([&] {
        return WriteEntries(*list, [&](const _LayoutInfo& entry) {
            return UpdateUserLayoutInfo(type, entry.strName, entry.nIndex, entry.nDefault);
        });
    });
}

// Deleted only after every entry was written: after 0 the host still owns the list and may
// retry with it.
int CVaultry::SaveDefaultAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>* list) {
    if (list == nullptr) {
        return 0;
    }
    return Connections::Compound().Run([&] {
        const int result = WriteEntries(*list, [&](const _LayoutInfo& entry) {
            return UpdateDefaultLayoutInfo(type, entry.strName, entry.nIndex, entry.nDefault);
        });
        if (result == 1) {
            delete list;
        }
        return result;
    });
}
