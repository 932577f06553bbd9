// Parameters: typed accessors and their conversions, typing from the value, text input, the
// collection's lookups and value transfer, and the scan of parameter references in SQL.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "VectorDataSet.h"
#include "platform/Params.h"

namespace qvtest {
namespace {

// Runs each typed setter and reads the value back as type, text and number. Two markers switch a
// check off: an empty text skips GetAsString and -1 skips GetAsFloat, so a case whose real number
// is -1 would go unchecked.
TEST(Params, TypedSetters_FixTheTypeAndReadBackThroughEveryGetter) {
    struct Case {
        const char* what;
        std::function<void(TParam&)> set;
        TFieldType type;
        String text;
        double number;
    };
    // Several values sit at the edge of their type, such as 65535, -128 and 255, and 4000000000 is
    // beyond a signed 32-bit integer. The largeint is 2^53 + 1, which a double cannot hold: the
    // text keeps the final 3 while the number becomes 9007199254740992. FromScaled counts
    // ten-thousandths, so 12345 stands for 1.2345.
    const Case cases[] = {
        {"integer", [](TParam& p) { p.SetAsInteger(-42); }, ftInteger, u"-42", -42},
        {"smallint", [](TParam& p) { p.SetAsSmallInt(-7); }, ftSmallint, u"-7", -7},
        {"word", [](TParam& p) { p.SetAsWord(65535); }, ftWord, u"65535", 65535},
        {"shortint", [](TParam& p) { p.SetAsShortInt(-128); }, ftShortint, u"-128", -128},
        {"byte", [](TParam& p) { p.SetAsByte(255); }, ftByte, u"255", 255},
        {"longword", [](TParam& p) { p.SetAsLongWord(4000000000u); }, ftLongWord, u"4000000000",
         4e9},
        {"largeint", [](TParam& p) { p.SetAsLargeInt(9007199254740993LL); }, ftLargeint,
         u"9007199254740993", 9007199254740992.0},
        {"float", [](TParam& p) { p.SetAsFloat(2.5); }, ftFloat, u"2.5", 2.5},
        {"single", [](TParam& p) { p.SetAsSingle(0.5f); }, ftSingle, u"0.5", 0.5},
        {"currency", [](TParam& p) { p.SetAsCurrency(Currency::FromScaled(12345)); }, ftCurrency,
         u"1.2345", 1.2345},
        {"bcd", [](TParam& p) { p.SetAsBCD(Currency::FromScaled(-15000)); }, ftBCD, u"-1.5", -1.5},
        {"fmtbcd", [](TParam& p) { p.SetAsFMTBCD(StrToBcd(u"12345678901234567890.5")); }, ftFMTBcd,
         u"12345678901234567890.5", 12345678901234567890.5},
        {"boolean", [](TParam& p) { p.SetAsBoolean(true); }, ftBoolean, u"True", -1},
        {"string", [](TParam& p) { p.SetAsString(u"17"); }, ftString, u"17", 17},
        {"ansi", [](TParam& p) { p.SetAsAnsiString("\xE9t\xE9"); }, ftString, u"\u00E9t\u00E9", -1},
        {"wide", [](TParam& p) { p.SetAsWideString(u"\u0416"); }, ftWideString, u"\u0416", -1},
        {"memo", [](TParam& p) { p.SetAsMemo(u"long text"); }, ftMemo, u"long text", -1},
        {"blob",
         [](TParam& p) {
             // The zero byte in the middle must not end the data. The expected text is built with
             // an explicit length of 3 for the same reason.
             p.SetAsBlob({'a', 0, 'b'});
         },
         ftBlob, String(u"a\0b", 3), -1},
        {"date", [](TParam& p) { p.SetAsDate(EncodeDate(2024, 2, 29)); }, ftDate, String(),
         EncodeDate(2024, 2, 29)},
        {"time", [](TParam& p) { p.SetAsTime(EncodeTime(13, 5, 0, 0)); }, ftTime, String(),
         EncodeTime(13, 5, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new parameter for each case, so the type and bound flag cannot be left over from the
        // previous setter.
        TParam param;
        c.set(param);
        EXPECT_EQ(param.GetDataType(), c.type);
        EXPECT_TRUE(param.GetBound());
        EXPECT_FALSE(param.GetIsNull());
        // The date and time cases leave the text empty and are compared by number alone.
        if (!c.text.empty()) {
            EXPECT_EQ(param.GetAsString(), c.text);
        }
        if (c.number != -1) {
            EXPECT_DOUBLE_EQ(param.GetAsFloat(), c.number);
        }
    }
}

// Reuses one parameter throughout. Each setter replaces the value and the type, so the steps do
// not depend on what an earlier one stored.
TEST(Params, Conversions_BetweenAccessors) {
    TParam param;
    param.SetAsString(u"123");
    EXPECT_EQ(param.GetAsInteger(), 123);
    EXPECT_EQ(param.GetAsLargeInt(), 123);
    // Scaled holds ten-thousandths: 123 * 10000 = 1230000.
    EXPECT_EQ(param.GetAsCurrency().Scaled, 1230000);

    // 2^40 fits a 64-bit integer but not a 32-bit one. The read must throw and not cut off the
    // high bits.
    param.SetAsLargeInt(int64_t(1) << 40);
    EXPECT_THROW(param.GetAsInteger(), EVariantError) << "does not fit 32 bits";
    param.SetAsInteger(-1);
    // A negative number must not wrap round to 4294967295.
    EXPECT_THROW(param.GetAsLongWord(), EVariantError);

    param.SetAsString(u"abc");
    EXPECT_THROW(param.GetAsInteger(), EVariantError);
    EXPECT_EQ(param.GetAsString(), u"abc") << "a failed read changes nothing";

    param.SetAsDateTime(EncodeDateTime(2023, 12, 31, 23, 59, 58, 0));
    TSQLTimeStamp stamp = param.GetAsSQLTimeStamp();
    EXPECT_EQ(stamp.Year, 2023);
    EXPECT_EQ(stamp.Second, 58);
    // Sends the fields back the other way: the type becomes ftTimeStamp, and the date-time read
    // must still give the moment set above.
    param.SetAsSQLTimeStamp(stamp);
    EXPECT_EQ(param.GetDataType(), ftTimeStamp);
    EXPECT_DOUBLE_EQ(param.GetAsDateTime(), EncodeDateTime(2023, 12, 31, 23, 59, 58, 0));

    param.SetAsBCD(Currency::FromScaled(25000));
    // 25000 ten-thousandths are 2.5, and the text carries no trailing zeros.
    EXPECT_EQ(BcdToStr(param.GetAsFMTBCD()), u"2.5");

    param.SetAsBytes({0x41, 0x42});
    EXPECT_EQ(param.GetDataType(), ftVarBytes);
    // The two bytes are read as characters: 0x41 is A and 0x42 is B. Note that SetAsBytes gives
    // ftVarBytes, where SetAsBlob gives ftBlob.
    EXPECT_EQ(param.GetAsAnsiString(), "AB");
    EXPECT_EQ(param.GetAsBytes(), (std::vector<uint8_t>{0x41, 0x42}));
}

// A text setter respects a text type that is already set, which is how a fixed-width parameter
// stays fixed. A type that is not text, like ftInteger at the end, gives way to ftString.
TEST(Params, TextSetters_KeepTheFixedAndWideKinds) {
    TParam param;
    param.SetDataType(ftFixedChar);
    param.SetAsAnsiString("x");
    EXPECT_EQ(param.GetDataType(), ftFixedChar);
    param.SetDataType(ftFixedWideChar);
    param.SetAsWideString(u"y");
    EXPECT_EQ(param.GetDataType(), ftFixedWideChar);
    param.SetAsString(u"z");
    EXPECT_EQ(param.GetDataType(), ftFixedWideChar) << "a text type stays";
    param.SetDataType(ftInteger);
    param.SetAsString(u"5");
    EXPECT_EQ(param.GetDataType(), ftString);
}

TEST(Params, Value_TypesAnUntypedParameterOnly) {
    struct Case {
        const char* what;
        Variant value;
        TFieldType type;
    };
    // The value's own type picks the parameter's type, not always the one the matching setter
    // would give: a Currency becomes ftBCD here but ftCurrency through SetAsCurrency, and bytes
    // become ftBlob. The character type decides between ftWideString for u"a" and ftString for
    // "a". Null and an array of variants name no type, so the parameter stays ftUnknown.
    const Case cases[] = {
        {"smallint", Variant(short(1)), ftSmallint},
        {"integer", Variant(1), ftInteger},
        {"single", Variant(1.0f), ftSingle},
        {"double", Variant(1.0), ftFloat},
        {"currency", Variant(Currency::FromScaled(1)), ftBCD},
        {"date", Variant::FromDateTime(1.0), ftDateTime},
        {"unicode", Variant(u"a"), ftWideString},
        {"olestr", Variant::FromOleStr(u"a"), ftWideString},
        {"ansi", Variant("a"), ftString},
        {"boolean", Variant(false), ftBoolean},
        {"shortint", Variant(static_cast<signed char>(1)), ftShortint},
        {"byte", Variant(static_cast<unsigned char>(1)), ftByte},
        {"word", Variant(static_cast<unsigned short>(1)), ftWord},
        {"longword", Variant(1u), ftLongWord},
        {"int64", Variant(1LL), ftLargeint},
        {"timestamp", Variant(TSQLTimeStamp{2020, 1, 2, 3, 4, 5, 0}), ftTimeStamp},
        {"fmtbcd", Variant(StrToBcd(u"1.5")), ftFMTBcd},
        {"bytes", VarArrayOfBytes("ab", 2), ftBlob},
        {"null", Null(), ftUnknown},
        {"variant array", VarArrayOf({Variant(1)}), ftUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TParam param;
        param.SetValue(c.value);
        EXPECT_EQ(param.GetDataType(), c.type);
        // Holds for the null case too: a null that was set counts as a value.
        EXPECT_TRUE(param.GetBound());

        // The same value again, now against a parameter that already has a type.
        TParam typed;
        typed.SetDataType(ftString);
        typed.SetValue(c.value);
        EXPECT_EQ(typed.GetDataType(), ftString) << "a set type is kept";
    }

    TParam param;
    param.SetAsInteger(3);
    // Unassigned differs from the Null in the table above, which leaves the parameter bound.
    param.SetValue(Unassigned());
    EXPECT_FALSE(param.GetBound()) << "Unassigned unbinds";
    EXPECT_TRUE(param.GetIsNull());
    EXPECT_TRUE(param.GetValue().IsNull());
}

TEST(Params, NullParameter_ReadsAsTheZeroOfEachAccessor) {
    TParam param(nullptr, ptInputOutput);
    param.SetName(u"P");
    // A value other than zero, so that a getter which overlooked the null state would return 7 and
    // fail.
    param.SetAsInteger(7);
    param.Clear();
    EXPECT_TRUE(param.GetIsNull());
    EXPECT_EQ(param.GetDataType(), ftInteger) << "Clear keeps type, name and direction";
    EXPECT_EQ(param.GetName(), u"P");
    EXPECT_EQ(param.GetParamType(), ptInputOutput);
    EXPECT_TRUE(param.GetValue().IsNull());
    EXPECT_EQ(param.GetAsString(), u"");
    EXPECT_EQ(param.GetAsInteger(), 0);
    EXPECT_EQ(param.GetAsLargeInt(), 0);
    EXPECT_EQ(param.GetAsLongWord(), 0u);
    EXPECT_EQ(param.GetAsFloat(), 0.0);
    EXPECT_EQ(param.GetAsCurrency().Scaled, 0);
    EXPECT_FALSE(param.GetAsBoolean());
    EXPECT_EQ(param.GetAsDateTime(), 0.0);
    // A zero timestamp is not a single number, so a helper decides whether it is null.
    EXPECT_TRUE(IsNullSQLTimeStamp(param.GetAsSQLTimeStamp()));
    EXPECT_EQ(param.GetAsFMTBCD().Precision, NullBcd().Precision);
    EXPECT_TRUE(param.GetAsBytes().empty());
}

TEST(Params, SetText_ConvertsToTheTypeAndRefusesBadTextWithoutLoss) {
    TParam param;
    // With no type set there is nothing to convert to, so the text is kept as a string.
    param.SetText(u"free");
    EXPECT_EQ(param.GetDataType(), ftString);

    param.SetDataType(ftInteger);
    param.SetText(u"12");
    // The text is converted when it is set: an integer is stored, not the characters "12".
    EXPECT_EQ(param.GetValue().Type(), varInteger);
    // The conversion has to succeed before the stored value is replaced, otherwise the 12 would be
    // lost here.
    EXPECT_THROW(param.SetText(u"twelve"), EVariantError);
    EXPECT_EQ(param.GetAsInteger(), 12) << "the old value survives";
    // For a typed parameter empty text means null. It is not a failed conversion as "twelve" was.
    param.SetText(u"");
    EXPECT_TRUE(param.GetIsNull());

    param.SetDataType(ftBoolean);
    param.SetText(u"True");
    EXPECT_TRUE(param.GetAsBoolean());
    EXPECT_EQ(param.GetText(), u"True");
}

TEST(Params, Collection_FindsByNameIgnoringCaseAndOwnsItsItems) {
    TParams params;
    TParam* id = params.CreateParam(ftInteger, u"Id", ptInput);
    TParam* name = params.CreateParam(ftString, u"NAME", ptOutput);
    EXPECT_EQ(params.FindParam(u"ID"), id);
    EXPECT_EQ(params.ParamByName(u"name"), name);
    // The index follows the order of creation, starting at 0.
    EXPECT_EQ(name->GetIndex(), 1);
    EXPECT_EQ(params.FindParam(u"none"), nullptr);
    try {
        params.ParamByName(u"none");
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        // This collection was made without a dataset, so the message has no prefix. The next test
        // shows the one with a dataset.
        EXPECT_EQ(e.Message(), u"Parameter 'none' not found");
    }
    // Two items, so 2 is the first index past the end.
    EXPECT_THROW(params.Items(2), EListError);

    delete id;  // a freed parameter leaves its collection
    EXPECT_EQ(params.Count(), 1);
    // The remaining item slides from index 1 to 0.
    EXPECT_EQ(params[0], name);

    TParams other;
    // Moves the object and does not copy it. A collection owns its items, so one that stayed in
    // both would be freed twice.
    other.AddParam(name);
    EXPECT_EQ(params.Count(), 0);
    EXPECT_EQ(name->GetCollection(), &other);
}

TEST(Params, ParamByName_NamesTheOwningDataset) {
    // Declared before params, so the dataset it owns is still alive when params is destroyed.
    TComponent owner(nullptr);
    auto* data = new VectorDataSet(&owner, {{u"ID", ftInteger}});
    data->SetName(u"Orders");
    // The dataset given here supplies the "Orders: " in front of the message.
    TParams params(data);
    try {
        params.ParamByName(u"X");
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Orders: Parameter 'X' not found");
    }
}

TEST(Params, ParamValues_ReadAndWriteSeveralByList) {
    TParams params;
    params.CreateParam(ftUnknown, u"A", ptInput);
    params.CreateParam(ftUnknown, u"B", ptInput);
    // Names are split at semicolons, and the space after one is ignored. Values pair with names by
    // position, so A gets 1 and B gets "two"; being untyped, each takes its type from its value.
    params.SetParamValues(u"A; B", VarArrayOf({Variant(1), Variant(u"two")}));
    EXPECT_EQ(params.ParamByName(u"B")->GetDataType(), ftWideString);
    // The result follows the order of the list and not of the collection, so element 0 belongs to
    // B.
    Variant both = params.GetParamValues(u"B;A");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(VarToStr(VarArrayGet(both, {0})), u"two");
    EXPECT_EQ(VarArrayGet(both, {1}).AsInteger(), 1);
    // A single name gives the bare value, not an array of one element.
    EXPECT_EQ(params.GetParamValues(u"A").AsInteger(), 1);
    // Two names need an array with a value for each: a plain value is refused here, an array that
    // is too short on the next line.
    EXPECT_THROW(params.SetParamValues(u"A;B", Variant(1)), EVariantError);
    EXPECT_THROW(params.SetParamValues(u"A;B", VarArrayOf({Variant(5)})), EVariantError);
    // The short array had a 5 for A, yet A still holds 1. The length must therefore be checked
    // before the first write.
    EXPECT_EQ(params.ParamByName(u"A")->GetAsInteger(), 1) << "a refused list writes nothing";
    // An unknown name is an error here, whereas AssignValues passes over names it cannot match.
    EXPECT_THROW(params.GetParamValues(u"A;C"), EDatabaseError);
}

TEST(Params, AssignValues_CopiesOnlyNamesakesAndAssignCopiesAll) {
    TParams target;
    target.CreateParam(ftUnknown, u"A", ptInput);
    target.CreateParam(ftUnknown, u"KEEP", ptInput)->SetAsInteger(9);
    TParams source;
    source.CreateParam(ftUnknown, u"a", ptInput)->SetAsString(u"x");
    source.CreateParam(ftUnknown, u"EXTRA", ptInput)->SetAsInteger(1);
    // The source's "a" matches the target's "A" despite the case and brings its type along, so
    // ftUnknown becomes ftString. KEEP has no namesake and stays 9.
    target.AssignValues(&source);
    // EXTRA exists only in the source and is not added, so there are still two.
    EXPECT_EQ(target.Count(), 2);
    EXPECT_EQ(target.ParamByName(u"A")->GetAsString(), u"x");
    EXPECT_EQ(target.ParamByName(u"A")->GetDataType(), ftString);
    EXPECT_EQ(target.ParamByName(u"KEEP")->GetAsInteger(), 9);

    TParams copy;
    copy.Assign(&source);
    EXPECT_TRUE(copy.IsEqual(&source));
    // Changing one value must be enough to make the two collections unequal.
    copy[1]->SetAsInteger(2);
    EXPECT_FALSE(copy.IsEqual(&source));
    EXPECT_EQ(source[1]->GetAsInteger(), 1) << "copies, not shared items";
}

TEST(Params, FieldTransfer_TypeValueAndNameBothWays) {
    TComponent owner(nullptr);
    // The third value of a column is its size. For the ftBCD column it comes back below as the
    // numeric scale.
    auto* data = new VectorDataSet(
        &owner, {{u"CODE", ftString, 8}, {u"PRICE", ftBCD, 2}, {u"NOTE", ftString, 20}});
    data->Open();
    data->AppendRecord({Variant(u"AB"), Variant(Currency::FromScaled(12500)), Null()});

    TParam param;
    param.AssignField(data->FieldByName(u"CODE"));
    EXPECT_EQ(param.GetName(), u"CODE");
    EXPECT_EQ(param.GetDataType(), ftString);
    EXPECT_EQ(param.GetSize(), 8);
    EXPECT_EQ(param.GetAsString(), u"AB");

    param.Assign(data->FieldByName(u"PRICE"));
    EXPECT_EQ(param.GetDataType(), ftBCD);
    EXPECT_EQ(param.GetNumericScale(), 2);
    // 12500 ten-thousandths are 1.25, which fits the column's two decimals.
    EXPECT_EQ(param.GetAsCurrency().Scaled, 12500);

    // NOTE was appended as null, and that replaces the price the parameter held until now.
    param.Assign(data->FieldByName(u"NOTE"));
    EXPECT_TRUE(param.GetIsNull());
    EXPECT_TRUE(param.GetBound()) << "a null field value is still a value";

    TParam source;
    source.SetAsString(u"from param");
    data->Edit();
    // The opposite direction: the field takes its value from a parameter.
    data->FieldByName(u"NOTE")->Assign(&source);
    data->Post();
    // Read after Post, so the text has to survive the storing as well as the assignment.
    EXPECT_EQ(data->FieldByName(u"NOTE")->GetAsString(), u"from param");
}

TEST(Params, ParseSQL_ReplacesReferencesOutsideQuotes) {
    struct Case {
        String sql;
        String parsed;
        // Expected names in order of first appearance. A name used twice is listed once, in its
        // first spelling: ":P OR b = :p" gives two marks but just P.
        std::vector<String> names;
    };
    // A colon counts when a name follows it outside quotes, so "a::int", ":=" and a colon at the
    // end stay as they are. A doubled quote as in 'it''s :no' does not end the string. A name may
    // itself be quoted or bracketed, and :"my param" yields my param without the quotes; if its
    // closing quote is missing, the text is left alone. Unquoted names may contain a dot, $, _ or
    // # and may start with a digit, as in :1.
    const Case cases[] = {
        {u"SELECT * FROM t WHERE a = :A AND b = :b1",
         u"SELECT * FROM t WHERE a = ? AND b = ?",
         {u"A", u"b1"}},
        {u"WHERE x = ':no' AND y = :yes", u"WHERE x = ':no' AND y = ?", {u"yes"}},
        {u"WHERE x = 'it''s :no' OR y = :p", u"WHERE x = 'it''s :no' OR y = ?", {u"p"}},
        {u"SELECT \"col:no\", `a:b` FROM t", u"SELECT \"col:no\", `a:b` FROM t", {}},
        {u"SELECT a::int, :p FROM t", u"SELECT a::int, ? FROM t", {u"p"}},
        {u"SET @v := 1", u"SET @v := 1", {}},
        {u"WHERE a = :\"my param\" AND b = :`x y` AND c = :[z]",
         u"WHERE a = ? AND b = ? AND c = ?",
         {u"my param", u"x y", u"z"}},
        {u"WHERE a = :\"open", u"WHERE a = :\"open", {}},
        {u"WHERE a = :m.id AND b = :$x_1#", u"WHERE a = ? AND b = ?", {u"m.id", u"$x_1#"}},
        // Comments are plain text: a reference there counts.
        {u"SELECT 1 /* :c */", u"SELECT 1 /* ? */", {u"c"}},
        {u"WHERE a = :P OR b = :p", u"WHERE a = ? OR b = ?", {u"P"}},
        {u"WHERE a = :1", u"WHERE a = ?", {u"1"}},
        {u"x = :", u"x = :", {}},
        {u"'unterminated :p", u"'unterminated :p", {}},
    };
    for (const Case& c : cases) {
        // Test traces are narrow text, hence the conversion from UTF-16.
        SCOPED_TRACE(Utf16ToUtf8(c.sql));
        TParams params;
        // A leftover from an earlier statement. It appears in no expected list, so a parse that
        // fills the collection has to drop it first.
        params.CreateParam(ftInteger, u"OLD", ptInput);
        EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed);
        std::vector<String> names;
        for (TParam* p : params) {
            names.push_back(p->GetName());
            // The SQL text tells nothing but the name, so direction and type are the defaults:
            // ptInput and ftUnknown.
            EXPECT_EQ(p->GetParamType(), ptInput);
            EXPECT_EQ(p->GetDataType(), ftUnknown);
        }
        EXPECT_EQ(names, c.names);

        TParams untouched;
        // With both flags false the call must leave everything alone: the text comes back as it
        // went in and the collection stays empty, even for statements that contain references.
        EXPECT_EQ(untouched.ParseSQL(c.sql, false, false), c.sql) << "kept text is unchanged";
        EXPECT_EQ(untouched.Count(), 0);
    }
}

}  // namespace
}  // namespace qvtest
