/*
 * Does the file, input-method, caps-lock and Wi-Fi work behind the native channel on Linux, with 0
 * for success and Win32 codes for failure. protectPath() checks the kind of entry, then changes
 * modes from the top down, and codeOfErrno() translates what the system calls report. openWlan()
 * reads the profile file afresh on each call and hands its contents to a session that answers from
 * memory. QtInputMethodControl remembers one closed widget in m_closed and filters its events
 * until that widget's status is set or another widget is closed.
 */
#include "posix_native_platform.h"

#include "x11_caps_lock_probe.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QInputMethod>
#include <QInputMethodQueryEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qv::runner {

namespace {

QString toQString(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string toU16(const QString& text)
{
    return text.toStdU16String();
}

// Looks the address up among the widgets that exist now, without dereferencing it, so a handle to
// a deleted widget is refused rather than used.
bool isLiveWidget(QWidget* widget)
{
    return widget && QApplication::allWidgets().contains(widget);
}

// Changes the mode of the entry itself, never of a link's target.
std::uint32_t restrictMode(const std::string& path, mode_t mode)
{
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        return PosixNativePlatform::codeOfErrno(errno);
    }
    return 0;
}

std::uint32_t restrictContents(const std::string& folder)
{
    std::error_code error;
    // The iterator does not descend into linked folders; links themselves are skipped below.
    std::filesystem::recursive_directory_iterator it(folder, error);
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().string();

        struct stat info
        {
        };

        if (::lstat(entry.c_str(), &info) != 0) {
            return PosixNativePlatform::codeOfErrno(errno);
        }
        std::uint32_t code = 0;
        if (S_ISDIR(info.st_mode)) {
            code = restrictMode(entry, 0700);
        } else if (S_ISREG(info.st_mode)) {
            code = restrictMode(entry, 0600);
        }
        if (code != 0) {
            return code;
        }
    }
    // An iterator error ends the loop just as the last entry does; only this test tells a broken
    // walk from a complete one.
    return error ? PosixNativePlatform::codeOfErrno(error.value()) : 0;
}

struct SimulatedProfile
{
    QString name;
    QByteArray ssid;
    // Empty for a profile without a key, which profileXml() then writes without a security part;
    // an empty string still gets one.
    std::optional<QString> key;
    bool keyProtected = false;
    bool connected = false;
};

QString escapeXml(QString text)
{
    // The ampersand has to go first: "<" becomes "&lt;", and a later ampersand step would turn
    // that into "&amp;lt;". Quotes can stay, as the text is only used as element content, not in
    // attributes.
    return text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

// One wireless interface with the profiles of the file, in file order.
class SimulatedWlanSession : public WlanSession
{
public:
    SimulatedWlanSession(std::vector<SimulatedProfile> profiles, bool hasInterface, bool readable)
        : m_profiles(std::move(profiles))
        , m_hasInterface(hasInterface)
        , m_readable(readable)
    {
    }

    std::uint32_t interfaces(std::vector<WlanInterface>& list) override
    {
        // A file that could not be read, or that holds no JSON object, shows up here and not in
        // openWlan(). Having no interface is a success with an empty list.
        if (!m_readable) {
            return errorInvalidData;
        }
        list.clear();
        if (m_hasInterface) {
            list.push_back({"simulated-wlan0"});
        }
        return 0;
    }

    std::uint32_t currentConnection(const WlanInterface&, WlanConnection& connection) override
    {
        for (const SimulatedProfile& profile : m_profiles) {
            if (profile.connected) {
                connection.isConnected = true;
                connection.ssid.assign(profile.ssid.begin(), profile.ssid.end());
                return 0;
            }
        }
        return errorInvalidState;
    }

    std::uint32_t profileNames(const WlanInterface&, std::vector<std::u16string>& names) override
    {
        names.clear();
        for (const SimulatedProfile& profile : m_profiles) {
            names.push_back(toU16(profile.name));
        }
        return 0;
    }

    std::uint32_t profileXml(const WlanInterface&, const std::u16string& name, std::u16string& xml) override
    {
        for (const SimulatedProfile& profile : m_profiles) {
            // Names are matched exactly, case included, and the first of two equal names in the
            // file answers.
            if (toU16(profile.name) != name) {
                continue;
            }
            QString text = "<WLANProfile><name>" + escapeXml(profile.name) + "</name>";
            if (profile.key) {
                text += QStringLiteral("<MSM><security><sharedKey><keyType>passPhrase</keyType><protected>")
                        + (profile.keyProtected ? "true" : "false") + "</protected><keyMaterial>"
                        + escapeXml(*profile.key) + "</keyMaterial></sharedKey></security></MSM>";
            }
            xml = toU16(text + "</WLANProfile>");
            return 0;
        }
        return errorNotFound;
    }

private:
    std::vector<SimulatedProfile> m_profiles;
    bool m_hasInterface;
    bool m_readable;
};

} // namespace

