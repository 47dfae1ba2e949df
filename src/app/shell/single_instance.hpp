#pragma once
// One host per user: the first process holds a lock in a private runtime folder and listens beside
// it for "activate"; a later one asks it to show its window and leaves. Only the same user may ask.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.hpp"

namespace kestrune {

// The folder for the lock and the socket: $XDG_RUNTIME_DIR/<app id>, else ~/.cache/<app id>/run.
// Created 0700; none when it exists but is not a folder of ours that only we can enter.
std::optional<std::string> singleInstanceDirectory(const std::string& appID);

class SingleInstance {
  public:
    enum class Outcome { first, activatedOther, failed };
    static constexpr auto kActivateWait = std::chrono::seconds(3);

    // first: this process is the one instance; activatedOther: another one runs and was asked
    // (answered or not within kActivateWait) to show itself; failed: no lock could be had. Needs no
    // executor, so a second launch leaves before it makes anything else: the socket is bound at once,
    // and a request that comes before listen() waits in its queue.
    static Outcome claim(const std::string& directory, std::unique_ptr<SingleInstance>& out);
    // The claim, then listen() on main.
    static Outcome claim(Executor& main, const std::string& directory, std::unique_ptr<SingleInstance>& out);
    ~SingleInstance();

    // Starts answering requests on main, which must outlive this object. Once only.
    void listen(Executor& main);

    // Main executor: another launch asked to be shown.
    std::function<void()> onActivate;

    SingleInstance(int lockFd, int listenFd);  // use claim()

  private:
    struct Client {
        TaskHandle read;
        TaskHandle timeout;
    };
    void accept();
    void readWord(int fd);
    void drop(int fd);
    Executor* main_ = nullptr;
    int lockFd_ = -1;
    int listenFd_ = -1;
    TaskHandle watch_;
    std::map<int, Client> clients_;
};

}  // namespace kestrune
