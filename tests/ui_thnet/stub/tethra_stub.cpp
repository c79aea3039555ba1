// Stand-in for the multiplexer in the start/stop tests. Appends its pid to
// $VORN_STUB_PIDFILE, serves $VORN_TETHRA_CONTROL unless VORN_STUB_NO_SOCKET
// is set (ends at once with VORN_STUB_EXIT_AT_ONCE), and ends on the exit command "3\n" (answered
// "1\n") (noting "exit" in the pid file) or a signal.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Note(const std::string& text) {
    const char* path = std::getenv("VORN_STUB_PIDFILE");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        const std::string line = text + "\n";
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

}  // namespace

int main() {
    Note(std::to_string(getpid()));
    if (std::getenv("VORN_STUB_EXIT_AT_ONCE") != nullptr) {
        return 2;  // as a second instance would
    }
    const char* socketPath = std::getenv("VORN_TETHRA_CONTROL");
    if (std::getenv("VORN_STUB_NO_SOCKET") != nullptr || socketPath == nullptr) {
        for (;;) {
            pause();
        }
    }
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    unlink(socketPath);
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 4) != 0) {
        return 3;
    }
    for (;;) {
        const int client = accept(server, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        char buffer[64] = {};
        const ssize_t n = read(client, buffer, sizeof buffer - 1);
        const bool exitCommand = n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == "3\n";
        (void)!write(client, "1\n", 2);
        close(client);
        if (exitCommand) {
            Note("exit");
            unlink(socketPath);
            return 0;
        }
    }
}
