/*
 * Registers the keywords that a MySQL connection string may hold. Each AddParam call ties a
 * keyword and its synonyms to a property number, a value type and a default. The two classes build
 * on each other: every InitParams calls its parent's first, then adds its own keywords. Most of
 * the numbers are those that TMyConnectionParameters::SetProp accepts.
 */
#include "components/mysql/MyConnectionString.h"

#include "driver/CRAccess.h"
#include "mysql/MyClasses.h"
#include "mysql/MyProps.h"

namespace dal {

using platform::Variant;

// Holds only the keywords that do not say where the server is or how to reach it, so another
// builder can derive from this class without taking on host, port or protocol.
void TCustomMyConnectionStringBuilder::InitParams() {
    TCRConnectionStringBuilder::InitParams();
    AddParam(ppNormal, u"User ID", {u"User", u"UID", u"User Name", u"UserName"}, prUsername,
             cpString, Variant(String()));
    AddParam(ppNormal, u"Password", {u"PWD"}, prPassword, cpString, Variant(String()));
    // The default here is 15, whereas the ConnectionTimeout field of a fresh
    // TMyConnectionParameters starts at 0.
    AddParam(ppNormal, u"Connection Timeout",
             {u"ConnectionTimeout", u"Connect Timeout", u"ConnectTimeout"}, prConnectionTimeout,
             cpInteger, Variant(15));
    AddParam(ppNormal, u"Use Unicode", {u"UseUnicode"}, prUseUnicode, cpBoolean, Variant(false));
    AddParam(ppNormal, u"Character Set", {u"CharacterSet", u"Charset"}, prCharset, cpString,
             Variant(String()));
}

void TMyConnectionStringBuilder::InitParams() {
    TCustomMyConnectionStringBuilder::InitParams();
    const Variant empty{String()};
    AddParam(ppNormal, u"Data Source", {u"Host", u"Server"}, prServer, cpString, empty);
    AddParam(ppNormal, u"Database", {}, prDatabase, cpString, empty);
    // 3306 is MySQL's standard port. The pool key's own Port field starts at 0 instead.
    AddParam(ppNormal, u"Port", {}, prPort, cpInteger, Variant(3306));
    AddParam(ppNormal, u"Compress", {}, prCompress, cpBoolean, Variant(false));
    // The default is given as an integer, while the list holds the member names as text. A new
    // TMyProtocol member needs its name added here.
    AddParam(ppNormal, u"Protocol", {}, prProtocol, cpEnumeration, Variant(int(mpDefault)), {},
             {u"mpDefault", u"mpTCP", u"mpPipe", u"mpMemory", u"mpSSL", u"mpHttp", u"mpSSLHttp"});
    AddParam(ppNormal, u"Embedded", {}, prEmbedded, cpBoolean, Variant(false));
    AddParam(ppNormal, u"IP Version", {u"IPVersion"}, prIPVersion, cpEnumeration,
             Variant(int(ivIPv4)), {}, {u"ivIPv4", u"ivIPv6", u"ivIPBoth"});
    AddParam(ppNormal, u"Interactive", {}, prInteractive, cpBoolean, Variant(false));
    AddParam(ppNormal, u"SSL CA Cert", {u"SSL CACert"}, prSSLCA, cpString, empty);
    AddParam(ppNormal, u"SSL Cert", {}, prSSLCert, cpString, empty);
    AddParam(ppNormal, u"SSL Key", {}, prSSLKey, cpString, empty);
    // The synonyms include the spelling "Chipher", so strings written with it are recognized;
    // dropping a synonym would stop such strings from being read.
    AddParam(ppNormal, u"SSL Cipher List",
             {u"SSL Cipher", u"SSL Chipher List", u"SSL CipherList", u"SSL ChipherList"},
             prSSLCipher, cpString, empty);
    AddParam(ppNormal, u"Ignore Server Certificate Validity",
             {u"SSLIgnoreServerCertificateValidity"}, prSSLIgnoreServerCertificateValidity,
             cpBoolean, Variant(false));
    AddParam(ppNormal, u"Ignore Server Certificate Constraints",
             {u"SSLIgnoreServerCertificateConstraints"}, prSSLIgnoreServerCertificateConstraints,
             cpBoolean, Variant(false));
    AddParam(ppNormal, u"Trust Server Certificate", {u"SSLTrustServerCertificate"},
             prSSLTrustServerCertificate, cpBoolean, Variant(false));
    // The HTTP and proxy numbers from here on are the eight that SetHttpOptionsProp handles.
    AddParam(ppNormal, u"Http Url", {}, prHttpUrl, cpString, empty);
    AddParam(ppNormal, u"Http User Name", {u"Http Username"}, prHttpUsername, cpString, empty);
    AddParam(ppNormal, u"Http Password", {}, prHttpPassword, cpString, empty);
    AddParam(ppNormal, u"Http Trust Server Certificate", {u"HttpTrustServerCertificate"},
             prHttpTrustServerCertificate, cpBoolean, Variant(false));
    AddParam(ppNormal, u"Proxy Host Name", {u"Proxy Hostname"}, prProxyHostname, cpString, empty);
    AddParam(ppNormal, u"Proxy Port", {}, prProxyPort, cpInteger, Variant(0));
    AddParam(ppNormal, u"Proxy User Name", {u"Proxy Username"}, prProxyUsername, cpString, empty);
    AddParam(ppNormal, u"Proxy Password", {}, prProxyPassword, cpString, empty);
}

}  // namespace dal
