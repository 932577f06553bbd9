// Field-value encryption against the test server: a parameter given an encryptor's method
// stores the tagged form, which reads back and decrypts to the original; a plain value in the
// same column is left alone.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DriverConnection.h"
#include "foundation/MemData.h"
#include "mysql/MyClasses.h"
#include "net/CREncryption.h"
#include "platform/StringUtils.h"
#include "platform/Variants.h"

namespace {

using namespace driver_test;
using dal::TCREncryptor;
using platform::String;
using platform::Variant;
using Bytes = std::vector<uint8_t>;

// Thirty-two hex digits, so 16 bytes at the head of a stored value. They are upper case because
// they are compared as text with what HEX() and the text columns return.
const std::string TagHex = "C544E5292C9C42A5B94FE27912702901";

// Takes two digits at a time, so "00C5" gives the bytes 00 and C5. An odd last digit is dropped,
// an empty string gives no bytes, and std::stoi throws on a pair that does not start with a hex
// digit.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Low byte first: U+03A9 becomes A9 03. This is the form a UTF-16 parameter must decrypt to.
Bytes Utf16Bytes(const String& text) {
    Bytes bytes;
    for (char16_t ch : text) {
        bytes.push_back(uint8_t(ch));
        bytes.push_back(uint8_t(ch >> 8));
    }
    return bytes;
}

// Runs an INSERT of one value through a driver command whose parameter encrypts.
void InsertEncrypted(dal::TMySQLConnection& c, TCREncryptor& encryptor, const String& sql,
                     uint16_t dataType, const Variant& value) {
    std::unique_ptr<dal::TMySQLCommand> command(platform::Create<dal::TMySQLCommand>());
    command->SetConnection(&c);
    c.InitCommandProp(command.get());
    command->SetSQL(sql);
    dal::TParamDesc* param = command->GetParams().GetItems(0);
    param->SetDataType(dataType);
    // The parameter gets the caller's encryptor by address, so the encryptor has to live until
    // Execute has run.
    param->SetEncryptor(dal::TCREncryptorUtils::Encryptor(&encryptor));
    param->SetValue(value);
    command->Execute();
}

// Works on its own copy of the stored bytes, because the decryptor rewrites the buffer in place.
// The length goes in as the stored size and comes back as the size of the result, to which the
// buffer is then cut.
Bytes Decrypt(TCREncryptor& encryptor, Bytes stored, uint16_t dataType,
              dal::TCRDecryptedDataType& status) {
    uint32_t length = uint32_t(stored.size());
    dal::TCREncryptorUtils::Decryptor (&encryptor)(stored.data(), dataType, length, status);
    stored.resize(length);
    return stored;
}

}  // namespace

