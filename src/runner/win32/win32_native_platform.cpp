#include "win32_native_platform.h"

#include <aclapi.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <imm.h>
#include <mmdeviceapi.h>
#include <windows.h>
#include <wlanapi.h>

#include <array>

namespace qv::runner {

namespace {

// Asks WlanGetProfile for the key in plain text (not in every SDK's headers).
constexpr DWORD profileGetPlaintextKey = 4;

const wchar_t* wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string fromWide(const wchar_t* text, std::size_t length)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// Releases a COM reference once, when the holder goes.
template <typename T>
class ComPtr
{
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    ~ComPtr()
    {
        reset();
    }

    void reset()
    {
        if (m_pointer) {
            m_pointer->Release();
            m_pointer = nullptr;
        }
    }

    T** out()
    {
        reset();
        return &m_pointer;
    }

    void** outVoid()
    {
        return reinterpret_cast<void**>(out());
    }

    T* operator->() const
    {
        return m_pointer;
    }

    T* get() const
    {
        return m_pointer;
    }

private:
    T* m_pointer = nullptr;
};

struct WlanMemory
{
    void operator()(void* memory) const
    {
        if (memory) {
            WlanFreeMemory(memory);
        }
    }
};

template <typename T>
using WlanBuffer = std::unique_ptr<T, WlanMemory>;

class Win32WlanSession : public WlanSession
{
public:
    explicit Win32WlanSession(HANDLE handle)
        : m_handle(handle)
    {
    }

    ~Win32WlanSession() override
    {
        WlanCloseHandle(m_handle, nullptr);
    }

    std::uint32_t interfaces(std::vector<WlanInterface>& list) override
    {
        PWLAN_INTERFACE_INFO_LIST raw = nullptr;
        const DWORD code = WlanEnumInterfaces(m_handle, nullptr, &raw);
        const WlanBuffer<WLAN_INTERFACE_INFO_LIST> buffer(raw);
        if (code != ERROR_SUCCESS) {
            return code;
        }
        m_guids.clear();
        for (DWORD i = 0; i < buffer->dwNumberOfItems; ++i) {
            m_guids.push_back(buffer->InterfaceInfo[i].InterfaceGuid);
            list.push_back({std::to_string(i)});
        }
        return ERROR_SUCCESS;
    }

    std::uint32_t currentConnection(const WlanInterface& adapter, WlanConnection& connection) override
    {
        DWORD size = 0;
        void* raw = nullptr;
        const DWORD code = WlanQueryInterface(
            m_handle, &guidOf(adapter), wlan_intf_opcode_current_connection, nullptr, &size, &raw, nullptr);
        const WlanBuffer<WLAN_CONNECTION_ATTRIBUTES> buffer(static_cast<WLAN_CONNECTION_ATTRIBUTES*>(raw));
        if (code != ERROR_SUCCESS) {
            return code;
        }
        connection.isConnected = buffer->isState == wlan_interface_state_connected;
        const DOT11_SSID& ssid = buffer->wlanAssociationAttributes.dot11Ssid;
        const ULONG length = ssid.uSSIDLength > 32 ? 32 : ssid.uSSIDLength;
        connection.ssid.assign(ssid.ucSSID, ssid.ucSSID + length);
        return ERROR_SUCCESS;
    }

    std::uint32_t profileNames(const WlanInterface& adapter, std::vector<std::u16string>& names) override
    {
        PWLAN_PROFILE_INFO_LIST raw = nullptr;
        const DWORD code = WlanGetProfileList(m_handle, &guidOf(adapter), nullptr, &raw);
        const WlanBuffer<WLAN_PROFILE_INFO_LIST> buffer(raw);
        if (code != ERROR_SUCCESS) {
            return code;
        }
        for (DWORD i = 0; i < buffer->dwNumberOfItems; ++i) {
            const wchar_t* name = buffer->ProfileInfo[i].strProfileName;
            names.push_back(fromWide(name, wcslen(name)));
        }
        return ERROR_SUCCESS;
    }

    std::uint32_t profileXml(const WlanInterface& adapter, const std::u16string& name, std::u16string& xml) override
    {
        LPWSTR raw = nullptr;
        DWORD flags = profileGetPlaintextKey;
        DWORD access = 0;
        const DWORD code = WlanGetProfile(m_handle, &guidOf(adapter), wide(name), nullptr, &raw, &flags, &access);
        const WlanBuffer<wchar_t> buffer(raw);
        if (code != ERROR_SUCCESS) {
            return code;
        }
        xml = fromWide(buffer.get(), wcslen(buffer.get()));
        return ERROR_SUCCESS;
    }

private:
    const GUID& guidOf(const WlanInterface& adapter) const
    {
        return m_guids.at(std::stoul(adapter.id));
    }

