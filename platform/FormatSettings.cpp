/*
 * Keeps the process-wide settings in a function-local static, built on the first call.
 */
#include "platform/FormatSettings.h"

namespace platform {

TFormatSettings& FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

void ResetFormatSettings() {
    FormatSettings() = TFormatSettings{};
}

}  // namespace platform
