#include "store/FailureReport.h"

#include <atomic>
#include <cstddef>

#include "sqlite/EngineCodes.h"

namespace vaultry {
namespace {

// The observer's context, and every call of it, under the store lock (which every caller holds):
// a replaced observer is never called once the setter has returned.
void* g_context = nullptr;
// While the observer runs: the store's calls it makes report nothing, so it is never entered
// again from within (it could otherwise recurse without end on a file that keeps failing).
bool g_observing = false;

static_assert(static_cast<int>(ConnectionId::DefaultParamConfig) + 1 ==
                      VAULTRY_FILE_DEFAULT_PARAM_CONFIG &&
                  static_cast<int>(ConnectionId::UserParamConfig) + 1 ==
                      VAULTRY_FILE_USER_PARAM_CONFIG &&
                  static_cast<int>(ConnectionId::Email) + 1 == VAULTRY_FILE_EMAIL &&
                  static_cast<int>(ConnectionId::News) + 1 == VAULTRY_FILE_NEWS &&
                  static_cast<int>(ConnectionId::Account) + 1 == VAULTRY_FILE_ACCOUNT,
              "a file's number is its connection's place in the table, from 1");

const uint16_t* HostText(const char16_t* text) {
    static_assert(sizeof(char16_t) == sizeof(uint16_t), "UTF-16 units are 16 bits");
    return reinterpret_cast<const uint16_t*>(text != nullptr ? text : u"");
}

}  // namespace

std::atomic<VaultryFailureObserver> g_failureObserver{nullptr};

bool ObserverRunning() {
    return g_observing;
}

void Deliver(const FailureReport& report) {
    const VaultryFailureObserver observer = g_failureObserver.load(std::memory_order_relaxed);
    if (observer == nullptr || g_observing) {
        return;
    }
    VaultryFailure record{};
    record.member = report.member;
    record.file =
        report.onFile ? static_cast<int32_t>(report.connection) + 1 : int32_t{VAULTRY_FILE_NONE};
    record.path = HostText(report.path != nullptr ? report.path->c_str() : nullptr);
    record.reason = report.reason;
    record.code = report.code;
    record.codeName = sqlite::ExtendedCodeName(report.code);
    record.message = HostText(report.message);
    record.action = report.action;
    record.entry = report.entry;
    g_observing = true;
    try {
        observer(&record, g_context);
    } catch (...) {
    }
    g_observing = false;
}

void SetObserver(VaultryFailureObserver observer, void* context) {
    g_context = context;
    g_failureObserver.store(observer, std::memory_order_relaxed);
}

}  // namespace vaultry
