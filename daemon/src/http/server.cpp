#include "http/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "duplex/duplex_stream_http.h"
#include "ground/secrets.h"
#include "http/accept_loops.h"
#include "http/connection_threads.h"
#include "http/control.h"
#include "http/endpoint.h"
#include "http/peer_wait.h"
#include "http/stream_http.h"
#include "seed/bench_repository.h"
#include "seed/seeded_chats.h"
#include "world/chat_edits.h"

namespace standin {

namespace {

using namespace std::chrono_literals;

// A hang is never answered while the client waits, but a thread is not held forever.
constexpr auto kHangLimit = 15min;

uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// A text cut inside a character must not take the whole answer down with it.
std::string json_text(const yuvo::Json& body) {
    return body.dump(-1, ' ', false, yuvo::Json::error_handler_t::replace);
}

void set_json(httplib::Response& res, const Answer& answer) {
    res.status = answer.status;
    res.set_content(answer.text ? *answer.text : json_text(answer.body), "application/json");
}

// The body goes out `delay` after the headers, unless the client leaves first.
void set_slow_body(httplib::Response& res, const httplib::Request& req, std::string body,
                   const std::string& content_type, std::chrono::milliseconds delay,
                   const std::atomic<bool>& stopping) {
    auto shared = std::make_shared<std::string>(std::move(body));
    const size_t size = shared->size();
    res.set_content_provider(
        size, content_type,
        [shared, delay, &stopping, addr = req.remote_addr, port = req.remote_port](
            size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset == 0 &&
                wait_while_connected(addr, port, delay, stopping) != WaitEnd::elapsed)
                return false;
            return sink.write(shared->data() + offset, length);
        });
}

void handle(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string_view target = req.target;
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string header(kTokenHeader);
    std::optional<std::string> token;
    if (req.has_header(header)) token = req.get_header_value(header);

    LoggedRequest logged{req.method, req.target, std::nullopt, req.body, token};
    if (req.has_header("Content-Type")) logged.content_type = req.get_header_value("Content-Type");
    if (req.has_header("Origin")) logged.origin = req.get_header_value("Origin");
    ctx.log.append(log_entry(logged, now_ms(), ctx.secrets));

    // A page reads the run and voice streams itself and cannot send the token: their tickets
    // stand in.
    std::optional<std::string> stream, duplex;
    if (req.method == "GET") {
        stream = stream_run(path);
        duplex = duplex_stream_chat(path);
    }
    if (stream || duplex) allow_own_origin(req, res);

    auto control = ctx.control.read(ctx.runtime_dir);
    if (!control)
        return set_json(res, failure(500, "stand_in_control_invalid: " + control.error()));

    if (!stream && !duplex && (!token || !secret_equals(*token, ctx.service.instance.ipc_token)))
        return set_json(res, failure(401, "desktop_ipc_token_invalid"));

    const auto& stopping = ctx.stopper.stopping();
    apply_chat_edits(ctx.service.world, control->chat_edits);
    apply_screen_control(ctx.service.computer, control->screen);
    if (control->bench_repository) add_bench_repository(ctx.service.world);
    if (control->seed_chats > 0) add_seeded_chats(ctx.service.world, control->seed_chats);
    const size_t mark = target.find('?');
    const FaultRule* rule = find_rule(
        *control, req.method, path, mark == std::string_view::npos ? "" : target.substr(mark + 1));
    if (rule && rule->delay_ms > 0)
        wait_while_connected(req.remote_addr, req.remote_port,
                             std::chrono::milliseconds(rule->delay_ms), stopping);
    if (rule && rule->hang) {
        auto end = wait_while_connected(req.remote_addr, req.remote_port, kHangLimit, stopping);
        // Nobody reads this unless the limit ran out.
        return set_json(res, failure(end == WaitEnd::elapsed ? 504 : 503, "stand_in_hang_ended"));
    }

    std::string body, content_type = "application/json";
    bool shutdown = false;
    if (rule && rule->status) {
        res.status = *rule->status;
        body = rule->body;
        content_type = rule->content_type;
    } else if (stream || duplex) {
        if (rule)
            for (const auto& [name, value] : rule->headers) res.set_header(name, value);
        auto refused = stream
                           ? serve_stream(ctx.service.world, *stream, req, res, stopping)
                           : serve_duplex_stream(ctx.service.world, *duplex,
                                                 control->duplex_scripts.get(), req, res, stopping);
        if (refused) set_json(res, *refused);
        return;
    } else {
        Routed routed =
            route(ctx.service, Call{req.method, target, req.body, control->ping_instance_id,
                                    control->run_ms, control->run_scripts, control->ticket_ttl_ms,
                                    control->transcripts, control->duplex_scripts});
        res.status = routed.answer.status;
        body = routed.answer.text ? std::move(*routed.answer.text) : json_text(routed.answer.body);
        shutdown = routed.shutdown;
    }
    if (rule)
        for (const auto& [name, value] : rule->headers) res.set_header(name, value);
    if (rule && rule->body_delay_ms > 0) {
        set_slow_body(res, req, std::move(body), content_type,
                      std::chrono::milliseconds(rule->body_delay_ms), stopping);
    } else {
        res.body = std::move(body);
        if (!content_type.empty()) res.set_header("Content-Type", content_type);
    }
    if (shutdown) ctx.stopper.request_stop(150ms);
}

}  // namespace

