#pragma once

// A monitor viewer on a loopback port for the tests: it accepts connections one after the
// other, keeps every byte each one sent and decodes them into messages. A viewer that never
// reads accepts but leaves the bytes in a small receive buffer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "components/access/DBMonitorMessages.h"
#include "support/WaitUntil.h"

namespace dal::test {

using testsupport::WaitUntil;

class MonitorViewer {
public:
    // Port 0 takes a free one.
    explicit MonitorViewer(int port = 0, bool reads = true) : fReads(reads) {
        fListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (!reads) {
            int small = 4096;
            setsockopt(fListen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof address;
        bind(fListen, reinterpret_cast<sockaddr*>(&address), length);
        listen(fListen, 8);
        getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length);
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { Run(); });
    }
    MonitorViewer(const MonitorViewer&) = delete;
    MonitorViewer& operator=(const MonitorViewer&) = delete;
    ~MonitorViewer() { Stop(); }

    // Closes the listening socket and every connection (with unread bytes the peer gets a reset).
    void Stop() {
        if (fStopped.exchange(true)) return;
        fThread.join();
        close(fListen);
        for (int fd : fAccepted) close(fd);
    }

    int Port() const { return fPort; }
    int Connections() {
        std::lock_guard<std::mutex> lock(fMutex);
        return static_cast<int>(fBytes.size());
    }
    std::vector<uint8_t> Bytes(size_t connection) {
        std::lock_guard<std::mutex> lock(fMutex);
        return connection < fBytes.size() ? fBytes[connection] : std::vector<uint8_t>();
    }
    // The whole messages a connection carried so far, probes left out unless asked for.
    std::vector<std::unique_ptr<TMonitorMessage>> Messages(size_t connection,
                                                           bool withProbes = false) {
        std::vector<uint8_t> bytes = Bytes(connection);
        std::vector<std::unique_ptr<TMonitorMessage>> messages;
        TBufferMessageUnPacker unpacker(bytes.data(), bytes.size());
        while (unpacker.Remaining() > 0) {
            try {
                auto message = ReadMonitorMessage(unpacker);
                if (withProbes || message->MessageType != mtProbe)
                    messages.push_back(std::move(message));
            } catch (const platform::EReadError&) {
                break;  // a message still on its way
            }
        }
        return messages;
    }
    // Whether the connection's bytes decode into whole messages with nothing left over.
    bool WellFormed(size_t connection) {
        std::vector<uint8_t> bytes = Bytes(connection);
        TBufferMessageUnPacker unpacker(bytes.data(), bytes.size());
        try {
            while (unpacker.Remaining() > 0) ReadMonitorMessage(unpacker);
        } catch (const platform::EReadError&) {
            return false;
        }
        return true;
    }

private:
    void Run() {
        std::vector<pollfd> fds;
        while (!fStopped) {
            fds.assign(1, pollfd{fListen, POLLIN, 0});
            if (fReads)
                for (int fd : fOpen) fds.push_back(pollfd{fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 5) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int fd = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard<std::mutex> lock(fMutex);
                    fAccepted.push_back(fd);
                    fOpen.push_back(fd);
                    fBytes.emplace_back();
                    fIndexOf.push_back(fBytes.size() - 1);
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                uint8_t chunk[65536];
                ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
                size_t slot = 0;
                for (size_t k = 0; k < fOpen.size(); ++k)
                    if (fOpen[k] == fds[i].fd) slot = k;
                std::lock_guard<std::mutex> lock(fMutex);
                if (n > 0) {
                    auto& bytes = fBytes[fIndexOf[slot]];
                    bytes.insert(bytes.end(), chunk, chunk + n);
                } else {
                    fOpen.erase(fOpen.begin() + static_cast<long>(slot));
                    fIndexOf.erase(fIndexOf.begin() + static_cast<long>(slot));
                }
            }
        }
    }

    bool fReads;
    int fListen = -1;
    int fPort = 0;
    std::atomic<bool> fStopped{false};
    std::thread fThread;
    std::mutex fMutex;
    std::vector<int> fAccepted;                // every connection, closed by Stop
    std::vector<int> fOpen;                    // connections not yet at their end
    std::vector<size_t> fIndexOf;              // fOpen's entries in fBytes
    std::vector<std::vector<uint8_t>> fBytes;  // per connection
};

}  // namespace dal::test
