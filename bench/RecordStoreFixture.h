#pragma once

// A record store for benchmarks that hold their record buffers themselves: its fields are the
// columns it is given, and the record-list operations do nothing.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/MemDataRecords.h"

namespace benchsupport {

class RecordStoreFixture : public dal::TData {
public:
    struct Column {
        const char16_t* name;
        uint16_t type;
        uint16_t length;
    };

    explicit RecordStoreFixture(std::initializer_list<Column> columns) : FColumns(columns) {
        InitFields();
    }

    dal::TFieldDesc* Field(int index) const { return FFields->GetItems(index); }

    void GetRecord(void*) override {}
    void GetNextRecord(void*) override {}
    void GetPriorRecord(void*) override {}
    void PutRecord(void*) override {}
    void AppendRecord(void*) override {}
    void InsertRecord(void*) override {}
    void UpdateRecord(void*) override {}
    void DeleteRecord() override {}

protected:
    void CreateFieldDescs() override {
        for (const Column& c : FColumns) {
            dal::TFieldDesc* field = CreateFieldDesc();
            field->SetName(c.name);
            field->SetDataType(c.type);
            field->SetLength(c.length);
            field->SetSize(GetBufferSize(c.type, c.length));
            field->SetFieldNo(uint16_t(FFields->Count() + 1));
            FFields->Add(field);
        }
    }

private:
    std::vector<Column> FColumns;
};

}  // namespace benchsupport
