// Mailbox: EmailTable in the user's Email.db, loaded and pruned within 90 days before a
// reference time the host gives.
//
// The stored forms are those of data/StoredForms.h.
#include <climits>
#include <cstdint>
#include <string>

#include "data/StoredForms.h"
#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"
#include "store/Connections.h"
#include "store/FrameView.h"
#include "store/MemberNames.h"
#include "store/OperationFrame.h"
#include "vaultry/Vaultry.h"

namespace {

using vaultry::Access;
using vaultry::FrameView;
using vaultry::MemberName;
using vaultry::OperationFrame;
using vaultry::ReportName;
using vaultry::data::OneOrZero;

OperationFrame MailFrame(CVaultry& store, Access access, MemberName member) {
    return vaultry::Connections::Frame(store, vaultry::ConnectionId::Email, vaultry::TableId::Email,
                                       access, ReportName(member));
}

const char16_t kInsertMail[] = u"insert into EmailTable values(?,?,?,?,?,?,?);";

// 90 days of 86,400 seconds.
constexpr uint32_t kWindowSeconds = 7776000;

// Both flag members store 1 for any nonzero flag. The flag and the identifier are bound as the
// integers their decimals in the text were, so the stored flag and the match are the same. An
// update that changed no row is the documented 1 for an identifier not stored, and a failure
// when the mail is there (another writer's trigger dropped the update).
int SetFlag(OperationFrame frame, const char16_t* update, int id, int flag) {
    return frame.Run([&](const FrameView& view) {
        const auto bind = [&](CppSQLite3Statement& statement) {
            statement.BindInt(1, OneOrZero(flag != 0));
            statement.BindInt(2, id);
        };
        const vaultry::StatementUse statement = view.Statement(update);
        bind(*statement);
        if (statement->Execute() == 0 && view.Matched(update, bind)) {
            OperationFrame::Decline(VAULTRY_REASON_OTHER_CONSTRAINT);
        }
        return 1;
    });
}

}  // namespace

// On a table without triggers the insert runs alone, its own transaction to the engine: for a
// new mail that one statement is the whole save, and a failed one leaves nothing. Only one that
// a constraint refused or that changed no row runs again the framed way (FramedWrite), whose
// transaction decides by the own-key rule whether it was the mail's own key, as it always did;
// the first refusal is neither reported nor a failure path of its own. On a table with triggers
// the save is the framed one from the start: a trigger's RAISE(FAIL) would leave its writes, and
// the mail, committed. Both run in the frame's one hold of the store lock, so no other thread
// stores or removes the mail in between.
int CVaultry::SaveEmail(_E_MAIL mail) {
    const vaultry::data::MailBodyBytes body(mail.Body);
    if (body.Size() > static_cast<std::size_t>(INT_MAX)) {
        return vaultry::Connections::Refuse(*this, vaultry::ConnectionId::Email,
                                            ReportName(MemberName::SaveEmail),
                                            VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    const auto bind = [&](CppSQLite3Statement& statement) {
        vaultry::data::BindMail(statement, mail, body);
    };
    OperationFrame frame = MailFrame(*this, Access::Write, MemberName::SaveEmail);
    return frame.RunInStages([&](OperationFrame::Stages& stages) {
        {
            const vaultry::StatementUse insert = stages.Statement(kInsertMail);
            if (!stages.TableHasTriggers()) {
                try {
                    bind(*insert);
                    if (insert->Execute() > 0) {
                        return 1;
                    }
                } catch (const CppSQLite3Exception& error) {
                    if (!error.IsConstraint()) {
                        throw;
                    }
                }
            }
        }
        return stages.FramedWrite(kInsertMail, bind);
    });
}

int CVaultry::SetEmailReadFlag(int id, int flag) {
    return SetFlag(MailFrame(*this, Access::Write, MemberName::SetEmailReadFlag),
                   u"Update EmailTable set ReadFlag = ? where Id = ?;", id, flag);
}

int CVaultry::SetEmailDeleteFalg(int id, int flag) {
    return SetFlag(MailFrame(*this, Access::Write, MemberName::SetEmailDeleteFalg),
                   u"Update EmailTable set DeleteFlag = ? where Id = ?;", id, flag);
}

// Emptied before the lock, so a failed load never leaves the host an earlier answer. The purge
// keeps its own commit ahead of the load's transaction, as earlier versions of the file's
// writers did: a host that asked to drop old mail finds it dropped whatever became of the load.
int CVaultry::LoadEmails(std::vector<_E_MAIL>& mails, uint32_t referenceTime, int purge) {
    mails.clear();
    return MailFrame(*this, purge != 0 ? Access::Write : Access::Read, MemberName::LoadEmails)
        .RunInStages([&](OperationFrame::Stages& stages) {
            // Times are 32-bit in the file, so the cutoff is too: modulo 2^32, read as signed.
            const int32_t cutoff = vaultry::data::Low32(referenceTime - kWindowSeconds);
            // The cutoff is bound as the integer its decimal in the text was.
            if (purge != 0) {
                const char16_t* const purgeSql = u"delete from EmailTable where ETime < ?";
                stages.Write(purgeSql, [&](CppSQLite3Statement& purgeOld) {
                    const vaultry::StatementUse use(purgeOld);
                    purgeOld.BindInt(1, cutoff);
                    purgeOld.Execute();
                    // A trigger may have kept some of the old mails (RAISE(IGNORE)).
                    if (stages.TableHasTriggers() &&
                        stages.Matched(purgeSql, [&](CppSQLite3Statement& lookup) {
                            lookup.BindInt(1, cutoff);
                        })) {
                        OperationFrame::Decline(VAULTRY_REASON_OTHER_CONSTRAINT);
                    }
                    return 1;
                });
            }
            // One statement: its own transaction to the engine.
            const vaultry::StatementUse select = stages.Statement(
                u"select Id,ETime,ReadFlag,DeleteFlag,Subject,Sender,Body from EmailTable "
                u"where ETime >= ? and  DeleteFlag != 1 order by ETime desc;");
            select->BindInt(1, cutoff);
            CppSQLite3Query query = select->ExecuteQuery();
            const int bodyColumn = query.ColumnIndex(u"Body");
            // Each record is decoded where it will stay; one whose read fails is dropped whole.
            for (; !query.Eof(); query.NextRow()) {
                _E_MAIL& mail = mails.emplace_back();
                try {
                    vaultry::data::DecodeMailInto(query, bodyColumn, mail);
                } catch (...) {
                    mails.pop_back();
                    throw;
                }
            }
            return 1;
        });
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the exported signature.
int32_t CVaultry::LoadLocalEmailsMaxID(std::vector<_E_MAIL> mails) {
    int32_t maxId = 0;
    for (const _E_MAIL& mail : mails) {
        if (mail.Id > static_cast<uint64_t>(int64_t{maxId})) {
            maxId = vaultry::data::Low32(mail.Id);
        }
    }
    return maxId;
}
