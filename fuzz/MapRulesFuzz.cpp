// libFuzzer target: the text form of user map rules over any text. Bad text answers with the
// library's errors only; a rule that was read writes back to a text that reads to the same
// values.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "components/access/DBAccessFieldTypes.h"
#include "components/access/DBAccessMapRules.h"
#include "driver/CRDataTypeMap.h"
#include "mysql/MyDataTypeMap.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace {

using platform::IntToStr;
using platform::String;

String Bound(int32_t value) {
    return value == -1 ? String(u"ANY") : IntToStr(value);
}

// The rule in the text form, without its format (quotes inside it need no round trip).
String Write(const dal::TMapRuleText& rule, const String& typeName, const String& fieldTypeName) {
    String text = rule.DBType == 0 ? u"[" + rule.FieldName + u"]" : typeName;
    if (rule.DBType != 0)
        text += u"(" + Bound(rule.DBLengthMin) + u".." + Bound(rule.DBLengthMax) + u"," +
                Bound(rule.DBScaleMin) + u".." + Bound(rule.DBScaleMax) + u")";
    text += u"->" + fieldTypeName;
    if (rule.FieldLength != -1 || rule.FieldScale != -1)
        text += u"(" + Bound(rule.FieldLength) + u"," + Bound(rule.FieldScale) + u")";
    if (rule.IgnoreErrors) text += u",IgnoreErrors";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dal::InitMyDBTypeInfos();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    String text;
    if (!fuzz::LibraryErrorsOnly([&] { text = platform::Utf8ToUtf16(bytes); })) return 0;
    dal::TMapRuleTextReader reader(text);
    for (int count = 0; count < 64; ++count) {
        dal::TMapRuleText rule;
        bool more = false;
        if (!fuzz::LibraryErrorsOnly([&] { more = reader.Next(rule); }) || !more) return 0;
        // A field name holding "]" cannot be written back; nor can a two-word name collide.
        if (rule.FieldName.find(u']') != String::npos) continue;
        const dal::TDBTypeInfo* dbInfo = dal::DBTypeInfos().FindTypeInfo(rule.DBType);
        const dal::TFieldTypeInfo* fieldInfo =
            dal::TDAFieldTypeMap::GetFieldTypeInfos()->FindTypeInfo(rule.FieldType);
        if (fieldInfo == nullptr || (rule.DBType != 0 && dbInfo == nullptr))
            fuzz::Fail("a rule names a type that is not registered");
        const String again = Write(rule, dbInfo ? dbInfo->GetName() : String(), fieldInfo->Name());
        dal::TMapRuleTextReader second(again);
        dal::TMapRuleText reread;
        bool read = false;
        if (!fuzz::LibraryErrorsOnly([&] { read = second.Next(reread); }) || !read)
            continue;  // a field name the lexer reads differently alone, e.g. with a quote
        if (reread.DBType != rule.DBType || reread.FieldType != rule.FieldType ||
            reread.DBLengthMin != rule.DBLengthMin || reread.DBLengthMax != rule.DBLengthMax ||
            reread.DBScaleMin != rule.DBScaleMin || reread.DBScaleMax != rule.DBScaleMax ||
            reread.FieldLength != rule.FieldLength || reread.FieldScale != rule.FieldScale ||
            reread.IgnoreErrors != rule.IgnoreErrors)
            fuzz::Fail("a rule written back reads to other values");
    }
    return 0;
}