NativeWindow QtInputMethodControl::inputTarget(NativeWindow topLevel)
{
    auto* window = static_cast<QWidget*>(topLevel);
    QWidget* focus = QApplication::focusWidget();
    // Focus in another window, or none, gives the window itself. The liveness test has to come
    // before isAncestorOf(), which dereferences the handle.
    if (focus && isLiveWidget(window) && (focus == window || window->isAncestorOf(focus))) {
        return focus;
    }
    return topLevel;
}

std::optional<std::int32_t> QtInputMethodControl::closeInputMethod(NativeWindow target)
{
    auto* widget = static_cast<QWidget*>(target);
    if (!isLiveWidget(widget)) {
        return std::nullopt;
    }
    // Read before the attribute is cleared below: the 1 or 0 returned is the status that
    // setOpenStatus() takes to put the widget back. Closing the same widget twice returns 0 the
    // second time.
    const bool wasOpen = widget->testAttribute(Qt::WA_InputMethodEnabled);
    if (m_closed && m_closed != widget) {
        m_closed->removeEventFilter(this);
    }
    m_closed = widget;
    widget->installEventFilter(this);
    widget->setAttribute(Qt::WA_InputMethodEnabled, false);
    // The input method serves the widget with the focus, so for another widget there is nothing to
    // refresh. update() makes Qt ask for ImEnabled again, and the filter installed above answers
    // false.
    if (widget->hasFocus()) {
        QGuiApplication::inputMethod()->reset(); // drops a composition that was running
        QGuiApplication::inputMethod()->update(Qt::ImEnabled);
    }
    return wasOpen ? 1 : 0;
}

bool QtInputMethodControl::setOpenStatus(NativeWindow target, std::int32_t openStatus)
{
    auto* widget = static_cast<QWidget*>(target);
    if (!isLiveWidget(widget)) {
        return false;
    }
    // The filter has to go before update() below; still installed, it would answer the new query
    // with false whatever openStatus says.
    if (m_closed == widget) {
        widget->removeEventFilter(this);
        m_closed = nullptr;
    }
    widget->setAttribute(Qt::WA_InputMethodEnabled, openStatus != 0);
    if (widget->hasFocus()) {
        QGuiApplication::inputMethod()->update(Qt::ImEnabled);
    }
    return true;
}

