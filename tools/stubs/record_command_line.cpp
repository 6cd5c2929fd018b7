// Appends one line to a log: the program's file name, then every argument,
// each after a tab, with tab, line feed and backslash written as \t, \n, \\.
// The log is $VELTRA_STUB_LOG, else "<program>.log" beside the program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

std::string escape(const char* text) {
    std::string out;
    for (; *text; ++text) {
        if (*text == '\t')
            out += "\\t";
        else if (*text == '\n')
            out += "\\n";
        else if (*text == '\\')
            out += "\\\\";
        else
            out += *text;
    }
    return out;
}

std::string own_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = own_path();
    std::string name = self.substr(self.rfind('/') + 1);
    const char* env = std::getenv("VELTRA_STUB_LOG");
    std::string log = env && *env ? std::string(env) : self + ".log";

    std::string line = name;
    for (int i = 1; i < argc; ++i) line += "\t" + escape(argv[i]);
    line += "\n";

    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    // One write per line so that stubs started together never interleave.
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return 0;
}
