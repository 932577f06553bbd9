#pragma once

// The library's field classes for columns whose values a platform field would change: an
// unsigned 64-bit integer and a TIME that shows its column's digits of a second.

#include "platform/Fields.h"

namespace dal {

// A 64-bit integer field over an unsigned column: its whole range, 2^63 and beyond included,
// reads and writes as the unsigned number it is; GetAsLargeInt raises for a value above
// INT64_MAX rather than give another number.
class TUnsignedLargeintField : public platform::TLargeintField {
    PLATFORM_CLASS(TUnsignedLargeintField, platform::TLargeintField)
    explicit TUnsignedLargeintField(platform::TComponent* owner)
        : platform::TLargeintField(owner) {}
    int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    void SetAsLargeInt(int64_t value) override;
    platform::String GetAsString() const override;
    void SetAsString(const platform::String& value) override;
    platform::Variant GetAsVariant() const override;
    void SetAsVariant(const platform::Variant& value) override;

protected:
    int64_t NativeMin() const override { return 0; }

private:
    bool ReadUnsigned(uint64_t& value) const;
    void WriteUnsigned(uint64_t value);
};

// A TIME column's field: its size is the column's digits of a second (0 to 6), which a time
// outside one day shows.
class TDATimeField : public platform::TTimeField {
    PLATFORM_CLASS(TDATimeField, platform::TTimeField)
    explicit TDATimeField(platform::TComponent* owner) : platform::TTimeField(owner) {}

protected:
    void CheckTypeSize(int value) const override;
};

}  // namespace dal
