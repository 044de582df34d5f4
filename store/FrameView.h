// What a member's work sees of its frame (store/OperationFrame.h): the kept statements of the
// frame's connection, the store's SQL scratch, and what the frame knows of its table. The frame
// hands it to the work; the work never holds the connection's handle, so it cannot begin,
// commit or close behind the frame.
//
// Thread rules: a view is a local object of one frame's work, under the store lock.
#ifndef VAULTRY_STORE_FRAMEVIEW_H
#define VAULTRY_STORE_FRAMEVIEW_H

#include <cstddef>
#include <initializer_list>

#include "store/Connection.h"
#include "store/ConnectionTable.h"
#include "store/OwnKeyLookup.h"
#include "store/SqlFormat.h"
#include "store/StatementTable.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

// The store's buffer for SQL texts with numbers in them.
struct SqlScratch {
    char16_t* buffer;
    std::size_t capacity;
};

class FrameView {
public:
    // REQUIRES: connection open, table ensured on it, both and the scratch outliving the view.
    FrameView(Connection& connection, const TableSchema& table, SqlScratch scratch)
        : m_connection(connection), m_table(table), m_scratch(scratch) {}

    // The kept statement of the connection for a slot, for the length of one use (see
    // Connection::Statement). Throws CppSQLite3Exception when the text does not compile.
    StatementUse Statement(Slot slot) const { return StatementUse(m_connection.Statement(slot)); }

    // Whether the frame's table has triggers (see store/OperationFrame.h), asked after taking
    // the statement the answer is for.
    bool TableHasTriggers() const { return m_connection.HasTriggers(m_table); }
    // Whether the frame's table has columns computed as they are read (see
    // Connection::HasComputedColumns), asked after taking the statement the answer is for.
    bool TableHasComputedColumns() const { return m_connection.HasComputedColumns(m_table); }

    // Whether the slot's write (an update or a delete) that changed no row met a row it was
    // meant for, bind(statement) filling the lookup as it filled the write (see MatchLookup).
    template <class Bind>
    bool Matched(Slot write, Bind&& bind) const {
        return MatchLookup(m_connection.Handle(), write).Matched(bind);
    }

    // Formats the text of a row of kind pattern with numbers into the scratch buffer and returns
    // it. Valid until the next call.
    const char16_t* Sql(Slot pattern, std::initializer_list<SqlNumber> numbers) const {
        FormatSql(m_scratch.buffer, m_scratch.capacity, SqlOf(pattern), numbers);
        return m_scratch.buffer;
    }

protected:
    Connection& m_connection;
    const TableSchema& m_table;

private:
    SqlScratch m_scratch;
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_FRAMEVIEW_H
