// Reading 100,000 small packets from a loopback socket pair: the packet layer over the TCP
// channel (whose read-ahead serves headers and short payloads from one large receive)
// against a plain loop that receives each header and each payload on its own, and against a
// loop that uses each packet in place in one large receive buffer.
// Counters: receive calls per run; the CPU time is the reading thread's.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "mysql/MySqlNet.h"
#include "net/CRVioTcp.h"

namespace {

constexpr int kPackets = 100000;
constexpr int kPayload = 24;  // a short row

std::vector<uint8_t> BuildStream() {
    std::vector<uint8_t> wire;
    wire.reserve(size_t(kPackets) * (4 + kPayload));
    for (int i = 0; i < kPackets; ++i) {
        uint8_t header[4] = {kPayload, 0, 0, uint8_t(i)};
        wire.insert(wire.end(), header, header + 4);
        for (int j = 0; j < kPayload; ++j) wire.push_back(uint8_t(1 + j));
    }
    return wire;
}

void SendAll(int fd, const std::vector<uint8_t>& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

// Counts receives and hands them to the real TCP channel.
class CountingChannel : public dal::TCRVio {
public:
    explicit CountingChannel(dal::TCRVio* inner) : fInner(inner) { TryConnect(); }
    void Connect() override {}
    int ReadNoWait(uint8_t* buffer, int offset, int count) override {
        ++receives;
        int n = fInner->ReadNoWait(buffer, offset, count);
        FLastErrorCode = fInner->GetLastErrorCode();
        FLastError = fInner->GetLastError();
        return n;
    }
    int WriteNoWait(const uint8_t* buffer, int offset, int count) override {
        return fInner->WriteNoWait(buffer, offset, count);
    }
    bool WaitForData(int ms) override { return fInner->WaitForData(ms); }

    long receives = 0;

private:
    dal::TCRVio* fInner;
};

// A listening channel, the accepted channel (reading side) and a raw writer socket.
struct LoopbackPair {
    dal::TCRVioTcp server;
    dal::TCRVioTcp* reader = nullptr;
    int writer = -1;

    LoopbackPair() {
        server.SetBindAddress(u"127.0.0.1");
        server.Bind();
        server.Listen(1);
        writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(server.GetLocalPort()));
        connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        server.BeginAccept(nullptr, nullptr);
        reader = server.EndAccept(nullptr);
        reader->SetReceiveTimeout(0);
    }
    ~LoopbackPair() { close(writer); }
};

void BM_PacketLayer(benchmark::State& state) {
    const std::vector<uint8_t> wire = BuildStream();
    LoopbackPair pair;
    dal::TMySqlNet net;
    auto channel = std::make_unique<CountingChannel>(pair.reader);
    CountingChannel* counting = channel.get();
    net.SetVio(std::move(channel));
    long receives = 0;
    for (auto _ : state) {
        std::thread writer([&] { SendAll(pair.writer, wire); });
        counting->receives = 0;
        net.NewCommand();
        long sum = 0;
        for (int i = 0; i < kPackets; ++i) {
            net.ReceiveRow();
            // As the row fetch uses a packet: where it lies, with its length.
            if (net.GetLength() > 0) sum += net.GetRow()[0];
        }
        benchmark::DoNotOptimize(sum);
        writer.join();
        receives = counting->receives;
    }
    state.counters["receives"] = double(receives);
    state.counters["packets"] = kPackets;
}
BENCHMARK(BM_PacketLayer)->Unit(benchmark::kMillisecond);

// The reference: one blocking receive for each header and each payload.
void BM_PlainReadLoop(benchmark::State& state) {
    const std::vector<uint8_t> wire = BuildStream();
    LoopbackPair pair;
    int fd = pair.reader->GetSocket();
    std::vector<uint8_t> payload(1 << 16);
    long receives = 0;
    for (auto _ : state) {
        std::thread writer([&] { SendAll(pair.writer, wire); });
        long calls = 0, sum = 0;
        for (int i = 0; i < kPackets; ++i) {
            uint8_t header[4];
            ++calls;
            if (recv(fd, header, 4, MSG_WAITALL) != 4) break;
            int length = header[0] | (header[1] << 8) | (header[2] << 16);
            ++calls;
            if (recv(fd, payload.data(), size_t(length), MSG_WAITALL) != length) break;
            sum += payload[0];
        }
        benchmark::DoNotOptimize(sum);
        writer.join();
        receives = calls;
    }
    state.counters["receives"] = double(receives);
    state.counters["packets"] = kPackets;
}
BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond);

// The in-place reference: large receives into one buffer, each complete packet used where it
// lies, and only the tail of a packet cut by the receive moved to the front.
void BM_InPlaceReadLoop(benchmark::State& state) {
    const std::vector<uint8_t> wire = BuildStream();
    LoopbackPair pair;
    int fd = pair.reader->GetSocket();
    std::vector<uint8_t> buffer(dal::TCRVio::ReadAheadSize);
    long receives = 0;
    for (auto _ : state) {
        std::thread writer([&] { SendAll(pair.writer, wire); });
        long calls = 0, sum = 0;
        size_t held = 0, at = 0;
        for (int i = 0; i < kPackets;) {
            if (held - at >= 4) {
                const uint8_t* p = buffer.data() + at;
                size_t length = p[0] | (p[1] << 8) | (p[2] << 16);
                if (held - at >= 4 + length) {
                    sum += p[4];
                    at += 4 + length;
                    ++i;
                    continue;
                }
            }
            std::memmove(buffer.data(), buffer.data() + at, held - at);
            held -= at;
            at = 0;
            ++calls;
            ssize_t n = recv(fd, buffer.data() + held, buffer.size() - held, 0);
            if (n <= 0) break;
            held += size_t(n);
        }
        benchmark::DoNotOptimize(sum);
        writer.join();
        receives = calls;
    }
    state.counters["receives"] = double(receives);
    state.counters["packets"] = kPackets;
}
BENCHMARK(BM_InPlaceReadLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
