// velmar-scpi: the DAC as a network instrument. It opens one module and DAC service on a board
// (private, or a named board shared with velmarctl and Python) and serves it with SCPI over a
// raw TCP socket, in the foreground, until SIGINT or SIGTERM.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "HostkitBackend.h"
#include "Instrument.h"
#include "Server.h"
#include "hostkit/Process.h"
#include "scpi/Table.h"

#ifndef VELMAR_SCPI_VERSION
#define VELMAR_SCPI_VERSION "0.0.0"
#endif

namespace {

// OnSignal writes to end 1 and Server::Run waits on end 0. The pair is global because a signal
// handler is given nothing but the signal number.
int g_stopPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed; logging
// or closing connections here could deadlock. The byte's value carries nothing: its arrival is
// what ends Server::Run.
void OnSignal(int) {
    const char b = 1;
    const ssize_t r = write(g_stopPipe[1], &b, 1);
    (void)r;
}

// One line on standard error; what a client sent appears in it only as printable ASCII.
void Log(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) {
            c = '?';
        }
    }
    std::fprintf(stderr, "velmar-scpi: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    velmar_scpi::ServerOptions so;
    velmar_scpi::DeviceOptions dopt;
    std::string settings = ".";
    // These start from the defaults in Limits, so an option that is not given changes nothing when
    // they are written back after parsing.
    uint64_t maxBlock = so.limits.maxBlock;
    std::size_t maxLine = so.limits.maxUnit;

    CLI::App app("velmar-scpi: the EKODACVelmar DAC as a network instrument: SCPI over a raw "
                 "TCP socket (IEEE 488.2 common commands, the SCPI error queue, binary blocks), "
                 "for PyVISA (TCPIP::<host>::5025::SOCKET) and any test-bench script",
                 "velmar-scpi");
    app.set_version_flag("--version", std::string("velmar-scpi ") + VELMAR_SCPI_VERSION);
    app.add_option("--listen", so.listen,
                   "address and port to listen on; [ADDR]:PORT for IPv6; port 0 picks a free one "
                   "(default 127.0.0.1:5025, loopback only)")
        ->type_name("ADDR:PORT")
        ->check(CLI::Validator(
            [](std::string& v) {
                // CLI11 takes an empty string from a validator as success and any other text as
                // the error to show, so the text from SplitListen reaches the user as it is.
                std::string h, p, e;
                return velmar_scpi::SplitListen(v, &h, &p, &e) ? std::string() : e;
            },
            "", ""));
    app.add_option("--board", dopt.board,
                   "a named board shared with velmarctl --board and Python (default: a private "
                   "board of this server)")
        ->type_name("NAME");
    app.add_option("--lib", dopt.lib, "driver library (default: the one beside the program)")
        ->type_name("PATH");
    app.add_option("--settings", settings,
                   "the one folder MMEMory:STORe/LOAD may use: plain file names in it, no links "
                   "(default: the working folder)")
        ->type_name("DIR");
    app.add_option("--max-clients", so.maxClients,
                   "connections at once; more are refused and closed (default 16)")
        ->check(CLI::Range(1, 1000));
    app.add_option("--idle", so.idleSeconds,
                   "seconds a connection may send nothing before it is closed (default 300)")
        ->check(CLI::Range(1, 86400));
    app.add_option("--max-line", maxLine,
                   "longest message unit in bytes, blocks not counted: past it -363 (default "
                   "1048576)")
        ->check(CLI::Range(256, 1 << 30));
    // The upper end is the largest length that the nine-digit length field of an IEEE 488.2
    // definite-length block can state.
    app.add_option("--max-block", maxBlock,
                   "largest block in bytes: a longer one is -223 and the connection is closed "
                   "(default 268435456)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{999999999}));
    app.add_option("--keep", dopt.keepBytes,
                   "bytes of the last waveform kept for TRACe? and TRACe:PREView? (default "
                   "16777216)");
    app.footer("Stops on SIGINT or SIGTERM: connections are closed, the module is cleaned up, a "
               "named board stays as velmarctl leaves it. One log line per connection and per "
               "refused request on standard error. Raw-socket SCPI has no authentication: "
               "listen on other than loopback only on a trusted network. docs/SCPI.md has the "
               "commands.\nExit status: 0 stopped by a signal, 1 the device or the socket "
               "could not be opened, 2 usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version also arrive here as exceptions, and exit() returns 0 for them after
        // printing. The library's various error codes are folded into the one documented status 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    so.limits.maxUnit = maxLine;
    so.limits.maxBlock = maxBlock;

    std::error_code ec;
    // canonical() resolves links and fails when the path does not exist; with ec it reports that
    // instead of throwing. The result is absolute, so it does not depend on the working folder
    // later on.
    const std::filesystem::path dir = std::filesystem::canonical(settings, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "velmar-scpi: --settings %s: not a folder\n", settings.c_str());
        return 2;
    }
    // A named board is served by velmarctl, not by this program, so its path is built from the
    // folder this executable is in.
    std::string self = mdac::testbed::SelfPath();
    dopt.boardProgram = (std::filesystem::path(self).parent_path() / "velmarctl").string();

    // The pipe has to exist before the handlers are installed, since OnSignal writes to it. A
    // signal that comes while the device is still being opened leaves its byte in the pipe, and
    // Run then stops as soon as it looks.
    if (pipe(g_stopPipe) != 0) {
        Log(std::string("pipe: ") + std::strerror(errno));
        return 1;
    }
    // Programs started from here by exec must not inherit the pipe ends.
    fcntl(g_stopPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(g_stopPipe[1], F_SETFD, FD_CLOEXEC);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a socket whose peer has gone would otherwise end the whole process; with the
    // signal ignored the write fails with EPIPE and concerns that connection alone.
    signal(SIGPIPE, SIG_IGN);

    std::string err;
    // The device is opened before the socket, so no client can connect to a server that has no
    // device. It is also declared before ctx, table and server, which use it, and is therefore
    // destroyed after them.
    std::unique_ptr<velmar_scpi::Backend> device = velmar_scpi::OpenHostkitBackend(dopt, &err);
    if (!device) {
        Log("cannot open the device: " + err);
        return 1;
    }
    velmar_scpi::InstrumentContext ctx;
    ctx.device = device.get();
    ctx.settingsDir = dir.string();
    ctx.log = Log;
    // The rows reach the lock through ctx.locks, which is the server once it exists.
    const mdac::scpi::Table table(velmar_scpi::InstrumentRows(ctx));
    velmar_scpi::Server server(so, table, Log);
    ctx.locks = &server;
    server.prepare = [&device](mdac::scpi::Session& s) {
        // OPERation bit 8: the output is enabled.
        s.updateConditions = [&device](mdac::scpi::StatusRegisters& st) {
            // When Enabled() has no answer the condition is given as 0, the same as for an output
            // that is off. 0x100 is 1 << 8.
            const velmar_scpi::Got<bool> on = device->Enabled();
            st.operation.SetCondition(on.have && on.value ? 0x100 : 0);
        };
    };
    err = server.Listen();
    if (!err.empty()) {
        Log(err);
        return 1;
    }
    const velmar_scpi::Identity id = device->Identify();
    char pid[16];
    std::snprintf(pid, sizeof pid, "0x%X", id.pid);
    // Bound() and not so.listen: with port 0 only the bound address tells which port was picked.
    Log("listening on " + server.Bound() + " (" + id.model + " pid " + pid + ", " +
        (id.board.empty() ? std::string("private board") : "board " + id.board) + ", settings in " +
        ctx.settingsDir + ")");
    server.Run(g_stopPipe[0]);
    Log("stopped");
    return 0;
}
