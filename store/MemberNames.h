// The store's members as its failure reports name them (vaultry/Diagnostics.h): one row per
// exported member that reports, in the interface's spelling (misspellings included), with the
// file its failures concern. A report names the member the host called, so a member that runs
// inside another, or does half of a saver's work, reports as that member: its row says which.
// Members name themselves through ReportName, never by a text of their own, so a report name is
// spelt once, here, and a member that is not in the table does not compile.
//
// Thread rules: constants only.
#ifndef VAULTRY_STORE_MEMBERNAMES_H
#define VAULTRY_STORE_MEMBERNAMES_H

#include <cstddef>
#include <iterator>

#include "store/ConnectionTable.h"

namespace vaultry {

// In the order of kMemberNames.
enum class MemberName {
    OpenDb,
    DelUserDb,
    SaveDefaultConfigParamBlobInfo,
    SavUserConfigParamBlobInfo,
    LoadDefaultConfigParamBlobInfo,
    LoadUserConfigParamBlobInfo,
    AddDefaultConfigParamBlobInfo,
    AddUserConfigParamBlobInfo,
    UpdateDefaultConfigParamBlobInfo,
    UpdateUserConfigParamBlobInfo,
    IsHasDefaultConfigParam,
    IsHasUserConfigParam,
    SavUserLayoutBlobInfo,
    SavDefaultLayoutBlobInfo,
    LoadUserLayoutBlobInfo,
    LoadDefaultLayoutBlobInfo,
    DelUserLayoutBlobInfo,
    DelDefaultLayoutBlobInfo,
    ReNameUserLayoutBlobInfo,
    ReNameDefaultLayoutBlobInfo,
    AddUserLayoutBlobInfo,
    AddDefaultLayoutBlobInfo,
    UpdateUserLayoutBlobInfo,
    UpdateDefaultLayoutBlobInfo,
    UpdateUserLayoutInfo,
    UpdateDefaultLayoutInfo,
    IsHasUserLayoutParam,
    LoadUserAllLayoutBlobInfo,
    LoadDefaultAllLayoutBlobInfo,
    SaveUserAllLayoutBlobInfo,
    SaveDefaultAllLayoutBlobInfo,
    SaveNews,
    LoadNews,
    AddNewsInfo,
    UpdateNewsInfo,
    IsHasNews,
    SaveUserHandInfo,
    LoadDeaultHandInfo,
    SaveDealInfo,
    LoadDealInfo,
    LoadOneDealInfo,
    AddDealInfo,
    DelDealInfo,
    GetMaxDealID,
    SaveEmail,
    SetEmailReadFlag,
    SetEmailDeleteFalg,
    LoadEmails,
};

struct MemberNameRow {
    // A member reported under its own name.
    constexpr MemberNameRow(MemberName id, const char* name, ConnectionId file)
        : id(id), name(name), file(file), reportsAs(id) {}
    // A member reported as another.
    constexpr MemberNameRow(MemberName id, const char* name, ConnectionId file,
                            MemberName reportsAs)
        : id(id), name(name), file(file), reportsAs(reportsAs) {}

