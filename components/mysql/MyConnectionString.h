#pragma once

// The keys of the MySQL connection strings.

#include "components/access/CRConnectionString.h"

namespace dal {

// User, password, connection time-out, Unicode and character set.
class TCustomMyConnectionStringBuilder : public TCRConnectionStringBuilder {
    PLATFORM_CLASS(TCustomMyConnectionStringBuilder, TCRConnectionStringBuilder)

    using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

protected:
    void InitParams() override;
};

// Server, database, port, protocol and the TLS, HTTP and proxy settings.
class TMyConnectionStringBuilder : public TCustomMyConnectionStringBuilder {
    PLATFORM_CLASS(TMyConnectionStringBuilder, TCustomMyConnectionStringBuilder)

    using TCustomMyConnectionStringBuilder::TCustomMyConnectionStringBuilder;

protected:
    void InitParams() override;
};

}  // namespace dal
