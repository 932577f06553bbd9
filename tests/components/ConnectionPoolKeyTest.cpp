// Which pool keys share a pool: the settings compared, how (account and database names
// exactly, the server name in any case), the TLS settings only for the TLS protocol; and a
// key's texts and unknown property ids.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "components/mysql/MyConnectionPool.h"
#include "mysql/MyProps.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

// Each call builds a separate key with the same five settings, so a test can change one field of
// one key and blame any difference in Equals on that field.
std::unique_ptr<TMyConnectionParameters> BaseKey() {
    auto key = std::make_unique<TMyConnectionParameters>();
    key->Server = u"db.example";
    key->Username = u"clubuser";
    key->Password = u"pw";
    key->Database = u"club";
    key->Port = 3306;
    return key;
}

struct KeyCase {
    const char* name;
    // Applied to the second key only; an empty lambda leaves the two keys equal.
    std::function<void(TMyConnectionParameters&)> change;
    bool samePool;
};

void PrintTo(const KeyCase& k, std::ostream* os) {
    *os << k.name;
}

class PoolKeyEquals : public testing::TestWithParam<KeyCase> {};

TEST_P(PoolKeyEquals, DecidesWhetherTwoKeysShareAPool) {
    auto a = BaseKey();
    auto b = BaseKey();
    GetParam().change(*b);
    // Compared in both directions, because a pool lookup must not depend on which of the two keys
    // is asked.
    EXPECT_EQ(a->Equals(b.get()), GetParam().samePool);
    EXPECT_EQ(b->Equals(a.get()), GetParam().samePool);
    // A copy shares the pool of its original.
    EXPECT_TRUE(b->Clone()->Equals(b.get()));
}

// "clubusex" has the length of "clubuser" and "clubs" starts with "club", so a comparison that
// stops early or ignores length is caught. Two rows differ and still share a pool: SSLKey counts
// only under mpSSL, which BaseKey does not set, and FEmbParams is not compared.
INSTANTIATE_TEST_SUITE_P(
    Keys, PoolKeyEquals,
    testing::Values(
        KeyCase{"Same", [](TMyConnectionParameters&) {}, true},
        KeyCase{"ServerInOtherCase", [](TMyConnectionParameters& k) { k.Server = u"DB.Example"; },
                true},
        KeyCase{"UserNameInOtherCase", [](TMyConnectionParameters& k) { k.Username = u"ClubUser"; },
                false},
        KeyCase{"DatabaseInOtherCase", [](TMyConnectionParameters& k) { k.Database = u"Club"; },
                false},
        KeyCase{"PasswordInOtherCase", [](TMyConnectionParameters& k) { k.Password = u"PW"; },
                false},
        KeyCase{"UserNameDiffersInItsLastLetter",
                [](TMyConnectionParameters& k) { k.Username = u"clubusex"; }, false},
        KeyCase{"DatabaseOneLetterLonger",
                [](TMyConnectionParameters& k) { k.Database = u"clubs"; }, false},
        KeyCase{"EmptyPassword", [](TMyConnectionParameters& k) { k.Password.clear(); }, false},
        KeyCase{"Port", [](TMyConnectionParameters& k) { k.Port = 3307; }, false},
        KeyCase{"MaxPoolSize", [](TMyConnectionParameters& k) { k.MaxPoolSize = 8; }, false},
        KeyCase{"Charset", [](TMyConnectionParameters& k) { k.Charset = u"utf8mb4"; }, false},
        KeyCase{"HttpUrl",
                [](TMyConnectionParameters& k) { k.FHttpOptions->SetUrl(u"http://h/t.php"); },
                false},
        KeyCase{"SslKeyWithoutTls", [](TMyConnectionParameters& k) { k.SSLKey = u"k.pem"; }, true},
        KeyCase{"EmbeddedServerParameters",
                [](TMyConnectionParameters& k) { k.FEmbParams = u"--datadir=x"; }, true}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(PoolKey, TlsSettingsCountOnlyForTheTlsProtocol) {
    auto a = BaseKey();
    auto b = BaseKey();
    // Set on both keys so that the protocol itself is no difference; the first Equals confirms
    // this before the trust flag is changed.
    a->Protocol = b->Protocol = mpSSL;
    EXPECT_TRUE(a->Equals(b.get()));
    b->SSLTrustServerCertificate = true;
    EXPECT_FALSE(a->Equals(b.get()));
}

TEST(PoolKey, TextsNameLoginAndPoolingSettings) {
    auto key = BaseKey();
    key->MaxPoolSize = 8;
    key->Validate = true;
    // The password is left out of the text although BaseKey sets one. Every pair, the last
    // included, ends in a single \r, and the pool settings not assigned here are written as 0.
    EXPECT_EQ(platform::Utf16ToUtf8(key->AsString()),
              "Username=clubuser\rServer=db.example\rPort=3306\rDatabase=club\r"
              "MinPoolSize=0\rMaxPoolSize=8\rConnectionLifeTime=0\rValidate=True\r");
}

TEST(PoolKey, PropertiesTakeDriverIdsAndRefuseOthers) {
    TMyConnectionParameters key;
    key.SetProp(prDatabase, platform::Variant(u"d"));
    // Blanks at both ends are trimmed while the line break between the parameters stays: "
    // --a\n--b  " is stored as "--a\n--b".
    key.SetProp(prEmbParams, platform::Variant(u"  --a\n--b  "));
    key.SetProp(prProtocol, platform::Variant(int(mpSSL)));
    EXPECT_EQ(platform::Utf16ToUtf8(key.Database), "d");
    EXPECT_EQ(platform::Utf16ToUtf8(key.FEmbParams), "--a\n--b");
    EXPECT_EQ(key.Protocol, mpSSL);
    // An id that is no setting of the key raises an assertion error instead of being ignored.
    EXPECT_THROW(key.SetProp(prFetchRows, platform::Variant(1)), platform::EAssertionFailed);
}

}  // namespace
}  // namespace dal::test
