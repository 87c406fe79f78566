#include "update_scenario.h"

namespace {

using namespace qv::updater::test;

bool interruptionContains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every old top-level entry must be whole in the install folder or in the backup folder.
void expectOldEntriesIntact(const UpdateScenario& scenario, bool wholeFolder)
{
    if (wholeFolder) {
        const bool inInstall = scenario.installTree() == scenario.oldTree;
        const bool inBackup = readTree(scenario.backup(), {"updates", "backups"}) == scenario.oldTree;
        EXPECT_TRUE(inInstall || inBackup);
        return;
    }
    std::set<std::string> tops;
    for (const auto& [path, content] : scenario.oldTree) {
        tops.insert(path.substr(0, path.find('/')));
    }
    for (const auto& top : tops) {
        Tree expected;
        for (const auto& [path, content] : scenario.oldTree) {
            if (path.substr(0, path.find('/')) == top) {
                expected[path] = content;
            }
        }
        auto subtree = [&](const fs::path& folder) {
            Tree tree;
            for (const auto& [path, content] : readTree(folder)) {
                if (path.substr(0, path.find('/')) == top) {
                    tree[path] = content;
                }
            }
            return tree;
        };
        EXPECT_TRUE(subtree(scenario.install()) == expected || subtree(scenario.backup()) == expected) << top;
    }
}

// Kills the updater at its Nth move or delete for N = 1, 2, ... until a run gets through; after
// each kill the next updater run (a corrupt package, so it changes nothing else) must first
// restore the old tree, or keep the new one when the kill came after the ready report.
void killAtEveryStep(bool wholeFolder, const std::string& runnerMode)
{
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE("killed at mutation " + std::to_string(n));
        UpdateScenario scenario(wholeFolder);
        scenario.makePackage(runnerMode, wholeFolder ? "pkg" : "");
        const RunResult killed =
            UpdateScenario::run(QV_UPDATER_PROBE_PATH,
                                scenario.arguments("s1", "package.zip", runnerMode == "ready" ? 10 : 2),
                                {{"QV_KILL_AT_MUTATION", QString::number(n)}});
        if (!killed.crashed) {
            EXPECT_EQ(killed.exitCode, 0) << scenario.logText();
            const Tree expected = runnerMode == "ready" ? scenario.newTree : scenario.oldTree;
            EXPECT_EQ(wholeFolder && runnerMode == "ready" ? readTree(scenario.install()) : scenario.installTree(),
                      expected)
                << scenario.logText();
            EXPECT_GT(n, 5) << "the run has more steps than that";
            return;
        }
        // Once the new version reported ready the old one may be gone; until then it must be whole.
        const bool confirmed = interruptionContains(scenario.logText(), "New app reported ready.");
        if (!confirmed) {
            expectOldEntriesIntact(scenario, wholeFolder);
        }

        writeText(scenario.zip("corrupt.zip"), "not a zip");
        const RunResult next = scenario.runUpdater(scenario.arguments("s2", "corrupt.zip", 1));
        EXPECT_EQ(next.exitCode, 1) << scenario.logText();
        if (confirmed) {
            EXPECT_EQ(wholeFolder ? readTree(scenario.install()) : scenario.installTree(), scenario.newTree);
        } else {
            EXPECT_EQ(scenario.installTree(), scenario.oldTree) << scenario.logText();
        }
        for (const auto& entry : fs::directory_iterator(scenario.backupParent())) {
            EXPECT_NE(entry.path().extension(), ".update-journal") << "the journal is finished";
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    ADD_FAILURE() << "the run never got through";
}

TEST(UpdaterInterruption, ContentsModeUpdateKilledAtAnyStep)
{
    killAtEveryStep(false, "ready");
}

TEST(UpdaterInterruption, ContentsModeRollbackKilledAtAnyStep)
{
    killAtEveryStep(false, "exit-before-ready");
}

TEST(UpdaterInterruption, WholeFolderUpdateKilledAtAnyStep)
{
    killAtEveryStep(true, "ready");
}

TEST(UpdaterInterruption, WholeFolderRollbackKilledAtAnyStep)
{
    killAtEveryStep(true, "exit-before-ready");
}

} // namespace