    HANDLE m_handle;
    std::vector<GUID> m_guids;
};

class CoreAudioVolume : public AudioVolume
{
public:
    explicit CoreAudioVolume(IAudioEndpointVolume* endpoint)
        : m_endpoint(endpoint)
    {
    }

    explicit CoreAudioVolume(ISimpleAudioVolume* session)
        : m_session(session)
    {
    }

    ~CoreAudioVolume() override
    {
        if (m_endpoint) {
            m_endpoint->Release();
        }
        if (m_session) {
            m_session->Release();
        }
    }

    HResult level(float& value) override
    {
        return m_endpoint ? m_endpoint->GetMasterVolumeLevelScalar(&value) : m_session->GetMasterVolume(&value);
    }

    HResult mute(bool& value) override
    {
        BOOL muted = FALSE;
        const HRESULT hr = m_endpoint ? m_endpoint->GetMute(&muted) : m_session->GetMute(&muted);
        value = muted != FALSE;
        return hr;
    }

    HResult setLevel(float value) override
    {
        return m_endpoint ? m_endpoint->SetMasterVolumeLevelScalar(value, nullptr)
                          : m_session->SetMasterVolume(value, nullptr);
    }

    HResult setMute(bool value) override
    {
        const BOOL muted = value ? TRUE : FALSE;
        return m_endpoint ? m_endpoint->SetMute(muted, nullptr) : m_session->SetMute(muted, nullptr);
    }

private:
    IAudioEndpointVolume* m_endpoint = nullptr;
    ISimpleAudioVolume* m_session = nullptr;
};

class CoreAudioEndpoint : public AudioEndpoint
{
public:
    explicit CoreAudioEndpoint(IMMDevice* device)
        : m_device(device)
    {
    }

    ~CoreAudioEndpoint() override
    {
        m_device->Release();
    }

    HResult activateVolume(std::unique_ptr<AudioVolume>& volume) override
    {
        IAudioEndpointVolume* endpoint = nullptr;
        const HRESULT hr = m_device->Activate(
            __uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr, reinterpret_cast<void**>(&endpoint));
        if (FAILED(hr)) {
            return hr;
        }
        volume = std::make_unique<CoreAudioVolume>(endpoint);
        return hr;
    }

    HResult findOwnSession(std::unique_ptr<AudioVolume>& session) override
    {
        ComPtr<IAudioSessionManager2> manager;
        HRESULT hr = m_device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.outVoid());
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<IAudioSessionEnumerator> sessions;
        if (hr = manager->GetSessionEnumerator(sessions.out()); FAILED(hr)) {
            return hr;
        }
        int count = 0;
        if (hr = sessions->GetCount(&count); FAILED(hr)) {
            return hr;
        }
        const DWORD ownProcess = GetCurrentProcessId();
        for (int i = 0; i < count; ++i) {
            ComPtr<IAudioSessionControl> control;
            ComPtr<IAudioSessionControl2> control2;
            DWORD process = 0;
            if (FAILED(sessions->GetSession(i, control.out()))
                || FAILED(control->QueryInterface(__uuidof(IAudioSessionControl2), control2.outVoid()))
                || FAILED(control2->GetProcessId(&process))) {
                continue; // a session that cannot be asked is skipped
            }
            if (process != ownProcess) {
                continue;
            }
            ISimpleAudioVolume* volume = nullptr;
            hr = control->QueryInterface(__uuidof(ISimpleAudioVolume), reinterpret_cast<void**>(&volume));
            if (SUCCEEDED(hr)) {
                session = std::make_unique<CoreAudioVolume>(volume);
            }
            return hr;
        }
        return static_cast<HResult>(0x80070490u);
    }

private:
    IMMDevice* m_device;
};

} // namespace

bool Win32NativePlatform::isCapsLockToggled()
{
    return (GetKeyState(VK_CAPITAL) & 1) != 0;
}

NativeWindow Win32NativePlatform::inputTarget(NativeWindow topLevel)
{
    const HWND window = static_cast<HWND>(topLevel);
    const HWND focus = GetFocus();
    if (focus && (focus == window || IsChild(window, focus))) {
        return focus;
    }
    return topLevel;
}

