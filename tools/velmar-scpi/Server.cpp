/*
 * Runs a single-threaded TCP server that feeds received bytes to one SCPI session per connection
 * and sends back what the session queues as output. Listen must succeed first; Run then loops over
 * poll, serving the open connections, dropping finished or idle ones and accepting new ones until
 * stopFd signals. Input goes from recv into Session::Feed, and answers leave through Flush, which
 * keeps whatever the socket does not take for a later round. All connections share one lock,
 * identified by the address of the owner's Connection, which each session consults through its
 * mayChange hook and Drop releases.
 */
#include "Server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmar_scpi {

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound of one recv; as Service reads once per round, a client sending a large block cannot
// keep the others waiting for its whole length.
constexpr std::size_t kReadChunk = 256 * 1024;
// Refusals logged per connection; past it one line says the rest are not logged.
constexpr unsigned kLoggedRefusals = 50;

std::string PeerName(const sockaddr_storage& ss) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "?";
}

// Accept and Flush loop until the call would block, so a blocking descriptor would stall every
// connection.
void NonBlocking(int fd) {
    const int fl = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

// Held by unique_ptr so its address survives growth of the client list: the session's hooks, its
// user pointer and the lock owner all point into it. conn is declared before session and so
// outlives it on destruction.
struct Server::Client {
    int fd = -1;
    Connection conn;
    std::unique_ptr<mdac::scpi::Session> session;
    Clock::time_point opened, lastInput;
    uint64_t bytesIn = 0, bytesOut = 0;
    unsigned refusals = 0;
    bool eof = false;
    ~Client() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Splits at the colon before the port. "[::1]:5025" gives host "::1" and port "5025"; a bare
// "::1:5025" is refused because its first and last colons differ, leaving the split ambiguous. On
// failure *host may already be overwritten.
bool SplitListen(const std::string& s, std::string* host, std::string* port, std::string* error) {
    std::size_t colon;
    if (!s.empty() && s[0] == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') {
            *error = "'" + s + "': an IPv6 address is written [ADDR]:PORT";
            return false;
        }
        *host = s.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = s.rfind(':');
        if (colon == std::string::npos || s.find(':') != colon) {
            *error = "'" + s + "': expected ADDR:PORT (an IPv6 address in brackets)";
            return false;
        }
        *host = s.substr(0, colon);
    }
    *port = s.substr(colon + 1);
    // The order matters: at most five characters, all digits, are established before std::stoul
    // runs, so it can neither throw nor overflow. "99999" gets that far and fails the range test.
    if (host->empty() || port->empty() || port->size() > 5 ||
        port->find_first_not_of("0123456789") != std::string::npos || std::stoul(*port) > 65535) {
        *error = "'" + s + "': the port is a number from 0 to 65535 after the address";
        return false;
    }
    return true;
}

Server::Server(const ServerOptions& opt, const mdac::scpi::Table& table, LogFn log)
    : opt_(opt), table_(table), log_(std::move(log)) {}

Server::~Server() {
    clients_.clear();
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
}

// Returns an empty string on success, otherwise the error text. The resolved addresses are tried
// in order and the first that binds is the only one used; if none does, the reason reported is
// that of the last attempt.
std::string Server::Listen() {
    std::string host, port, error;
    if (!SplitListen(opt_.listen, &host, &port, &error)) {
        return error;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (gai != 0) {
        return "listen address " + host + ": " + gai_strerror(gai);
    }
    std::string why;
    for (addrinfo* ai = res; ai != nullptr && listenFd_ < 0; ai = ai->ai_next) {
        const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const int one = 1;
        // Lets a restarted server bind again while connections of the previous run linger in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (ai->ai_family == AF_INET6) {
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        }
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 64) != 0) {
            why = std::strerror(errno);
            close(fd);
            continue;
        }
        NonBlocking(fd);
        listenFd_ = fd;
    }
    freeaddrinfo(res);
    if (listenFd_ < 0) {
        return "cannot listen on " + opt_.listen + ": " + why;
    }
    // Read back from the socket because port 0 lets the system choose one; bound_ then holds the
    // real port.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
    bound_ = PeerName(ss);
    return {};
}

// Asking again as the owner succeeds and is not counted, so a single release frees the lock.
bool Server::RequestLock(Connection* c) {
    if (lockOwner_ == nullptr) {
        lockOwner_ = c;
    }
    return lockOwner_ == c;
}

bool Server::ReleaseLock(Connection* c) {
    if (lockOwner_ != c) {
        return false;
    }
    lockOwner_ = nullptr;
    return true;
}

void Server::Accept() {
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const int fd = accept(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                log_("accept: " + std::string(std::strerror(errno)) + "; connection left waiting");
            }
            return;
        }
        const std::string peer = PeerName(ss);
        // Accepted and closed at once rather than left in the queue, where it would keep the
        // listening socket readable and wake poll continually.
        if (clients_.size() >= opt_.maxClients) {
            log_(peer + ": refused, already " + std::to_string(clients_.size()) +
                 " connections (--max-clients)");
            close(fd);
            continue;
        }
        NonBlocking(fd);
        const int one = 1;
        // Sends short answers immediately instead of holding them back to be merged with later
        // data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Room for a block's next bytes while the device takes the last piece.
        const int rcvbuf = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->conn.peer = peer;
        c->session = std::make_unique<mdac::scpi::Session>(table_, opt_.limits);
        c->conn.session = c->session.get();
        c->session->user = &c->conn;
        // The hooks may keep this raw pointer because the session holding them belongs to the same
        // Client.
        Client* raw = c.get();
        c->session->mayChange = [this, raw](std::string* why) {
            if (lockOwner_ == nullptr || lockOwner_ == &raw->conn) {
                return true;
            }
            *why = "the instrument is locked by " + lockOwner_->peer;
            return false;
        };
        c->session->onError = [this, raw](int code, const std::string& detail) {
            // Refusals 1 to 50 are logged in full, the 51st produces the closing notice, and later
            // ones only count.
            if (++raw->refusals <= kLoggedRefusals) {
                log_(raw->conn.peer + ": " + std::to_string(code) + " " +
                     mdac::scpi::CodeText(code) + (detail.empty() ? "" : "; " + detail));
            } else if (raw->refusals == kLoggedRefusals + 1) {
                log_(raw->conn.peer + ": further refusals of this connection are not logged");
            }
        };
        if (prepare) {
            prepare(*c->session);
        }
        c->opened = c->lastInput = Clock::now();
        clients_.push_back(std::move(c));
    }
}

