/*
 * Creates a MySQL dataset's encryption object and hands it the dataset.
 */
#include "components/mysql/ZoViridi.h"

namespace dal {

void TCustomMyDataSet::CreateEncryption() {
    FEncryption = new TMyEncryption(this);
}

}  // namespace dal
