/*
 * Drives the application's native-service client against the POSIX channel through a real
 * messenger, so calls cross the codec both ways and a failure comes back as
 * NativeChannelException. The fixture puts its messenger into the client's static slot for the
 * length of one test. The messenger serves whichever channel was installed last, so a test that
 * installs a channel of its own takes over the calls and hands them back to the fixture's channel
 * before it ends. The permission tests read real mode bits from a temporary folder; the others
 * check the answers given without a mixer, an X server or saved profiles.
 */
#include "common/services/windows_native_service.h"
#include "common/widgets/inputs/app_input_field.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "engine/messenger.h"
#include "posix_native_channel.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputMethodQueryEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv::NativeChannelException;
using qv::WindowsNativeService;

// The application's client and the Linux runner's channel joined by a real messenger and codec.
class PosixNativeChannelTest : public ::testing::Test
{
protected:
    PosixNativeChannelTest()
    {
        channel.install(messenger);
        WindowsNativeService::setMessenger(&messenger);
    }

    ~PosixNativeChannelTest() override
    {
        // The client's pointer is static and would outlive the messenger, a member that is
        // destroyed right after this body, so it is cleared here.
        WindowsNativeService::setMessenger(nullptr);
    }

    // The channel error of protectPath; nullopt when it succeeded.
    std::optional<NativeChannelException> protect(const QString& path, bool isDirectory)
    {
        try {
            // await rethrows what the task threw. Only the channel's own error is turned into a
            // value; another exception type still fails the test.
            qv::test::await(WindowsNativeService::protectPath(path, isDirectory));
        } catch (const NativeChannelException& error) {
            return error;
        }
        return std::nullopt;
    }

    // Reads the mode of the path itself: lstat does not follow a link. The mask 07777 keeps
    // setuid, setgid and sticky besides the nine permission bits, so a stray special bit breaks
    // the comparison too. If lstat fails, the failure is recorded and the zeroed struct gives 0.
    static int modeOf(const QString& path)
    {
        struct stat info
        {
        };

        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return static_cast<int>(info.st_mode & 07777);
    }

    static void touch(const QString& path, int mode)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        // The mode of a newly created file depends on the process's umask, so it is set
        // explicitly. A failed assertion here leaves only this helper, not the calling test.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
    }

    // Declared before the channel: members are destroyed in reverse order, so the messenger
    // outlives the channel installed on it.
    qv::engine::BinaryMessenger messenger;
    qv::runner::PosixNativeChannel channel;
    QTemporaryDir dir;
};

TEST_F(PosixNativeChannelTest, ProtectsAFolderAndEverythingBelowItWithoutFollowingLinks)
{
    const QString root = dir.filePath("certs");
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    ::chmod(QFile::encodeName(root).constData(), 0755);
    ::chmod(QFile::encodeName(root + "/sub").constData(), 0777);
    // Every entry starts wider than it may end: folders at 0755 and 0777 must drop to 0700, files
    // at 0644 and 0666 to 0600.
    touch(root + "/client.key.pem", 0644);
    touch(root + "/sub/nested.pem", 0666);
    const QString outside = dir.filePath("outside.txt");
    touch(outside, 0644);
    // The target lies beside the protected folder, so a walk that followed the link would show up
    // as 0600 on outside.txt.
    ASSERT_TRUE(QFile::link(outside, root + "/link-to-outside"));

    EXPECT_FALSE(protect(root, true).has_value());
    EXPECT_EQ(modeOf(root), 0700);
    EXPECT_EQ(modeOf(root + "/sub"), 0700);
    EXPECT_EQ(modeOf(root + "/client.key.pem"), 0600);
    EXPECT_EQ(modeOf(root + "/sub/nested.pem"), 0600);
    EXPECT_EQ(modeOf(outside), 0644) << "a link inside the folder must not pass the change on to its target";

    // The same call for a single file, with isDirectory false: 0664 becomes 0600.
    const QString file = dir.filePath("alone.pem");
    touch(file, 0664);
    EXPECT_FALSE(protect(file, false).has_value());
    EXPECT_EQ(modeOf(file), 0600);
}