// True means the connection is still usable, not that everything was sent. With 1000 bytes queued
// and 600 taken before the socket is full, 400 stay in the output and Run asks for POLLOUT.
bool Server::Flush(Client& c) {
    std::string& out = c.session->output();
    std::size_t sent = 0;
    while (sent < out.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the process.
        const ssize_t n = send(c.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    c.bytesOut += sent;
    out.erase(0, sent);
    return true;
}

bool Server::Service(Client& c, short revents) {
    // Hang-ups and errors also go through recv, which delivers any remaining data first and then
    // reports the end or the failure.
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.eof) {
        static thread_local std::vector<char> buf(kReadChunk);
        const ssize_t n = recv(c.fd, buf.data(), buf.size(), 0);
        if (n > 0) {
            c.bytesIn += static_cast<uint64_t>(n);
            c.lastInput = Clock::now();
            c.session->Feed(buf.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK)) {
            c.eof = true;
            c.session->Eof();
        }
    }
    if (!Flush(c)) {
        return false;
    }
    if (c.session->closing()) {
        return false;
    }
    // A client may close its sending side and still read, so after end of input the connection
    // stays until its queued answers are gone.
    return !(c.eof && c.session->output().empty());
}

// Eof runs while the client still holds any lock it had. The lock must be cleared before the
// erase, which destroys the Client and would leave lockOwner_ dangling.
void Server::Drop(std::size_t index, const std::string& reason) {
    Client& c = *clients_[index];
    if (!c.eof) {
        c.session->Eof(); // aborts an open block; the connection is going
    }
    if (lockOwner_ == &c.conn) {
        lockOwner_ = nullptr;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - c.opened).count();
    char line[512];
    std::snprintf(
        line, sizeof line, "%s: connection closed (%s) after %.1f s, %llu bytes in, %llu out",
        c.conn.peer.c_str(), reason.c_str(), secs, static_cast<unsigned long long>(c.bytesIn),
        static_cast<unsigned long long>(c.bytesOut));
    log_(line);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Server::Run(int stopFd) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        // Fixed layout: stop descriptor at 0, listener at 1, client i at i + 2. The serving loop
        // relies on it, so clients_ must not change between poll and that loop's end.
        fds.push_back(pollfd{stopFd, POLLIN, 0});
        fds.push_back(pollfd{listenFd_, POLLIN, 0});
        const auto now = Clock::now();
        int timeoutMs = 1000;
        for (const auto& c : clients_) {
            // An ended stream stays readable, so asking for POLLIN after eof would make poll
            // return at once every time.
            short ev = c->eof ? 0 : POLLIN;
            if (!c->session->output().empty()) {
                ev |= POLLOUT;
            }
            fds.push_back(pollfd{c->fd, ev, 0});
            const auto left = c->lastInput + std::chrono::seconds(opt_.idleSeconds) - now;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            // Sleeps until the nearest idle deadline, at most 1000 ms. The cast drops fractions,
            // so 1 ms is added to avoid waking just before the deadline: 499.6 ms left becomes
            // 499, then 500. An overdue client gives 0, as a negative value would make poll wait
            // forever.
            timeoutMs =
                static_cast<int>(std::max<long long>(0, std::min<long long>(timeoutMs, ms + 1)));
        }
        const int r = poll(fds.data(), fds.size(), timeoutMs);
        // After EINTR the round goes on with revents still zero, so only the idle check has
        // effect.
        if (r < 0 && errno != EINTR) {
            log_(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        // Each connection is served once per round, in order, then new ones are accepted.
        const std::size_t served = clients_.size();
        // Reasons are collected first, an empty one meaning keep, so that indices still match fds
        // while clients are served.
        std::vector<std::string> drop(served);
        for (std::size_t i = 0; i < served; ++i) {
            Client& c = *clients_[i];
            const short rev = fds[i + 2].revents;
            if (rev != 0 && !Service(c, rev)) {
                drop[i] = c.session->closing() ? c.session->closeReason()
                                               : (c.eof ? "the client closed it" : "send failed");
            } else if (Clock::now() - c.lastInput >= std::chrono::seconds(opt_.idleSeconds)) {
                drop[i] = "idle for " + std::to_string(opt_.idleSeconds) + " s";
            }
        }
        // Runs backwards because Drop erases from the vector: removing 3 before 1 leaves index 1
        // valid.
        for (std::size_t i = served; i-- > 0;) {
            if (!drop[i].empty()) {
                Drop(i, drop[i]);
            }
        }
        if (fds[1].revents != 0) {
            Accept();
        }
    }
    while (!clients_.empty()) {
        Drop(clients_.size() - 1, "the server stops");
    }
}

} // namespace velmar_scpi
