// The updater's own readers of outside bytes: the ready file searched without a parser, the
// journal read back after a kill, command-line tokens and path texts. Nothing may crash, and the
// path rules must be stable: a normalised path normalises to itself and lies inside itself.
#include "core/argument_quoting.h"
#include "core/path_rules.h"
#include "core/ready_file.h"
#include "core/update_journal.h"
#include "core/updater_options.h"
#include "core/updater_platform.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qv::updater;

// Serves the fuzzer's bytes as the journal file; every other call is refused.
class BytesFileSystem : public IFileSystem
{
public:
    explicit BytesFileSystem(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }

    EntryKind kind(const std::string&) override
    {
        return EntryKind::File;
    }

    bool isDirectory(const std::string&) override
    {
        return false;
    }

    void createDirectories(const std::string&) override {}

    std::vector<std::string> list(const std::string&) override
    {
        return {};
    }

    std::optional<std::string> removeTree(const std::string&) override
    {
        return "refused";
    }

    std::optional<std::string> removeEntry(const std::string&) override
    {
        return "refused";
    }

    std::optional<std::string> move(const std::string&, const std::string&) override
    {
        return "refused";
    }

    std::string readFile(const std::string&) override
    {
        return m_bytes;
    }

    bool appendFile(const std::string&, std::string_view, bool) override
    {
        return false;
    }

private:
    std::string m_bytes;
};

void checkPath(const PathRules& rules, const std::string& path)
{
    const std::string once = rules.normalize(path);
    if (rules.normalize(once) != once) {
        std::abort();
    }
    if (!path.empty() && !rules.IsSameOrInside(path, path)) {
        std::abort();
    }
    static_cast<void>(rules.parent(path));
    static_cast<void>(rules.isRoot(path));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (ReadJsonString(text, "sessionId").size() > text.size()) {
        std::abort();
    }
    static_cast<void>(ReadJsonInt(text, "pid"));

    BytesFileSystem fs(text);
    static_cast<void>(UpdateJournal(fs, "journal").load());

    std::vector<std::string> tokens{"updater"};
    std::size_t start = 0;
    for (std::size_t end = text.find('\0'); start <= text.size(); end = text.find('\0', start)) {
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    const ArgumentMap map = ParseArgumentMap(tokens);
    static_cast<void>(OptionUnsigned(map, "old-pid", 0));
    static_cast<void>(OptionInt(map, "timeout-seconds", 60));
    static_cast<void>(JoinCommandLine(tokens));

    for (const auto& token : tokens) {
        checkPath(PathRules(PathRules::Style::Windows), token);
        checkPath(PathRules(PathRules::Style::Posix), token);
    }
    return 0;
}
