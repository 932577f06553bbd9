// Four threads, each with a connection of its own, share at most two server sessions through
// the pool: Connect takes a session from the pool, Disconnect gives it back.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Example.h"
#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"

int main() {
    return example::Main([] {
        constexpr int threads = 4;
        constexpr int uses = 25;
        std::atomic<int> done{0};
        std::atomic<int> failures{0};
        std::mutex lock;
        std::set<std::string> sessions;  // the server's ids of the sessions used
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                // A connection and its datasets belong to one thread at a time; the pool
                // behind them is shared by every thread.
                auto db = example::NewConnection();
                db->GetPoolingOptions().MaxPoolSize = 2;
                db->SetPooling(true);
                std::unique_ptr<dal::TMyQuery> query(platform::Create<dal::TMyQuery>());
                query->SetConnection(db.get());
                query->GetSQL().SetText(u"SELECT CONNECTION_ID() AS id");
                for (int i = 0; i < uses; ++i) {
                    try {
                        db->Connect();
                        query->Open();
                        std::string id =
                            platform::Utf16ToUtf8(query->FieldByName(u"id")->GetAsString());
                        query->Close();
                        db->Disconnect();  // back to the pool, still logged in
                        std::lock_guard<std::mutex> guard(lock);
                        sessions.insert(id);
                        ++done;
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "%s\n", e.what());
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        std::printf("%d uses over %zu sessions\n", done.load(), sessions.size());
        example::Check(failures == 0 && done == threads * uses, "every use succeeds");
        example::Check(!sessions.empty() && sessions.size() <= 2, "at most two sessions");
    });
}