TEST(EncryptedParamServer, EncryptedParameterStoresTheTaggedFormThatDecrypts) {
    REQUIRE_TEST_SERVER(server);
    Connection c = NewConnection(*server, BackEnd::Direct);
    c->Connect(u"");
    c->ExecCommand(
        u"CREATE TEMPORARY TABLE enc_param_values (id INT PRIMARY KEY, txt VARCHAR(600), "
        u"bin VARBINARY(600), doc BLOB, memo TEXT)");

    // The quotes and the backslash would end or alter an SQL literal if they went in unescaped,
    // and the letters outside ASCII show a wrong character conversion.
    const String text = u"Gr\u00fc\u00dfe, \u03a9mega 'quoted' \\ end";
    // Zeros at the start and in the middle reveal any handling as a C string; 27, 5C and 22 are
    // the quote, the backslash and the double quote.
    const Bytes raw = {0x00, 0x01, 0x27, 0x5C, 0x00, 0xFF, 0x22};
    struct Case {
        const char* name;
        const char16_t* column;
        uint16_t paramType;
        Variant value;
        Bytes plain;           // what decryption must give
        uint16_t decryptType;  // how the stored column is handed to the decryptor
    };
    // The text columns are all decrypted as dtAStr, even for UTF-16 parameters: what they hold is
    // hex digits, while the decrypted bytes are still those of the original UTF-16 text.
    const Case cases[] = {
        {"UTF-16 text in a text column", u"txt", dal::dtWStr, Variant(text), Utf16Bytes(text),
         dal::dtAStr},
        {"8-bit text in a text column", u"txt", dal::dtAStr,
         Variant(platform::AnsiString("plain ascii")),
         Bytes{'p', 'l', 'a', 'i', 'n', ' ', 'a', 's', 'c', 'i', 'i'}, dal::dtAStr},
        {"8-bit memo in a text column", u"memo", dal::dtMemo,
         Variant(platform::AnsiString("memo text")),
         Bytes{'m', 'e', 'm', 'o', ' ', 't', 'e', 'x', 't'}, dal::dtAStr},
        {"UTF-16 memo in a text column", u"memo", dal::dtWideMemo, Variant(text), Utf16Bytes(text),
         dal::dtAStr},
        {"bytes with zeros", u"bin", dal::dtVarBytes,
         platform::VarArrayOfBytes(raw.data(), raw.size()), raw, dal::dtBytes},
        {"BLOB", u"doc", dal::dtBlob, platform::VarArrayOfBytes(raw.data(), raw.size()), raw,
         dal::dtBlob},
    };
    for (dal::TCREncryptionAlgorithm algorithm : {dal::eaBlowfish, dal::eaAES256}) {
        TCREncryptor encryptor(nullptr);
        encryptor.SetEncryptionAlgorithm(algorithm);
        encryptor.SetPassword(u"server side");
        int id = 0;
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << ", algorithm " << algorithm);
            ++id;
            // Leaves the new row as the only one, so the queries below need no WHERE, and frees
            // the ids, which start at 1 again for the second algorithm.
            c->ExecCommand(u"DELETE FROM enc_param_values");
            InsertEncrypted(*c, encryptor,
                            u"INSERT INTO enc_param_values (id, " + String(k.column) +
                                u") VALUES (" + platform::IntToStr(id) + u", :v)",
                            k.paramType, k.value);
            const std::string column = platform::Utf16ToUtf8(k.column);
            std::string hex = QueryValue(*c, "SELECT HEX(" + column + ") FROM enc_param_values");
            // A text column holds the hexadecimal form itself.
            if (k.decryptType == dal::dtAStr) {
                // HEX() of a text column would encode the digits a second time, "C5" turning into
                // "4335", so the column is read again as it is.
                const std::string stored =
                    QueryValue(*c, "SELECT " + column + " FROM enc_param_values");
                EXPECT_EQ(stored.substr(0, 32), TagHex);
                hex = stored;
            } else {
                EXPECT_EQ(hex.substr(0, 32), TagHex);
            }
            // The decryptor gets what the column holds: the digit characters for text, the decoded
            // bytes for binary.
            const Bytes stored =
                k.decryptType == dal::dtAStr ? Bytes(hex.begin(), hex.end()) : FromHex(hex);
            // Starts at the opposite of the expected status, so the check passes only if the
            // decryptor sets it.
            dal::TCRDecryptedDataType status = dal::ddtNonEncrypted;
            EXPECT_EQ(Decrypt(encryptor, stored, k.decryptType, status), k.plain);
            EXPECT_EQ(status, dal::ddtDecrypted);
        }
    }
}

TEST(EncryptedParamServer, PlainValueInAnEncryptedColumnIsLeftAlone) {
    REQUIRE_TEST_SERVER(server);
    Connection c = NewConnection(*server, BackEnd::Direct);
    c->Connect(u"");
    c->ExecCommand(u"CREATE TEMPORARY TABLE enc_plain_values (txt VARCHAR(100), bin BLOB)");
    // The binary value has the tag's first four bytes, but behind a zero and without the rest, so
    // it must not be taken for a tagged one.
    c->ExecCommand(
        u"INSERT INTO enc_plain_values VALUES ('entered without the encryptor', X'00C544E529')");
    TCREncryptor encryptor(nullptr);
    encryptor.SetPassword(u"server side");

    const std::string text = QueryValue(*c, "SELECT txt FROM enc_plain_values");
    dal::TCRDecryptedDataType status = dal::ddtDecrypted;
    const Bytes textBytes(text.begin(), text.end());
    EXPECT_EQ(Decrypt(encryptor, textBytes, dal::dtAStr, status), textBytes);
    EXPECT_EQ(status, dal::ddtNonEncrypted);

    const Bytes binary = FromHex(QueryValue(*c, "SELECT HEX(bin) FROM enc_plain_values"));
    // Set back because the text check left the expected status here, which would hide a decryptor
    // that does not report one.
    status = dal::ddtDecrypted;
    EXPECT_EQ(Decrypt(encryptor, binary, dal::dtBlob, status), binary);
    EXPECT_EQ(status, dal::ddtNonEncrypted);
}
