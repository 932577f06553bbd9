#pragma once
// The operations a data provider asks of the dataset that feeds it: statements run for the
// provider's updates, the table and key the updates go to, transactions around them and the
// order the provider's rows keep.

#include <cstdint>
#include <memory>

#include "platform/DataSet.h"
#include "platform/Fields.h"
#include "platform/Params.h"
#include "platform/Text.h"

namespace platform {

class IProviderSupport {
public:
    virtual ~IProviderSupport() = default;

    // Runs a statement with "?" placeholders bound to the parameters by position; the number
    // of rows it touched.
    virtual int32_t PSExecuteStatement(const String& sql, TParams* params) = 0;
    // The same for a statement that returns rows: they come in a new dataset.
    virtual int32_t PSExecuteStatement(const String& sql, TParams* params,
                                       std::unique_ptr<TDataSet>& resultSet) = 0;
    virtual String PSGetKeyFields() = 0;
    virtual String PSGetQuoteChar() = 0;
    virtual String PSGetTableName() = 0;
    virtual void PSSetCommandText(const String& text) = 0;
    virtual void PSEndTransaction(bool commit) = 0;
    virtual void PSStartTransaction() = 0;
    virtual bool PSInTransaction() = 0;
    virtual void PSExecute() = 0;
    // Null when the rows have no order of their own.
    virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() = 0;
    virtual TParams* PSGetParams() = 0;
    virtual void PSSetParams(TParams* params) = 0;
    virtual bool PSIsSQLBased() = 0;
    virtual bool PSIsSQLSupported() = 0;
    virtual void PSReset() = 0;
    // Applies one changed record of the provider's delta; false leaves it to the provider.
    virtual bool PSUpdateRecord(TUpdateKind updateKind, TDataSet* delta) = 0;
};

}  // namespace platform
