// Authentication of TMySqlSession: the password parts of the handshake response and the
// exchange after it, up to the server's final OK packet.

#include <cmath>
#include <cstring>

#include "mysql/MySqlSession.h"
#include "net/CRHash.h"
#include "net/MyRSAKey.h"
#include "platform/Lists.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

// A login never needs more exchanges than this; a server asking for more is stuck or hostile.
constexpr int MaxAuthRounds = 8;

// Copies the characters into bytes as they stand, with no charset conversion and no terminator
// added. An empty text gives an empty array.
TBytes BytesOf(const AnsiString& text) {
    return TBytes(text.begin(), text.end());
}

TBytes Sha1(const TBytes& data) {
    return THash_SHA1().ComputeHash(data);
}

TBytes Sha256(const TBytes& data) {
    return THash_SHA2_256().ComputeHash(data);
}

// The order counts, since the result is hashed: XorScramble swaps the arguments to suit each
// method.
TBytes Concat(const TBytes& a, const TBytes& b) {
    TBytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Both the SHA-1 and the SHA-256 method send hash(password) XOR hash(nonce, hash(hash(password)));
// they differ in the hash and in which part comes first.
TBytes XorScramble(TBytes (*hash)(const TBytes&), const TBytes& password, const TBytes& nonce,
                   bool nonceFirst) {
    // The server keeps only stage2. It can compute the same mix, XOR it with the answer to get
    // stage1 back, and check that hash(stage1) equals stage2, so the password itself is never
    // sent.
    TBytes stage1 = hash(password);
    TBytes stage2 = hash(stage1);
    TBytes mix = hash(nonceFirst ? Concat(nonce, stage2) : Concat(stage2, nonce));
    // Both arrays come from the same hash and so have equal length: 20 bytes with Sha1, 32 with
    // Sha256.
    for (size_t i = 0; i < mix.size(); ++i) mix[i] ^= stage1[i];
    return mix;
}

// The text after the marker byte of a "more data" packet, up to a 0 byte if there is one.
AnsiString MoreDataText(TMySqlNet& net) {
    // Needs a packet of at least one byte, which callers ensure by acting on apkMoreData only. The
    // text is a copy, so it stays valid after net.Clear().
    AnsiString text(reinterpret_cast<const char*>(net.GetRow()) + 1, size_t(net.GetLength() - 1));
    return text.substr(0, text.find('\0'));
}

// The two halves of the pre-4.1 password hash, each cut to 31 bits by HashOldPassword.
struct OldHash {
    uint32_t first;
    uint32_t second;
};

// Mixes each byte into x, then x into y, with wrapping 32-bit arithmetic. For the single byte 'a'
// (97), x & 63 is 53, so (53 + 7) * 97 = 5820 is added to x << 8, and x becomes 0x60671C89; y then
// becomes 0x6665C3FA.
OldHash HashOldPassword(const uint8_t* bytes, size_t count) {
    uint32_t x = 1345345333, add = 7, y = 0x12345671;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = bytes[i];
        // Blanks change neither the hash nor add, so "a b" and "ab" hash alike.
        if (c == ' ' || c == '\t') continue;
        x ^= (((x & 63) + add) * c) + (x << 8);
        y += (y << 8) ^ x;
        add += c;
    }
    return {x & 0x7FFFFFFF, y & 0x7FFFFFFF};
}

// Drops spaces and tabs ahead of the SHA-1 in AnswerChallenge, the same bytes that HashOldPassword
// passes over.
TBytes WithoutBlanks(const TBytes& bytes) {
    TBytes out;
    for (uint8_t c : bytes)
        if (c != ' ' && c != '\t') out.push_back(c);
    return out;
}

}  // namespace

// Matches a part of the name, ignoring case: "mysql_native_password" gives akNative and
// "sha256_password" gives akSha256. An empty or unknown name gives akOther, which
// AnswerSwitchRequest refuses.
TAuthPluginKind TMySqlSession::GetAuthPluginKind() const {
    if (FAuthPluginName.empty()) return akOther;
    String name = platform::LowerCase(FAuthPluginName);
    if (name.find(u"caching_sha2") != String::npos) return akCachingSha2;
    if (name.find(u"sha256") != String::npos) return akSha256;
    if (name.find(u"native") != String::npos) return akNative;
    return akOther;
}

