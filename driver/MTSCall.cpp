/*
 * Keeps one process-wide binding to the transaction coordinator and turns its failing result codes
 * into exceptions. Loading and unloading take the same lock and decide by the Loaded flag, which
 * nothing here sets to true: loading succeeds only after other code has bound an entry point and
 * set the flag.
 */
#include "driver/MTSCall.h"

#include "platform/StringUtils.h"

namespace dal {

void OleCheck(TResultCode code) {
    if (!Failed(code)) return;
    // The unsigned cast gives the usual hex form: -2147168246 prints as 8004D00A.
    throw EOleSysError(u"OLE error " + platform::IntToHex(uint32_t(code), 8), code);
}

TResultCode NotLinkedDtcGetTransactionManagerEx(const char16_t*, const char16_t*,
                                                const platform::TGUID&, uint32_t, void*,
                                                std::unique_ptr<ICRTransactionDispenserSC>&) {
    throw platform::Exception(SFunctionNotLinked);
}

TTransactionCoordinatorLoader& TransactionCoordinatorLoader() {
    // C++ initialises a local static once, even when threads race on the first call.
    static TTransactionCoordinatorLoader loader;
    return loader;
}

void LoadTransactionCoordinator() {
    TTransactionCoordinatorLoader& loader = TransactionCoordinatorLoader();
    std::lock_guard lock(loader.Lock);
    if (loader.Loaded) return;
    // No coordinator client library exists for this system, so there is nothing to bind.
    throw platform::Exception(SDistributedTransactionsNotSupported);
}

void UnloadTransactionCoordinator() {
    TTransactionCoordinatorLoader& loader = TransactionCoordinatorLoader();
    std::lock_guard lock(loader.Lock);
    // An entry point bound without setting Loaded stays in the cell.
    if (!loader.Loaded) return;
    loader.LibraryHandle = nullptr;
    loader.Loaded = false;
    // Nothing may call into a library that is gone.
    loader.DtcGetTransactionManagerEx = NotLinkedDtcGetTransactionManagerEx;
}

}  // namespace dal