TEST_F(PosixNativeChannelTest, RefusesBadArgumentsMissingPathsKindMismatchesAndLinks)
{
    const QString folder = dir.path();
    const QString file = dir.filePath("file.pem");
    touch(file, 0644);
    const QString link = dir.filePath("link.pem");
    ASSERT_TRUE(QFile::link(file, link));

    // The cases go through invoke with raw arguments, because the typed protectPath cannot express
    // a missing key or a flag of the wrong type.
    struct Case
    {
        const char* name;
        qv::engine::EncodableValue arguments;
        const char* code;
        QString message;
    };

    using qv::engine::EncodableMap;
    using qv::engine::EncodableValue;
    // A nullopt leaves its key out of the map altogether, which is a different case from a key
    // that is present with an empty or wrongly typed value.
    const auto args = [](std::optional<std::string> path, std::optional<EncodableValue> flag) {
        EncodableMap map;
        if (path) {
            map[EncodableValue("path")] = EncodableValue(*path);
        }
        if (flag) {
            map[EncodableValue("isDirectory")] = *flag;
        }
        return EncodableValue(map);
    };
    // Built from strerror at run time, so the expectation follows the system's own wording and
    // locale.
    const QString notFound = "protectPath: " + QString::fromLocal8Bit(std::strerror(ENOENT));
    // One text covers three cases: a file called a folder, a folder called a file, and a link,
    // which is refused although its target is a regular file.
    const QString wrongKind = "protectPath: The directory name is invalid.";
    const QString badArguments = "protectPath requires non-empty path and isDirectory";
    const std::string missing = qv::toUtf8(dir.filePath("missing.pem"));
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so that path is passed as a std::string that
    // never went through QString.
    const std::vector<Case> cases = {
        {"no arguments", EncodableValue(), "invalid_arguments", badArguments},
        {"path missing", args(std::nullopt, EncodableValue(false)), "invalid_arguments", badArguments},
        {"path empty", args("", EncodableValue(false)), "invalid_arguments", badArguments},
        {"flag missing", args(qv::toUtf8(file), std::nullopt), "invalid_arguments", badArguments},
        {"flag not a boolean", args(qv::toUtf8(file), EncodableValue("true")), "invalid_arguments", badArguments},
        {"path not UTF-8",
         args(std::string("/tmp/\xff\xfe"), EncodableValue(false)),
         "invalid_arguments",
         "path must be valid UTF-8"},
        {"path does not exist", args(missing, EncodableValue(false)), "windows_error", notFound},
        {"file said to be a folder", args(qv::toUtf8(file), EncodableValue(true)), "windows_error", wrongKind},
        {"folder said to be a file", args(qv::toUtf8(folder), EncodableValue(false)), "windows_error", wrongKind},
        {"symbolic link", args(qv::toUtf8(link), EncodableValue(false)), "windows_error", wrongKind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<NativeChannelException> failure;
        try {
            qv::test::await(WindowsNativeService::invoke("protectPath", c.arguments));
        } catch (const NativeChannelException& error) {
            failure = error;
        }
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), NativeChannelException::Kind::ErrorReply);
        EXPECT_EQ(failure->code(), QString::fromLatin1(c.code));
        EXPECT_EQ(failure->detail(), c.message);
    }
    // This file was named directly and through the link in the cases above; still 0644 means that
    // each refusal came before a change of mode.
    EXPECT_EQ(modeOf(file), 0644) << "the link's target was changed";
}

