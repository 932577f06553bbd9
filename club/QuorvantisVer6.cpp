// Placeholder entry until the windows exist: loads the data module and reports.
#include <cstdio>

#include "club/uDM.h"
#include "platform/TextConvert.h"

int main(int argc, char** argv) {
    try {
        club::TConnectionSettings settings =
            club::ReadConnectionSettings(club::SettingsFilePath(argc, argv));
        club::Tdm module(nullptr, settings);
        std::printf("connected\n");
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", platform::Utf16ToUtf8(e.Message()).c_str());
        return 1;
    }
    return 0;
}
