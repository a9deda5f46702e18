// The network side of velmar-scpi: one listening socket, the connections, their SCPI sessions,
// the bounds. One thread runs a poll() loop; every read is bounded (256 KiB per connection per
// round), every socket is non-blocking, so one slow or hostile client never holds up another,
// and the device is reached from this thread alone: commands of different clients never
// interleave inside one command.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Instrument.h"
#include "scpi/Session.h"
#include "scpi/Table.h"

namespace velmar_scpi {

struct ServerOptions {
    std::string listen = "127.0.0.1:5025"; // ADDR:PORT, [IPv6]:PORT; port 0 picks a free one
    std::size_t maxClients = 16;
    unsigned idleSeconds = 300; // a connection that sends nothing this long is closed
    mdac::scpi::Limits limits;
};

// Per-connection state the instrument's commands see (through Session::user).
struct Connection {
    std::string peer;     // "127.0.0.1:40312", "[::1]:40312"
    bool swapped = false; // FORMat:BORDer SWAPped: little-endian words in blocks
    bool real = false;    // FORMat:DATA REAL: float blocks for the preview instead of ASCII
    mdac::scpi::Session* session = nullptr;
};

// Splits "ADDR:PORT" or "[ADDR]:PORT"; false with *error when it is neither.
bool SplitListen(const std::string& s, std::string* host, std::string* port, std::string* error);

class Server : public Locks {
public:
    using LogFn = std::function<void(const std::string&)>;
    Server(const ServerOptions& opt, const mdac::scpi::Table& table, LogFn log);
    ~Server() override;

    // Binds and listens; error text on failure.
    std::string Listen();
    // The address actually bound ("127.0.0.1:5025").
    const std::string& Bound() const { return bound_; }
    // Serves until a byte arrives on stopFd (the signal handler's pipe); then closes every
    // connection.
    void Run(int stopFd);

    // The exclusive lock (SYSTem:LOCK): its owner or null; a lock dies with its connection.
    Connection* LockOwner() const override { return lockOwner_; }
    bool RequestLock(Connection* c) override;
    bool ReleaseLock(Connection* c) override;
    // Called for each new session (the instrument sets its condition hook).
    std::function<void(mdac::scpi::Session&)> prepare;
    // Called for each connection that ends in the middle of a block, and for each refusal.
    void Log(const std::string& line) { log_(line); }

private:
    struct Client;
    void Accept();
    // Reads once (bounded), feeds the session, writes what it can. False: close it.
    bool Service(Client& c, short revents);
    bool Flush(Client& c);
    void Drop(std::size_t index, const std::string& reason);
    void LogErrorsOf(Client& c, std::size_t before);

    ServerOptions opt_;
    const mdac::scpi::Table& table_;
    LogFn log_;
    int listenFd_ = -1;
    std::string bound_;
    std::vector<std::unique_ptr<Client>> clients_;
    Connection* lockOwner_ = nullptr;
};

} // namespace velmar_scpi
