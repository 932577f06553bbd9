/*
 * Names the dataset class and the command class that the MySQL update component works with.
 */
#include "components/mysql/ZoViridi.h"

namespace dal {

const platform::TClassInfo* TMyUpdateSQL::DataSetClass() const {
    return TCustomMyDataSet::StaticClassInfo();
}

const platform::TClassInfo* TMyUpdateSQL::SQLClass() const {
    return TMyCommand::StaticClassInfo();
}

}  // namespace dal
