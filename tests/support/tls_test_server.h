// A loop-back HTTPS server for the update tests: a throwaway certificate authority and a
// 127.0.0.1 certificate made by the openssl tool once per test process, and handlers the
// test scripts. Transfers that a test stalls are released when the server stops. Debian's
// cpp-httplib is built with TLS; its pkg-config flags turn it on here too.
#pragma once

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace yuvo::test_support {

struct TestCertificates {
    std::filesystem::path dir;
    std::string ca_file() const { return (dir / "ca.pem").string(); }
    std::string cert_file() const { return (dir / "leaf.pem").string(); }
    std::string key_file() const { return (dir / "leaf.key").string(); }
};

// Made once and kept for the process; the folder goes when the process ends.
inline const TestCertificates& test_certificates() {
    static const TestCertificates certs = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "yuvo-ca-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        TestCertificates c{pattern};
        const std::string d = "'" + pattern + "'";
        const std::string script =
            "cd " + d +
            " && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj '/CN=YuvoAI Test CA' >/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr "
            "-subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out leaf.pem -days 2 -extfile ext.cnf >/dev/null 2>&1";
        if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
        static struct Cleanup {
            std::string dir;
            ~Cleanup() {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        } cleanup{pattern};
        return c;
    }();
    return certs;
}

class TlsTestServer {
  public:
    TlsTestServer()
        : server_(test_certificates().cert_file().c_str(), test_certificates().key_file().c_str()) {
        if (!server_.is_valid()) throw std::runtime_error("TLS server");
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("bind");
    }
    ~TlsTestServer() { stop(); }
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    httplib::Server& routes() { return server_; }
    void start() {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket is bound and listening already: connections wait in its backlog.
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // Blocks a handler until the server stops or `limit` passes.
    void stall(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, limit, [this] { return stopping_; });
    }

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
};

}  // namespace yuvo::test_support
