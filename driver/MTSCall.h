#pragma once

// The distributed transaction coordinator as the driver layer sees it: the coordinator's
// transaction dispenser and transaction interfaces, and the process-wide loader of its
// client library with the one entry point we bind.
//
// This system has no coordinator: LoadTransactionCoordinator raises "Distributed
// transactions are not supported on this system". The entry-point cell is there so that a
// coordinator can be plugged in (the tests put a fake one there and mark it loaded).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

inline constexpr const char16_t* SFunctionNotLinked = u"Function is not linked";
inline constexpr const char16_t* SDistributedTransactionsNotSupported =
    u"Distributed transactions are not supported on this system";

// Result codes of the coordinator's calls: negative is a failure.
using TResultCode = int32_t;
constexpr TResultCode S_OK = 0;
inline bool Failed(TResultCode code) {
    return code < 0;
}

// A failing result code of the coordinator, raised by OleCheck.
class EOleSysError : public platform::Exception {
public:
    EOleSysError(String message, TResultCode errorCode)
        : platform::Exception(std::move(message)), FErrorCode(errorCode) {}
    const char* ClassName() const override { return "EOleSysError"; }
    TResultCode ErrorCode() const { return FErrorCode; }

private:
    TResultCode FErrorCode;
};

// Raises EOleSysError ("OLE error 8004D00A") for a failure code.
void OleCheck(TResultCode code);

// Isolation levels of the coordinator's transactions.
constexpr int32_t ISOLATIONLEVEL_READUNCOMMITTED = 0x100;
constexpr int32_t ISOLATIONLEVEL_READCOMMITTED = 0x1000;
constexpr int32_t ISOLATIONLEVEL_REPEATABLEREAD = 0x10000;
constexpr int32_t ISOLATIONLEVEL_ISOLATED = 0x100000;

// {3A6AD9E1-23B9-11CF-AD60-00AA00A74CCD}
inline constexpr platform::TGUID IID_ITransactionDispenser{
    0x3A6AD9E1, 0x23B9, 0x11CF, {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};
// {0FB15084-AF41-11CE-BD2B-204C4F4F5020}
inline constexpr platform::TGUID IID_ITransaction{
    0x0FB15084, 0xAF41, 0x11CE, {0xBD, 0x2B, 0x20, 0x4C, 0x4F, 0x4F, 0x50, 0x20}};

// What the coordinator tells about one of its transactions.
struct TXactTransInfo {
    uint8_t Uow[16] = {};  // the unit of work's identifier
    int32_t IsoLevel = 0;
    uint32_t IsoFlags = 0;
    uint32_t GrfTCSupported = 0;
    uint32_t GrfRMSupported = 0;
    uint32_t GrfTCSupportedRetaining = 0;
    uint32_t GrfRMSupportedRetaining = 0;
};

// A running coordinator transaction; releasing it is dropping the object.
class ICRTransactionSC {
public:
    virtual ~ICRTransactionSC() = default;
    virtual TResultCode Commit(bool retaining, uint32_t grfTC, uint32_t grfRM) = 0;
    // reason: none or a 16-byte reason code.
    virtual TResultCode Abort(const uint8_t* reason, bool retaining, bool async) = 0;
    virtual TResultCode GetTransactionInfo(TXactTransInfo& info) = 0;
};

// Options of a transaction to begin; the driver passes none.
class ICRTransactionOptionsSC {
public:
    virtual ~ICRTransactionOptionsSC() = default;
};

// The coordinator's dispenser of transactions.
class ICRTransactionDispenserSC {
public:
    virtual ~ICRTransactionDispenserSC() = default;
    virtual TResultCode GetOptionsObject(std::unique_ptr<ICRTransactionOptionsSC>& options) = 0;
    // outer: none; options: none.
    virtual TResultCode BeginTransaction(void* outer, int32_t isoLevel, uint32_t isoFlags,
                                         ICRTransactionOptionsSC* options,
                                         std::unique_ptr<ICRTransactionSC>& transaction) = 0;
};

// The coordinator library's entry point for its transaction manager: (host, manager name,
// interface id, options, configuration, out the dispenser).
using TDtcGetTransactionManagerEx = std::function<TResultCode(
    const char16_t* host, const char16_t* tmName, const platform::TGUID& riid, uint32_t options,
    void* configParams, std::unique_ptr<ICRTransactionDispenserSC>& dispenser)>;

// The stub that the entry-point cell holds while nothing is bound.
TResultCode NotLinkedDtcGetTransactionManagerEx(const char16_t*, const char16_t*,
                                                const platform::TGUID&, uint32_t, void*,
                                                std::unique_ptr<ICRTransactionDispenserSC>&);

// The loader's process-wide state, built on first use.
struct TTransactionCoordinatorLoader {
    std::mutex Lock;
    bool Loaded = false;
    void* LibraryHandle = nullptr;
    // Holds a stub raising "Function is not linked" until a coordinator is bound.
    TDtcGetTransactionManagerEx DtcGetTransactionManagerEx = NotLinkedDtcGetTransactionManagerEx;
};
TTransactionCoordinatorLoader& TransactionCoordinatorLoader();

// Once loaded, later calls do nothing. Unloaded, it raises
// SDistributedTransactionsNotSupported: there is no coordinator library to load here.
void LoadTransactionCoordinator();
// Forgets the library and puts the stub back into the cell.
void UnloadTransactionCoordinator();

}  // namespace dal
