// velmar-scpi against what the machine's loopback does, side by side in one run:
//   - round trips of *IDN? and of a register command (OUTP:MASK?, DAC_CMD_GET_CHAN_MASK) next
//     to a bare TCP echo of the same bytes (median and 99th percentile, rounds interleaved);
//   - a 1M-sample (2 MiB) block upload next to the same bytes into a bare socket that reads
//     and drops them;
//   - 16 clients at once: the aggregate command rate against one client alone, and the slowest
//     client's rate against the fastest;
//   - the server's peak memory (VmHWM) during a 64 MiB upload, with the default kept copy of
//     16 MiB and with --keep 0.
// The echo and sink servers are threads of this program, written as plainly as a socket
// allows, so that the comparison is with the loopback itself.
//   bin/scpi_bench bin/velmar-scpi [rounds]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Exits the process instead of returning, so callers carry on without an error path of their own;
// from a serving thread it ends the whole run as well.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "scpi_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Returns a connected loopback socket that the caller has to close.
int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Die("connect");
    }
    // Nagle's algorithm would hold a small segment back while earlier data is unacknowledged, and
    // that wait would show up in the measured times.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send may accept only part of the buffer, so the loop moves on by what was taken until nothing is
// left. MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
void SendAll(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t k = send(fd, c, n, MSG_NOSIGNAL);
        if (k <= 0) {
            Die("send");
        }
        c += k;
        n -= static_cast<size_t>(k);
    }
}

// Reads up to and including the next newline.
std::string ReadLine(int fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        const ssize_t k = recv(fd, buf, sizeof buf, 0);
        if (k <= 0) {
            Die("recv");
        }
        s.append(buf, static_cast<size_t>(k));
        // Only the last received byte is examined, so callers keep one request outstanding at a
        // time: the newline of its reply is then the end of the stream so far. A reply split over
        // several segments just keeps the loop going.
        if (s.back() == '\n') {
            return s;
        }
    }
}

// The port stays 0 in the zeroed address, so the kernel picks a free one; getsockname then fetches
// the number for the caller.
int Listener(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        Die("listen");
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Echo: every byte back. Sink: reads the bytes up to a newline after the announced count
// ("<count>\n<bytes>") and answers "1\n".
void ServeBare(int lfd, bool sink) {
    // Each connection gets a detached thread that owns its socket and closes it when the peer
    // hangs up; the loop itself ends only when accept fails.
    for (;;) {
        const int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([fd, sink] {
            std::vector<char> buf(64 * 1024);
            // Bytes of the block still to come; 0 means the count line is being read. Both this
            // and head outlive a single recv, because the stream may be cut in the middle of a
            // count or a block.
            uint64_t want = 0;
            std::string head;
            for (;;) {
                const ssize_t k = recv(fd, buf.data(), buf.size(), 0);
                if (k <= 0) {
                    break;
                }
                if (!sink) {
                    SendAll(fd, buf.data(), static_cast<size_t>(k));
                    continue;
                }
                size_t i = 0;
                while (i < static_cast<size_t>(k)) {
                    if (want == 0) {
                        const char c = buf[i++];
                        if (c == '\n') {
                            want = std::stoull(head);
                            head.clear();
                        } else {
                            head += c;
                        }
                        continue;
                    }
                    // Never takes more than the block still needs. If a buffer of 65536 bytes
                    // starts with the 8 bytes "2097152\n", take is 65528 and want falls to
                    // 2031624.
                    const uint64_t take = std::min<uint64_t>(want, static_cast<uint64_t>(k) - i);
                    i += take;
                    want -= take;
                    // The answer waits for the last byte, so the sender's ReadLine ends only when
                    // the whole block has been read.
                    if (want == 0) {
                        SendAll(fd, "1\n", 2);
                    }
                }
            }
            close(fd);
        }).detach();
    }
}

// A port of 0 means that no listening line has been seen, which Start uses as its failure test.
struct Server {
    pid_t pid = -1;
    int port = 0;
};

// Forks the server with its stderr on a pipe and reads its log until the port appears. Port 0 on
// the command line leaves the choice of port to the system, so the log is the only source of the
// number.
Server Start(const std::string& exe, const std::vector<std::string>& extra) {
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        Die("pipe");
    }
    Server s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        std::vector<std::string> args{exe, "--listen", "127.0.0.1:0", "--settings", "."};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only if execv failed. _exit leaves the stdio buffers and exit handlers copied
        // from the parent alone.
        _exit(127);
    }
    // While the parent held its own copy of the write end, read would never report end of file,
    // and a server that died before listening would hang the loop below.
    close(pipefd[1]);
    std::string line;
    char c;
    while (read(pipefd[0], &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        const size_t at = line.find("listening on 127.0.0.1:");
        if (at != std::string::npos) {
            s.port = std::atoi(line.c_str() + at + 23);
            break;
        }
        line.clear();
    }
    if (s.port == 0) {
        std::fprintf(stderr, "scpi_bench: the server did not start: %s\n", line.c_str());
        std::exit(1);
    }
    // The rest of its log goes nowhere (one line per connection).
    std::thread([fd = pipefd[0]] {
        // Reading has to go on as long as the server runs: once the pipe was full, its next log
        // write would block and stall the measurement.
        char b[4096];
        while (read(fd, b, sizeof b) > 0) {
        }
        close(fd);
    }).detach();
    return s;
}

