#include "integration/update/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::testing {

HttpsTestServer::HttpsTestServer() {
    // A client that hangs up early must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const auto made =
        runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", dir_.file("key.pem"), "-out", dir_.file("cert.pem"), "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (made.status != 0) {
        error_ = "openssl could not make a test certificate";
        return;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ctx_ = ctx;
    if (!ctx || SSL_CTX_use_certificate_file(ctx, dir_.file("cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, dir_.file("key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
        error_ = "the test certificate does not load";
        return;
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error_ = "no loopback listener";
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

HttpsTestServer::~HttpsTestServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsTestServer::serve(const std::string& path, CannedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

int HttpsTestServer::requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
}

void HttpsTestServer::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void HttpsTestServer::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

bool HttpsTestServer::waitForRequest(const std::string& path, int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counts_[path] >= count; });
}

void HttpsTestServer::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        answer(fd);
        close(fd);
    }
}

void HttpsTestServer::answer(int fd) {
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    std::string request;
    if (SSL_accept(ssl) == 1) {
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
    }
    const auto sp1 = request.find(' ');
    const auto sp2 = request.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
        const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
        CannedResponse response{404, "not found", {}, false};
        {
            std::unique_lock lock(mutex_);
            ++counts_[path];
            if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
            changed_.notify_all();
            changed_.wait(lock, [&] { return stopping_ || (!held_ && !response.silent); });
        }
        std::string out = "HTTP/1.1 " + std::to_string(response.status) +
                          " Canned\r\nContent-Length: " + std::to_string(response.body.size()) +
                          "\r\nConnection: close\r\n";
        for (const auto& h : response.headers) out += h + "\r\n";
        out += "\r\n" + response.body;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
}

}  // namespace kestrune::testing
