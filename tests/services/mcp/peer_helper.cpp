// A loopback peer for the tests that run it as another Unix user. Standard C++ and POSIX only, so it runs from a
// folder any user can read.
//   peer_helper listen   listens on [::]:<any port> (IPv4 too), prints "port N", answers each request with a
//                        small JSON reply and copies what it received to standard output; ends when standard
//                        input ends.
//   peer_helper connect PORT
//                        connects from an IPv6 socket to [::ffff:127.0.0.1]:PORT, sends standard input, and
//                        copies the answer to standard output until the other end closes.

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void writeAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

int listenMode() {
    const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    const int no = 0;
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 1;
    writeAll(STDOUT_FILENO, "port " + std::to_string(ntohs(address.sin6_port)) + "\n");
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}";
    std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    std::vector<std::string> received(2);
    for (;;) {
        if (::poll(fds.data(), fds.size(), 60000) <= 0)
            return 0;
        if (fds[0].revents != 0) {
            char ignored[256];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0)
                return 0;
        }
        if (fds[1].revents & POLLIN) {
            fds.push_back({::accept(listener, nullptr, nullptr), POLLIN, 0});
            received.emplace_back();
        }
        for (size_t k = 2; k < fds.size(); ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                received[k].append(buffer, size_t(n));
                writeAll(STDOUT_FILENO, std::string(buffer, size_t(n)));
            }
            if (n <= 0 || received[k].find("\r\n\r\n") != std::string::npos) {
                if (n > 0)
                    writeAll(fds[k].fd, reply);
                ::close(fds[k].fd);
                fds[k].fd = -1;
            }
        }
    }
}

int connectMode(int port) {
    std::string request;
    char buffer[4096];
    for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;)
        request.append(buffer, size_t(n));
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(uint16_t(port));
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 1;
    writeAll(fd, request);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        writeAll(STDOUT_FILENO, std::string(buffer, size_t(n)));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "listen") == 0)
        return listenMode();
    if (argc == 3 && std::strcmp(argv[1], "connect") == 0)
        return connectMode(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: peer_helper listen | connect PORT\n");
    return 2;
}
