/*
 * Carries the result of one finished store call into the StoreModel, so that the model follows the
 * store and later reads can be judged by it. ReadIntoModel turns the status into an Outcome and
 * switches on the member. A write is repeated on the model with the catalogue's own arguments and
 * that outcome; a read that returned 1 has its result turned into the model's keys and rows and
 * compared. The model keeps its state from call to call, so results have to be passed in the order
 * in which the calls took effect.
 */
#include "tests/support/catalogue/MemberCatalogueModel.h"

#include <gtest/gtest.h>

#include "tests/support/catalogue/CatalogueBaseline.h"
#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/StoreModelChecks.h"

namespace vaultry::test {

namespace {

using namespace catalogue;

// Fills in the catalogue's layout type, so a caller chooses just the row and whether it belongs to
// the user or to the defaults.
void SaveLayoutRow(StoreModel& model, bool user, const LayoutRow& row, Outcome outcome) {
    model.SaveLayout(user, kCatalogueLayoutType, row.name, row.index, row.mark, row.bytes, outcome);
}

std::string Where(const Member& member) {
    return std::string(member.name) + "'s result";
}

// Keys each listed layout by owner, type and name, so the order of the list plays no part in the
// comparison. If a name is listed twice, the later entry stands.
Snapshot PlacementsOf(bool user, const std::vector<_LayoutInfo>& layouts) {
    Snapshot found;
    for (const _LayoutInfo& entry : layouts) {
        found[PlacementKey(user, kCatalogueLayoutType, entry.strName)] =
            PlacementRow(entry.nIndex, entry.nDefault);
    }
    return found;
}

Snapshot MailsOf(const std::vector<_E_MAIL>& mails) {
    Snapshot found;
    for (const _E_MAIL& mail : mails) {
        found[MailKey(mail.Id)] = MailRow(mail);
    }
    return found;
}

// The catalogue's scope with the mail reference filled in, the same reference that the model's
// purge is given, so both cut the mails at one point.
SnapshotScope MailWindow() {
    SnapshotScope window = CatalogueScope();
    window.mailReference = kCatalogueMailReference;
    return window;
}

}  // namespace

void ReadIntoModel(const Member& member, const MemberResult& result, StoreModel& model) {
    const int status = result.status;
    const Outcome single = OutcomeOf(status);
    // A list's 0 may leave the entries before a failing one stored.
    const Outcome entries = EntriesOutcomeOf(status);
    // Reads are checked at exactly 1. At any other status the result's fields are left alone, as
    // they need not hold anything from the store.
    const bool read = status == 1;
    const std::string where = Where(member);
    // There is no default label and every path through a case returns, so the code after the
    // switch is reached just by a member without a rule.
    switch (member.id) {
        case MemberId::GetInstance:
        case MemberId::ReleaseInstance:
        case MemberId::CloseDb:
            return;
        case MemberId::OpenDb:
            // The model changes user at 1 alone; after another status it goes on with the user it
            // had.
            if (read) {
                model.SelectUser(Narrow(kCatalogueUser));
            }
            return;
        case MemberId::DelUserDb:
            // The member has no status: what counts is whether the file is gone.
            if (!FileExists(PathOf(VAULTRY_FILE_USER_PARAM_CONFIG, Narrow(kCatalogueUser)))) {
                model.DeleteUserFile();
            }
            return;
        case MemberId::SaveDefaultConfigParamBlobInfo:
        case MemberId::SavUserConfigParamBlobInfo: {
            const bool user = member.id == MemberId::SavUserConfigParamBlobInfo;
            // Entry 1 is the user's write and entry 0 the default one; kLayoutWrites below is
            // indexed the same way.
            const BlobWrite& write = kBlobWrites[user ? 1 : 0];
            model.SaveBlob(user, write.type, write.bytes, single);
            return;
        }
        case MemberId::LoadDefaultConfigParamBlobInfo:
        case MemberId::LoadUserConfigParamBlobInfo:
            if (read) {
                ExpectValue(model, where,
                            ConfigKey(member.id == MemberId::LoadUserConfigParamBlobInfo,
                                      kCatalogueConfigType),
                            BlobRow(result.bytes.data(), static_cast<int>(result.bytes.size())));
            }
            return;
        case MemberId::SavUserLayoutBlobInfo:
        case MemberId::SavDefaultLayoutBlobInfo: {
            const bool user = member.id == MemberId::SavUserLayoutBlobInfo;
            SaveLayoutRow(model, user, kLayoutWrites[user ? 1 : 0], single);
            return;
        }
        case MemberId::LoadUserLayoutBlobInfo:
        case MemberId::LoadDefaultLayoutBlobInfo:
            if (read) {
                ExpectValue(model, where,
                            LayoutKey(member.id == MemberId::LoadUserLayoutBlobInfo,
                                      kCatalogueLayoutType, kLoadedLayout),
                            BlobRow(result.bytes.data(), static_cast<int>(result.bytes.size())));
            }
            return;
        case MemberId::DelUserLayoutBlobInfo:
        case MemberId::DelDefaultLayoutBlobInfo:
            model.DeleteLayout(member.id == MemberId::DelUserLayoutBlobInfo, kCatalogueLayoutType,
                               kDeletedLayout, single);
            return;
        case MemberId::ReNameUserLayoutBlobInfo:
        case MemberId::ReNameDefaultLayoutBlobInfo:
            model.RenameLayout(member.id == MemberId::ReNameUserLayoutBlobInfo,
                               kCatalogueLayoutType, kRenamedFrom, kRenamedTo, single);
            return;
        case MemberId::LoadUserAllLayoutBlobInfo:
        case MemberId::LoadDefaultAllLayoutBlobInfo:
            if (read) {
                // One flag builds both the found rows and the key they are compared under, so a
                // user's list is not held against the default placements.
                const bool user = member.id == MemberId::LoadUserAllLayoutBlobInfo;
                ExpectSnapshot(model, where, PlacementsOf(user, result.layouts), CatalogueScope(),
                               PlacementKey(user, kCatalogueLayoutType, u""));
            }
            return;
        case MemberId::SaveUserAllLayoutBlobInfo:
        case MemberId::SaveDefaultAllLayoutBlobInfo:
            model.SavePlacements(member.id == MemberId::SaveUserAllLayoutBlobInfo,
                                 kCatalogueLayoutType, SaveAllList(), entries);
            return;
        case MemberId::SaveNews:
            model.SaveNews(kSavedNews.id, kSavedNews.content, single);
            return;
        case MemberId::LoadNews:
            if (read) {
                // Empty content is compared as kAbsent and not as an empty text, since the result
                // alone cannot tell the two apart.
                ExpectValue(model, where, NewsKey(kPlantedNews.id),
                            result.content.empty() ? kAbsent : Text(result.content));
            }
            return;
        case MemberId::SaveUserHandInfo:
            model.SaveHand(kSavedHand.account, kSavedHand.check, kSavedHand.hand, single);
            return;
        case MemberId::LoadDeaultHandInfo:
            if (read) {
                ExpectValue(model, where, HandKey(kPlantedHand.account),
                            HandRow(result.check, result.hand));
            }
            return;
        case MemberId::SaveDealInfo:
            model.SaveDeals(SavedDeals(), entries);
            return;
        case MemberId::LoadDealInfo:
            if (read) {
                // Deals are keyed by deal_id, so the comparison does not depend on the order in
                // which the store returned them.
                Snapshot found;
                for (const st_Deal_Info_S& deal : result.deals) {
                    found[DealKey(deal.deal_id)] = DealRow(deal);
                }
                ExpectSnapshot(model, where, found, CatalogueScope(), "deal ");
            }
            return;
        case MemberId::LoadOneDealInfo:
            if (read) {
                ExpectValue(model, where, DealKey(PlantedDeal().deal_id), DealRow(result.deal));
            }
            return;
        case MemberId::SaveEmail:
            model.SaveMail(SavedMail(), single);
            return;
        case MemberId::SetEmailReadFlag:
            // Both flag members act on the first planted mail, this one with 0 and the delete flag
            // below with 1.
            model.SetMailReadFlag(PlantedMails()[0].Id, 0, single);
            return;
        case MemberId::SetEmailDeleteFalg:
            model.SetMailDeleteFlag(PlantedMails()[0].Id, 1, single);
            return;
        case MemberId::LoadEmailsPurging:
            // The purge commits before the load: after 0 the old mail may be gone already.
            model.PurgeMails(kCatalogueMailReference, entries);
            // The list is checked against the model as the purge left it. Checking first would
            // still expect mails that the purge has taken out.
            [[fallthrough]];
        case MemberId::LoadEmails:
            if (read) {
                ExpectSnapshot(model, where, MailsOf(result.mails), MailWindow(), "mail ");
            }
            return;
        case MemberId::LoadLocalEmailsMaxID:
            // Held against a constant and not against the model, whatever the status was, so a
            // change to the catalogue's mails may need a change here.
            EXPECT_EQ(result.maxId, 12) << where;
            return;
    }
    ADD_FAILURE() << "no model rule for " << member.name;
}

}  // namespace vaultry::test
