#pragma once

// A MySQL statement generator over a record set in memory whose descriptors are MySQL ones:
// members (id key, name, changed TIMESTAMP, photo BLOB).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../driver/FakeDriver.h"
#include "components/mysql/MySQLGenerator.h"
#include "driver/CRProps.h"
#include "mysql/MyCall.h"
#include "mysql/MyClasses.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal::test {

using platform::Variant;

inline std::string Utf8(const String& text) {
    return platform::Utf16ToUtf8(text);
}

// A record set in memory whose descriptors are MySQL ones.
class MyFakeRecordSet : public FakeRecordSet {
    PLATFORM_CLASS(MyFakeRecordSet, FakeRecordSet)

    MyFakeRecordSet() = default;
    const TDataClass* GetDataClass() const override { return TMySQLRecordSetDataClass::Instance(); }
};

class MyGeneratorService : public TSQLGeneratorService {
    PLATFORM_CLASS(MyGeneratorService, TSQLGeneratorService)

    MyGeneratorService(void* oldRec, void* newRec) : oldRec(oldRec), newRec(newRec) {}
    void* GetOldRecBuf() override { return oldRec; }
    void* GetNewRecBuf() override { return newRec; }
    String BaseSQL() override { return baseSQL; }
    String FinalSQL() override { return baseSQL; }
    String FilterSQL() override { return filterSQL; }

    void* oldRec;  // not owned: the fixture's
    void* newRec;  // not owned: the fixture's
    String baseSQL;
    String filterSQL;
};

// Members (id key, name, changed TIMESTAMP, photo BLOB); the old record is
// (1, 'Ann', 2024-01-02, Null), the new one renames her to 'Anna'.
class MySQLGeneratorFixture : public testing::Test {
protected:
    void SetUp() override {
        recordSet.reset(platform::Create<MyFakeRecordSet>());
        recordSet->columns = {
            {u"id", dtInt32}, {u"name", dtAStr, 20}, {u"changed", dtDateTime}, {u"photo", dtBlob}};
        recordSet->InitFields();
        TCRTableInfo* table = recordSet->GetTablesInfo()->Add();
        table->SetTableName(tableName);
        for (int i = 0; i < 4; ++i) Field(i)->SetTableInfo(table);
        Field(2)->FMySQLType = FIELD_TYPE_TIMESTAMP;
        recordSet->SetProp(prUpdatingTable, String(tableName));
        recordSet->SetProp(prKeyFields, String(u"id"));
        recordSet->InitExtFieldsInfo();
        const Variant changed = Variant::FromDateTime(platform::TDateTime(45293.0));
        oldRec = NewRecord({Variant(int32_t(1)), Variant(String(u"Ann")), changed});
        newRec = NewRecord({Variant(int32_t(1)), Variant(String(u"Anna")), changed});
        auto owned = std::make_unique<MyGeneratorService>(oldRec, newRec);
        service = owned.get();
        generator = std::make_unique<TCustomMySQLGenerator>(std::move(owned));
        generator->SetIRecordSet(recordSet.get());
    }
    void TearDown() override {
        generator.reset();
        for (void* rec : {oldRec, newRec}) {
            recordSet->FreeComplexFields(rec, true);
            recordSet->FreeRecBuf(rec);
        }
    }

    TMySQLFieldDesc* Field(int index) {
        return static_cast<TMySQLFieldDesc*>(recordSet->GetFields()->GetItems(index));
    }
    void* NewRecord(const std::vector<Variant>& values) { return NewRecordOf(*recordSet, values); }
    std::string Generate(TStatementType type) {
        return Utf8(generator->GenerateSQL(params, type, true));
    }

    const char16_t* tableName = u"members";
    std::unique_ptr<MyFakeRecordSet> recordSet;
    void* oldRec = nullptr;
    void* newRec = nullptr;
    MyGeneratorService* service = nullptr;  // owned by the generator
    std::unique_ptr<TCustomMySQLGenerator> generator;
    TDAParamsInfo params;
};

}  // namespace dal::test