HttpServer::HttpServer(ServerContext& context)
    : context_(context),
      server_(std::make_unique<httplib::Server>()),
      threads_(std::make_unique<ConnectionThreads>()),
      loops_(std::make_unique<AcceptLoops>(*threads_)) {
    auto& svr = *server_;
    svr.new_task_queue = [this] { return loops_->new_queue(); };
    // The library's default adds SO_REUSEPORT, which would let a second stand-in bind the
    // same port and take half of the first one's connections. SO_REUSEADDR alone still lets
    // a restart bind while old connections linger in TIME_WAIT.
    svr.set_socket_options([this](int fd) {
        listen_fd_ = fd;
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Headers and body go out in separate writes; without this, Nagle's algorithm holds
    // the body back until the client's delayed acknowledgement.
    svr.set_tcp_nodelay(true);
    // Every request of the client comes on a new connection; nothing gains from keeping one.
    svr.set_keep_alive_max_count(1);

    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        handle(context_, req, res);
    };
    svr.Get(".*", handler);
    svr.Post(".*", handler);
    svr.Patch(".*", handler);
    svr.Put(".*", handler);
    svr.Delete(".*", handler);
    svr.Options(".*", handler);

    // Answers the library makes itself (a malformed request, an unknown method) get a JSON
    // body too. Requests that reached our handler have their route match set; their
    // answers, scripted ones included, are left exactly as made.
    svr.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            if (!req.matches.empty()) return httplib::Server::HandlerResponse::Unhandled;
            set_json(res, failure(res.status, "http_" + std::to_string(res.status)));
            return httplib::Server::HandlerResponse::Handled;
        }));
    svr.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            set_json(res, failure(500, "stand_in_internal_error"));
        });
}

HttpServer::~HttpServer() = default;

yuvo::Result<void> HttpServer::bind() {
    if (!server_->bind_to_port(std::string(kHost), kPort))
        return yuvo::fail("cannot listen on " + std::string(kHost) + ":" + std::to_string(kPort) +
                          " (taken by another process?)");
    // The library listens with a backlog of 5; tests open dozens of connections at once,
    // and a full backlog drops them into the client's one-second SYN retry.
    if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
    return {};
}

bool HttpServer::serve() {
    const bool served = loops_->run(*server_);
    threads_->shutdown();
    return served;
}

void HttpServer::stop() {
    server_->stop();
}

}  // namespace standin
