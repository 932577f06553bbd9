#pragma once

// The fetch-converter look-up a MySQL record set makes from map rules (its own, then its
// connection's), for tests that have rules but no record set.

#include "driver/CRDataTypeMap.h"
#include "mysql/MyDataTypeMap.h"

namespace mysql_test {

inline dal::TMyFetchConverterLookup MapRuleLookup(
    const dal::TCRMapRules& ownRules, const dal::TCRMapRules* connectionRules = nullptr) {
    return [&ownRules, connectionRules](const dal::String& fieldName, uint16_t dbType,
                                        int32_t dbLength,
                                        int32_t dbScale) -> dal::TFetchConverter* {
        dal::TCRMapRule* rule =
            dal::FindFieldMapRule(&ownRules, connectionRules, fieldName, dbType, dbLength, dbScale);
        if (rule == nullptr) return nullptr;
        return ownRules.GetConverterManager()->DetectFetchConverter(dbType, dbLength, dbScale,
                                                                    rule->GetDataType());
    };
}

}  // namespace mysql_test
