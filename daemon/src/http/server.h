// The HTTP side: token check, request log, scripted faults, then the routes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "http/control.h"
#include "http/request_log.h"
#include "http/stopper.h"
#include "routes/routes.h"

namespace httplib {
class Server;
}

namespace standin {

class AcceptLoops;
class ConnectionThreads;

struct ServerContext {
    Service& service;
    std::filesystem::path runtime_dir;
    RequestLog& log;
    std::vector<std::string> secrets;  // never written to the log
    Stopper& stopper;
    ControlCache control{};
};

class HttpServer {
  public:
    explicit HttpServer(ServerContext& context);
    ~HttpServer();

    // Listening on the service origin (endpoint.h) when this succeeds; connections wait in the
    // backlog until `serve` runs.
    yuvo::Result<void> bind();
    // Blocks until `stop`.
    bool serve();
    void stop();

  private:
    ServerContext& context_;
    std::unique_ptr<httplib::Server> server_;
    int listen_fd_ = -1;
    std::unique_ptr<ConnectionThreads> threads_;
    std::unique_ptr<AcceptLoops> loops_;
};

}  // namespace standin