bool QtInputMethodControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_closed && event->type() == QEvent::InputMethodQuery) {
        auto* query = static_cast<QInputMethodQueryEvent*>(event);
        // Only a query for ImEnabled alone is answered. Returning true keeps the event from the
        // widget, so other properties asked for in the same query would get no value.
        if (query->queries() == Qt::ImEnabled) {
            query->setValue(Qt::ImEnabled, false);
            query->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The file name is taken once, at construction: a later change of the variable is not seen, while
// a change of the file is seen at the next openWlan().
PosixNativePlatform::PosixNativePlatform()
    : m_wifiProfilesFile(qEnvironmentVariable("QV_WIFI_PROFILES_FILE"))
{
}

bool PosixNativePlatform::isCapsLockToggled()
{
    // When the state cannot be read, caps lock counts as off, as the interface has no third
    // answer.
    return X11CapsLockProbe::readNow().value_or(false);
}

std::uint32_t PosixNativePlatform::codeOfErrno(int error)
{
    switch (error) {
    case ENOENT:
        return errorFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return errorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return errorAccessDenied;
    // Any other error, EIO for example, becomes the general failure, for which systemErrorText()
    // returns an empty text.
    default:
        return errorGenFailure;
    }
}

std::uint32_t PosixNativePlatform::protectPath(const std::u16string& path, bool isDirectory)
{
    const std::string file = toQString(path).toStdString();

    struct stat info
    {
    };

    if (::lstat(file.c_str(), &info) != 0) {
        return codeOfErrno(errno);
    }
    // A link is neither the file nor the folder asked for: changing it would change its target.
    const bool isKindAsked = isDirectory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    // One code serves both mismatches, a file where a folder was asked for and the reverse.
    if (!isKindAsked) {
        return errorDirectory;
    }
    if (const std::uint32_t code = restrictMode(file, isDirectory ? 0700 : 0600); code != 0) {
        return code;
    }
    return isDirectory ? restrictContents(file) : 0;
}

std::uint32_t PosixNativePlatform::openWlan(std::unique_ptr<WlanSession>& session)
{
    // Having no file configured is not an error, unlike a configured file that cannot be read.
    if (m_wifiProfilesFile.isEmpty()) {
        session = std::make_unique<SimulatedWlanSession>(std::vector<SimulatedProfile>{}, false, true);
        return 0;
    }
    QFile file(m_wifiProfilesFile);
    QJsonParseError parseError{};
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &parseError) : QJsonDocument();
    std::vector<SimulatedProfile> profiles;
    for (const QJsonValue& entry : document.object().value("profiles").toArray()) {
        const QJsonObject object = entry.toObject();
        SimulatedProfile profile;
        profile.name = object.value("name").toString();
        // "ssidHex" wins over "ssid", because a network name is a row of bytes and need not be
        // text: "4142" gives the two bytes of "AB". With neither, the profile's name serves as the
        // SSID.
        profile.ssid = object.contains("ssidHex") ? QByteArray::fromHex(object.value("ssidHex").toString().toLatin1())
                                                  : object.value("ssid").toString(profile.name).toUtf8();
        if (object.value("key").isString()) {
            profile.key = object.value("key").toString();
        }
        profile.keyProtected = object.value("keyProtected").toBool();
        profile.connected = object.value("connected").toBool();
        profiles.push_back(std::move(profile));
    }
    session = std::make_unique<SimulatedWlanSession>(std::move(profiles), true, document.isObject());
    return 0;
}

std::u16string PosixNativePlatform::systemErrorText(std::uint32_t code)
{
    switch (code) {
    case errorFileNotFound:
        return toU16(QString::fromLocal8Bit(std::strerror(ENOENT)));
    case errorPathNotFound:
        // codeOfErrno() folds ELOOP and ENAMETOOLONG into this code as well, so they too are
        // described with the ENOTDIR text.
        return toU16(QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    case errorAccessDenied:
        return toU16(QString::fromLocal8Bit(std::strerror(EACCES)));
    case errorInvalidData:
        return u"The data is invalid.";
    case errorDirectory:
        return u"The directory name is invalid.";
    case errorNotFound:
        return u"Element not found.";
    default:
        return {};
    }
}

std::optional<std::u16string> PosixNativePlatform::decodeAnsi(const std::vector<std::uint8_t>& bytes)
{
    // The station's Windows code page in the west; every byte maps to a character.
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return toU16(text);
}

bool PosixNativePlatform::equalIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    // toUpper() does not depend on the user's locale, so "wifi" and "WIFI" are equal on a Turkish
    // desktop too.
    return toQString(a).toUpper() == toQString(b).toUpper();
}

} // namespace qv::runner
