#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// Answers every request on a loopback port with a 200 and a chunked body that never ends. It
// sends from a thread of its own, so it keeps sending however busy the client's thread is, until
// the client hangs up or keepSending says no.
class EndlessServer {
public:
    explicit EndlessServer(std::function<bool()> keepSending);
    ~EndlessServer();
    EndlessServer(const EndlessServer&) = delete;
    EndlessServer& operator=(const EndlessServer&) = delete;

    QString url(const QString& path) const;
    qint64 sent() const { return sent_; }
    int hangUps() const { return hangUps_; }  // clients that closed while it was sending

private:
    void serve();
    void answer(int client);

    std::function<bool()> keepSending_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> sent_{0};
    std::atomic<int> hangUps_{0};
    std::thread thread_;
};
