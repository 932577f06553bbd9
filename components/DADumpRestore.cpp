// Playing a dump back through the script component.

#include "components/DADump.h"

namespace dal {

TDAScript* TDADump::CreateScript() {
    platform::AssertionFailed();
}

void TDADump::RunScript(TDAScript&, int64_t, bool) {
    platform::AssertionFailed();
}

void TDADump::Restore() {
    platform::AssertionFailed();
}

void TDADump::RestoreFromStream(platform::TStream*) {
    platform::AssertionFailed();
}

void TDADump::RestoreFromFile(const String&) {
    platform::AssertionFailed();
}

}  // namespace dal
