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
    explicit ColumnStore(std::vector<Column> columns) : fColumns(std::move(columns)) {}

protected:
    void CreateFieldDescs() override {
        for (size_t i = 0; i < fColumns.size(); ++i) {
            const Column& c = fColumns[i];
            TFieldDesc* field = this->CreateFieldDesc();
            field->SetName(c.Name);
            field->SetDataType(c.DataType);
            field->SetLength(c.Length);
            field->SetScale(c.Scale);
            field->SetFixed(c.Fixed);
            field->SetFieldDescKind(c.Kind);
            field->SetSize(this->GetBufferSize(c.DataType, c.Length));
            field->SetFieldNo(uint16_t(i + 1));
            this->fFields->Add(field);
        }
    }

private:
    std::vector<Column> fColumns;
};

// Rows in a vector; the current row is the last one appended unless set.
class TestStore : public ColumnStore<TData> {
public:
    explicit TestStore(std::vector<Column> columns) : ColumnStore(std::move(columns)) {
        InitFields();
    }
    ~TestStore() override {
        for (void* row : fRows) {
            FreeComplexFields(row, true);
            FreeRecBuf(row);
        }
    }

    TFieldDesc* Field(int index) const { return fFields->GetItems(index); }

    // A record buffer with the calculated area, released with the store's rules.
    struct Buffer {
        std::vector<uint8_t> bytes;
        void* get() { return bytes.data(); }
    };
    Buffer NewBuffer() {
        Buffer b;
        b.bytes.assign(size_t(GetRecordSize() + GetCalcRecordSize()), 0xAB);
        InitRecord(b.get(), true);
        CreateComplexFields(b.get(), true);
        return b;
    }

    void GetRecord(void* recBuf) override {
        std::memcpy(recBuf, fRows.at(fCurrent), GetRecordSize());
    }
    void GetNextRecord(void*) override {}
    void GetPriorRecord(void*) override {}
    void PutRecord(void* recBuf) override {
        std::memcpy(fRows.at(fCurrent), recBuf, GetRecordSize());
    }
    void AppendRecord(void* recBuf) override {
        void* row = nullptr;
        AllocRecBuf(row);
        std::memcpy(row, recBuf, GetRecordSize());
        fRows.push_back(row);
        fCurrent = fRows.size() - 1;
    }
    void InsertRecord(void* recBuf) override { AppendRecord(recBuf); }
    void UpdateRecord(void* recBuf) override { PutRecord(recBuf); }
    void DeleteRecord() override {}
    void CancelUpdates() override { cachedWhenCanceled.push_back(GetCachedUpdates()); }
    bool NeedConvertEOL() const override { return convertEOL; }

    void* Row(size_t index) { return fRows.at(index); }

    bool convertEOL = false;
    std::vector<bool> cachedWhenCanceled;

private:
    std::vector<void*> fRows;
    size_t fCurrent = 0;
};

}  // namespace memdata_test
