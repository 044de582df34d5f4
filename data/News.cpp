// News cache: article contents keyed by the host's text identifier, in News.db of the
// application directory, shared by every user of the installation. Nothing expires.

#include "store/BoundStatements.h"
#include "store/Connections.h"
#include "store/FrameView.h"
#include "store/MemberNames.h"
#include "store/OperationFrame.h"
#include "vaultry/Vaultry.h"

namespace {

using vaultry::Access;
using vaultry::Connections;
using vaultry::MemberName;
using vaultry::OperationFrame;
using vaultry::ReportName;
using vaultry::Slot;

OperationFrame NewsFrame(CVaultry& store, Access access, MemberName member) {
    return Connections::Frame(store, vaultry::ConnectionId::News, vaultry::TableId::News, access,
                              ReportName(member));
}

int LookUp(OperationFrame frame, const std::u16string& id) {
    return frame.RunRead([&](const vaultry::FrameView& view) {
        return vaultry::QueryByText(view, Slot::NewsArticle, id, [](const CppSQLite3Query& query) {
            return query.Eof() ? 0 : 1;
        });
    });
}

// The write of a save. A key already taken (another process stored the identifier since the
// lookup) is absorbed: that process's article stays.
int Write(OperationFrame frame, Slot write, const std::u16string& first,
          const std::u16string& second) {
    return frame.RunWrite(write, [&](CppSQLite3Statement& statement) {
        statement.BindText(1, first);
        statement.BindText(2, second);
    });
}

}  // namespace

int CVaultry::LoadNews(std::u16string id, std::u16string& content) {
    return NewsFrame(*this, Access::Read, MemberName::LoadNews)
        .RunRead([&](const vaultry::FrameView& view) {
            vaultry::QueryByText(view, Slot::NewsContent, id, [&](const CppSQLite3Query& query) {
                // A NULL content (never written by this store) reads as the empty text.
                if (query.Eof()) {
                    content.clear();
                } else {
                    query.ReadText(0, content);
                }
                return 0;
            });
            return 1;
        });
}

// Private and called by no member: kept because the class exports it.
int CVaultry::IsHasNews(std::u16string id) {
    return LookUp(NewsFrame(*this, Access::Read, MemberName::IsHasNews), id);
}

int CVaultry::AddNewsInfo(std::u16string id, std::u16string content) {
    return Write(NewsFrame(*this, Access::Write, MemberName::AddNewsInfo), Slot::NewsInsert, id,
                 content);
}

int CVaultry::UpdateNewsInfo(std::u16string id, std::u16string content) {
    return Write(NewsFrame(*this, Access::Write, MemberName::UpdateNewsInfo), Slot::NewsUpdate,
                 content, id);
}

// A save of a stored identifier is one statement, its own transaction to the engine: the update
// reads the stored content whole before it writes (coalesce() loads the value, where length()
// and typeof() would not), so a stored row that cannot be read fails the save and writes
// nothing, as the look-up that earlier versions ran first did. A new identifier's update changes
// no row; a transaction then runs it again and, when it still changes none, the insert: the
// write lock the update took keeps another writer from storing the identifier in between, so
// the insert never meets a row the host meant to overwrite, and an insert that meets one (a
// stored row whose update another writer's trigger or conflict clause dropped) is a 0.
//
// Where the table has triggers, the first update would commit what a trigger wrote before it
// failed, so the save starts with the transaction. Where another writer gave the table a
// column computed as it is read, the update would not compute it; "select *" does, so the
// transaction reads the row with it first. The texts stay in place while the save runs.
int CVaultry::SaveNews(std::u16string id, std::u16string content) {
    const auto run = [&](CppSQLite3Statement& update) {
        update.BindStaticText(1, content);
        update.BindStaticText(2, id);
        return update.Execute();
    };
    return NewsFrame(*this, Access::Write, MemberName::SaveNews)
        .RunInStages([&](OperationFrame::Stages& stages) {
            const vaultry::StatementUse update = stages.Statement(Slot::NewsUpdateReadingRow);
            const bool computed = stages.TableHasComputedColumns();
            if (!computed && !stages.TableHasTriggers() && run(*update) > 0) {
                return 1;
            }
            const auto save = [&](vaultry::FrameView& view) {
                if (computed) {
                    vaultry::QueryByText(view, Slot::NewsArticle, id,
                                         [](const CppSQLite3Query&) { return 0; });
                }
                if (run(*update) == 0) {
                    const vaultry::StatementUse insert = view.Statement(Slot::NewsInsert);
                    insert->BindStaticText(1, id);
                    insert->BindStaticText(2, content);
                    if (insert->Execute() == 0) {
                        OperationFrame::Decline(VAULTRY_REASON_OTHER_CONSTRAINT);
                    }
                }
                return 1;
            };
            return computed ? stages.TransactionReadingFirst(save) : stages.Transaction(save);
        });
}
