// A stand-in for the station runner in update packages. The file "runner_script.txt" beside it
// (or --mode=) picks how it answers the ready handshake:
//   ready             writes a matching ready file and stays while its parent runs
//   other-pid         writes the right session id with another process's id
//   pid-string        writes its process id as a JSON string
//   exit-before-ready ends at once with exit code 3
//   write-then-exit   writes a matching ready file and ends at once
//   never-ready       writes nothing and stays while its parent runs
//   too-late          writes a matching ready file after 2.5 s
//   sleep             stays up to a minute, whoever its parent is
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string argumentValue(int argc, char** argv, const std::string& name)
{
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(prefix, 0) == 0) {
            return argument.substr(prefix.size());
        }
    }
    return {};
}

void writeReadyFile(const std::string& path, const std::string& sessionId, const std::string& pidJson)
{
    if (path.empty()) {
        return;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "{\"sessionId\":\"" << sessionId << "\",\"pid\":" << pidJson
            << ",\"route\":\"/welcome\",\"readyAt\":\"2026-12-17T08:00:00.000Z\"}";
    }
    std::filesystem::rename(temporary, path);
}

// Stays while the process that started it runs, at most the given time.
void stayWithParent(std::chrono::seconds limit)
{
    const pid_t parent = getppid();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (getppid() == parent && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argumentValue(argc, argv, "mode");
    if (mode.empty()) {
        const auto script = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "runner_script.txt";
        std::ifstream in(script);
        in >> mode;
    }
    const std::string sessionId = argumentValue(argc, argv, "update-session-id");
    const std::string readyPath = argumentValue(argc, argv, "update-ready-path");
    const std::string pid = std::to_string(getpid());

    if (mode == "ready") {
        writeReadyFile(readyPath, sessionId, pid);
        stayWithParent(std::chrono::seconds(30));
    } else if (mode == "other-pid") {
        writeReadyFile(readyPath, sessionId, std::to_string(getppid()));
        stayWithParent(std::chrono::seconds(30));
    } else if (mode == "pid-string") {
        writeReadyFile(readyPath, sessionId, "\"" + pid + "\"");
        stayWithParent(std::chrono::seconds(30));
    } else if (mode == "exit-before-ready") {
        return 3;
    } else if (mode == "write-then-exit") {
        // Written after the updater's first look, then gone before its next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writeReadyFile(readyPath, sessionId, pid);
    } else if (mode == "never-ready") {
        stayWithParent(std::chrono::seconds(60));
    } else if (mode == "too-late") {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        writeReadyFile(readyPath, sessionId, pid);
        stayWithParent(std::chrono::seconds(30));
    } else if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
    } else {
        std::fprintf(stderr, "fake_runner: unknown mode '%s'\n", mode.c_str());
        return 2;
    }
    return 0;
}