// Classifies the current packet without consuming it. An empty packet has no first byte to look
// at, so it is apkOther.
TAuthPacketKind TMySqlSession::GetAuthPacketKind() {
    int length = net.GetLength();
    if (length == 0) return apkOther;
    switch (net.GetRow()[0]) {
        case OkMarker:
            return apkOK;
        case MoreDataMarker:
            return apkMoreData;
        case EofMarker:
            // Told apart by structure: the bare byte asks for the old scramble, anything
            // longer names a method.
            return length == 1 ? apkOldSwitch : apkSwitch;
        case ErrorMarker:
            return apkError;
        default:
            return apkOther;
    }
}

// Adds 20 bytes to the outgoing packet without a length byte or a Send. FScrambleBuff must already
// hold the nonce of the current exchange.
void TMySqlSession::WriteNativeScramble(const AnsiString& passwd) {
    TBytes nonce(FScrambleBuff, FScrambleBuff + ScrambleLength);
    net.WriteBytes(XorScramble(Sha1, BytesOf(passwd), nonce, true));
}

// Like the native scramble, but with SHA-256 and the nonce hashed last, which gives 32 bytes.
void TMySqlSession::WriteSha2Scramble(const AnsiString& passwd) {
    TBytes nonce(FScrambleBuff, FScrambleBuff + ScrambleLength);
    net.WriteBytes(XorScramble(Sha256, BytesOf(passwd), nonce, false));
}

void TMySqlSession::WriteOldScramble(const AnsiString& passwd) {
    if (!passwd.empty()) {
        TBytes p = BytesOf(passwd);
        OldHash a = HashOldPassword(p.data(), p.size());
        // The old method uses only the first 8 bytes of the scramble.
        OldHash b = HashOldPassword(FScrambleBuff, 8);
        constexpr uint64_t Max = 0x3FFFFFFF;
        uint64_t s1 = (a.first ^ b.first) % Max;
        uint64_t s2 = (a.second ^ b.second) % Max;
        // Each call advances both seeds and returns a fraction below 1, as s1 is at most Max - 1.
        // The server repeats the same sequence, so the number and order of the calls must not
        // change.
        auto next = [&] {
            s1 = (s1 * 3 + s2) % Max;
            s2 = (s1 + s2 + 33) % Max;
            return double(s1) / 1073741823.0;
        };
        uint8_t out[8];
        // Gives values from 64 to 94. The XOR with extra (0 to 30) touches the low five bits only,
        // so no byte becomes 0 and the terminator below stays unambiguous.
        for (uint8_t& c : out) c = uint8_t(std::floor(next() * 31) + 64);
        uint8_t extra = uint8_t(std::floor(next() * 31));
        for (uint8_t& c : out) c ^= extra;
        net.WriteBytes(out, 0, 8);
    }
    // Written for an empty password too, where it is the whole answer.
    net.WriteByte(0);
}

// Sends the password readable, so the callers here check FIsSecure first. The length byte, when
// asked for, counts the terminating 0 as well.
void TMySqlSession::WriteClearPassword(const AnsiString& passwd, bool withLength) {
    TBytes b = BytesOf(passwd);
    b.push_back(0);
    if (withLength) {
        // One byte holds the length, so the longest password is 254 bytes plus its terminator.
        if (b.size() > 255) RaiseAuthError(u"The password is too long");
        net.WriteByte(uint8_t(b.size()));
    }
    net.WriteBytes(b);
}

void TMySqlSession::WriteSha256Response(const AnsiString& passwd) {
    if (FIsSecure) {
        WriteClearPassword(passwd, true);
    } else {
        // The length of the one-byte answer that follows.
        net.WriteByte(1);
        net.WriteByte(1);  // asks for the server's public key
    }
}

