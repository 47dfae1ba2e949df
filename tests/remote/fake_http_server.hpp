#pragma once
// An HTTP/1.1 server on a test's own address: serves fixed answers by path and records every request,
// so a test can show what was fetched and what never was.
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string head;  // the request line and headers as received
    std::string body;
    // The value of the first header of that name (case-insensitive), or empty.
    std::string header(const std::string& name) const;
};

class FakeHttpServer {
  public:
    explicit FakeHttpServer(const std::string& address, std::uint16_t port = 0);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;
    // Answers for a path; other paths get 404.
    void serve(const std::string& path, int status, const std::string& body);
    std::vector<RecordedRequest> requests() const;

  private:
    struct Answer {
        int status;
        std::string body;
    };
    void loop();
    void handle(int client);
    std::string address_;
    int fd_ = -1;
    int stopFd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

}  // namespace kestrune::testing