    MemberName id;
    // As the interface spells it.
    const char* name;
    // The file whose failures the member reports. OpenDb's are the user's files, or no file
    // when it refused the name itself.
    ConnectionId file;
    // The member its failures are reported as: itself, unless it runs inside another member or
    // does half of a saver's work.
    MemberName reportsAs;
};

inline constexpr MemberNameRow kMemberNames[] = {
    {MemberName::OpenDb, "OpenDb", ConnectionId::UserParamConfig},
    {MemberName::DelUserDb, "DelUserDb", ConnectionId::UserParamConfig},

    {MemberName::SaveDefaultConfigParamBlobInfo, "SaveDefaultConfigParamBlobInfo",
     ConnectionId::DefaultParamConfig},
    {MemberName::SavUserConfigParamBlobInfo, "SavUserConfigParamBlobInfo",
     ConnectionId::UserParamConfig},
    {MemberName::LoadDefaultConfigParamBlobInfo, "LoadDefaultConfigParamBlobInfo",
     ConnectionId::DefaultParamConfig},
    {MemberName::LoadUserConfigParamBlobInfo, "LoadUserConfigParamBlobInfo",
     ConnectionId::UserParamConfig},
    // The savers' halves, private and called by no member (the savers run their update or
    // insert in one frame of their own): they report as the saver whose work they do, the
    // member a host would have called.
    {MemberName::AddDefaultConfigParamBlobInfo, "AddDefaultConfigParamBlobInfo",
     ConnectionId::DefaultParamConfig, MemberName::SaveDefaultConfigParamBlobInfo},
    {MemberName::AddUserConfigParamBlobInfo, "AddUserConfigParamBlobInfo",
     ConnectionId::UserParamConfig, MemberName::SavUserConfigParamBlobInfo},
    {MemberName::UpdateDefaultConfigParamBlobInfo, "UpdateDefaultConfigParamBlobInfo",
     ConnectionId::DefaultParamConfig, MemberName::SaveDefaultConfigParamBlobInfo},
    {MemberName::UpdateUserConfigParamBlobInfo, "UpdateUserConfigParamBlobInfo",
     ConnectionId::UserParamConfig, MemberName::SavUserConfigParamBlobInfo},
    // Private and called by no member: kept because the class exports them.
    {MemberName::IsHasDefaultConfigParam, "IsHasDefaultConfigParam",
     ConnectionId::DefaultParamConfig},
    {MemberName::IsHasUserConfigParam, "IsHasUserConfigParam", ConnectionId::UserParamConfig},

    {MemberName::SavUserLayoutBlobInfo, "SavUserLayoutBlobInfo", ConnectionId::UserParamConfig},
    {MemberName::SavDefaultLayoutBlobInfo, "SavDefaultLayoutBlobInfo",
     ConnectionId::DefaultParamConfig},
    {MemberName::LoadUserLayoutBlobInfo, "LoadUserLayoutBlobInfo", ConnectionId::UserParamConfig},
    {MemberName::LoadDefaultLayoutBlobInfo, "LoadDefaultLayoutBlobInfo",
     ConnectionId::DefaultParamConfig},
    {MemberName::DelUserLayoutBlobInfo, "DelUserLayoutBlobInfo", ConnectionId::UserParamConfig},
    {MemberName::DelDefaultLayoutBlobInfo, "DelDefaultLayoutBlobInfo",
     ConnectionId::DefaultParamConfig},
    {MemberName::ReNameUserLayoutBlobInfo, "ReNameUserLayoutBlobInfo",
     ConnectionId::UserParamConfig},
    {MemberName::ReNameDefaultLayoutBlobInfo, "ReNameDefaultLayoutBlobInfo",
     ConnectionId::DefaultParamConfig},
    // The layout savers' halves, as the blob savers' above.
    {MemberName::AddUserLayoutBlobInfo, "AddUserLayoutBlobInfo", ConnectionId::UserParamConfig,
     MemberName::SavUserLayoutBlobInfo},
    {MemberName::AddDefaultLayoutBlobInfo, "AddDefaultLayoutBlobInfo",
     ConnectionId::DefaultParamConfig, MemberName::SavDefaultLayoutBlobInfo},
    {MemberName::UpdateUserLayoutBlobInfo, "UpdateUserLayoutBlobInfo",
     ConnectionId::UserParamConfig, MemberName::SavUserLayoutBlobInfo},
    {MemberName::UpdateDefaultLayoutBlobInfo, "UpdateDefaultLayoutBlobInfo",
     ConnectionId::DefaultParamConfig, MemberName::SavDefaultLayoutBlobInfo},
    // Private and called by no member: kept because the class exports them.
    {MemberName::UpdateUserLayoutInfo, "UpdateUserLayoutInfo", ConnectionId::UserParamConfig},
    {MemberName::UpdateDefaultLayoutInfo, "UpdateDefaultLayoutInfo",
     ConnectionId::DefaultParamConfig},
    {MemberName::IsHasUserLayoutParam, "IsHasUserLayoutParam", ConnectionId::UserParamConfig},

    {MemberName::LoadUserAllLayoutBlobInfo, "LoadUserAllLayoutBlobInfo",
     ConnectionId::UserParamConfig},
    {MemberName::LoadDefaultAllLayoutBlobInfo, "LoadDefaultAllLayoutBlobInfo",
     ConnectionId::DefaultParamConfig},
    {MemberName::SaveUserAllLayoutBlobInfo, "SaveUserAllLayoutBlobInfo",
     ConnectionId::UserParamConfig},
    {MemberName::SaveDefaultAllLayoutBlobInfo, "SaveDefaultAllLayoutBlobInfo",
     ConnectionId::DefaultParamConfig},

    {MemberName::SaveNews, "SaveNews", ConnectionId::News},
    {MemberName::LoadNews, "LoadNews", ConnectionId::News},
    // The news saver's halves, as the blob savers' above.
    {MemberName::AddNewsInfo, "AddNewsInfo", ConnectionId::News, MemberName::SaveNews},
    {MemberName::UpdateNewsInfo, "UpdateNewsInfo", ConnectionId::News, MemberName::SaveNews},
    // Private and called by no member: kept because the class exports it.
    {MemberName::IsHasNews, "IsHasNews", ConnectionId::News},

    {MemberName::SaveUserHandInfo, "SaveUserHandInfo", ConnectionId::Account},
    {MemberName::LoadDeaultHandInfo, "LoadDeaultHandInfo", ConnectionId::Account},

    {MemberName::SaveDealInfo, "SaveDealInfo", ConnectionId::UserParamConfig},
    {MemberName::LoadDealInfo, "LoadDealInfo", ConnectionId::UserParamConfig},
    {MemberName::LoadOneDealInfo, "LoadOneDealInfo", ConnectionId::UserParamConfig},
    // Private and called by no member: kept because the class exports them.
    {MemberName::AddDealInfo, "AddDealInfo", ConnectionId::UserParamConfig},
    {MemberName::DelDealInfo, "DelDealInfo", ConnectionId::UserParamConfig},
    // LoadDealInfo's fall-back to the greatest stored deal_id: its failure is LoadDealInfo's.
    {MemberName::GetMaxDealID, "GetMaxDealID", ConnectionId::UserParamConfig,
     MemberName::LoadDealInfo},

    {MemberName::SaveEmail, "SaveEmail", ConnectionId::Email},
    {MemberName::SetEmailReadFlag, "SetEmailReadFlag", ConnectionId::Email},
    {MemberName::SetEmailDeleteFalg, "SetEmailDeleteFalg", ConnectionId::Email},
    {MemberName::LoadEmails, "LoadEmails", ConnectionId::Email},
};

constexpr const MemberNameRow& RowOf(MemberName member) {
    return kMemberNames[static_cast<std::size_t>(member)];
}

// The name a failure of the member is reported under (a static text).
constexpr const char* ReportName(MemberName member) {
    return RowOf(RowOf(member).reportsAs).name;
}

namespace member_names {

constexpr bool IndexedById() {
    for (std::size_t place = 0; place < std::size(kMemberNames); ++place) {
        if (static_cast<std::size_t>(kMemberNames[place].id) != place) {
            return false;
        }
    }
    return true;
}

// A member reports as one that reports under its own name, on the same file.
constexpr bool ReportsAsAnOwnRow() {
    for (const MemberNameRow& row : kMemberNames) {
        const MemberNameRow& target = RowOf(row.reportsAs);
        if (target.reportsAs != target.id || target.file != row.file) {
            return false;
        }
    }
    return true;
}

}  // namespace member_names

static_assert(member_names::IndexedById(), "the table is indexed by MemberName");
static_assert(member_names::ReportsAsAnOwnRow(),
              "a member reports as a member of its own file that reports under its own name");

}  // namespace vaultry

#endif  // VAULTRY_STORE_MEMBERNAMES_H