std::optional<std::int32_t> Win32NativePlatform::closeInputMethod(NativeWindow target)
{
    const HWND window = static_cast<HWND>(target);
    const HIMC context = ImmGetContext(window);
    if (!context) {
        return std::nullopt;
    }
    const BOOL previous = ImmGetOpenStatus(context);
    const BOOL closed = ImmSetOpenStatus(context, FALSE);
    ImmReleaseContext(window, context);
    if (!closed) {
        return std::nullopt;
    }
    return previous;
}

bool Win32NativePlatform::setOpenStatus(NativeWindow target, std::int32_t openStatus)
{
    const HWND window = static_cast<HWND>(target);
    const HIMC context = ImmGetContext(window);
    if (!context) {
        return false;
    }
    const BOOL done = ImmSetOpenStatus(context, openStatus);
    ImmReleaseContext(window, context);
    return done != FALSE;
}

std::uint32_t Win32NativePlatform::protectPath(const std::u16string& path, bool isDirectory)
{
    const DWORD attributes = GetFileAttributesW(wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return GetLastError();
    }
    if (((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != isDirectory) {
        return ERROR_DIRECTORY;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return GetLastError();
    }

    struct TokenCloser
    {
        HANDLE token;

        ~TokenCloser()
        {
            CloseHandle(token);
        }
    } closer{token};

    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, nullptr, 0, &size) || size == 0
        || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return GetLastError();
    }
    std::vector<std::uint8_t> user(size, 0);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        return GetLastError();
    }
    std::array<std::uint8_t, SECURITY_MAX_SID_SIZE> system{};
    std::array<std::uint8_t, SECURITY_MAX_SID_SIZE> administrators{};
    DWORD systemSize = system.size();
    DWORD administratorsSize = administrators.size();
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize)
        || !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators.data(), &administratorsSize)) {
        return GetLastError();
    }
    const std::array<PSID, 3> trustees = {
        system.data(), administrators.data(), reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid};
    std::array<EXPLICIT_ACCESS_W, 3> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = isDirectory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : NO_INHERITANCE;
        entries[i].Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(trustees[i]);
    }
    PACL acl = nullptr;
    if (const DWORD code = SetEntriesInAclW(entries.size(), entries.data(), nullptr, &acl); code != ERROR_SUCCESS) {
        return code;
    }
    std::u16string writable = path;
    const DWORD code = SetNamedSecurityInfoW(reinterpret_cast<LPWSTR>(writable.data()),
                                             SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             nullptr,
                                             nullptr,
                                             acl,
                                             nullptr);
    LocalFree(acl);
    return code;
}

std::uint32_t Win32NativePlatform::openWlan(std::unique_ptr<WlanSession>& session)
{
    DWORD negotiated = 0;
    HANDLE handle = nullptr;
    if (const DWORD code = WlanOpenHandle(2, nullptr, &negotiated, &handle); code != ERROR_SUCCESS) {
        return code;
    }
    session = std::make_unique<Win32WlanSession>(handle);
    return ERROR_SUCCESS;
}

std::u16string Win32NativePlatform::systemErrorText(std::uint32_t code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr,
                       code,
                       0,
                       reinterpret_cast<LPWSTR>(&buffer),
                       0,
                       nullptr);
    std::u16string text = length > 0 && buffer ? fromWide(buffer, length) : std::u16string();
    if (buffer) {
        LocalFree(buffer);
    }
    return text;
}

std::optional<std::u16string> Win32NativePlatform::decodeAnsi(const std::vector<std::uint8_t>& bytes)
{
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const int count = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(bytes.size()), nullptr, 0);
    if (count <= 0) {
        return std::nullopt;
    }
    std::wstring text(static_cast<std::size_t>(count), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(bytes.size()), text.data(), count) <= 0) {
        return std::nullopt;
    }
    return fromWide(text.data(), text.size());
}

bool Win32NativePlatform::equalIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    return CompareStringOrdinal(wide(a), static_cast<int>(a.size()), wide(b), static_cast<int>(b.size()), TRUE)
           == CSTR_EQUAL;
}

HResult CoreAudioSystem::defaultRenderEndpoint(std::unique_ptr<AudioEndpoint>& endpoint)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator),
                                  nullptr,
                                  CLSCTX_INPROC_SERVER,
                                  __uuidof(IMMDeviceEnumerator),
                                  enumerator.outVoid());
    if (FAILED(hr)) {
        return hr;
    }
    IMMDevice* device = nullptr;
    hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (FAILED(hr)) {
        return hr;
    }
    endpoint = std::make_unique<CoreAudioEndpoint>(device);
    return hr;
}

} // namespace qv::runner
