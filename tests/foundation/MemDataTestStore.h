#pragma once

// A minimal concrete record store for the tests of the abstract one: rows in a vector,
// descriptors from a column list.

#include <cstring>
#include <vector>

#include "foundation/MemDataRecords.h"

namespace memdata_test {

using dal::TData;
using dal::TFieldDesc;
using dal::TFieldDescKind;
using platform::String;

struct Column {
    String Name;
    uint16_t DataType;
    uint16_t Length = 0;
    uint16_t Scale = 0;
    bool Fixed = false;
    TFieldDescKind Kind = dal::fdkData;
};

// A store whose descriptors come from a column list, made the way a driver makes them
// from a result.
template <class Store>
class ColumnStore : public Store {
public:
    explicit ColumnStore(std::vector<Column> columns) : FColumns(std::move(columns)) {}

protected:
    void CreateFieldDescs() override {
        for (size_t i = 0; i < FColumns.size(); ++i) {
            const Column& c = FColumns[i];
            TFieldDesc* field = this->CreateFieldDesc();
            field->SetName(c.Name);
            field->SetDataType(c.DataType);
            field->SetLength(c.Length);
            field->SetScale(c.Scale);
            field->SetFixed(c.Fixed);
            field->SetFieldDescKind(c.Kind);
            field->SetSize(this->GetBufferSize(c.DataType, c.Length));
            field->SetFieldNo(uint16_t(i + 1));
            this->FFields->Add(field);
        }
    }

private:
    std::vector<Column> FColumns;
};

// Rows in a vector; the current row is the last one appended unless set.
class TestStore : public ColumnStore<TData> {
public:
    explicit TestStore(std::vector<Column> columns) : ColumnStore(std::move(columns)) {
        InitFields();
    }
    ~TestStore() override {
        for (void* row : FRows) {
            FreeComplexFields(row, true);
            FreeRecBuf(row);
        }
    }

    TFieldDesc* Field(int index) const { return FFields->GetItems(index); }

    // A record buffer with the calculated area, released with the store's rules.
    struct Buffer {
        std::vector<uint8_t> bytes;
        void* get() { return bytes.data(); }
    };
    Buffer NewBuffer() {
        Buffer b;
        b.bytes.assign(size_t(GetRecordSize()) + size_t(GetCalcRecordSize()), 0xAB);
        InitRecord(b.get(), true);
        CreateComplexFields(b.get(), true);
        return b;
    }

    void GetRecord(void* recBuf) override {
        std::memcpy(recBuf, FRows.at(fCurrent), GetRecordSize());
    }
    void GetNextRecord(void*) override {}
    void GetPriorRecord(void*) override {}
    void PutRecord(void* recBuf) override {
        std::memcpy(FRows.at(fCurrent), recBuf, GetRecordSize());
    }
    void AppendRecord(void* recBuf) override {
        void* row = nullptr;
        AllocRecBuf(row);
        std::memcpy(row, recBuf, GetRecordSize());
        FRows.push_back(row);
        fCurrent = FRows.size() - 1;
    }
    void InsertRecord(void* recBuf) override { AppendRecord(recBuf); }
    void UpdateRecord(void* recBuf) override { PutRecord(recBuf); }
    void DeleteRecord() override {}
    void CancelUpdates() override { cachedWhenCanceled.push_back(GetCachedUpdates()); }
    bool NeedConvertEOL() const override { return convertEOL; }

    void* Row(size_t index) { return FRows.at(index); }

    bool convertEOL = false;
    std::vector<bool> cachedWhenCanceled;

private:
    std::vector<void*> FRows;
    size_t fCurrent = 0;
};

}  // namespace memdata_test
