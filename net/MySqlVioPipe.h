#pragma once

// The local channel to a MySQL server on this machine. What the protocol calls the named pipe
// is the server's Unix-domain stream socket here, and the pipe name is mapped to its path:
//   - empty or "MySQL" (any case): DefaultSocketPath, where the server listens by default;
//   - a name holding a '/': used as the path itself (absolute, or relative to the current
//     directory);
//   - any other name: a socket of that name beside the default one ("/run/mysqld/<name>").
// A local socket reaches this machine only, so the host must name it: empty, ".",
// "localhost", a loopback address or this machine's own name.

#include <atomic>
#include <mutex>

#include "net/CRVio.h"

namespace dal {

inline constexpr const char16_t* DefaultPipeName = u"MySQL";
inline constexpr const char16_t* DefaultSocketDir = u"/run/mysqld/";
inline constexpr const char16_t* DefaultSocketPath = u"/run/mysqld/mysqld.sock";

class TMySqlVioPipe : public TCRVio {
public:
    // The port is kept only for the caller's information: a local socket has none.
    TMySqlVioPipe(const String& hostname, int port, const String& pipeName);
    ~TMySqlVioPipe() override;

    // 0 means no limit for both: the connect waits for a server whose backlog is full, a read
    // for the server's answer.
    int GetConnectionTimeout() override { return FConnectionTimeout; }
    void SetConnectionTimeout(int value) override { FConnectionTimeout = value; }
    int GetReceiveTimeout() override { return FReceiveTimeout; }
    void SetReceiveTimeout(int value) override;

    bool GetConnected() override { return FPipe != -1; }
    void ShutdownSend() override;
    void CloseConnection() override;
    bool WaitForData(int millisecondsTimeout) override;

    // Raises SocketException with the reason in LastError; the session turns it into a
    // client error.
    void Connect() override;
    int ReadNoWait(uint8_t* buffer, int offset, int count) override;
    int WriteNoWait(const uint8_t* buffer, int offset, int count) override;

    const String& GetHost() const { return Fhostname; }
    int GetPort() const { return Fport; }
    const String& GetPipeName() const { return Funix_socket; }
    const String& GetSocketPath() const { return FSocketPath; }

    static String SocketPathFor(const String& pipeName);
    static bool IsLocalHost(const String& host);

private:
    [[noreturn]] void FailConnect(const String& text, int errorCode);
    bool ConnectWithin(int sd, const void* address, unsigned length);
    bool ApplyReceiveTimeout(int sd);

    std::mutex hLockPipe;
    std::atomic<int> FPipe{-1};
    String Fhostname;
    int Fport;
    String Funix_socket;
    String FSocketPath;
    int FConnectionTimeout = 0;
    int FReceiveTimeout = 0;
};

}  // namespace dal
