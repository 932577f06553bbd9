#pragma once

// The field types that data-type map rules may name, whether each takes a length and a scale,
// and the check that turns a bad combination into an error; and the generic components' field
// type map, through which rule collections reach that table.

#include <memory>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemDS.h"
#include "platform/DataSetTypes.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::String;
using platform::StringView;
using platform::TFieldType;

inline constexpr const char16_t* SFieldTypeNotDefined = u"Field type is not defined";
inline constexpr const char16_t* SUnsupportedFieldType = u"Unsupported field type: %s";
inline constexpr const char16_t* SLengthNotAllowed =
    u"Length cannot be specified for the \"%s\" field type";
inline constexpr const char16_t* SScaleNotAllowed =
    u"Scale cannot be specified for the \"%s\" field type";

// A length or scale that is not given.
inline constexpr int NoFieldTypeSize = -1;

class TFieldTypeInfo : public platform::TObject {
    PLATFORM_CLASS(TFieldTypeInfo, platform::TObject)

    TFieldTypeInfo(TFieldType fieldType, const String& name, bool length, bool scale)
        : FFieldType(fieldType), FName(name), FLength(length), FScale(scale) {}

    TFieldType FieldType() const { return FFieldType; }
    const String& Name() const { return FName; }
    // Whether a length may be given.
    bool Length() const { return FLength; }
    // Whether a scale may be given.
    bool Scale() const { return FScale; }

private:
    TFieldType FFieldType;
    String FName;
    bool FLength;
    bool FScale;
};

class TFieldTypeInfos : public platform::TObject {
    PLATFORM_CLASS(TFieldTypeInfos, platform::TObject)

    // Filled with the field types the generic components map to.
    TFieldTypeInfos();

    int Count() const { return int(FTypeInfos.size()); }
    // EListError when out of range.
    TFieldTypeInfo* Items(int index) const;
    TFieldTypeInfo* operator[](int index) const { return Items(index); }

    void Add(TFieldType fieldType, const String& name, bool length, bool scale);
    void Delete(int index);
    void Clear() { FTypeInfos.clear(); }

    // The first entry of that field type, or null.
    TFieldTypeInfo* FindTypeInfo(TFieldType fieldType) const;
    // The first entry whose name equals the trimmed name, ignoring case by the locale's rules,
    // or null.
    TFieldTypeInfo* FindTypeInfo(StringView name) const;

    // Null when the field type takes the given length and scale (NoFieldTypeSize: none given);
    // otherwise the error, for the caller to raise or drop.
    std::unique_ptr<EInvalidFieldTypeMapping> Check(TFieldType fieldType, int length,
                                                    int scale) const;

private:
    std::vector<std::unique_ptr<TFieldTypeInfo>> FTypeInfos;
};

class TDAFieldTypeMap : public TFieldTypeMap {
public:
    // The process-wide table, made on first use.
    static TFieldTypeInfos* GetFieldTypeInfos();
};

}  // namespace dal
