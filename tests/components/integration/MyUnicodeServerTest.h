#pragma once

// A fixture with a MySQL connection component on the test database that speaks UTF-8, and
// queries on it.

#include <memory>
#include <string>

#include "ServerConnection.h"
#include "ServerObjects.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {

// An object the test frees the way components are freed.
template <class T>
struct FreeDeleter {
    void operator()(T* obj) const { platform::Free(obj); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter<T>>;

class MyUnicodeServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!server) return;
        my = NewServerConnection(*server);
        my->GetOptions().SetUseUnicode(true);
    }

    std::unique_ptr<TMyQuery> NewQuery(const std::string& sql) {
        std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
        query->SetConnection(my.get());
        query->GetSQL().SetText(platform::Utf8ToUtf16(sql));
        return query;
    }

    // One column of every record of an open dataset, joined by ",".
    static std::string Column(platform::TDataSet& ds, const char16_t* field) {
        std::string text;
        for (ds.First(); !ds.GetEof(); ds.Next())
            text += (text.empty() ? "" : ",") +
                    platform::Utf16ToUtf8(ds.FieldByName(field)->GetAsString());
        return text;
    }

    std::unique_ptr<TMyConnection> my;
};

}  // namespace dal::test
