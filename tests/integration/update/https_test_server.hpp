#pragma once
// A small HTTPS server on 127.0.0.1 for one test, with a certificate made for it: canned answers by
// path, a count of requests, and answers that can be held back until the test lets them go.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace kestrune::testing {

struct CannedResponse {
    int status = 200;
    std::string body;
    std::vector<std::string> headers;  // "Location: ..." and the like
    bool silent = false;               // never answers
};

class HttpsTestServer {
  public:
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    bool ok() const { return port_ != 0; }
    const std::string& error() const { return error_; }
    // The certificate to trust (it is its own authority).
    std::string caFile() const { return dir_.file("cert.pem"); }
    std::string url(const std::string& path) const;
    std::uint16_t port() const { return port_; }

    void serve(const std::string& path, CannedResponse response);
    int requests(const std::string& path);
    // Held answers wait until release().
    void hold();
    void release();
    // Blocks until a request for path has arrived (and is maybe being held).
    bool waitForRequest(const std::string& path, int count, std::chrono::milliseconds timeout);

  private:
    void run();
    void answer(int fd);

    TempDir dir_;
    std::string error_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    void* ctx_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, CannedResponse> routes_;
    std::map<std::string, int> counts_;
    bool held_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kestrune::testing
