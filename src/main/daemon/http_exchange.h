// One exchange with the local service over cpp-httplib's client. The library writes the
// request and reads the answer's status line, headers and body framing; this class gives it
// a transport bounded by one total limit (main/daemon/deadline_stream.h) and reads the outcome
// as the request routine needs it: a failure before the answer's head is one error, a failure
// after it another.
#pragma once

#include <httplib.h>
#include <netinet/in.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"
#include "main/daemon/chunk_check.h"
#include "main/daemon/deadline_stream.h"
#include "main/daemon/http_client.h"

namespace yuvo {

class DaemonExchange : public httplib::ClientImpl {
  public:
    // At most this much may come before the answer's head is read whole.
    static constexpr std::size_t kMaxHeadBytes = 100 * 1024;

    // `address` an IPv4 address and port; `socket` new, non-blocking and not yet connected.
    DaemonExchange(const sockaddr_in& address, UniqueFd socket, Deadline deadline);

    // Sends one request (`target` as it goes on the request line, sent as given) and reads
    // the whole answer. The exchange is spent either way.
    // "desktop_daemon_unavailable": no status line and headers of a final answer came (an
    // interim answer other than "100 Continue" is none, nor a head whose Content-Length is
    // not one plain number); "desktop_daemon_response_invalid": the body could not be read
    // whole.
    Result<DaemonHttpAnswer> run(std::string_view method, const std::string& target,
                                 std::string_view token,
                                 const std::optional<std::string>& json_body);

  protected:
    bool create_and_connect_socket(Socket& socket, httplib::Error& error) override;
    // The bytes of the connected socket `fd`.
    virtual std::unique_ptr<httplib::Stream> open_stream(int fd);

  private:
    bool process_socket(const Socket& socket,
                        std::function<bool(httplib::Stream& strm)> callback) override;

    sockaddr_in address_;
    UniqueFd socket_;  // until connected; the library closes it after that
    Deadline deadline_;
    bool head_read_ = false;
    std::optional<ChunkCheck> chunks_;  // while a chunked body is read
};

}  // namespace yuvo
