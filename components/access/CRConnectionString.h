#pragma once

// Connection strings: "key=value" pairs separated by ";". A builder owned by a connection
// holds the table of known keys; it reads and writes values only through two callbacks of
// the connection, which map a key's code to a property. The parser is a pure function over
// the text, apart from the builder.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

using platform::String;
using platform::StringView;

inline constexpr const char16_t* SConnectionParameterNameMissing =
    u"Connection parameter name missing";
inline constexpr const char16_t* SConnectionParameterAddedTwice =
    u"Connection parameter cannot be added twice: %s";
inline constexpr const char16_t* SConnectionParameterNameUnknown =
    u"Connection parameter name is unknown: %s";
inline constexpr const char16_t* SInvalidConnectionParameterValue =
    u"Invalid connection parameter value:\r\n%s=%s";
inline constexpr const char16_t* SConnectionParameterUnknown = u"Connection parameter is unknown";
inline constexpr const char16_t* SCouldNotConvertToOrdinal =
    u"Could not convert into ordinal value";
inline constexpr const char16_t* SCouldNotConvertToBoolean =
    u"Could not convert into boolean value";
inline constexpr const char16_t* SCouldNotConvertToEnumeration =
    u"Could not convert into enumeration";

using platform::Exception;
PLATFORM_DECLARE_EXCEPTION(EConnectionStringError, Exception);

enum TConnectionStringParamPriotity { ppLowest, ppLow, ppNormal, ppHigh, ppHighest };

// The value kinds of a key, numbered as the variant types they hold.
inline constexpr uint16_t cpInteger = 3;
inline constexpr uint16_t cpBoolean = 11;
inline constexpr uint16_t cpString = 256;
inline constexpr uint16_t cpEnumeration = 511;

// One pair of a parsed connection string.
struct TConnectionStringPair {
    String Name;
    String Value;
    bool Quoted = false;
};
using TConnectionStringPairs = std::vector<TConnectionStringPair>;

// Splits a connection string into its pairs, in the order of the text; keys trimmed and
// compared without regard to case. A value in double quotes loses them, "" inside it
// becomes " and its inner blanks stay. Raises EConnectionStringError for a pair without a
// key, and unless allowDuplicate for a key given twice.
TConnectionStringPairs ParseConnectionString(StringView text, bool allowDuplicate);
// The value as written into a connection string: in double quotes, inner ones doubled,
// when the parser would otherwise cut or change it.
String QuoteConnectionStringValue(StringView value);

class TConnectionStringParam {
public:
    TConnectionStringParam(TConnectionStringParamPriotity priority, const String& name,
                           const std::vector<String>& supportedNames, int32_t code,
                           uint16_t dataType, const platform::Variant& defaultValue,
                           const std::vector<platform::Variant>& skipValues,
                           const std::vector<String>& enumNames);

    // True when nameUpper is the upper case of the key's name or of one of its synonyms.
    bool CheckName(const String& nameUpper) const;

    TConnectionStringParamPriotity FPriority;
    String FName;
    String FNameUpper;
    std::vector<String> FSupportedNames;
    std::vector<String> FSupportedNamesUpper;
    int32_t FCode;
    uint16_t FDataType;
    platform::Variant FDefaultValue;  // Null: every value is written
    std::vector<platform::Variant> FSkipValues;
    std::vector<String> FEnumNames;  // the enumeration's value names, by ordinal
    String FEnumPrefix;
};

using TGetConnectionStringParamMethod = std::function<platform::Variant(int32_t propCode)>;
using TSetConnectionStringParamMethod =
    std::function<void(int32_t propCode, const platform::Variant& propValue)>;

class TConnectionStringBuilder : public platform::TObject {
    PLATFORM_CLASS(TConnectionStringBuilder, platform::TObject)
    PLATFORM_CREATE_ONLY

    // Both callbacks must be set.
    TConnectionStringBuilder(TGetConnectionStringParamMethod getPropMethod,
                             TSetConnectionStringParamMethod setPropMethod);
    ~TConnectionStringBuilder() override;
    // Registers the keys.
    void AfterConstruction() override;

    // The connection's current settings as a connection string.
    String GetConnectionString();
    // Resets every key to its default and reads the text; a failure restores the settings
    // of the previous text and propagates.
    void SetConnectionString(const String& value);

    int ParamCount() const { return static_cast<int>(FParamList.size()); }
    const TConnectionStringParam& GetParam(int index) const { return *FParamList.at(index); }
    const TConnectionStringParam* FindParamByCode(int32_t code) const;
    const TConnectionStringParam* FindParamByName(const String& name) const;
    // A later key with the same code replaces the earlier one in place.
    void AddParam(TConnectionStringParamPriotity priority, const String& name,
                  const std::vector<String>& supportedNames, int32_t code, uint16_t dataType,
                  const platform::Variant& defaultValue,
                  const std::vector<platform::Variant>& skipValues = {},
                  const std::vector<String>& enumNames = {});

protected:
    virtual void InitParams() = 0;
    virtual bool IsHiddenParam(int32_t /*code*/) const { return false; }
    virtual platform::Variant GetParamValue(const TConnectionStringParam& param);
    virtual void SetParamValue(const TConnectionStringParam& param, const platform::Variant& value);
    virtual String ParamToString(const TConnectionStringParam& param,
                                 const platform::Variant& value) const;
    virtual platform::Variant StringToParam(const TConnectionStringParam& param,
                                            const String& text) const;
    virtual void ResetParams();
    virtual void ParseAndReadParams(const String& text);
    virtual void ReadParam(const TConnectionStringParam& param, const String& value);
    virtual void WriteParam(String& text, const TConnectionStringParam& param);
    void ReadParams(TConnectionStringPairs& list);
    void WriteParams(String& text);

    std::vector<std::unique_ptr<TConnectionStringParam>> FParamList;
    TGetConnectionStringParamMethod FGetPropMethod;
    TSetConnectionStringParamMethod FSetPropMethod;
};

// The keys every connection serves: login prompt, pooling and the ignored
// "Persist Security Info".
class TCRConnectionStringBuilder : public TConnectionStringBuilder {
    PLATFORM_CLASS(TCRConnectionStringBuilder, TConnectionStringBuilder)

    using TConnectionStringBuilder::TConnectionStringBuilder;

protected:
    void InitParams() override;
    bool IsHiddenParam(int32_t code) const override;
};

// Codes of the keys the base connection serves.
inline constexpr int32_t cpLoginPrompt = -1;
inline constexpr int32_t cpPooling = -2;
inline constexpr int32_t cpConnectionLifetime = -3;
inline constexpr int32_t cpMaxPoolSize = -4;
inline constexpr int32_t cpMinPoolSize = -5;
inline constexpr int32_t cpValidateConnection = -6;
inline constexpr int32_t cpPersistSecurityInfo = -7;

}  // namespace dal
