#pragma once

// A web server stand-in on a loopback port: it accepts connections one after another and
// plays one script per connection, in order (a connection beyond the scripts is closed at
// once). A script reads the client's request and writes whatever reply the test needs,
// malformed or hostile ones included. Every request head it reads is recorded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

namespace testsupport {

class ScriptedHttpPeer {
public:
    // One accepted connection, as its script sees it.
    class Connection {
    public:
        Connection(ScriptedHttpPeer& peer, int fd) : fPeer(peer), fFd(fd) {}

        // The request head up to the empty line (recorded); empty when the client closed.
        std::string ReadHead() {
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && recv(fFd, &c, 1, 0) == 1)
                head += c;
            if (!head.empty()) fPeer.Record(head);
            return head;
        }
        // The body the head announces with Content-Length.
        std::string ReadBody(const std::string& head) {
            size_t at = head.find("Content-Length: ");
            if (at == std::string::npos) return {};
            size_t length = std::stoul(head.substr(at + 16));
            std::string body(length, '\0');
            size_t done = 0;
            while (done < length) {
                ssize_t n = recv(fFd, body.data() + done, length - done, 0);
                if (n <= 0) break;
                done += size_t(n);
            }
            body.resize(done);
            fPeer.RecordBody(body);
            return body;
        }
        // Head and body of one request.
        std::string ReadRequest() {
            std::string head = ReadHead();
            ReadBody(head);
            return head;
        }
        void Send(const std::string& bytes) {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = send(fFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return;
                done += size_t(n);
            }
        }
        // Waits until the client closes its end.
        void WaitClosed() {
            char c;
            while (recv(fFd, &c, 1, 0) > 0) {
            }
        }

    private:
        ScriptedHttpPeer& fPeer;
        int fFd;
    };
    using Script = std::function<void(Connection&)>;

    explicit ScriptedHttpPeer(std::vector<Script> scripts) : fScripts(std::move(scripts)) {
        fListener = testsupport::ListenOnLoopback(16, fPort);
        fThread = std::thread([this] { Serve(); });
    }
    ~ScriptedHttpPeer() {
        shutdown(fListener, SHUT_RDWR);
        fThread.join();
        close(fListener);
    }

    // Answers every request of a connection with `reply`, then closes it.
    static Script Reply(std::string reply) {
        return [reply = std::move(reply)](Connection& c) {
            c.ReadRequest();
            c.Send(reply);
        };
    }

    int Port() const { return fPort; }
    std::string Url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(fPort) + path;
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(fLock);
        return fRequests;
    }
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> lock(fLock);
        return fBodies;
    }
    int Accepted() {
        std::lock_guard<std::mutex> lock(fLock);
        return fAccepted;
    }

private:
    void Serve() {
        for (;;) {
            int fd = accept(fListener, nullptr, nullptr);
            if (fd < 0) return;
            size_t index;
            {
                std::lock_guard<std::mutex> lock(fLock);
                index = size_t(fAccepted++);
            }
            if (index < fScripts.size()) {
                Connection connection(*this, fd);
                fScripts[index](connection);
            }
            close(fd);
        }
    }
    void Record(const std::string& head) {
        std::lock_guard<std::mutex> lock(fLock);
        fRequests.push_back(head);
    }
    void RecordBody(const std::string& body) {
        std::lock_guard<std::mutex> lock(fLock);
        fBodies.push_back(body);
    }

    std::vector<Script> fScripts;
    int fListener = -1;
    int fPort = 0;
    std::mutex fLock;
    std::vector<std::string> fRequests;
    std::vector<std::string> fBodies;
    int fAccepted = 0;
    std::thread fThread;
};

}  // namespace testsupport