void TMySqlSession::WriteEncryptedPassword(const AnsiString& passwd, const AnsiString& keyText,
                                           bool oaep) {
    TBytes b = BytesOf(passwd);
    b.push_back(0);
    // The scramble repeats every ScrambleLength bytes and covers the terminator too: with 20
    // bytes, b[20] is combined with FScrambleBuff[0] again.
    for (size_t i = 0; i < b.size(); ++i) b[i] ^= FScrambleBuff[i % ScrambleLength];
    TBytes encrypted;
    try {
        platform::TStringList lines;
        lines.SetText(platform::AnsiToUnicode(keyText));
        TRSAKey key;
        key.ImportFrom(&lines);
        encrypted = key.Encrypt(b, oaep ? MyRSAKey::pmOAEP : MyRSAKey::pmPKCS2);
    } catch (const EMySqlException&) {
        // Keeps its own error code; other platform exceptions are turned into
        // CR_SERVER_HANDSHAKE_ERR below.
        throw;
    } catch (const platform::Exception& e) {
        // The server's key is part of the handshake: a key we cannot use fails the login.
        RaiseAuthError(e.Message());
    }
    // Reached only once the encryption has succeeded, so a bad key leaves nothing half written in
    // the packet.
    net.WriteBytes(encrypted);
}

void TMySqlSession::RaiseAuthError(const String& detail) const {
    throw EMySqlException(CR_SERVER_HANDSHAKE_ERR,
                          u"Authentication method '" + FAuthPluginName + u"': " + detail);
}

// Expects exactly 24 bytes: a 4-byte salt, then a 20-byte challenge. ContinueAuth checks the
// length before calling.
void TMySqlSession::AnswerChallenge(const AnsiString& passwd) {
    const uint8_t* row = net.GetRow();
    uint8_t salt[4];
    std::memcpy(salt, row, 4);
    TBytes challenge(row + 4, row + 24);
    bool oldStyle = row[0] == 0x2A;
    net.Clear();
    if (oldStyle) {
        std::memcpy(FScrambleBuff, challenge.data(), ScrambleLength);
        WriteOldScramble(passwd);
    } else {
        TBytes h = Sha1(WithoutBlanks(BytesOf(passwd)));
        TBytes m = Sha1(Concat(TBytes(salt, salt + 4), h));
        uint8_t out[ScrambleLength];
        for (int i = 0; i < ScrambleLength; ++i) {
            // The challenge is the scramble XORed with SHA1(salt, h), so the same XOR uncovers it.
            // It is then XORed with h, the hash of the password without blanks, to form the
            // answer.
            FScrambleBuff[i] = uint8_t(challenge[size_t(i)] ^ m[size_t(i)]);
            out[i] = uint8_t(FScrambleBuff[i] ^ h[size_t(i)]);
        }
        net.WriteBytes(out, 0, ScrambleLength);
    }
    net.Send();
    net.ReceiveRow();
}

// Reads the marker byte, the method name, a 0 byte and the new scramble, then answers by the named
// method. Returns true whenever it returns; failures raise.
bool TMySqlSession::AnswerSwitchRequest(const AnsiString& passwd) {
    const uint8_t* row = net.GetRow();
    int length = net.GetLength();
    const void* nul = std::memchr(row + 1, 0, size_t(length - 1));
    if (!nul) {
        // Keeps the error text from blaming the method that was in use before the switch.
        FAuthPluginName.clear();
        RaiseAuthError(u"malformed switch request");
    }
    // For "mysql_native_password" the 0 byte is at index 22, so the name has 21 characters. In a
    // packet of 44 bytes, 44 - 22 - 1 = 21 bytes of data follow.
    int nameEnd = int(static_cast<const uint8_t*>(nul) - row);
    FAuthPluginName = platform::AnsiToUnicode(
        std::string_view(reinterpret_cast<const char*>(row + 1), size_t(nameEnd - 1)));
    TAuthPluginKind kind = GetAuthPluginKind();
    if (kind == akOther) RaiseAuthError(u"not supported by this client");
    int dataLength = length - nameEnd - 1;
    if (dataLength < ScrambleLength) RaiseAuthError(u"the switch request carries no scramble");
    // Must come before any of the writers below, which all work from FScrambleBuff.
    std::memcpy(FScrambleBuff, row + nameEnd + 1, ScrambleLength);
    net.Clear();
    switch (kind) {
        case akNative:
            if (passwd.empty()) {
                // An empty password has no scramble: native answers with an empty packet, the two
                // SHA-2 methods with a single 0 byte.
                net.SendEmpty();
            } else {
                WriteNativeScramble(passwd);
                net.Send();
            }
            break;
        case akCachingSha2:
            if (passwd.empty())
                net.WriteByte(0);
            else
                WriteSha2Scramble(passwd);
            net.Send();
            break;
        case akSha256:
            if (passwd.empty())
                net.WriteByte(0);
            else if (FIsSecure)
                WriteClearPassword(passwd, false);
            else
                net.WriteByte(1);  // asks for the server's public key
            net.Send();
            break;
        case akOther:
            break;
    }
    net.ReceiveRow();
    return true;
}