TEST_F(PosixNativeChannelTest, AnswersTheOtherMethodsAsTheApplicationExpectsOnLinux)
{
    // Offscreen there is no X server to ask: caps lock reads as off.
    EXPECT_EQ(qv::test::await(WindowsNativeService::getCapsLockState()), std::optional<bool>(false));
    // The order matters: the level checked afterwards is only back at its start because release
    // follows acquire and enforce. Each call replies with an empty value.
    for (const char* method : {"acquireAlarmMaximumVolume", "enforceAlarmMaximumVolume", "releaseAlarmMaximumVolume"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(qv::test::await(WindowsNativeService::invoke(method)), qv::engine::EncodableValue());
    }
    // Without a mixer of its own the channel drives the simulated one.
    auto& audio = dynamic_cast<qv::runner::SimulatedAudioSystem&>(channel.audio());
    // The reference cast above throws std::bad_cast for another audio system, so reaching this
    // line already shows that the simulated one is in use.
    EXPECT_FLOAT_EQ(audio.state().endpoint.level, 1.0f) << "released to what it was";
    // Without a profiles file the machine has no wireless interface.
    EXPECT_TRUE(qv::test::await(WindowsNativeService::listWifiProfiles()).isEmpty());
    EXPECT_EQ(qv::test::await(WindowsNativeService::getCurrentWifiSsid()), std::nullopt);
    // No window to switch the input method of.
    EXPECT_FALSE(qv::test::await(WindowsNativeService::setAsciiInputMode()));
    EXPECT_TRUE(qv::test::await(WindowsNativeService::restoreInputMode())) << "nothing to restore";
}

TEST_F(PosixNativeChannelTest, ReadsTheSavedProfilesFromTheFileNamedInTheEnvironment)
{
    const QString file = dir.filePath("wifi.json");
    QFile json(file);
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    // "ward-5g" differs from the first entry only in case and is expected to vanish from the list,
    // a null key reads as an empty password, and keyProtected makes the key unavailable.
    json.write(R"({"profiles": [
        {"name": "Ward-5G", "key": "k&<y", "connected": true},
        {"name": "ward-5g", "key": "other"},
        {"name": "Guest", "key": null},
        {"name": "Locked", "key": "0100", "keyProtected": true}]})");
    json.close();
    // The variable is needed only while withFile is constructed; it is removed at once so that no
    // later channel in this process picks it up.
    qputenv("QV_WIFI_PROFILES_FILE", QFile::encodeName(file));
    qv::runner::PosixNativeChannel withFile;
    qunsetenv("QV_WIFI_PROFILES_FILE");
    withFile.install(messenger);

    EXPECT_EQ(qv::test::await(WindowsNativeService::listWifiProfiles()), (QStringList{"Ward-5G", "Guest", "Locked"}));
    EXPECT_EQ(qv::test::await(WindowsNativeService::getCurrentWifiSsid()), std::optional<QString>("Ward-5G"));
    // The lookup ignores case and finds the first entry, not the "other" key of its duplicate; the
    // characters & and < come back unchanged.
    EXPECT_EQ(qv::test::await(WindowsNativeService::getWifiProfilePassword("WARD-5G")), "k&<y");
    EXPECT_EQ(qv::test::await(WindowsNativeService::getWifiProfilePassword("Guest")), "");
    try {
        qv::test::await(WindowsNativeService::getWifiProfilePassword("Locked"));
        ADD_FAILURE() << "an encrypted key is no password";
    } catch (const NativeChannelException& error) {
        EXPECT_EQ(error.detail(), "WlanGetProfile: " + QString::fromLocal8Bit(std::strerror(EACCES)));
    }
    // withFile ends with this body, before the fixture's members, so the fixture's channel takes
    // over the messenger again first.
    channel.install(messenger);
}

// What the input method is told when it asks whether the widget takes composed input.
bool acceptsInputMethod(QWidget* widget)
{
    // sendEvent delivers synchronously, so the answer is in the event on return. A widget that
    // sets no answer leaves an invalid variant, which reads as false.
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QApplication::sendEvent(widget, &query);
    return query.value(Qt::ImEnabled).toBool();
}

TEST_F(PosixNativeChannelTest, InputMethodIsOffWhileAPasswordShownInClearHasTheFocus)
{
    // The switcher is static state, so it is reset here instead of being left as an earlier test
    // set it.
    qv::AsciiInputMode::setSwitcher(nullptr);
    // Declared before the channel bound to it, so that channel is destroyed while the window still
    // exists.
    QWidget window;
    // The runner binds the channel to its top-level window.
    qv::runner::PosixNativeChannel windowChannel(&window);
    windowChannel.install(messenger);
    auto* layout = new QVBoxLayout(&window);
    qv::AppInputFieldOptions options;
    options.isPassword = true;
    options.obscureText = false; // the user pressed the eye: still a password
    auto* password = new qv::AppInputField(options, &window);
    auto* name = new qv::AppInputField({}, &window);
    layout->addWidget(password);
    layout->addWidget(name);
    window.show();
    window.activateWindow();
    // Keyboard focus takes effect only in an active window, so the focus changes below depend on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Without the focus a password field still accepts composed input: the switch hangs on focus,
    // not on the kind of field alone.
    EXPECT_TRUE(acceptsInputMethod(password->lineEdit()));

    password->lineEdit()->setFocus();
    // Polled, since the change need not be complete when setFocus returns.
    EXPECT_TRUE(qv::test::waitUntil([&] { return !acceptsInputMethod(password->lineEdit()); }));
    // The eye hides and shows the text again: the input method stays off.
    password->setObscureText(true);
    password->setObscureText(false);
    EXPECT_FALSE(acceptsInputMethod(password->lineEdit()));

    name->lineEdit()->setFocus();
    // Asks the password field again, not the name field: losing the focus must undo the switch
    // made on it.
    EXPECT_TRUE(qv::test::waitUntil([&] { return acceptsInputMethod(password->lineEdit()); }));
    EXPECT_TRUE(acceptsInputMethod(name->lineEdit()));
    channel.install(messenger);
}

} // namespace
