/*
 * Forces the default render endpoint and the application's own audio session to full volume,
 * unmuted, and later puts back what it found. acquire saves the endpoint's settings and then calls
 * enforce, which can be repeated to override changes made meanwhile and which picks up the session
 * once there is one. A saved level of 0.3 with mute on becomes 1.0 with mute off, until release
 * sets 0.3 and mute on again.
 */
#include "alarm_volume_guard.h"

namespace qv::runner {

HResult AlarmVolumeGuard::acquire()
{
    if (m_acquired) {
        return enforce(); // the levels of the first acquire stay the restore target
    }
    m_endpointDevice.reset();
    if (const HResult hr = m_audio.defaultRenderEndpoint(m_endpointDevice); hr < 0) {
        m_endpointDevice.reset();
        return hr;
    }
    m_endpointVolume.reset();
    if (const HResult hr = m_endpointDevice->activateVolume(m_endpointVolume); hr < 0) {
        m_endpointVolume.reset();
        m_endpointDevice.reset();
        return hr;
    }
    // Both values are read before anything is changed; if either read fails, the endpoint is
    // dropped and the guard stays unacquired, so a later acquire starts over.
    HResult hr = m_endpointVolume->level(m_savedEndpointLevel);
    if (hr >= 0) {
        hr = m_endpointVolume->mute(m_savedEndpointMute);
    }
    if (hr < 0) {
        m_endpointVolume.reset();
        m_endpointDevice.reset();
        return hr;
    }
    // From here a failing enforce leaves the guard acquired, so a release still restores.
    m_acquired = true;
    return enforce();
}

HResult AlarmVolumeGuard::enforce()
{
    // Without an acquire there are no saved levels to return to, so nothing is touched.
    if (!m_acquired || !m_endpointVolume) {
        return hresultFalse;
    }
    if (const HResult hr = m_endpointVolume->setMute(false); hr < 0) {
        return hr;
    }
    if (const HResult hr = m_endpointVolume->setLevel(1.0f); hr < 0) {
        return hr;
    }
    if (!m_sessionVolume) {
        // The station may not have played a sound yet: the lookup is repeated at the next enforce.
        std::unique_ptr<AudioVolume> found;
        if (m_endpointDevice->findOwnSession(found) >= 0 && found) {
            float level = 1.0f;
            bool muted = false;
            HResult hr = found->level(level);
            if (hr >= 0) {
                hr = found->mute(muted);
            }
            if (hr < 0) {
                return hr;
            }
            // Kept only after both reads succeeded and before the session is changed below; a
            // session read by half is dropped and looked up again at the next enforce.
            m_savedSessionLevel = level;
            m_savedSessionMute = muted;
            m_sessionVolume = std::move(found);
        }
        if (!m_sessionVolume) {
            return hresultOk;
        }
    }
    if (const HResult hr = m_sessionVolume->setMute(false); hr < 0) {
        return hr;
    }
    const HResult hr = m_sessionVolume->setLevel(1.0f);
    return hr < 0 ? hr : hresultOk;
}

HResult AlarmVolumeGuard::release()
{
    if (m_sessionVolume) {
        // Moved out so that the guard forgets the session whatever the calls return; the session
        // found after the next acquire has its levels saved anew.
        const std::unique_ptr<AudioVolume> session = std::move(m_sessionVolume);
        (void)session->setLevel(m_savedSessionLevel);
        (void)session->setMute(m_savedSessionMute);
    }
    if (!m_acquired || !m_endpointVolume) {
        return hresultOk;
    }
    const std::unique_ptr<AudioVolume> endpoint = std::move(m_endpointVolume);
    // Cleared before the restoring calls, so even when they fail the guard can be acquired again.
    m_acquired = false;
    m_endpointDevice.reset();
    const HResult levelResult = endpoint->setLevel(m_savedEndpointLevel);
    const HResult muteResult = endpoint->setMute(m_savedEndpointMute);
    // Both settings have been attempted by now; a level failure is reported ahead of a mute
    // failure.
    return levelResult < 0 ? levelResult : muteResult;
}

} // namespace qv::runner
