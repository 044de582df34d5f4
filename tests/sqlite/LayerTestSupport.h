// Shared pieces of the access layer's tests: a fixture with a fresh application directory and an
// open connection per test, and a way to read what an operation threw.
#ifndef VAULTRY_TESTS_SQLITE_LAYERTESTSUPPORT_H
#define VAULTRY_TESTS_SQLITE_LAYERTESTSUPPORT_H

#include <string>
#include <vector>

#include "sqlite/TextUnits.h"
#include "tests/support/fixtures/TestSupport.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry::test {

// What an operation threw: the layer's code and formatted message. An operation that threw
// nothing reads as code -2 with the message "(nothing thrown)", so an expectation of any real
// failure fails on it.
struct Thrown {
    int code;
    std::string message;
};

template <class Action>
Thrown Catch(Action&& action) {
    try {
        action();
    } catch (const CppSQLite3Exception& error) {
        return {error.ErrorCode(), Narrow(error.ErrorMessage())};
    }
    return {-2, "(nothing thrown)"};
}

// The zero-unit search forced to one way while it lives (the way before comes back after).
class ForcedUnitScan {
public:
    explicit ForcedUnitScan(sqlite::UnitScan scan) : before_(sqlite::ForceUnitScan(scan)) {}
    ~ForcedUnitScan() { sqlite::ForceUnitScan(before_); }
    ForcedUnitScan(const ForcedUnitScan&) = delete;
    ForcedUnitScan& operator=(const ForcedUnitScan&) = delete;

private:
    sqlite::UnitScan before_;
};

inline const char* UnitScanName(sqlite::UnitScan scan) {
    switch (scan) {
        case sqlite::UnitScan::kWord:
            return "word";
        case sqlite::UnitScan::kSse2:
            return "SSE2";
        case sqlite::UnitScan::kAvx2:
            return "AVX2";
    }
    return "?";
}

// The ways this build and processor can run, the word-wide one always among them.
inline std::vector<sqlite::UnitScan> AvailableUnitScans() {
    std::vector<sqlite::UnitScan> scans;
    for (sqlite::UnitScan scan :
         {sqlite::UnitScan::kWord, sqlite::UnitScan::kSse2, sqlite::UnitScan::kAvx2}) {
        if (sqlite::UnitScanAvailable(scan)) {
            scans.push_back(scan);
        }
    }
    return scans;
}

inline std::u16string FileIn(const std::string& name) {
    return U16(AppDir() + name);
}

// Each test starts in an empty application directory with `db` open on a new "layer.db".
class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppDir();
        db.Open(FileIn("layer.db").c_str());
    }

    std::string DbPath() const { return AppDir() + "layer.db"; }

    CppSQLite3DB db;
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_SQLITE_LAYERTESTSUPPORT_H