// Waits for the exit after the signal, so the process is gone and reaped before the next case
// starts.
void Stop(const Server& s) {
    kill(s.pid, SIGTERM);
    int st = 0;
    waitpid(s.pid, &st, 0);
}

// Finds the line that begins with key, colon included, and returns its number, which the kernel
// gives in kB; -1 if there is no such line or no such process.
long StatusKb(pid_t pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(key) + 1);
        }
    }
    return -1;
}

double Micro(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Stats {
    std::vector<double> us;
    // Sorts in place, so the order of measurement is lost. With 20000 samples it returns index
    // 10000, the upper of the two middle values.
    double Median() {
        std::sort(us.begin(), us.end());
        return us[us.size() / 2];
    }
    double P99() {
        std::sort(us.begin(), us.end());
        // With 20000 samples this is index 19800, which leaves 199 samples after it.
        return us[us.size() * 99 / 100];
    }
};

// Sends the next message only after the reply to the last one, so each sample is one full round
// trip and not a pipelined rate.
void Round(int fd, const std::string& msg, int n, Stats* st) {
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        SendAll(fd, msg.data(), msg.size());
        ReadLine(fd);
        st->us.push_back(Micro(Clock::now() - t0));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scpi_bench VELMAR_SCPI [rounds]\n");
        return 2;
    }
    const std::string exe = argv[1];
    // Ten rounds give 20000 round trips of each kind and ten uploads.
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    // An ignored signal stays ignored across fork and exec, so the servers started below inherit
    // this.
    signal(SIGPIPE, SIG_IGN);

    int echoPort = 0, sinkPort = 0;
    const int echoFd = Listener(&echoPort), sinkFd = Listener(&sinkPort);
    std::thread(ServeBare, echoFd, false).detach();
    std::thread(ServeBare, sinkFd, true).detach();

    Server srv = Start(exe, {});
    const int scpi = Connect(srv.port);
    const int echo = Connect(echoPort);
    // Holds no query, so no reply is read for it; the length, 42, leaves out the terminating zero.
    SendAll(scpi, "ROSC:MAST DAC;:OUTP:MASK 1;:TRAC:COD TCOM\n", 42);
    Round(scpi, "*OPC?\n", 200, new Stats); // warm-up

    // Round trips, interleaved in rounds so that the machine's load falls on all alike.
    Stats e, idn, reg;
    for (int r = 0; r < rounds; ++r) {
        Round(echo, "*IDN?\n", 2000, &e);
        Round(scpi, "*IDN?\n", 2000, &idn);
        Round(scpi, "OUTP:MASK?\n", 2000, &reg);
    }
    std::printf("\n%-44s %12s %12s %10s\n", "round trip over loopback", "median us", "p99 us",
                "median/echo");
    const double em = e.Median();
    std::printf("%-44s %12.1f %12.1f %10.2f\n", "bare TCP echo (6 bytes)", em, e.P99(), 1.0);
    std::printf("%-44s %12.1f %12.1f %10.2f\n", "*IDN?", idn.Median(), idn.P99(),
                idn.Median() / em);
    std::printf("%-44s %12.1f %12.1f %10.2f\n", "OUTP:MASK? (DAC_CMD_GET_CHAN_MASK)", reg.Median(),
                reg.P99(), reg.Median() / em);

    // Upload of 1M samples: 2 MiB.
    const size_t n = 2u << 20;
    std::vector<char> data(n);
    for (size_t i = 0; i < n; ++i) {
        // 31 is odd, so the low byte runs through all 256 values, newline included; the receivers
        // must therefore go by the announced length and not look for a line end.
        data[i] = static_cast<char>(i * 31);
    }
    const int sink = Connect(sinkPort);
    std::vector<double> bare, up;
    // An IEEE 488.2 definite-length block: the 7 after # is the number of digits in 2097152.
    // Another size may need another digit there.
    const std::string head = "TRAC:DATA #7" + std::to_string(n);
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        const std::string h = std::to_string(n) + "\n";
        SendAll(sink, h.data(), h.size());
        SendAll(sink, data.data(), n);
        ReadLine(sink);
        // Bytes per microsecond equal megabytes (10^6 bytes) per second, so no further factor is
        // needed.
        bare.push_back(n / Micro(Clock::now() - t0));
        t0 = Clock::now();
        SendAll(scpi, head.data(), head.size());
        SendAll(scpi, data.data(), n);
        // The newline ends the TRAC:DATA command, and the reply to *OPC? marks the end of the
        // timed span; the upload itself is given no reply to wait for.
        SendAll(scpi, "\n*OPC?\n", 7);
        ReadLine(scpi);
        up.push_back(n / Micro(Clock::now() - t0));
    }
    std::sort(bare.begin(), bare.end());
    std::sort(up.begin(), up.end());
    std::printf("\n%-44s %12s %12s\n", "1M-sample upload (2 MiB), median of rounds", "MB/s",
                "of bare");
    std::printf("%-44s %12.0f %12.2f\n", "bare loopback socket, bytes read and dropped",
                bare[bare.size() / 2], 1.0);
    std::printf("%-44s %12.0f %12.2f\n", "TRAC:DATA block to the board, then *OPC?",
                up[up.size() / 2], up[up.size() / 2] / bare[bare.size() / 2]);
    close(sink);
    close(echo);
    close(scpi);

    // 16 clients at once against one alone, for a fixed time each.
    const auto rate = [&](int clients, double seconds, std::vector<double>* each) {
        // Sized before the threads start and indexed by client, so no element moves and each
        // thread writes only its own; the totals are read after the joins.
        std::vector<long> count(static_cast<size_t>(clients), 0);
        std::atomic<bool> go{false};
        std::vector<std::thread> ts;
        for (int c = 0; c < clients; ++c) {
            ts.emplace_back([&, c] {
                const int fd = Connect(srv.port);
                while (!go.load()) {
                    std::this_thread::yield();
                }
                // Taken after connecting and after the start flag, so the time for connection
                // setup is outside each client's window.
                const auto end = Clock::now() + std::chrono::duration<double>(seconds);
                while (Clock::now() < end) {
                    SendAll(fd, "OUTP:MASK?\n", 11);
                    ReadLine(fd);
                    ++count[static_cast<size_t>(c)];
                }
                close(fd);
            });
        }
        go = true;
        for (auto& t : ts) {
            t.join();
        }
        double total = 0;
        for (long k : count) {
            each->push_back(k / seconds);
            total += k / seconds;
        }
        return total;
    };
    std::vector<double> one, many;
    const double r1 = rate(1, 2.0, &one);
    const double r16 = rate(16, 2.0, &many);
    std::sort(many.begin(), many.end());
    std::printf("\n%-44s %12s\n", "OUTP:MASK? clients at once", "commands/s");
    std::printf("%-44s %12.0f\n", "1 client", r1);
    std::printf("%-44s %12.0f  (%.2f of one client)\n", "16 clients, together", r16, r16 / r1);
    std::printf("%-44s %12.0f / %.0f  (slowest/fastest %.2f)\n", "16 clients, slowest / fastest",
                many.front(), many.back(), many.front() / many.back());
    Stop(srv);

    // Peak memory of a 64 MiB upload, with the kept copy and without.
    std::printf("\n%-44s %10s %10s %10s\n", "64 MiB upload, server memory", "before MiB",
                "peak MiB", "growth");
    const size_t big = 64u << 20;
    std::vector<char> huge(big, 0x11);
    for (const char* keep : {"16777216", "0"}) {
        // A new process for each setting, because VmHWM is a high-water mark that does not fall
        // again. The limit of 134217728 bytes (128 MiB) leaves room for the 67108864-byte block.
        Server m = Start(exe, {"--keep", keep, "--max-block", "134217728"});
        const int fd = Connect(m.port);
        SendAll(fd, "ROSC:MAST DAC;:OUTP:MASK 1;*OPC?\n", 33);
        ReadLine(fd);
        const long before = StatusKb(m.pid, "VmRSS:");
        // 67108864 has eight digits, hence #8 here against #7 for the smaller upload.
        const std::string h = "TRAC:DATA #8" + std::to_string(big);
        SendAll(fd, h.data(), h.size());
        SendAll(fd, huge.data(), big);
        SendAll(fd, "\n*OPC?\n", 7);
        ReadLine(fd);
        // Read while the server still runs, since its /proc entry goes away with it. Growth is
        // this peak less the resident size taken before the upload.
        const long peak = StatusKb(m.pid, "VmHWM:");
        close(fd);
        Stop(m);
        std::printf("--keep %-37s %10.1f %10.1f %10.1f\n", keep, before / 1024.0, peak / 1024.0,
                    (peak - before) / 1024.0);
    }
    return 0;
}
