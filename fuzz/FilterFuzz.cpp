// libFuzzer target: filter expressions compiled from arbitrary text and evaluated on the
// records of a small store. The first byte sets the store's comparison options; the rest is
// the filter text in UTF-8. A text that compiles is also compiled negated, and the two must
// keep opposite records.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/MemDataFilter.h"
#include "platform/DateUtils.h"
#include "platform/TextConvert.h"
#include "tests/foundation/MemDataTestStore.h"

namespace {

using memdata_test::TestStore;
using platform::String;
using platform::Variant;

constexpr uint8_t CaseInsensitive = 0x01;
constexpr uint8_t NoPartialCompare = 0x02;

TestStore& Store() {
    // Built once: the store is only read by the filters.
    static TestStore* store = [] {
        auto* s = new TestStore({{u"Id", dal::dtInt32},
                                 {u"Name", dal::dtExtWStr, 20},
                                 {u"Code", dal::dtAStr, 10},
                                 {u"Qty", dal::dtInt32},
                                 {u"Price", dal::dtFloat},
                                 {u"Born", dal::dtDateTime},
                                 {u"Active", dal::dtBool}});
        const Variant null = Variant::Null();
        const std::vector<std::vector<Variant>> rows = {
            {1, u"Anna", "A_1", 1, 1.5, Variant::FromDateTime(platform::EncodeDate(1990, 5, 1)),
             true},
            {2, u"O'Brien", "a%", 0, -2.25, null, false},
            {3, null, null, null, null, null, null},
            {4, u"", "", -7, 1e300, Variant::FromDateTime(platform::EncodeDate(2000, 2, 29)),
             false},
        };
        for (const auto& values : rows) {
            auto buffer = s->NewBuffer();
            for (size_t i = 0; i < values.size(); ++i)
                s->PutFieldAsVariant(s->Field(int(i)), buffer.get(), values[i]);
            s->AppendRecord(buffer.get());
        }
        return s;
    }();
    return *store;
}
constexpr size_t RowCount = 4;

// Which records the text keeps, one bit each; false when it does not compile or evaluate.
bool Kept(TestStore& store, const String& text, unsigned& kept) {
    dal::TFilter filter(&store, text);
    kept = 0;
    const bool evaluated = fuzz::LibraryErrorsOnly([&] {
        filter.CreateExpression();
        if (filter.GetExpression() == nullptr) return;
        for (size_t r = 0; r < RowCount; ++r) {
            store.FilterRecBuf = store.Row(r);
            if (store.Eval(filter.GetExpression(), nullptr, nullptr)) kept |= 1u << r;
        }
    });
    store.FilterRecBuf = nullptr;
    return evaluated && filter.GetExpression() != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    const std::string bytes(reinterpret_cast<const char*>(input.RestData()), input.RestSize());
    TestStore& store = Store();
    store.SetFilterCaseInsensitive(mode & CaseInsensitive);
    store.SetFilterNoPartialCompare(mode & NoPartialCompare);

    const String text = platform::Utf8ToUtf16(bytes);
    unsigned kept = 0, keptNegated = 0;
    if (!Kept(store, text, kept)) return 0;
    // The line end ends an inline comment before the closing bracket.
    if (Kept(store, u"NOT (" + text + u"\n)", keptNegated) &&
        keptNegated != (~kept & ((1u << RowCount) - 1)))
        fuzz::Fail("the negated filter does not keep the other records");
    return 0;
}
