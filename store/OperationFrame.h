// The operation frame: the one sequence every storage member runs. Under the store lock it
// opens the member's connection on first use, creates the member's table when missing, and
// runs the member's work between "begin transaction;" and "commit transaction;". A
// CppSQLite3Exception anywhere in it becomes the status 0 through the member's failure path.
//
// Failure paths. Closing: the connection is closed, discarding its transaction; it reopens on
// the next use. Plain: the connection stays open, and a transaction the failure left open is
// rolled back (closing the connection only when the rollback cannot end it), so one failure
// never makes the following operations on that connection fail.
//
// Only a refused close and exceptions that are not the access layer's (memory exhaustion) leave
// the frame; they leave with the failure path applied and the lock released.
#ifndef VAULTRY_STORE_OPERATIONFRAME_H
#define VAULTRY_STORE_OPERATIONFRAME_H

#include <string>

#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"
#include "store/SqlFormat.h"
#include "store/TableSchemas.h"
#include "vaultry/CppSQLite3.h"
#include "vaultry/Vaultry.h"

enum class FailurePath { Closing, Plain };

// Who places "begin transaction;" and "commit transaction;": the frame around the whole work,
// or the work itself (members that run statements before or outside their transaction).
enum class Transaction { Frame, Work };

class OperationFrame {
public:
    using Opener = CppSQLite3DB& (CVaultry::*)();

    OperationFrame(CVaultry& store, Opener open, const vaultry::TableSchema& table,
                   FailurePath failure, Transaction transaction = Transaction::Frame)
        : m_store(store),
          m_open(open),
          m_table(table),
          m_failure(failure),
          m_transaction(transaction) {}

    // Runs work(CppSQLite3DB&) -> int inside the frame and returns its result, or 0 after a
    // failure. Statements and queries the work makes must be its local objects, so they are
    // finalized before the commit and before any failure path runs.
    //
    // Another client that changes the file's schema (creates a table) expires every statement
    // compiled before; the legacy compile reports that as SQLITE_SCHEMA instead of compiling
    // again. The layer recompiles its own texts; a statement the work compiled is only known to
    // the work, so the frame ends the attempt through the failure path and runs it again. The
    // engine reports the code only at a statement's first step, and no work fills its outputs
    // before its last statement has stepped, so the attempt run again starts from the same state.
    template <class Work>
    int Run(Work&& work) {
        CLockMgr<CCSWrapper> guard(CVaultry::m_lock);
        for (int attempt = 1;; ++attempt) {
            CppSQLite3DB* db = nullptr;
            try {
                db = &(m_store.*m_open)();
                if (!db->IsOpen()) {
                    return 0;
                }
                EnsureTable(*db, m_table);
                if (m_transaction == Transaction::Work) {
                    return work(*db);
                }
                Begin(*db);
                const int result = work(*db);
                Commit(*db);
                return result;
            } catch (const CppSQLite3Exception& error) {
                Fail(db);
                if (error.IsSchemaChange() && attempt < kSchemaAttempts) {
                    continue;
                }
                return 0;
            } catch (...) {
                Fail(db);
                throw;
            }
        }
    }

    // Formats a SQL text with numbers into the store's scratch buffer and returns it. Valid
    // until the next call; only for use inside Run, under the lock.
    const char16_t* Sql(const char16_t* pattern,
                        std::initializer_list<vaultry::SqlNumber> numbers) {
        return vaultry::FormatSql(m_store.m_szSql, pattern, numbers);
    }

    // Creates the table when the file lacks it. Runs on every operation, so a file deleted
    // while its connection was closed gets its table back on first use.
    static void EnsureTable(CppSQLite3DB& db, const vaultry::TableSchema& table);

    static void Begin(CppSQLite3DB& db) { db.Execute(u"begin transaction;"); }
    static void Commit(CppSQLite3DB& db) { db.Execute(u"commit transaction;"); }

    // Runs a member's main write, from making its statement to releasing it. A constraint
    // violation (a key or unique column already taken) is the intended skip and is absorbed;
    // every other failure goes on to the failure path.
    template <class Write>
    static void TolerateConstraint(Write&& write) {
        try {
            write();
        } catch (const CppSQLite3Exception& error) {
            if (!error.IsConstraint()) {
                throw;
            }
        }
    }

    // The whole work of a member whose job is one write: compiles sql, lets bind(statement)
    // fill its parameters and executes it once, as the constraint-tolerant step. Returns 1, or
    // onConflict when the engine refused the write for a taken key (nothing changed, the
    // transaction still commits); 0 after any other failure.
    template <class Bind>
    int RunWrite(const char16_t* sql, Bind&& bind, int onConflict = 1) {
        return Run([&](CppSQLite3DB& db) {
            int result = onConflict;
            TolerateConstraint([&] {
                CppSQLite3Statement statement;
                statement = db.CompileStatement(sql);
                bind(statement);
                statement.Execute();
                result = 1;
            });
            return result;
        });
    }

    // Returns the connection, opening it with the file when closed. A failed open releases the
    // handle the engine gave back, so the next operation tries the file again.
    static CppSQLite3DB& OpenOnDemand(CppSQLite3DB& db, const std::u16string& path);

private:
    // Each attempt follows a schema change that another client committed; a file's schema
    // changes once per table it gains, so a few attempts always suffice.
    static constexpr int kSchemaAttempts = 5;

    void Fail(CppSQLite3DB* db) const;

    CVaultry& m_store;
    Opener m_open;
    const vaultry::TableSchema& m_table;
    FailurePath m_failure;
    Transaction m_transaction;
};

#endif  // VAULTRY_STORE_OPERATIONFRAME_H