// The byte after the marker tells whether the server already knows the password (3) or needs all
// of it (4). In the second case it goes as text over TLS, otherwise encrypted with the server's
// RSA key.
void TMySqlSession::ContinueCachingSha2(const AnsiString& passwd) {
    const uint8_t* row = net.GetRow();
    if (net.GetLength() == 2 && row[1] == 3) {  // fast authentication succeeded
        net.ReceiveRow();
        return;
    }
    if (net.GetLength() != 2 || row[1] != 4) RaiseAuthError(u"unexpected answer of the server");
    net.Clear();
    if (FIsSecure) {
        net.WriteString(passwd);
        net.Send();
        net.ReceiveRow();
        return;
    }
    net.WriteByte(2);  // asks for the server's public key
    net.Send();
    net.ReceiveRow();
    // No key came. The packet stays current, and ContinueAuth judges it in its next round.
    if (GetAuthPacketKind() != apkMoreData) return;
    AnsiString key = MoreDataText(net);
    int major = 0, minor = 0, release = 0;
    bool isMariaDB = false;
    try {
        ParseServerVersion(serverVersion, major, minor, release, isMariaDB);
    } catch (const platform::Exception&) {
    }
    // The padding depends on the server version: 8.0.4 gets pmPKCS2, while 8.0.5 and 8.1.0 get
    // pmOAEP. A version text that cannot be parsed does not end the login.
    bool oaep = major > 8 || (major == 8 && (minor > 0 || release >= 5));
    net.Clear();
    WriteEncryptedPassword(passwd, key, oaep);
    net.Send();
    net.ReceiveRow();
}

// The packet is the public key asked for earlier by a single byte 1. Padding is pmOAEP whatever
// the server version.
void TMySqlSession::ContinueSha256(const AnsiString& passwd) {
    AnsiString key = MoreDataText(net);
    net.Clear();
    WriteEncryptedPassword(passwd, key, true);
    net.Send();
    net.ReceiveRow();
}

// Each branch answers the current packet and receives the next one, so every round starts with an
// unread answer. Returns only on an OK packet; everything else ends in an exception.
void TMySqlSession::ContinueAuth(const AnsiString& passwd) {
    net.ReceiveRow();
    for (int round = 0;; ++round) {
        TAuthPacketKind kind = GetAuthPacketKind();
        if (kind == apkOK) return;
        // Tested after the OK check, so an OK that follows the eighth answer still counts.
        if (round >= MaxAuthRounds) RaiseAuthError(u"too many exchanges");
        // A server without this capability may only accept the first response; no further exchange
        // is attempted with it.
        if (!(serverCapabilities & CLIENT_SECURE_CONNECTION))
            RaiseAuthError(u"unexpected answer of the server");
        const uint8_t* row = net.GetRow();
        int length = net.GetLength();
        if (kind == apkOldSwitch) {
            net.Clear();
            WriteOldScramble(passwd);
            net.Send();
            net.ReceiveRow();
        } else if (length == 24 && row[0] != 0 && kind != apkSwitch) {
            // Recognised by length alone, hence ahead of the "more data" branches. A switch
            // request that happens to be 24 bytes long is left to the next branch.
            AnswerChallenge(passwd);
        } else if (kind == apkSwitch) {
            AnswerSwitchRequest(passwd);
        } else if (kind == apkMoreData && IsCachingSha2()) {
            ContinueCachingSha2(passwd);
        } else if (kind == apkMoreData && IsSha256()) {
            ContinueSha256(passwd);
        } else {
            RaiseAuthError(u"unexpected answer of the server");
        }
    }
}

}  // namespace dal
