// Layout lists: the layouts of one type as a list ordered by their index, without blobs, and
// the writing back of every entry's index and default mark.
#include "config/ConfigStorage.h"
#include "config/LayoutRows.h"
#include "store/Connections.h"
#include "store/FrameView.h"
#include "store/ListWrite.h"
#include "store/MemberNames.h"
#include "store/OperationFrame.h"

namespace {

using vaultry::Access;
using vaultry::ConnectionId;
using vaultry::Connections;
using vaultry::MemberName;
using vaultry::OperationFrame;
using vaultry::ReportName;

// A constant view: the lookup of the kept statement does not measure it on every load.
constexpr std::u16string_view kListSql =
    u"select name , nIndex , nDefault from LayoutConfigBlob where id = ? "
    u"order by nIndex ASC;";

int AppendLayouts(OperationFrame frame, E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
    return frame.RunRead([&](const vaultry::FrameView& view) {
        // The type is bound as the integer its decimal in the text was.
        const vaultry::StatementUse select = view.Statement(kListSql);
        select->BindInt(1, type);
        for (CppSQLite3Query query = select->ExecuteQuery(); !query.Eof(); query.NextRow()) {
            list.push_back(vaultry::config::DecodeLayout(query));
        }
        return 1;
    });
}

// The placements of the list in one transaction. As the entries were written one after the
// other before, the first that fails stops the walk: those before it are stored, it and those
// after it are not.
int SavePlacements(OperationFrame frame, E_DB_CONFIG_TYPE type,
                   const std::vector<_LayoutInfo>& list) {
    return vaultry::ListWrite::Run(frame, vaultry::config::kPlacementUpdate, list,
                                   vaultry::AfterEntryFailure::Stop,
                                   [type](CppSQLite3Statement& update, const _LayoutInfo& entry) {
                                       vaultry::config::BindPlacement(update, type, entry.strName,
                                                                      entry.nIndex, entry.nDefault);
                                       return true;
                                   });
}

}  // namespace

int CVaultry::LoadUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
    return AppendLayouts(
        Connections::Frame(*this, ConnectionId::UserParamConfig, vaultry::TableId::LayoutBlob,
                           Access::Read, ReportName(MemberName::LoadUserAllLayoutBlobInfo)),
        type, list);
}

int CVaultry::LoadDefaultAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
    return AppendLayouts(
        Connections::Frame(*this, ConnectionId::DefaultParamConfig, vaultry::TableId::LayoutBlob,
                           Access::Read, ReportName(MemberName::LoadDefaultAllLayoutBlobInfo)),
        type, list);
}

// One framed operation for the whole list: a load never sees half of the new order.
int CVaultry::SaveUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>* list) {
    if (list == nullptr) {
        return Connections::Refuse(*this, ConnectionId::UserParamConfig,
                                   ReportName(MemberName::SaveUserAllLayoutBlobInfo),
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return SavePlacements(
        Connections::Frame(*this, ConnectionId::UserParamConfig, vaultry::TableId::LayoutBlob,
                           Access::Write, ReportName(MemberName::SaveUserAllLayoutBlobInfo)),
        type, *list);
}

// Deleted only after every entry was written: after 0 the host still owns the list and may
// retry with it.
int CVaultry::SaveDefaultAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>* list) {
    if (list == nullptr) {
        return Connections::Refuse(*this, ConnectionId::DefaultParamConfig,
                                   ReportName(MemberName::SaveDefaultAllLayoutBlobInfo),
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    const int result = SavePlacements(
        Connections::Frame(*this, ConnectionId::DefaultParamConfig, vaultry::TableId::LayoutBlob,
                           Access::Write, ReportName(MemberName::SaveDefaultAllLayoutBlobInfo)),
        type, *list);
    if (result == 1) {
        delete list;
    }
    return result;
}
