// Connects (over TCP, the local socket, TLS or the HTTP tunnel, as the first argument says),
// runs a query and reads its rows, and shows the error a bad statement raises.
//   connect_query [tcp|socket|tls|tunnel]
// socket reads QV_SOCKET, tls QV_SSL_CA (the CA that signed the server's certificate), tunnel
// QV_TUNNEL_URL, QV_TUNNEL_USER and QV_TUNNEL_PASSWORD.

#include <cstdio>
#include <string>

#include "Example.h"
#include "QuorvantisVersion.h"
#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

int main(int argc, char** argv) {
    const std::string how = argc > 1 ? argv[1] : "tcp";
    return example::Main([&] {
        auto db = example::NewConnection();
        if (how == "socket") {
            // The local socket: its path after the comma of the server text.
            db->GetOptions().SetProtocol(dal::mpPipe);
            db->SetServer(u"localhost," + Utf8ToUtf16(example::Env("QV_SOCKET")));
        } else if (how == "tls") {
            // TLS with the server's certificate checked against the CA and the host name.
            db->GetOptions().SetProtocol(dal::mpSSL);
            db->GetSSLOptions().SetCACert(Utf8ToUtf16(example::Env("QV_SSL_CA")));
        } else if (how == "tunnel") {
            // Through a tunnel script on a web server that reaches the database; the server
            // and port above are the database's as the web server sees it.
            dal::THttpOptions& http = db->GetHttpOptions();
            http.SetEnabled(true);
            http.SetUrl(Utf8ToUtf16(example::Env("QV_TUNNEL_URL")));
            http.SetUsername(Utf8ToUtf16(example::Env("QV_TUNNEL_USER")));
            http.SetPassword(Utf8ToUtf16(example::Env("QV_TUNNEL_PASSWORD")));
        }
        db->Connect();
        std::printf("quorvantis %s, server %s over %s\n", QUORVANTIS_VERSION,
                    Utf16ToUtf8(db->GetServerVersion()).c_str(), how.c_str());

        std::unique_ptr<dal::TMyQuery> query(platform::Create<dal::TMyQuery>());
        query->SetConnection(db.get());
        query->GetSQL().SetText(u"SELECT 'Zoë' AS name, 41 + 1 AS answer");
        query->Open();
        const std::string name = Utf16ToUtf8(query->FieldByName(u"name")->GetAsString());
        const int answer = query->FieldByName(u"answer")->GetAsInteger();
        std::printf("%s %d\n", name.c_str(), answer);
        example::Check(name == "Zoë" && answer == 42, "the row reads back");
        if (how == "tls") {
            // The session cipher the server reports (a session variable).
            std::unique_ptr<dal::TMyQuery> cipher(platform::Create<dal::TMyQuery>());
            cipher->SetConnection(db.get());
            cipher->GetSQL().SetText(u"SHOW SESSION STATUS LIKE 'Ssl_cipher'");
            cipher->Open();
            example::Check(!cipher->FieldByName(u"Value")->GetAsString().empty(),
                           "the session is encrypted");
        }
        query->Close();

        // A statement the server refuses raises EMyError with the server's code and text.
        try {
            db->ExecSQL(u"SELEKT 1");
            example::Check(false, "a bad statement raises");
        } catch (const dal::EMyError& e) {
            std::printf("refused: %d %s\n", e.GetErrorCode(), e.what());
            example::Check(e.GetErrorCode() == 1064, "the server's syntax error code");
        }
        db->Disconnect();
    });
}
