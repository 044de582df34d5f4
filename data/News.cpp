// News cache: article contents keyed by the host's text identifier, in News.db of the
// application directory, shared by every user of the installation. Nothing expires.
#include "store/BoundStatements.h"
#include "store/Connections.h"
#include "store/FrameView.h"
#include "store/MemberNames.h"
#include "store/OperationFrame.h"
#include "store/SaveByPresence.h"
#include "vaultry/Vaultry.h"

namespace {

using vaultry::Access;
using vaultry::Connections;
using vaultry::MemberName;
using vaultry::OperationFrame;
using vaultry::ReportName;

const char16_t kSelectContent[] = u"select Content from NewsTable where Id = ?;";
const char16_t kSelectArticle[] = u"select * from NewsTable where Id = ?;";

OperationFrame NewsFrame(CVaultry& store, Access access, MemberName member) {
    return Connections::Frame(store, vaultry::ConnectionId::News, vaultry::TableId::News, access,
                              ReportName(member));
}

int LookUp(OperationFrame frame, const std::u16string& id) {
    return frame.RunRead([&](const vaultry::FrameView& view) {
        return vaultry::QueryByText(view, kSelectArticle, id, [](const CppSQLite3Query& query) {
            return query.Eof() ? vaultry::kAbsent : vaultry::kPresent;
        });
    });
}

// The write of a save. A key already taken (another process stored the identifier since the
// lookup) is absorbed: that process's article stays.
int Write(OperationFrame frame, const char16_t* sql, const std::u16string& first,
          const std::u16string& second) {
    return frame.RunWrite(sql, [&](CppSQLite3Statement& statement) {
        statement.BindText(1, first);
        statement.BindText(2, second);
    });
}

}  // namespace

int CVaultry::LoadNews(std::u16string id, std::u16string& content) {
    return NewsFrame(*this, Access::Read, MemberName::LoadNews)
        .RunRead([&](const vaultry::FrameView& view) {
            vaultry::QueryByText(view, kSelectContent, id, [&](const CppSQLite3Query& query) {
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
    return LookUp(NewsFrame(*this, Access::Read, MemberName::IsHasNews), id) == vaultry::kPresent
               ? 1
               : 0;
}

int CVaultry::AddNewsInfo(std::u16string id, std::u16string content) {
    return Write(NewsFrame(*this, Access::Write, MemberName::AddNewsInfo),
                 u"insert into NewsTable values(?,?);", id, content);
}

int CVaultry::UpdateNewsInfo(std::u16string id, std::u16string content) {
    return Write(NewsFrame(*this, Access::Write, MemberName::UpdateNewsInfo),
                 u"Update NewsTable set Content = (?) where Id = (?);", content, id);
}

// The lookup reads the stored row whole, on its own: a row that cannot be read fails the save
// before anything is written, as it always did. The write then updates the stored article as
// its own transaction, or inserts the new one (UpdateOrInsert); the texts stay in place while it
// runs.
int CVaultry::SaveNews(std::u16string id, std::u16string content) {
    const auto write = [&] {
        OperationFrame frame = NewsFrame(*this, Access::Write, MemberName::SaveNews);
        return vaultry::UpdateOrInsert::Run(
            frame, u"Update NewsTable set Content = (?) where Id = (?);",
            [&](CppSQLite3Statement& update) {
                update.BindStaticText(1, content);
                update.BindStaticText(2, id);
            },
            u"insert into NewsTable values(?,?);",
            [&](CppSQLite3Statement& insert) {
                insert.BindStaticText(1, id);
                insert.BindStaticText(2, content);
            });
    };
    return vaultry::SaveByPresence(
        Connections::Lock(),
        [&] { return LookUp(NewsFrame(*this, Access::Read, MemberName::SaveNews), id); }, write,
        write);
}
